// Unit tests of the framework's pure helpers: option rules, numbers, modes,
// escapes, paths, word lists, the configuration reader and number texts.
#include "framework/applet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A writable argument vector built from string literals.
struct arguments {
    // The unused slots stay null, so the list ends as argv does; at most 15 strings fit before
    // that null.
    char *v[16] = {};
    explicit arguments(std::initializer_list<const char *> list)
    {
        int i = 0;
        for (const char *a : list)
            v[i++] = strdup(a);
    }
};

// parse_options takes its rules from the global option_rules, so they must be set before the call.
// This helper passes no result pointers and suits only specs whose options store nothing.
uint32_t parse(arguments &a, const char *rules, const char *spec)
{
    option_rules = rules;
    return parse_options(a.v, spec);
}

TEST(Options, LaterOfTwoClearingOptionsWins)
{
    // An option's bit is its place in the spec: f is bit 0 and i is bit 1. Each clears the other,
    // so -f -i leaves 2 and -i -f leaves 1.
    arguments a{"rm", "-f", "-i", "x"};
    EXPECT_EQ(parse(a, "f-i:i-f", "fiRrv"), 2u);
    arguments b{"rm", "-i", "-f", "x"};
    EXPECT_EQ(parse(b, "f-i:i-f", "fiRrv"), 1u);
    EXPECT_EQ(optind, 2 + 1);
}

TEST(Options, ImplicationsAndCounters)
{
    int verbose = 0;
    char *file = nullptr, *dir = nullptr;
    option_rules = "--:tt:vv:?:X::T::t:x:t--x:x--t";
    arguments a{"tar", "tvvf", "a.tar", "m"};
    // The pointers come in the order of the spec's options with arguments, C then f, followed by
    // one int for each counter in the rules, tt then vv. The first word is read as options
    // although it has no dash.
    uint32_t bits = parse_options(a.v, "txC:f:Opvk", &dir, &file, &verbose, &verbose);
    EXPECT_EQ(bits, 1u | 8u | 64u);            // t, f, v
    EXPECT_EQ(verbose, 3);                      // one t and two v count into one int
    EXPECT_STREQ(file, "a.tar");
    EXPECT_EQ(dir, nullptr);
    EXPECT_STREQ(a.v[optind], "m");

    arguments c{"cp", "-a", "x", "y"};
    EXPECT_EQ(parse(c, "-2:l--s:s--l:Pd:rRd:Rd:apdR:HL", "pdRfilsLarPHv"),
              1u << 8 | 1u << 0 | 1u << 1 | 1u << 2);   // a implies p, d, R
}

TEST(Options, ListsNumbersAndOptionalArguments)
{
    string_list *patterns = nullptr, *files = nullptr;
    int max = 7;
    option_rules = "H-h:c-n:q-n:l-n:e::f::m+";
    arguments a{"grep", "-e", "one", "-etwo", "-m", "12", "-n", "-c"};
    // The pointers follow the spec: e and f collect into lists, m+ stores an int. The patterns
    // must pop in command-line order, whether the argument is attached (-etwo) or separate.
    uint32_t bits = parse_options(a.v, "lnqvscFiHhe:f:Lorm:aI", &patterns, &files, &max);
    EXPECT_EQ(bits & 2u, 0u);                   // -c cleared -n
    EXPECT_EQ(max, 12);
    ASSERT_NE(patterns, nullptr);
    EXPECT_STREQ(list_pop(&patterns), "one");
    EXPECT_STREQ(list_pop(&patterns), "two");
    EXPECT_EQ(list_pop(&patterns), nullptr);

    // An optional argument counts only when attached, as in -Ifoo. In "-I x" the x stays an
    // operand, the bit for I (bit 5) is set and the pointer keeps its old value.
    char *iso = const_cast<char *>("unchanged");
    option_rules = "d--s:s--d:R--I:I--R";
    arguments d{"date", "-I", "x"};
    char *s = nullptr, *dd = nullptr, *r = nullptr, *big_d = nullptr;
    bits = parse_options(d.v, "Rs:ud:r:I::D:", &s, &dd, &r, &iso, &big_d);
    EXPECT_EQ(bits, 1u << 5);
    EXPECT_STREQ(iso, "unchanged");
    EXPECT_STREQ(d.v[optind], "x");
}

