// fileutils/cut.cpp: print selected bytes, characters or fields of lines.
#include "framework/applet.h"

#include <limits.h>

namespace {
struct cut_range {
    int start, end;                 // zero-based; end -1: start only
};

struct cut_state {
    cut_range *ranges = nullptr;    // as listed, then sorted by start
    int range_count = 0;
    cut_range *spans = nullptr;     // the same positions, merged and disjoint
    int span_count = 0;
    int last_wanted = 0;            // the highest position any span reaches
    char delimiter = '\t';
    bool suppress = false;
    char *out = nullptr;            // output block, handed to stdio when full
    size_t out_used = 0;
    int output_error = 0;           // errno of the first failed stdio write
    line_reader reader{};           // NUL bytes are ordinary data in its lines
};
constinit cut_state cut{};

enum : uint32_t { OPT_b = 1u << 0, OPT_c = 1u << 1, OPT_f = 1u << 2,
                  OPT_d = 1u << 3, OPT_s = 1u << 4, OPT_n = 1u << 5 };

constexpr size_t out_block = 64 * 1024;
constexpr int to_line_end = INT_MAX;

void add_range(int start, int end)
{
    cut.ranges = static_cast<cut_range *>(
        grow_array(cut.ranges, sizeof(cut_range) << 8 | 4, cut.range_count));
    cut.ranges[cut.range_count++] = {start, end};
}

// "N", "N-", "-M", "N-M", comma-separated; positions count from 1, and 0
// means the first one too (at the end of a range: to the end of the line).
void parse_list(char *list)
{
    for (char *item = strtok(list, ","); item; item = strtok(nullptr, ",")) {
        char *dash = strchr(item, '-');
        if (dash)
            *dash = 0;
        int start = *item ? must_parse_nonneg_int(item) : 0;
        if (start)
            --start;
        int end = -1;
        if (dash) {
            end = dash[1] ? must_parse_nonneg_int(dash + 1) : to_line_end;
            if (end == 0)
                end = to_line_end;
            else if (end != to_line_end)
                --end;
            if (end == start)
                end = -1;
        }
        add_range(start, end);
    }
    if (!cut.range_count)
        report_error_and_exit("missing list of positions");
}

int compare_starts(const void *a, const void *b)
{
    int x = static_cast<const cut_range *>(a)->start;
    int y = static_cast<const cut_range *>(b)->start;
    return x < y ? -1 : x > y;
}

// Each position or field is printed once, in ascending order, and a range
// whose end lies before its start gives just its start: so the ranges
// sorted by start come out exactly as their merged union.
void merge_ranges()
{
    qsort(cut.ranges, cut.range_count, sizeof(cut_range), compare_starts);
    cut.spans = static_cast<cut_range *>(must_malloc(cut.range_count * sizeof(cut_range)));
    for (int i = 0; i < cut.range_count; ++i) {
        int start = cut.ranges[i].start;
        int end = cut.ranges[i].end < start ? start : cut.ranges[i].end;
        cut_range *last = cut.span_count ? &cut.spans[cut.span_count - 1] : nullptr;
        if (last && (last->end == to_line_end || start <= last->end + 1)) {
            if (end > last->end)
                last->end = end;
        } else {
            cut.spans[cut.span_count++] = {start, end};
        }
    }
    cut.last_wanted = cut.spans[cut.span_count - 1].end;
}

void write_stdout(const char *data, size_t n)
{
    if (fwrite(data, 1, n, stdout) != n && !cut.output_error)
        cut.output_error = errno;
}

void flush_output()
{
    if (cut.out_used)
        write_stdout(cut.out, cut.out_used);
    cut.out_used = 0;
}

void put_bytes(const char *data, size_t n)
{
    if (cut.out_used + n > out_block) {
        flush_output();
        if (n > out_block) {
            write_stdout(data, n);
            return;
        }
    }
    copy_short(cut.out + cut.out_used, data, n);
    cut.out_used += n;
}

void put_byte(char c)
{
    if (cut.out_used == out_block)
        flush_output();
    cut.out[cut.out_used++] = c;
}

void cut_positions(const char *line, size_t length)
{
    for (int i = 0; i < cut.span_count; ++i) {
        size_t start = cut.spans[i].start;
        if (start >= length)
            break;
        size_t end = static_cast<size_t>(cut.spans[i].end);
        size_t stop = end >= length ? length : end + 1;
        put_bytes(line + start, stop - start);
    }
    put_byte('\n');
}

void cut_fields(const char *line, size_t length)
{
    const char *end_of_line = line + length;
    const char *field_end = find_byte(line, end_of_line, cut.delimiter);
    if (!field_end) {
        if (!cut.suppress) {
            put_bytes(line, length);
            put_byte('\n');
        }
        return;
    }
    const char *field = line;
    long long number = 0;       // a line may hold more fields than an int counts
    int span = 0;
    bool first = true;
    for (;;) {
        while (span < cut.span_count && cut.spans[span].end < number)
            ++span;
        if (span == cut.span_count)
            break;
        if (number >= cut.spans[span].start) {
            if (!first)
                put_byte(cut.delimiter);
            put_bytes(field, field_end - field);
            first = false;
        }
        if (field_end == end_of_line || number == cut.last_wanted)
            break;
        field = field_end + 1;
        field_end = find_byte(field, end_of_line, cut.delimiter);
        if (!field_end)
            field_end = end_of_line;
        ++number;
    }
    put_byte('\n');
}

// With the line feed as delimiter each line is one field.
void cut_line_fields(const char *line, size_t length, long long number)
{
    for (int i = 0; i < cut.span_count; ++i)
        if (number >= cut.spans[i].start && number <= cut.spans[i].end) {
            put_bytes(line, length);
            put_byte('\n');
            return;
        }
}

// Returns false after a read error, which is reported here.
bool cut_file(FILE *stream, const char *name, uint32_t opts)
{
    line_reader *reader = &cut.reader;
    line_reader_reset(reader, fileno(stream));
    // What is cut so far goes to stdio before waiting for more input, so
    // that a terminal shows each line as it comes (`tail -f | cut`).
    reader->before_read = flush_output;
    char *line;
    size_t length;
    long long number = 0;
    while (line_reader_next_line(reader, &line, &length)) {
        if (!(opts & OPT_f))
            cut_positions(line, length);
        else if (cut.delimiter == '\n')
            cut_line_fields(line, length, number++);
        else
            cut_fields(line, length);
    }
    if (reader->error) {
        errno = reader->error;
        report_syserror("%s", name);
        return false;
    }
    return true;
}
}  // namespace

