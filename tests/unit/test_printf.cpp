// Unit tests of the printf builtin, run in-process as the shell will run it:
// output captured through the builtin output hook, messages from descriptor 2.
#include "framework/applet.h"
#include "framework/builtin_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs printf_main inside the test process and checks its output, messages and status. run_printf
// points builtin_output_stream at one temporary file and descriptor 2 at another, then reads both
// back; the table of cases goes through it, one test per entry. The last tests set the stream
// themselves to try a closed descriptor, a full device and a file shared with the messages. The
// stream pointer is global, so it is set back to null before its file is closed.
std::string read_back(FILE *f)
{
    fflush(f);
    // Messages arrive through a duplicate of the descriptor, which shares the file position, so
    // reading must first go back to the start.
    rewind(f);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    return text;
}

// Output is kept in std::string because it can contain zero bytes, for instance from "%c" with an
// empty argument.
struct outcome {
    std::string out, err;
    int status;
};

// Runs printf with ARGS (argument 0 is added), capturing both streams.
outcome run_printf(std::vector<std::string> args)
{
    // Inserting moves the strings, so this must come before their addresses are collected in argv.
    args.insert(args.begin(), "printf");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // argv ends with a null pointer as in main, and the count passed below leaves it out.
    argv.push_back(nullptr);

    FILE *out = tmpfile();
    FILE *err = tmpfile();
    // Keeps the real descriptor 2 so that it can be restored after the run; otherwise later test
    // messages would end up in the temporary file.
    int saved_err = dup(2);
    dup2(fileno(err), 2);
    // The expected messages begin with this name, as in "printf: abc: invalid number".
    current_applet_name = "printf";
    builtin_output_stream = out;
    int status = printf_main(static_cast<int>(args.size()), argv.data());
    builtin_output_stream = nullptr;
    dup2(saved_err, 2);
    close(saved_err);
    outcome result{read_back(out), read_back(err), status};
    fclose(out);
    fclose(err);
    return result;
}

// One command line without argument 0 and everything it must produce. Status is 0 for success, 1
// for an invalid number or format and 2 for a missing format.
struct printf_case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
};