TEST(Options, DashPrefixForEveryArgument)
{
    char *delay = nullptr, *count = nullptr;
    option_rules = "-";
    // Each word is read as if it had a dash, and that includes an option's argument: the 5 after d
    // arrives as "-5". The bits are d = 1 and b = 4.
    arguments a{"top", "b", "d", "5"};
    uint32_t bits = parse_options(a.v, "d:n:b", &delay, &count);
    EXPECT_EQ(bits, 4u | 1u);
    EXPECT_STREQ(delay, "-5");
}

using OptionsDeath = ::testing::Test;

// The rule for b names b itself, so giving it twice is a usage error. One variable can serve b, c
// and f because they exclude one another. The parse is expected to end the process, so this runs
// only under EXPECT_EXIT.
void cut_twice()
{
    arguments a{"cut", "-b", "1", "-b", "2", "f"};
    char *list = nullptr, *delimiter = nullptr;
    option_rules = "b--bcf:c--bcf:f--bcf";
    parse_options(a.v, "b:c:f:d:sn", &list, &list, &list, &delimiter);
}

void ping_with(arguments a)
{
    int count = 0;
    char *text = nullptr;
    option_rules = "=1:q--v:v--q:c+:w+:W+";
    parse_options(a.v, "qvc:s:w:W:I:46", &count, &text, &count, &count, &text);
}

// Neither g nor p is given, and the rules demand one of them; the operand alone must not be
// enough.
void tftp_without_direction()
{
    arguments a{"tftp", "host"};
    char *local = nullptr, *remote = nullptr;
    option_rules = "g:p:g--p:p--g:";
    parse_options(a.v, "gpl:r:", &local, &remote);
}

// Rules left by an earlier parse would apply here too, so they are cleared first.
void unknown_option(const char *spec)
{
    arguments a{"x", "-Z"};
    option_rules = nullptr;
    parse_options(a.v, spec);
}

TEST(OptionsDeath, UsageErrors)
{
    // EXPECT_EXIT runs each call in a child process and matches the pattern against its standard
    // error. What a call does to the parser's globals stays in the child, while the applet name
    // set here reaches it.
    auto status = ::testing::ExitedWithCode(1);
    current_applet_name = "cut";
    EXPECT_EXIT(cut_twice(), status, "Usage: cut");
    current_applet_name = "ping";
    EXPECT_EXIT(ping_with(arguments{"ping", "-q", "-v", "h"}), status, "Usage: ping");
    EXPECT_EXIT(ping_with(arguments{"ping", "-v", "-q", "h"}), status, "Usage: ping");
    EXPECT_EXIT(ping_with(arguments{"ping", "h1", "h2"}), status, "Usage: ping");
    EXPECT_EXIT(ping_with(arguments{"ping", "-c", "abc", "h"}), status, "ping: invalid number 'abc'");
    current_applet_name = "tftp";
    EXPECT_EXIT(tftp_without_direction(), status, "Usage: tftp");
    current_applet_name = "ls";
    // The (.|\n)* lets the pattern span the lines between the two messages.
    EXPECT_EXIT(unknown_option("Cadil1gnsxQAk"), status, "invalid option(.|\\n)*Usage: ls");
    // A 33rd letter is known to getopt but never accepted.
    current_applet_name = "cat";
    // The 26 small letters and A to F fill bits 0 to 31; Z would need bit 32, which the uint32_t
    // result does not have.
    EXPECT_EXIT(unknown_option("abcdefghijklmnopqrstuvwxyzABCDEFZ"), status, "Usage: cat");
}