int cut_main(int, char **argv)
{
    char *list = nullptr;
    const char *delimiter = nullptr;
    option_rules = "b--bcf:c--bcf:f--bcf";
    uint32_t opts = parse_options(argv, "b:c:f:d:sn", &list, &list, &list, &delimiter);
    if (!(opts & (OPT_b | OPT_c | OPT_f)))
        report_error_and_exit("expected a list of bytes, characters, or fields");
    // An empty -d is allowed and means NUL, so test for a null pointer.
    if (delimiter) {
        if (delimiter[0] && delimiter[1])
            report_error_and_exit("the delimiter must be a single character");
        cut.delimiter = delimiter[0];
    }
    if (!(opts & OPT_f)) {
        if (opts & OPT_s)
            report_error_and_exit("suppressing non-delimited lines makes sense%s",
                                  " only when operating on fields");
        if (cut.delimiter != '\t')
            report_error_and_exit("a delimiter may be specified%s",
                                  " only when operating on fields");
    }
    cut.suppress = opts & OPT_s;
    parse_list(list);
    merge_ranges();
    cut.out = static_cast<char *>(must_malloc(out_block));

    char **names = input_operands(argv + optind);
    int status = 0;
    for (; *names; ++names) {
        FILE *stream = open_input_stream(*names);
        if (!stream) {
            status = 1;
            continue;
        }
        if (!cut_file(stream, *names, opts))
            status = 1;
        close_input_stream(stream);
    }
    flush_output();
    // A failed block write leaves only the error flag for the final flush.
    if (ferror(stdout)) {
        errno = cut.output_error;
        report_syserror_and_exit("standard output");
    }
    flush_stdout_and_exit(status);
}
