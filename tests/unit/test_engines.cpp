// Unit tests of the framework's shared engines: the non-fatal number parser
// under must_parse_uint, the operands-or-standard-input list, the copy loop
// and the block line reader, line by line.
#include "framework/applet.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

namespace {
// Each row is one call of parse_uint_in_range and the outcome it must give; the 0 in value is only
// a filler in the rows that fail.
struct status_case {
    const char *text;
    int base;
    unsigned long long min, max;
    const suffix_multiplier *table;
    number_status status;
    unsigned long long value;          // when NUMBER_OK
};
// Digits that pass 32 bits by themselves count as invalid, not out of range: 4294967296 is refused
// as a number, while in 5G the 5 fits and only the product is too large. With time_suffixes a bare
// 1 means 1000.
const status_case status_cases[] = {
    {"12", 10, 0, 100, nullptr, NUMBER_OK, 12},
    {"101", 10, 0, 100, nullptr, NUMBER_OUT_OF_RANGE, 0},
    {"0644", 8, 0, 07777, nullptr, NUMBER_OK, 0644},
    {"-1", 10, 0, 100, nullptr, NUMBER_INVALID, 0},
    {"+1", 10, 0, 100, nullptr, NUMBER_INVALID, 0},
    {" 5", 10, 0, 100, nullptr, NUMBER_INVALID, 0},
    {"5x", 10, 0, 100, nullptr, NUMBER_INVALID, 0},
    {"", 10, 0, 100, nullptr, NUMBER_INVALID, 0},
    {"4294967296", 10, 0, 4294967295u, nullptr, NUMBER_INVALID, 0},
    {"2k", 10, 0, 4294967295u, block_size_suffixes, NUMBER_OK, 2048},
    {"5G", 10, 0, 4294967295u, block_size_suffixes, NUMBER_OUT_OF_RANGE, 0},
    {"1", 10, 0, 4294967295u, time_suffixes, NUMBER_OK, 1000},
};

TEST(Engines, NumberStatus)
{
    for (const status_case &c : status_cases) {
        // 99 and EBADF are marks: a failed parse must leave value as it was, and neither outcome
        // may touch errno.
        unsigned long long value = 99;
        errno = EBADF;
        EXPECT_EQ(parse_uint_in_range(c.text, c.base, c.min, c.max, c.table, &value), c.status)
            << c.text;
        EXPECT_EQ(errno, EBADF) << c.text;
        EXPECT_EQ(value, c.status == NUMBER_OK ? c.value : 99) << c.text;
    }
}

TEST(Engines, InputOperands)
{
    char a[] = "a", b[] = "b";
    char *two[] = {a, b, nullptr};
    // The pointers are compared, not the texts: a list with operands must come back as the
    // caller's own vector.
    EXPECT_EQ(input_operands(two), two);
    char *none[] = {nullptr};
    char **only = input_operands(none);
    ASSERT_NE(only[0], nullptr);
    EXPECT_STREQ(only[0], standard_input_name);
    EXPECT_EQ(only[1], nullptr);
}

// The write leaves the offset at the end, so without the seek back a reader would see an empty
// file. The caller closes the descriptor.
int file_with(const std::string &text)
{
    int fd = memfd_create("engines", 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

TEST(Engines, CopyLoopCountsAndEnds)
{
    std::string data(10000, 'x');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    struct copy_case {
        long long n, copied;
    };
    // 6000 bytes are seven buffers of 777 and 561 more, so the count ends inside a buffer; -1
    // copies to the end, and 20000 stops at the 10000 bytes there are.
    for (copy_case c : {copy_case{6000, 6000}, {-1, 10000}, {20000, 10000}, {0, 0}}) {
        int from = file_with(data), to = memfd_create("out", 0);
        char buffer[777];                  // smaller than the data, not a divisor
        EXPECT_EQ(copy_fd_buffered(from, to, c.n, buffer, sizeof buffer), c.copied) << c.n;
        std::string out(static_cast<size_t>(c.copied), 0);
        EXPECT_EQ(pread(to, out.data(), out.size(), 0), c.copied);
        EXPECT_EQ(out, data.substr(0, static_cast<size_t>(c.copied)));
        close(from);
        close(to);
    }
    int from = file_with(data);
    char buffer[512];
    EXPECT_EQ(copy_fd_buffered(from, -1, -1, buffer, sizeof buffer), 10000);  // discarded
    close(from);
    EXPECT_EQ(copy_fd_buffered(-1, 1, -1, buffer, sizeof buffer), -1);
}

// The bar after each line makes empty lines visible, and building from pointer and length keeps a
// NUL inside a line.
std::string lines_of(line_reader *reader)
{
    std::string out;
    char *line;
    size_t length;
    while (line_reader_next_line(reader, &line, &length))
        out += std::string(line, length) + "|";
    return out;
}

int reads_before = 0;
void count_read()
{
    ++reads_before;
}

TEST(Engines, LineReaderLineByLine)
{
    static const char text[] = "a\nbb\n\nc\0d\nlast";        // a NUL is data
    for (size_t step : {0, 1, 2, 5}) {
        line_reader reader{};
        line_reader_reset_memory(&reader, text, sizeof text - 1, step);
        // The length 15 is spelled out because a string built from the literal alone would end at
        // its NUL.
        EXPECT_EQ(lines_of(&reader), std::string("a|bb||c\0d|last|", 15)) << step;
        EXPECT_EQ(reader.error, 0);
        line_reader_free(&reader);
    }
    // Each read is announced first (cut flushes its output there).
    line_reader reader{};
    reader.before_read = count_read;
    reads_before = 0;
    // The hook set above must survive this reset. The 14 bytes give a lower bound of 14 / 4 = 3
    // calls, not an exact count.
    line_reader_reset_memory(&reader, text, sizeof text - 1, 4);
    lines_of(&reader);
    EXPECT_GE(reads_before, static_cast<int>((sizeof text - 1) / 4));
    // A read error ends the lines and is kept for the caller.
    int directory = open("/", O_RDONLY | O_DIRECTORY);
    // A directory can be opened for reading, but read() on it fails with EISDIR.
    line_reader_reset(&reader, directory);
    EXPECT_EQ(lines_of(&reader), "");
    EXPECT_EQ(reader.error, EISDIR);
    close(directory);
    line_reader_free(&reader);
}
}  // namespace