// A row with a value must parse; a row with -1 must end the applet with message, which is a
// regular expression, hence the escaped plus sign.
struct number_case {
    const char *text;
    const suffix_multiplier *table;
    unsigned long long min, max;
    long long value;                // -1: the applet ends
    const char *message;
};

TEST(Numbers, CheckedParsers)
{
    // The suffix rows show the multipliers: 2k is 2 * 1024, 2kD is 2 * 1000, and 3m is 3 *
    // 1048576. A null table allows no suffix.
    const number_case cases[] = {
        {"5", nullptr, 0, 4294967295u, 5, nullptr},
        {"+5", nullptr, 0, 4294967295u, -1, "invalid number '\\+5'"},
        {" 5", nullptr, 0, 4294967295u, -1, "invalid number ' 5'"},
        {"5x", nullptr, 0, 4294967295u, -1, "invalid number '5x'"},
        {"4294967296", nullptr, 0, 4294967295u, -1, "invalid number '4294967296'"},
        {"65536", nullptr, 0, 65535, -1, "number 65536 is not in 0..65535 range"},
        {"2k", block_size_suffixes, 0, 4294967295u, 2048, nullptr},
        {"2kD", block_size_suffixes, 0, 4294967295u, 2000, nullptr},
        {"1G", block_size_suffixes, 0, 4294967295u, 1073741824, nullptr},
        {"5G", block_size_suffixes, 0, 4294967295u, -1, "number 5G is not in 0..4294967295 range"},
        {"2x", block_size_suffixes, 0, 4294967295u, -1, "invalid number '2x'"},
        {"1", time_suffixes, 0, 4294967295u, 1000, nullptr},
        {"1ms", time_suffixes, 0, 4294967295u, 1, nullptr},
        {"1s", time_suffixes, 0, 4294967295u, -1, "invalid number '1s'"},
        {"3m", dump_offset_suffixes, 0, 4294967295u, 3145728, nullptr},
        {"", nullptr, 0, 10, -1, "invalid number ''"},
    };
    current_applet_name = "t";
    for (const number_case &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.value >= 0)
            EXPECT_EQ(must_parse_uint(c.text, 10, c.min, c.max, c.table),
                      static_cast<unsigned long long>(c.value));
        else
            EXPECT_EXIT(must_parse_uint(c.text, 10, c.min, c.max, c.table),
                        ::testing::ExitedWithCode(1), std::string("t: ") + c.message);
    }
}

TEST(Numbers, SignedParser)
{
    current_applet_name = "renice";
    EXPECT_EQ(must_parse_int_range("-5", -20, 19), -5);
    EXPECT_EQ(must_parse_int_range("+7", -20, 19), 7);
    // One dash is taken as the sign, so the message quotes what is left, "-5", and not the whole
    // argument.
    EXPECT_EXIT(must_parse_int_range("--5", -20, 19), ::testing::ExitedWithCode(1),
                "renice: invalid number '-5'");
    EXPECT_EXIT(must_parse_int_range("-21", -20, 19), ::testing::ExitedWithCode(1),
                "renice: number -21 is not in -20..19 range");
}

