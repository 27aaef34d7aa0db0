// fileutils/dd.cpp: copy a file in blocks, with skip, seek, count and
// conversions, and report the block counts on standard error.
#include "framework/applet.h"

#include <limits.h>
#include <sys/stat.h>

namespace {
enum : uint32_t { CONV_NOTRUNC = 1, CONV_SYNC = 2, CONV_NOERROR = 4, CONV_FSYNC = 8 };

struct dd_state {
    size_t ibs = 512, obs = 512;
    uint32_t count = 0, skip = 0, seek = 0;
    bool count_given = false;
    const char *input_name = "standard input";
    const char *output_name = "standard output";
    bool input_named = false, output_named = false;
    uint32_t conv = 0;
    char *in = nullptr, *out = nullptr;     // out is null in single-buffer mode
    size_t out_used = 0;
    unsigned long long full_in = 0, partial_in = 0, full_out = 0, partial_out = 0;
};
constinit dd_state dd{};

constexpr char dd_keys[] = "bs\0count\0seek\0skip\0if\0of\0ibs\0obs\0conv\0";
enum { KEY_bs, KEY_count, KEY_seek, KEY_skip, KEY_if, KEY_of, KEY_ibs, KEY_obs, KEY_conv };
constexpr char conv_words[] = "notrunc\0sync\0noerror\0fsync\0";

size_t block_size(const char *text)
{
    return must_parse_uint_range_suffix(text, 1, 2147483647, block_size_suffixes);
}

void parse_conv(char *list)
{
    for (char *word = strtok(list, ","); word; word = strtok(nullptr, ",")) {
        int i = word_index(conv_words, word);
        if (i < 0)
            report_error_and_exit("invalid argument '%s' to '%s'", word, "conv");
        dd.conv |= 1u << i;
    }
}

void parse_arguments(char **argv)
{
    for (char **arg = argv + 1; *arg; ++arg) {
        char *equals = strchr(*arg, '=');
        if (!equals)
            show_usage_and_exit();
        *equals = 0;
        int key = word_index(dd_keys, *arg);
        *equals = '=';
        char *value = equals + 1;
        switch (key) {
        case KEY_bs: dd.ibs = dd.obs = block_size(value); break;
        case KEY_ibs: dd.ibs = block_size(value); break;
        case KEY_obs: dd.obs = block_size(value); break;
        case KEY_count:
            dd.count = must_parse_uint_suffix(value, block_size_suffixes);
            dd.count_given = true;
            break;
        case KEY_seek: dd.seek = must_parse_uint_suffix(value, block_size_suffixes); break;
        case KEY_skip: dd.skip = must_parse_uint_suffix(value, block_size_suffixes); break;
        case KEY_if: dd.input_name = value; dd.input_named = true; break;
        case KEY_of: dd.output_name = value; dd.output_named = true; break;
        case KEY_conv: parse_conv(value); break;
        default: show_usage_and_exit();
        }
    }
}

// Block size times block count as a file offset. The product is taken in
// 64 bits; one that the offset type cannot hold fails as lseek would,
// instead of wrapping round to some other place in the file.
bool block_offset(size_t size, uint32_t blocks, off_t *offset)
{
    uint64_t product = static_cast<uint64_t>(size) * blocks;
    constexpr uint64_t largest = sizeof(off_t) >= 8 ? INT64_MAX : INT32_MAX;
    if (product > largest) {
        errno = EOVERFLOW;
        return false;
    }
    *offset = static_cast<off_t>(product);
    return true;
}

void open_files()
{
    if (dd.input_named)
        must_move_fd(must_open(dd.input_name, O_RDONLY), 0);
    if (!dd.output_named)
        return;
    bool keep = dd.seek || (dd.conv & CONV_NOTRUNC);
    must_move_fd(must_open(dd.output_name, O_WRONLY | O_CREAT | (keep ? 0 : O_TRUNC)), 1);
    if (!dd.seek || (dd.conv & CONV_NOTRUNC))
        return;
    // Keep the blocks that are sought over, drop what lay beyond them.
    off_t length;
    if (!block_offset(dd.obs, dd.seek, &length) || ftruncate(1, length)) {
        int saved = errno;
        struct stat st;
        if (fstat(1, &st) || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            errno = saved;
            report_syserror_and_exit("%s", dd.output_name);
        }
    }
}

// Reads and drops up to ibs bytes; false at the end of the input.
bool discard_block()
{
    size_t done = 0;
    while (done < dd.ibs) {
        ssize_t n = read_eintr(0, dd.in, dd.ibs - done);
        if (n < 0)
            report_syserror_and_exit("%s", dd.input_name);
        if (n == 0)
            return false;
        done += n;
    }
    return true;
}

void skip_and_seek()
{
    off_t offset;
    if (dd.skip && (!block_offset(dd.ibs, dd.skip, &offset) || lseek(0, offset, SEEK_CUR) < 0))
        for (uint32_t i = 0; i < dd.skip && discard_block(); ++i) {
        }
    if (dd.seek && (!block_offset(dd.obs, dd.seek, &offset) || lseek(1, offset, SEEK_CUR) < 0))
        report_syserror_and_exit("%s", dd.output_name);
}

// Writes one output block and counts it by the length that reached the
// output (all of obs: full, anything less: partial), so that a write that
// fails half-way still shows in the counts. False after a write error.
bool write_block(const char *data, size_t n)
{
    ssize_t written = write_all(1, data, n);
    if (written > 0)
        ++(static_cast<size_t>(written) == dd.obs ? dd.full_out : dd.partial_out);
    if (written != static_cast<ssize_t>(n)) {
        report_syserror("writing '%s'", dd.output_name);
        return false;
    }
    return true;
}

// Single-buffer mode writes each block as read; two-buffer mode collects
// the input in obs-sized blocks.
bool put_block(size_t n)
{
    if (!dd.out)
        return !n || write_block(dd.in, n);
    const char *p = dd.in;
    while (n) {
        size_t take = dd.obs - dd.out_used;
        if (take > n)
            take = n;
        memcpy(dd.out + dd.out_used, p, take);
        dd.out_used += take;
        p += take;
        n -= take;
        if (dd.out_used == dd.obs) {
            if (!write_block(dd.out, dd.obs))
                return false;
            dd.out_used = 0;
        }
    }
    return true;
}

// Returns false after a write error.
bool copy_blocks()
{
    while (!dd.count_given || dd.full_in + dd.partial_in < dd.count) {
        ssize_t n = read_eintr(0, dd.in, dd.ibs);
        if (n == 0)
            break;
        if (n < 0) {
            // No seek gets past a directory: going on would never end.
            if (!(dd.conv & CONV_NOERROR) || errno == EISDIR)
                report_syserror_and_exit("%s", dd.input_name);
            report_syserror("%s", dd.input_name);
            must_lseek(0, dd.ibs, SEEK_CUR);
            n = 0;
        }
        size_t got = n;
        ++(got == dd.ibs ? dd.full_in : dd.partial_in);
        if ((dd.conv & CONV_SYNC) && got < dd.ibs) {
            memset(dd.in + got, 0, dd.ibs - got);
            got = dd.ibs;
        }
        if (!put_block(got))
            return false;
        if ((dd.conv & CONV_FSYNC) && fsync(1))
            report_syserror_and_exit("%s", dd.output_name);
    }
    return !dd.out || !dd.out_used || write_block(dd.out, dd.out_used);
}
}  // namespace

int dd_main(int, char **argv)
{
    parse_arguments(argv);
    dd.in = page_aligned_buffer(dd.ibs);
    if (dd.obs != dd.ibs)
        dd.out = page_aligned_buffer(dd.obs);
    open_files();
    skip_and_seek();
    int status = copy_blocks() ? 0 : 1;
    if (close(0))
        report_syserror_and_exit("%s", dd.input_name);
    if (close(1))
        report_syserror_and_exit("%s", dd.output_name);
    char counts[128];
    snprintf(counts, sizeof counts, "%llu+%llu records in\n%llu+%llu records out\n",
             dd.full_in, dd.partial_in, dd.full_out, dd.partial_out);
    put_stderr(counts);
    return status;
}