// For "%s %s\n" with a, b and c, the second pass takes c and finds nothing for the other
// conversion, giving "c " and a line feed. Expected texts with zero bytes state their length,
// since a plain literal would end at the first zero: "[\0][  \0]\n" is 9 bytes. After an invalid
// number the run goes on with 0 or without the width, while an invalid format ends it but keeps
// what was already printed.
const printf_case printf_cases[] = {
    // Arguments are taken in order and the format is reused while they last.
    {{"%d %s\n", "1", "a", "2", "b"}, "1 a\n2 b\n", "", 0},
    {{"%s,", "a", "b", "c"}, "a,b,c,", "", 0},
    {{"%s %s\n", "a", "b", "c"}, "a b\nc \n", "", 0},
    {{"x\n", "unused"}, "x\n", "", 0},
    {{"--", "%s\n", "x"}, "x\n", "", 0},
    // Numbers.
    {{"%5.2f\n", "3.14159"}, " 3.14\n", "", 0},
    {{"%d %d %c\n", "'A", "\"B", "\"B"}, "65 66 \"\n", "", 0},
    {{"%x %X %o %u\n", "-1", "255", "8", "18446744073709551615"},
     "ffffffffffffffff FF 10 18446744073709551615\n", "", 0},
    {{"%d %i %d\n", "0x1f", "010", "-9223372036854775808"}, "31 8 -9223372036854775808\n", "", 0},
    {{"%ld %lld %hd %zd %Lf\n", "1", "2", "3", "4", "1.5"}, "1 2 3 4 1.500000\n", "", 0},
    {{"%e %E %g %G\n", "1234.5", "0.5", "100000", "1e-10"},
     "1.234500e+03 5.000000E-01 100000 1E-10\n", "", 0},
    {{"%05d|%+d|% d|%#x|%#o|%-4d|\n", "42", "5", "5", "255", "8", "7"},
     "00042|+5| 5|0xff|010|7   |\n", "", 0},
    {{"%*d|%-*d|%0*d|%.*s|\n", "5", "3", "-3", "3", "4", "7", "2", "abcdef"},
     "    3|3  |0007|ab|\n", "", 0},
    // Text conversions; flags that mean nothing for them are dropped.
    {{"%%|%b|%c|%5s|%-3c|%.3c|%05s|%#s\n", "a\\tb", "xyz", "ab", "q", "abc", "s", "t"},
     "%|a\tb|x|   ab|q  |a|    s|t\n", "", 0},
    {{"%b|%b\n", "a\\cb", "\\101\\x42\\q"}, "a\\cb|AB\\q\n", "", 0},
    {{"[%c][%3c]\n", "", ""}, std::string("[\0][  \0]\n", 9), "", 0},
    // Escapes in the format; "\c" stops everything.
    {{"\\101\\x42\\q\\"}, "AB\\q\\", "", 0},
    {{"a\\cb %s", "x", "y"}, "a", "", 0},
    {{"%s\\c%s\n", "x", "y"}, "x", "", 0},
    // Missing and empty arguments are 0 or empty, without an error.
    {{"%d|%i|%u|%x|%f|%s|%c|%b|\n"}, std::string("0|0|0|0|0.000000||\0||\n", 22), "", 0},
    {{"%d|%f|%*d|\n", "", "", ""}, "0|0.000000|0|\n", "", 0},
    // Invalid numbers print 0 and give status 1.
    {{"%d\n", "abc"}, "0\n", "printf: abc: invalid number\n", 1},
    {{"%d\n", "12.5"}, "0\n", "printf: 12.5: invalid number\n", 1},
    {{"%d\n", "9223372036854775808"}, "0\n", "printf: 9223372036854775808: invalid number\n", 1},
    {{"%u\n", "x1"}, "0\n", "printf: x1: invalid number\n", 1},
    {{"%f\n", "1.5x"}, "0.000000\n", "printf: 1.5x: invalid number\n", 1},
    {{"%f\n", "1e999"}, "0.000000\n", "printf: 1e999: invalid number\n", 1},
    {{"%*d|\n", "x", "3"}, "3|\n", "printf: x: invalid number\n", 1},
    {{"%d %d\n", "x", "1"}, "0 1\n", "printf: x: invalid number\n", 1},
    // Invalid formats stop at once with status 1; nothing can write memory.
    {{"%q"}, "", "printf: %q: invalid format\n", 1},
    {{"ab%5"}, "ab", "printf: %5: invalid format\n", 1},
    {{"%"}, "", "printf: %: invalid format\n", 1},
    {{"%n", "x"}, "", "printf: %n: invalid format\n", 1},
    {{"a%hhn b", "x"}, "a", "printf: %hhn b: invalid format\n", 1},
    {{"%p", "x"}, "", "printf: %p: invalid format\n", 1},
    {{"%1$s", "x"}, "", "printf: %1$s: invalid format\n", 1},
    {{"%-+5d|", "1"}, "", "printf: %-+5d|: invalid format\n", 1},
    {{"%s %jd", "a", "1"}, "a ", "printf: %jd: invalid format\n", 1},
    {{"%5b", "x"}, "", "printf: %5b: invalid format\n", 1},
    // Widths and precisions the C library would need a huge buffer for are
    // refused, not passed on.
    {{"%99999999999d", "1"}, "", "printf: %99999999999d: invalid format\n", 1},
    {{"%1048576d", "1"}, "", "printf: %1048576d: invalid format\n", 1},
    {{"%.1048576f", "1"}, "", "printf: %.1048576f: invalid format\n", 1},
    {{"%.99999999999d", "1"}, "", "printf: %.99999999999d: invalid format\n", 1},
    {{"%*d|", "99999999999", "1"}, "1|", "printf: 99999999999: invalid number\n", 1},
    {{"%*d|", "-1048576", "1"}, "1|", "printf: -1048576: invalid number\n", 1},
    {{"%.*e|", "1048576", "1"}, "1e+00|", "printf: 1048576: invalid number\n", 1},
    {{"%.*f|", "-99999999999", "1"}, "1|", "printf: -99999999999: invalid number\n", 1},
    {{"%.*f|%-*d|", "-5", "1", "-4", "2"}, "1.000000|2   |", "", 0},
    // No format at all.
    {{}, "", "printf: usage: printf FORMAT [ARGUMENT...]\n", 2},
    {{"--"}, "", "printf: usage: printf FORMAT [ARGUMENT...]\n", 2},
};