TEST(Numbers, ErrnoParsers)
{
    char *end;
    // Three outcomes are told apart by errno: 0 for a clean number, EINVAL with the value kept
    // when a character such as ':' or a blank follows, and ERANGE with all bits set for no number,
    // a sign or a letter right behind the digits.
    errno = 0;
    EXPECT_EQ(parse_uint_errno("12:30", &end, 10), 12u);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(*end, ':');
    EXPECT_EQ(parse_uint_errno("12ab", nullptr, 10), static_cast<unsigned long>(-1));
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(parse_uint_errno("", nullptr, 10), static_cast<unsigned long>(-1));
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(parse_uint_errno("-1", nullptr, 10), static_cast<unsigned long>(-1));
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(parse_uint_errno("42", nullptr, 10), 42u);
    // The call before left ERANGE, so this shows that success itself sets errno to 0.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(parse_int_errno("-42", nullptr, 10), -42);
    EXPECT_EQ(errno, 0);
    parse_ll_errno("99999999999999999999", nullptr, 10);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(parse_ll_errno("99999999999999999999x", nullptr, 10), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(parse_uint_errno("7 ", nullptr, 10), 7u);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Numbers, SuccessLeavesErrnoAlone)
{
    // Unlike the errno parsers above, this one must not reset errno when it succeeds.
    errno = EBADF;
    EXPECT_EQ(must_parse_uint_any("17"), 17u);
    EXPECT_EQ(errno, EBADF);
}

// The variable arguments exist only to obtain the va_list that message_write takes; the empty
// format reads none of them.
void write_with_suffix(const char *suffix, ...)
{
    va_list args;
    va_start(args, suffix);
    message_write("", args, suffix);
    va_end(args);
}

TEST(Messages, LineForms)
{
    current_applet_name = "t";
    testing::internal::CaptureStderr();
    // With errno 0 no error text may be added, not even the colon; the next call, with ENOENT,
    // gets both.
    errno = 0;
    report_syserror("no error %d", 1);
    errno = ENOENT;
    report_syserror("can't open '%s'", "x");
    report_error("%s", "plain");
    write_with_suffix(strerror(EACCES));     // an empty message: the suffix alone
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "t: no error 1\n"
              "t: can't open 'x': No such file or directory\n"
              "t: plain\n"
              "t: Permission denied\n");
}

// Standard output shares descriptor 2 here, so the order shows.
void print_then_fail()
{
    dup2(2, 1);
    // Without a newline this text waits in stdout's buffer. Were it not flushed before the
    // message, it would come out after it.
    printf("before ");
    errno = ENOENT;
    report_syserror_and_exit("can't open '%s'", "x");
}

TEST(Messages, OutputIsFlushedBeforeAFatalMessage)
{
    current_applet_name = "t";
    EXPECT_EXIT(print_then_fail(), ::testing::ExitedWithCode(1),
                "before t: can't open 'x': No such file or directory\n");
}

// The offset is a 64-bit off_t even on the 32-bit device, whose long would
// cut it short.
void seek_pipe_to(off_t offset)
{
    // A pipe cannot seek, so the call fails with ESPIPE whatever the offset. Cut to 32 bits,
    // 5000000000 would show as 705032704.
    int ends[2];
    if (pipe(ends) == 0)
        must_lseek(ends[0], offset, SEEK_SET);
}

TEST(NumberFormats, LseekMessageShowsTheWholeOffset)
{
    current_applet_name = "dd";
    EXPECT_EXIT(seek_pipe_to(static_cast<off_t>(5000000000LL)), ::testing::ExitedWithCode(1),
                "dd: lseek\\(5000000000\\): Illegal seek\n");
}

// The fields are in the units of struct tm: years since 1900 and months from 0, so January 2020 is
// 120 and 0.
struct date_case {
    const char *text;
    int year, month, day, hour, minute, second;
};

