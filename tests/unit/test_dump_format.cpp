// Unit tests of the dump format engine on byte arrays: format parsing and its
// refusals, field formatting, repeated blocks, skip and length.
#include "fileutils/dump_format.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

namespace {

struct dump_case {
    std::initializer_list<const char *> formats;
    std::string input;
    std::string expected;
};

std::string run_dump(std::initializer_list<const char *> formats, const std::string &input,
                     uint32_t skip = 0, int32_t length = -1, bool show_all = false)
{
    dumper *d = dump_new();
    for (const char *f : formats) {
        dump_error error;
        EXPECT_EQ(dump_parse_format(d, f, &error), DUMP_OK) << f;
    }
    dump_set_skip(d, skip);
    dump_set_length(d, length);
    if (show_all)
        dump_show_all(d);
    size_t size;
    char *out = dump_run_memory(d, input.data(), input.size(), &size);
    std::string text(out, size);
    free(out);
    dump_free(d);
    return text;
}

const char *const offset_line = "\"%07.7_Ax\\n\"";
const char *const canonical[] = {
    "\"%08.8_Ax\\n\"",
    "\"%08.8_ax  \" 8/1 \"%02x \" \"  \" 8/1 \"%02x \" ",
    "\"  |\" 16/1 \"%_p\" \"|\\n\"",
};

struct refusal {
    const char *format;
    int code;
    const char *detail;
};

TEST(DumpFormat, Refusals)
{
    const refusal cases[] = {
        {"%x", DUMP_BAD_FORMAT, ""},                    // no opening quote
        {"\"%x", DUMP_BAD_FORMAT, ""},                  // no closing quote
        {"\"%x\\\"", DUMP_BAD_FORMAT, ""},              // the closing quote is escaped
        {"4x \"%x\"", DUMP_BAD_FORMAT, ""},             // count not followed by blank or '/'
        {"4/1\"%x\"", DUMP_BAD_FORMAT, ""},             // byte count not followed by blank
        {"\"%5-3d\"", DUMP_BAD_FORMAT, ""},             // not printf's flags, width, precision
        {"\"%99999d\"", DUMP_BAD_FORMAT, ""},           // width out of bounds
        {"99999999999 \"%d\"", DUMP_BAD_FORMAT, ""},    // count overflows
        {"2147483647/4 \"%d\"", DUMP_BAD_FORMAT, ""},   // format size overflows
        {"\"%y\"", DUMP_BAD_CONVERSION, "y"},
        {"\"%\"", DUMP_BAD_CONVERSION, ""},
        {"\"%%\"", DUMP_BAD_CONVERSION, "%"},
        {"\"%_z\"", DUMP_BAD_CONVERSION, "_z"},
        {"\"%_ay\"", DUMP_BAD_CONVERSION, "_ay"},
        {"\"%_A\"", DUMP_BAD_CONVERSION, "_A"},
        {"\"%lc\"", DUMP_BAD_CONVERSION, "l"},
        {"1/3 \"%d\"", DUMP_BAD_BYTE_COUNT, "d"},
        {"1/2 \"%c\"", DUMP_BAD_BYTE_COUNT, "c"},
        {"1/2 \"%_u\"", DUMP_BAD_BYTE_COUNT, "_u"},
        {"1/2 \"%f\"", DUMP_BAD_BYTE_COUNT, "f"},
        {"1/16 \"%x\"", DUMP_BAD_BYTE_COUNT, "x"},
        {"\"%s\"", DUMP_STRING_PRECISION, ""},
        {"1/4 \"%d %x\"", DUMP_MULTIPLE_CONVERSIONS, ""},
    };
    for (const refusal &c : cases) {
        dumper *d = dump_new();
        dump_error error;
        EXPECT_EQ(dump_parse_format(d, c.format, &error), c.code) << c.format;
        if (c.code == DUMP_BAD_CONVERSION || c.code == DUMP_BAD_BYTE_COUNT) {
            EXPECT_STREQ(error.detail, c.detail) << c.format;
        }
        EXPECT_EQ(dump_format_count(d), 0) << c.format;
        dump_free(d);
    }
}

TEST(DumpFormat, Accepted)
{
    const char *const cases[] = {
        "", "  ", "\"\"", "16/1 \"%02x\"", "/1 \"%x\"", "4 / 1 \"%x\"", "\"%lx\"",
        "1/4 \"%_ad %d\"", "\"%.5s\"", "1/7 \"%s\"", "\"\\\"%x\\\"\"", "\"%#-+ 08.3d\"",
        "\"%_Ad\\n\"", "0/0 \"%x\"",
    };
    for (const char *f : cases) {
        dumper *d = dump_new();
        dump_error error;
        EXPECT_EQ(dump_parse_format(d, f, &error), DUMP_OK) << f;
        EXPECT_EQ(dump_format_count(d), 1) << f;
        dump_free(d);
    }
}

TEST(DumpFields, Table)
{
    const std::string bytes("\xff\x11\x7f\x0c\x00\x41\x80\x09", 8);
    const dump_case cases[] = {
        {{"/1 \"%d \""}, "\xff", "-1 "},
        {{"/1 \"%u \""}, "\xff", "255 "},
        {{"/1 \"%_u \""}, bytes, "ff dc1 del ff nul A 80 ht "},
        {{"/1 \"%4_u|\""}, "\x11\x41", " dc1|   A|"},
        {{"/1 \"%_c \""}, bytes, "377 021 177 \\f \\0 A 200 \\t "},
        {{"/1 \"%3_c \""}, "\x0c" "a", " \\f   a "},
        {{"/1 \"%_p\""}, bytes, ".....A.."},
        {{"/1 \"%c\""}, "ab", "ab"},
        {{"/1 \"%-3c|\""}, "a", "a  |"},
        {{"/1 \"%#o \"", "/1 \"%#x \"", "/1 \"%#X|\""}, "\x08", "010 0x8 0X8|"},
        {{"/1 \"%05d|\"", "/1 \"%-5d|\"", "/1 \"%+d|\"", "/1 \"% d|\"", "/1 \"%.3d\""}, "\x07",
         "00007|7    |+7| 7|007"},
        {{"/1 \"%.0d|\"", "/1 \"%#.0o|\"", "/1 \"%#.0x|\""}, std::string(1, '\0'), "|0||"},
        {{"/1 \"%08.3x|\""}, "\x1f", "     01f|"},
        {{"\"%.3s|\" \"%.2s|\""}, "abcde", "abc|de|"},
        {{"1/4 \"%s|\""}, std::string("ab\0d", 4), "ab|"},
        {{"1/4 \"%6.2s|\""}, "wxyz", "    wx|"},
        {{"\"%_ad:\" 2/1 \"%02x\" \" %_ax\\n\""}, "\x01\x02\x03\x04", "0:0102 2\n2:0304 4\n"},
        {{"\"%_ao \" 1/1 \"%x\\n\""}, std::string(9, 'z'), "0 7a\n1 7a\n2 7a\n3 7a\n4 7a\n5 7a\n6 7a\n7 7a\n10 7a\n"},
    };
    for (const dump_case &c : cases) {
        EXPECT_EQ(run_dump(c.formats, c.input, 0, -1, true), c.expected) << *c.formats.begin();
    }
}

// Multi-byte values are read in the machine's own order.
TEST(DumpFields, MachineOrder)
{
    const float one = 1.0f;
    std::string f(reinterpret_cast<const char *>(&one), 4);
    EXPECT_EQ(run_dump({"1/4 \"%.1f\\n\""}, f), "1.0\n");
    const double half = -0.5;
    std::string dbl(reinterpret_cast<const char *>(&half), 8);
    EXPECT_EQ(run_dump({"\"%+.2e\\n\""}, dbl), "-5.00e-01\n");
    const uint16_t word = 0x1234;
    std::string w(reinterpret_cast<const char *>(&word), 2);
    EXPECT_EQ(run_dump({"/2 \"%04x\\n\""}, w), "1234\n");
    const int32_t minus = -2;
    std::string m(reinterpret_cast<const char *>(&minus), 4);
    EXPECT_EQ(run_dump({"\"%d %u\\n\""}, m + m), "-2 4294967294\n");
}

TEST(DumpBlocks, Canonical)
{
    std::initializer_list<const char *> c = {canonical[0], canonical[1], canonical[2]};
    EXPECT_EQ(run_dump(c, "hello\n"),
              "00000000  68 65 6c 6c 6f 0a                                 |hello.|\n00000006\n");
    EXPECT_EQ(run_dump(c, ""), "");
    // Three equal blocks and a different one: the first, "*", the last.
    std::string blocks = std::string(48, 'a') + std::string(16, 'b');
    std::string line_a = "  61 61 61 61 61 61 61 61  61 61 61 61 61 61 61 61  |aaaaaaaaaaaaaaaa|\n";
    std::string line_b = "  62 62 62 62 62 62 62 62  62 62 62 62 62 62 62 62  |bbbbbbbbbbbbbbbb|\n";
    EXPECT_EQ(run_dump(c, blocks), "00000000" + line_a + "*\n00000030" + line_b + "00000040\n");
    EXPECT_EQ(run_dump(c, blocks, 0, -1, true),
              "00000000" + line_a + "00000010" + line_a + "00000020" + line_a + "00000030" + line_b
                  + "00000040\n");
}

TEST(DumpBlocks, ShortLastBlock)
{
    std::initializer_list<const char *> c = {canonical[0], canonical[1], canonical[2]};
    std::string line_a = "00000000  41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41  |AAAAAAAAAAAAAAAA|\n";
    // A short last block equal to the start of the one before is a repeat,
    // and the final offset is still the true length.
    EXPECT_EQ(run_dump(c, std::string(20, 'A')), line_a + "*\n00000014\n");
    EXPECT_EQ(run_dump(c, std::string(36, 'A')), line_a + "*\n00000024\n");
    // A short first block is always shown, even when it is all zeros.
    EXPECT_EQ(run_dump({offset_line, "\"%07.7_ax \" 8/2 \"%04x \" \"\\n\""}, std::string(5, '\0')),
              "0000000 0000 0000 0000                         \n0000005\n");
}

TEST(DumpBlocks, DefaultLayout)
{
    // 18 bytes: a full line of eight words, then one word, then the offset.
    // Pairs of equal bytes keep the words independent of the byte order.
    std::string input;
    for (char c = 1; c <= 9; ++c)
        input += std::string(2, c);
    std::string out = run_dump({offset_line, "\"%07.7_ax \" 8/2 \"%04x \" \"\\n\""}, input);
    EXPECT_EQ(out, "0000000 0101 0202 0303 0404 0505 0606 0707 0808\n"
                   "0000010 0909                                   \n0000012\n");
}

TEST(DumpBlocks, SkipAndLength)
{
    std::initializer_list<const char *> f = {offset_line, "\"%07.7_ax \" 4/1 \"%02x \" \"\\n\""};
    std::string data = "abcdefghij";
    EXPECT_EQ(run_dump(f, data, 3), "0000003 64 65 66 67\n0000007 68 69 6a   \n000000a\n");
    EXPECT_EQ(run_dump(f, data, 0, 2), "0000000 61 62      \n0000002\n");
    EXPECT_EQ(run_dump(f, data, 0, 0), "");
    // A skip covering the whole input moves the offset past it.
    EXPECT_EQ(run_dump(f, data, 10), "000000a\n");
    EXPECT_EQ(run_dump(f, data, 100), "000000a\n");
}

TEST(DumpBlocks, IterationFill)
{
    // The last unit of the shorter format repeats to cover the block.
    std::string out = run_dump({"4/1 \"%02x\" \"\\n\"", "/1 \"%_p\"", "\"\\n\""}, "abcd");
    EXPECT_EQ(out, "61626364\nabcd\n");
    // An explicit count is not changed.
    out = run_dump({"4/1 \"%02x\" \"\\n\"", "1/1 \"%_p\" \"\\n\""}, "abcd");
    EXPECT_EQ(out, "61626364\na\n");
}

TEST(DumpBlocks, TextOnlyFormatShowsNothing)
{
    EXPECT_EQ(run_dump({"\"x\\n\""}, "abc"), "");
    EXPECT_EQ(run_dump({"\"%_Ad\\n\""}, "abc"), "");
}

}  // namespace
