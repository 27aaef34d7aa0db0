// fileutils/dump_format.h: the dump format engine behind hexdump. Format
// strings become print units with fixed byte counts, which are applied to the
// input block by block, with repeated blocks suppressed.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct dumper;

// Why a format string was refused; DETAIL holds the conversion characters
// that the message names.
enum : int {
    DUMP_OK = 0,
    DUMP_BAD_FORMAT,
    DUMP_BAD_CONVERSION,
    DUMP_BAD_BYTE_COUNT,
    DUMP_STRING_PRECISION,
    DUMP_MULTIPLE_CONVERSIONS,
};
struct dump_error {
    int code;
    char detail[4];
};

dumper *dump_new();
void dump_free(dumper *d);
void dump_set_skip(dumper *d, uint32_t bytes);
void dump_set_length(dumper *d, int32_t bytes);     // -1: no limit
void dump_show_all(dumper *d);
int dump_format_count(const dumper *d);
// Parses FORMAT and appends it; on refusal nothing is appended.
int dump_parse_format(dumper *d, const char *format, dump_error *error);
// The same, but a refused format ends the applet with its message.
void dump_add_format(dumper *d, const char *format);
// Dumps the named files (a null-terminated list; empty: standard input) to
// standard output; returns the exit status.
int dump_run(dumper *d, char **files);
// Dumps SIZE bytes at DATA as one input file into a new buffer (for tests).
char *dump_run_memory(dumper *d, const void *data, size_t size, size_t *output_size);