TEST(Numbers, DateTexts)
{
    // Parts missing from the text keep their preset 99 or 9: "1230" sets only hour and minute,
    // "45" only the minute. The last year gives 2147483648 - 1900 = 2147481748, which fits an int
    // although the year does not.
    const date_case cases[] = {
        {"1230", 99, 9, 9, 12, 30, 9},
        {"1230.45", 99, 9, 9, 12, 30, 45},
        {"202001021530", 120, 0, 2, 15, 30, 9},
        {"1301021530", 13, 0, 2, 15, 30, 9},
        {"12:30:61", 99, 9, 9, 12, 30, 61},
        {"2020-01-02 15:30", 120, 0, 2, 15, 30, 9},
        {"2020.01.02-15:30:07", 120, 0, 2, 15, 30, 7},
        {"01.02-15:30", 99, 0, 2, 15, 30, 9},
        {"45", 99, 9, 9, 9, 45, 9},
        {"2147483648.01.02-15:30", 2147481748, 0, 2, 15, 30, 9},   // wraps, no overflow
    };
    for (const date_case &c : cases) {
        SCOPED_TRACE(c.text);
        struct tm tm = {};
        tm.tm_year = 99;
        tm.tm_mon = tm.tm_mday = tm.tm_hour = tm.tm_min = tm.tm_sec = 9;
        parse_date_text(c.text, &tm);
        EXPECT_EQ(tm.tm_year, c.year);
        EXPECT_EQ(tm.tm_mon, c.month);
        EXPECT_EQ(tm.tm_mday, c.day);
        EXPECT_EQ(tm.tm_hour, c.hour);
        EXPECT_EQ(tm.tm_min, c.minute);
        EXPECT_EQ(tm.tm_sec, c.second);
    }
    current_applet_name = "date";
    // These are trailing characters, a digit count that fits no form, no digits, and a colon with
    // nothing after it; each must end the applet.
    for (const char *bad : {"12:30x", "123", "1230.4x", "abc", "12:30:"}) {
        SCOPED_TRACE(bad);
        struct tm tm = {};
        EXPECT_EXIT(parse_date_text(bad, &tm), ::testing::ExitedWithCode(1),
                    std::string("date: invalid date '") + bad + "'");
    }
}

// In the rows with ok 0, after equals before: a refused text must leave the mode untouched.
struct mode_case {
    const char *text;
    mode_t before, after;
    int ok;
};

TEST(Modes, ParseMode)
{
    // Clauses that name no one obey the umask, so it is fixed here: +w on 0444 gives 0644, not
    // 0666.
    umask(022);
    // X adds execute to the directory (040644 becomes 040755) but not to the plain file without
    // any execute bit. g=u copies the owner's bits, 0750 to 0770, and empty clauses between commas
    // are skipped.
    const mode_case cases[] = {
        {"755", 0, 0755, 1},
        {"8", 0644, 0644, 0},
        {"17777", 0644, 0644, 0},
        {"u+x,go-w", 0644, 0744, 1},
        {"=r", 0777, 0444, 1},
        {"g=u", 0750, 0770, 1},
        {"u", 0644, 0644, 0},
        {"a+X", 0100644, 0100644, 1},
        {"a+X", 040644, 040755, 1},
        {"+t", 0644, 01644, 1},
        {"o+s", 0644, 0644, 1},
        {"u+s,g+s", 0755, 06755, 1},
        {"u+q", 0644, 0644, 0},
        {"+w", 0444, 0644, 1},
        {"a=,u+rw", 0777, 0600, 1},
        {",,u+x", 0600, 0700, 1},
    };
    for (const mode_case &c : cases) {
        SCOPED_TRACE(c.text);
        mode_t mode = c.before;
        EXPECT_EQ(parse_mode(c.text, &mode), c.ok);
        EXPECT_EQ(mode, c.after);
    }
}

TEST(Modes, FormatMode)
{
    EXPECT_STREQ(format_mode(S_IFREG | 04755), "-rwsr-xr-x");
    EXPECT_STREQ(format_mode(S_IFDIR | 01777), "drwxrwxrwt");
    // A special bit over a missing execute bit shows as a capital: S here, T below.
    EXPECT_STREQ(format_mode(S_IFREG | 02644), "-rw-r-Sr--");
    EXPECT_STREQ(format_mode(S_IFLNK | 0777), "lrwxrwxrwx");
    EXPECT_STREQ(format_mode(S_IFCHR | 01600), "crw------T");
    // Without file type bits the first character is a question mark.
    EXPECT_STREQ(format_mode(0), "?---------");
}

// text is what follows the backslash, and rest is what must remain unread after the call.
struct escape_case {
    const char *text;
    int value;
    const char *rest;
};