class Printf : public testing::TestWithParam<printf_case> {};

TEST_P(Printf, Output)
{
    const printf_case &c = GetParam();
    outcome r = run_printf(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, Printf, testing::ValuesIn(printf_cases));

// 1048575 is the largest width or precision accepted; the table above shows 1048576 refused.
TEST(PrintfLimits, LargeWidthAndPrecisionAreExact)
{
    outcome r = run_printf({"%1048575d|%.70000d|%.*f", "1", "2", "1048575", "0.5"});
    // The first field and its bar, 70000 digits and a bar, then "0." and 1048575 decimals.
    ASSERT_EQ(r.out.size(), 1048575u + 1 + 70000u + 1 + 2 + 1048575u);
    // The first field ends at index 1048574 with its "1", so twelve characters from 1048565 are
    // nine spaces, "1", the bar and the first zero of the second field.
    EXPECT_EQ(r.out.substr(1048565, 12), std::string(9, ' ') + "1|0");
    // The second field starts at 1048576, just after the bar, and its last digit, the 2, is 69999
    // further on.
    EXPECT_EQ(r.out.substr(1048576 + 69999, 6), "2|0.50");
    EXPECT_EQ(r.out.back(), '0');
    EXPECT_EQ(r.status, 0);
}

TEST(PrintfLimits, EachRunStartsAfresh)
{
    // A failed run leaves nothing behind for the next one.
    EXPECT_EQ(run_printf({"%d", "x"}).status, 1);
    outcome r = run_printf({"%s\n", "ok"});
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(r.status, 0);
}

TEST(PrintfOutput, ClosedDescriptorGivesOneWithoutOutput)
{
    // Works on a duplicate, so that closing it leaves the test program's own standard output open.
    FILE *f = fdopen(dup(1), "w");
    ASSERT_NE(f, nullptr);
    // Closes the descriptor beneath the stream while the stream itself still exists, so
    // printf_main has to notice from the descriptor or from a failed write.
    close(fileno(f));
    builtin_output_stream = f;
    char name[] = "printf", format[] = "x";
    char *argv[] = {name, format, nullptr};
    EXPECT_EQ(printf_main(2, argv), 1);
    builtin_output_stream = nullptr;
    fclose(f);
}

TEST(PrintfOutput, WriteFailureGivesOne)
{
    // /dev/full can be opened but every write to it fails for lack of space. The stream is
    // buffered, so the failure shows only on a flush, which must happen before printf_main returns
    // for the status to be 1.
    FILE *f = fopen("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    builtin_output_stream = f;
    char name[] = "printf", format[] = "%s\n", argument[] = "x";
    char *argv[] = {name, format, argument, nullptr};
    EXPECT_EQ(printf_main(3, argv), 1);
    builtin_output_stream = nullptr;
    fclose(f);
}

TEST(PrintfOutput, OutputBeforeMessageOnAShellStream)
{
    // The shell's own stream and the messages share one file, as with 2>&1.
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    int saved_err = dup(2);
    // Descriptor 2 and the stream now share one file position, so their writes follow each other
    // and do not overwrite.
    dup2(fileno(f), 2);
    current_applet_name = "printf";
    builtin_output_stream = f;
    char name[] = "printf", format[] = "%s %d|", a[] = "a", x[] = "x";
    char *argv[] = {name, format, a, x, nullptr};
    int status = printf_main(4, argv);
    builtin_output_stream = nullptr;
    dup2(saved_err, 2);
    close(saved_err);
    // The buffered "a " must reach the file before the message about x is written; without a flush
    // in between it would come after it. The 0 printed for the invalid number follows.
    EXPECT_EQ(read_back(f), "a printf: x: invalid number\n0|");
    EXPECT_EQ(status, 1);
    fclose(f);
}

}  // namespace
