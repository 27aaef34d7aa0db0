// system/dmesg.cpp: print or clear the kernel log, or set the console level.
//
// Reading the whole log with one klogctl call needs a buffer as large as the
// log. A plain read goes through /dev/kmsg instead, one record at a time,
// turned back into exactly the text klogctl gives: the newest records that
// fit the buffer size. Whatever /dev/kmsg cannot stand in for (no device, an
// unknown record form, a record the kernel would cut) takes the klogctl way.
// Reading and clearing stay one klogctl request, so nothing logged between
// the two is lost.
#include "framework/applet.h"

#include <sys/klog.h>

#include "system/kernel_log.h"

namespace {
enum : uint32_t { OPT_c = 1u << 0, OPT_s = 1u << 1, OPT_n = 1u << 2 };
enum : int { KLOG_READ_ALL = 3, KLOG_READ_CLEAR = 4, KLOG_CONSOLE_LEVEL = 8, KLOG_SIZE = 10 };

constexpr size_t record_max = 8192;     // the kernel's longest /dev/kmsg record
constexpr size_t chunk_size = 16384;    // output goes out in writes of this size

struct dmesg_state {
    int fd = -1;
    bool with_time = false;
    char *record = nullptr;             // record_max bytes
    char *line = nullptr;               // kernel_log_line_max bytes
    char *chunk = nullptr;              // chunk_size bytes
    size_t chunk_length = 0;
};
constinit dmesg_state dmesg{};

enum read_result { READ_RECORD, READ_END, READ_LOST, READ_FAILED };

read_result next_record(kernel_log_record *record)
{
    for (;;) {
        ssize_t n = read(dmesg.fd, dmesg.record, record_max);
        if (n > 0)
            return kernel_log_convert(dmesg.record, n, dmesg.with_time, dmesg.line, record)
                ? READ_RECORD : READ_FAILED;
        if (n == 0 || errno == EAGAIN)
            return READ_END;
        if (errno == EPIPE)             // records overwritten since the last read
            return READ_LOST;
        if (errno != EINTR)
            return READ_FAILED;
    }
}

bool rewind_log()
{
    // SEEK_DATA goes to the first record after the last clearing, where
    // klogctl's read starts.
    return lseek(dmesg.fd, 0, SEEK_DATA) == 0;
}

enum pass_result { PASS_DONE, PASS_AGAIN, PASS_REFUSED };

// The length of the whole log in text form, and its first record.
pass_result measure_log(uint64_t *first, uint64_t *total)
{
    if (!rewind_log())
        return PASS_REFUSED;
    bool seen = false;
    uint64_t expected = 0;
    *total = 0;
    for (;;) {
        kernel_log_record r;
        switch (next_record(&r)) {
        case READ_END: return PASS_DONE;
        case READ_FAILED: return PASS_REFUSED;
        case READ_LOST:
            if (seen)
                return PASS_AGAIN;
            continue;                   // the oldest records are long gone
        case READ_RECORD: break;
        }
        if (seen && r.sequence != expected)
            return PASS_AGAIN;
        if (!seen)
            *first = r.sequence;
        seen = true;
        expected = r.sequence + 1;
        *total += r.length;
    }
}

void emit(const char *text, size_t length)
{
    if (dmesg.chunk_length + length > chunk_size) {
        must_write_all(1, dmesg.chunk, dmesg.chunk_length);
        dmesg.chunk_length = 0;
    }
    memcpy(dmesg.chunk + dmesg.chunk_length, text, length);
    dmesg.chunk_length += length;
}

// Skips the oldest records until the rest fits SIZE bytes and prints the
// rest, as klogctl does. Before the first byte is out, a change in the log
// since it was measured starts over.
pass_result print_log(uint64_t first, uint64_t total, uint64_t size)
{
    if (!rewind_log())
        return PASS_REFUSED;
    bool seen = false, started = false;
    uint64_t expected = 0, remaining = total, printed = 0;
    for (;;) {
        kernel_log_record r;
        read_result result = next_record(&r);
        if (result == READ_END)
            break;
        if (result == READ_FAILED) {
            if (!started)
                return PASS_REFUSED;
            break;                      // a record logged after the measuring
        }
        if (result == READ_LOST) {
            if (seen && !started)
                return PASS_AGAIN;
            continue;
        }
        if (!started && (seen ? r.sequence != expected : r.sequence != first))
            return PASS_AGAIN;
        seen = true;
        expected = r.sequence + 1;
        if (remaining > size) {
            remaining -= r.length;
            continue;
        }
        if (printed + r.length > size)
            break;
        started = true;
        emit(dmesg.line, r.length);
        printed += r.length;
    }
    must_write_all(1, dmesg.chunk, dmesg.chunk_length);
    return PASS_DONE;
}

bool open_records()
{
    char value[4];
    int fd = open("/sys/module/printk/parameters/time", O_RDONLY);
    ssize_t n = fd < 0 ? -1 : read(fd, value, sizeof value);
    if (fd >= 0)
        close(fd);
    if (n < 1 || (value[0] != 'Y' && value[0] != 'N'))
        return false;
    dmesg.with_time = value[0] == 'Y';
    dmesg.fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (dmesg.fd < 0)
        return false;
    if (fstat(dmesg.fd, &status) || !S_ISCHR(status.st_mode)) {
        close(dmesg.fd);
        return false;
    }
    dmesg.record = static_cast<char *>(must_malloc(record_max));
    dmesg.line = static_cast<char *>(must_malloc(kernel_log_line_max));
    dmesg.chunk = static_cast<char *>(must_malloc(chunk_size));
    return true;
}

// True when the log went out through /dev/kmsg.
bool print_records(uint64_t size)
{
    if (!open_records())
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint64_t first = 0, total = 0;
        pass_result result = measure_log(&first, &total);
        if (result == PASS_DONE)
            result = print_log(first, total, size);
        if (result == PASS_DONE)
            return true;
        if (result == PASS_REFUSED)
            break;
    }
    close(dmesg.fd);                    // the log moves too fast, or it is not
    return false;                       // in a form known here: take it whole
}
}  // namespace

int dmesg_main(int, char **argv)
{
    int size = 0, level = 0;
    option_rules = "s+:n+";
    uint32_t opts = parse_options(argv, "cs:n:", &size, &level);
    if (opts & OPT_n) {
        if (klogctl(KLOG_CONSOLE_LEVEL, nullptr, level))
            report_syserror_and_exit("klogctl");
        return 0;
    }
    if (!(opts & OPT_s)) {
        size = klogctl(KLOG_SIZE, nullptr, 0);
        if (size < 0)
            report_syserror_and_exit("klogctl");
    }
    if (size < 16384)
        size = 16384;
    if (size > 16777216)
        size = 16777216;
    if (!(opts & OPT_c) && print_records(size))
        return 0;
    char *buffer = static_cast<char *>(must_malloc(size));
    int length = klogctl(opts & OPT_c ? KLOG_READ_CLEAR : KLOG_READ_ALL, buffer, size);
    if (length < 0)
        report_syserror_and_exit("klogctl");
    if (!length)
        return 0;
    must_write_all(1, buffer, length);
    if (buffer[length - 1] != '\n')
        must_write_all(1, "\n", 1);
    return 0;
}
