// system/kernel_log.h: /dev/kmsg records in the kernel's syslog text form.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Longest text one record gives in the syslog form: the kernel cuts what
// does not fit its 1024-byte line buffer, so longer records are refused
// (the caller reads the log the classic way instead).
constexpr size_t kernel_log_line_max = 1024;

struct kernel_log_record {
    uint64_t sequence;
    size_t length;      // bytes written to the output buffer
};

// Turns one record as read from /dev/kmsg ("PRI,SEQ,USEC,FLAGS;TEXT\n"
// then " KEY=VALUE" lines) into "<PRI>[SSSSS.UUUUUU] LINE\n" per line of
// TEXT, with the time left out unless WITH_TIME. OUT holds at least
// kernel_log_line_max bytes. False when the record has a form this
// conversion does not know or would come out cut: nothing is then known.
bool kernel_log_convert(const char *record, size_t size, bool with_time, char *out,
                        kernel_log_record *result);