TEST(Escapes, DecodeEscape)
{
    // Octal stops before the value passes a byte: 400 would be 256, so 40 gives 32 and a 0
    // remains. An unknown escape gives the backslash itself and consumes nothing, so the q is
    // still there to be read.
    const escape_case cases[] = {
        {"101", 'A', ""}, {"x41", 'A', ""}, {"x4G", 4, "G"}, {"400", 32, "0"},
        {"q", '\\', "q"}, {"xZ", '\\', "xZ"}, {"n", '\n', ""}, {"\\", '\\', ""},
        {"0", 0, ""}, {"7777", 077, "77"}, {"", '\\', ""},
    };
    for (const escape_case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *p = c.text;
        EXPECT_EQ(decode_escape(&p), c.value);
        EXPECT_STREQ(p, c.rest);
    }
}

TEST(Paths, JoinAndLastComponent)
{
    EXPECT_STREQ(join_path("/usr/", "/bin"), "/usr/bin");
    EXPECT_STREQ(join_path(nullptr, "x"), "/x");
    EXPECT_STREQ(join_path("a", "b"), "a/b");
    EXPECT_EQ(join_path_skip_dots("a", ".."), nullptr);
    EXPECT_STREQ(last_path_component("/a/b"), "b");
    EXPECT_STREQ(last_path_component("a/"), "");
    EXPECT_STREQ(last_path_component_keep_root("/"), "/");
    // The result must end at y, without the slashes behind it, so the path is a writable array and
    // not a literal. A path of slashes alone comes down to one.
    char path[] = "/x/y///";
    EXPECT_STREQ(last_path_component_strip(path), "y");
    char root[] = "///";
    EXPECT_STREQ(last_path_component_strip(root), "/");
}

TEST(Words, Lists)
{
    // Each word ends in a NUL, and the literal's own NUL after the last one makes the empty word
    // that closes the list.
    static constexpr char words[] = "add\0del\0delete\0";
    EXPECT_EQ(word_index(words, "del"), 1);
    EXPECT_EQ(word_index(words, "de"), -1);
    // "de" begins both del and delete; the first match wins. word_index above wants the whole
    // word.
    EXPECT_EQ(word_prefix_index(words, "de"), 1);
    EXPECT_EQ(word_prefix_index(words, ""), -1);
    EXPECT_STREQ(nth_word(words, 2), "delete");
}

TEST(Signals, NamesAndNumbers)
{
    EXPECT_EQ(signal_number_of("99"), 99);
    // 4294967305 is 2^32 + 9, so cutting it to 32 bits would turn it into signal 9; 2147483648
    // would turn negative.
    EXPECT_EQ(signal_number_of("4294967305"), -1);
    EXPECT_EQ(signal_number_of("2147483648"), -1);
    EXPECT_EQ(signal_number_of("sigfoo"), -1);
    EXPECT_EQ(signal_number_of("Term"), 15);
    EXPECT_EQ(signal_number_of("SIGTERM"), 15);
    EXPECT_EQ(signal_number_of("sigexit"), 0);
    EXPECT_EQ(signal_number_of("0"), 0);
    EXPECT_STREQ(signal_name_of(40), "40");
    EXPECT_STREQ(signal_name_of(9), "KILL");
}

TEST(Texts, NumbersAndScaled)
{
    EXPECT_STREQ(uint_to_text(0), "0");
    EXPECT_STREQ(int_to_text(-2147483647L - 1), "-2147483648");
    // uint_to_buffer returns the place after the last digit and leaves the ending NUL to the
    // caller; with four bytes only three digits are written.
    char small[4];
    *uint_to_buffer(123456, small, sizeof small) = 0;
    EXPECT_STREQ(small, "123");
    // The formatter fills five characters; the sixth, zeroed here, ends the string.
    char out[6] = {};
    format_scaled5(99999, out, " mgtpezy");
    EXPECT_STREQ(out, "99999");
    // 100000 / 1024 is 97.65, cut and not rounded to 97.6. A larger unit is taken only when five
    // characters no longer suffice: 5120m stays, but 153600m becomes 150g.
    format_scaled5(100000, out, " mgtpezy");
    EXPECT_STREQ(out, "97.6m");
    format_scaled5(1024 * 1024 * 5, out, " mgtpezy");
    EXPECT_STREQ(out, "5120m");
    format_scaled5(150ull * 1024 * 1024, out, " mgtpezy");
    EXPECT_STREQ(out, " 150g");
}

TEST(Terminal, SizeFromTheEnvironment)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);           // no window size there
    setenv("COLUMNS", "1", 1);          // outside 2-29999: the default
    setenv("LINES", "50", 1);
    unsigned columns = 0, rows = 0;
    // The call reports failure, yet it still fills both sizes from the environment or the
    // defaults.
    EXPECT_LT(terminal_size(ends[0], &columns, &rows), 0);
    EXPECT_EQ(columns, 80u);
    EXPECT_EQ(rows, 50u);
    unsetenv("LINES");
    // A null pointer skips a size that is not wanted. LINES is unset by now, so rows falls back to
    // 24.
    terminal_size(ends[0], nullptr, &rows);
    EXPECT_EQ(rows, 24u);
    unsetenv("COLUMNS");
    close(ends[0]);
    close(ends[1]);
}

// The stream reads the caller's bytes in place, so the text must outlive it; mode "r" never writes
// to them, which makes the cast harmless.
FILE *text_stream(const char *text)
{
    return fmemopen(const_cast<char *>(text), strlen(text), "r");
}

TEST(Config, Reader)
{
    cfg_reader reader{text_stream("a\\\nb\n::sysinit:/etc/rc # start\n# note\n\nx:y\n"), nullptr, 0};
    char *t[4];
    ASSERT_EQ(cfg_read(&reader, t, CFG_REST | cfg_counts(1, 0), "#:"), 1);
    EXPECT_STREQ(t[0], "ab");
    EXPECT_EQ(reader.line_number, 2u);
    ASSERT_EQ(cfg_read(&reader, t, 0x40004, "#:"), 4);
    EXPECT_STREQ(t[0], "");
    EXPECT_STREQ(t[1], "");
    EXPECT_STREQ(t[2], "sysinit");
    // The blank before the comment stays, because only the colon separates here.
    EXPECT_STREQ(t[3], "/etc/rc ");
    current_applet_name = "cfg";
    testing::internal::CaptureStderr();
    EXPECT_EQ(cfg_read(&reader, t, cfg_counts(3, 3), "#:"), 0);   // x:y is too short
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cfg: bad line 6: 2 tokens found, 3 needed\n");
    fclose(reader.stream);
    free(reader.line);

    cfg_reader host{text_stream("  # c\n\t name  \n"), nullptr, 0};
    // With blanks as separators, the indented comment is passed over and the blanks around the
    // name are dropped.
    ASSERT_EQ(cfg_read(&host, t, 0x30101, "# \t"), 1);
    EXPECT_STREQ(t[0], "name");
    fclose(host.stream);
    free(host.line);
}

// A write larger than stdout's buffer that fails leaves nothing for the
// final flush to fail on; the exit must still report it.
void big_write_to_full_device()
{
    current_applet_name = "t";
    // Each write to /dev/full fails with ENOSPC. Status 0 is asked for below, but the lost output
    // must turn it into 1.
    int fd = open("/dev/full", O_WRONLY);
    dup2(fd, 1);
    static char block[1 << 20];
    fwrite(block, 1, sizeof block, stdout);
    flush_stdout_and_exit(0);
}

TEST(Messages, FailedLargeWriteIsNotSuccess)
{
    EXPECT_EXIT(big_write_to_full_device(), ::testing::ExitedWithCode(1), "t: standard output: ");
}

TEST(Lines, ReadLine)
{
    FILE *f = text_stream("one\nlast");
    char *line = read_line(f);
    EXPECT_STREQ(line, "one");
    free(line);
    // A last line without a newline is still returned, and only the call after it gives null. The
    // caller frees each line.
    line = read_line(f);
    EXPECT_STREQ(line, "last");
    free(line);
    EXPECT_EQ(read_line(f), nullptr);
    fclose(f);
}

}  // namespace
