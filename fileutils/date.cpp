// fileutils/date.cpp: print or set the system time.
#include "framework/applet.h"

#include <time.h>

namespace {
struct date_state {
    char result[4097];       // strftime's output for all but oversized results
    char utc_entry[8];       // putenv keeps the pointer, so it must stay alive
};
constinit date_state date{{}, "TZ=UTC0"};

enum : uint32_t {
    OPT_R = 1u << 0, OPT_s = 1u << 1, OPT_u = 1u << 2, OPT_d = 1u << 3,
    OPT_r = 1u << 4, OPT_I = 1u << 5, OPT_D = 1u << 6,
};

// Position is the -I precision.
constexpr char precision_words[] = "date\0hours\0minutes\0seconds\0";
constexpr const char *iso_formats[] = {
    "%Y-%m-%d", "%Y-%m-%dT%H", "%Y-%m-%dT%H:%M", "%Y-%m-%dT%H:%M:%S",
};

void set_system_time(time_t t)
{
    struct timespec now = {};
    now.tv_sec = t;
    if (clock_settime(CLOCK_REALTIME, &now))
        report_syserror("cannot set date");
}

// Longest result date prints; a longer one prints as an empty line.
constexpr size_t max_result = 1u << 24;

// True when the C library's strftime knows the conversion PIECE (a "%"
// with its flags, width and modifier and the letter). Libraries differ: an
// unknown one is copied as it stands by some, fails the whole result in
// others; date prints it as it stands everywhere.
bool known_conversion(const char *start, const char *end, const struct tm *tm)
{
    char piece[32], text[256];
    size_t n = 0;
    for (; start < end && n < sizeof piece - 1; ++start)
        if (*start < '0' || *start > '9')       // tried without its width
            piece[n++] = *start;
    if (start < end)
        return true;            // left to the library
    piece[n] = 0;
    return strftime(text, sizeof text, piece, tm) != 0;
}

// Writes FORMAT with every seconds conversion ("%s", with its flags, width
// and modifier) replaced by the text of T and every conversion the C
// library does not know made literal; returns the length, or SIZE_MAX when
// a width is too large to print. OUT may be null to measure. The C
// library's %s converts TM back through a time_t of its own, which on
// 32-bit systems gives -1 outside 1901..2038.
size_t put_seconds(char *out, const char *format, time_t t, const struct tm *tm)
{
    char digits[24];
    long long value = t;
    unsigned long long magnitude = value < 0 ? 0 - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    int length = snprintf(digits, sizeof digits, "%llu", magnitude);
    size_t n = 0;
    auto put = [&](char c) {
        if (out)
            out[n] = c;
        ++n;
    };
    for (const char *p = format; *p;) {
        if (*p != '%') {
            put(*p++);
            continue;
        }
        const char *start = p++;
        char pad = ' ';
        for (; *p && strchr("_-0^#", *p); ++p)
            if (*p != '^' && *p != '#')
                pad = *p == '0' ? '0' : ' ';
        size_t width = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (width <= max_result)
                width = width * 10 + (*p - '0');
        if (*p == 'E' || *p == 'O')
            ++p;
        if (width > max_result)
            return SIZE_MAX;
        if (*p != 's') {
            // Any other conversion (or "%%") stays for strftime, unless it
            // does not know it: then it prints as it stands, "%" doubled.
            bool literal = true;        // a "%" that ends the format
            if (*p) {
                ++p;
                literal = p[-1] != '%' && !known_conversion(start, p, tm);
            }
            for (; start < p; ++start) {
                if (literal && *start == '%')
                    put('%');
                put(*start);
            }
            continue;
        }
        ++p;
        size_t used = length + (value < 0);
        if (value < 0 && pad == '0')
            put('-');
        for (; used < width; ++used)
            put(pad);
        if (value < 0 && pad != '0')
            put('-');
        for (int i = 0; i < length; ++i)
            put(digits[i]);
    }
    if (out)
        out[n] = 0;
    return n;
}

// Null when a width is too large to print.
const char *expand_seconds(const char *format, time_t t, const struct tm *tm)
{
    size_t n = put_seconds(nullptr, format, t, tm);
    if (n == SIZE_MAX)
        return nullptr;
    char *expanded = static_cast<char *>(must_malloc(n + 1));
    put_seconds(expanded, format, t, tm);
    return expanded;
}

// Formats TM into date.result, or into a larger heap buffer when the result
// does not fit, so that a long result is never cut short. strftime cannot
// tell an empty result from one that does not fit: past a bound the result
// is taken as empty.
const char *format_time(const char *format, const struct tm *tm)
{
    if (strftime(date.result, sizeof date.result, format, tm))
        return date.result;
    char *buffer = nullptr;
    for (size_t size = 2 * sizeof date.result; size <= max_result; size *= 2) {
        buffer = static_cast<char *>(must_realloc(buffer, size));
        if (strftime(buffer, size, format, tm))
            return buffer;
    }
    free(buffer);
    return "";
}

// strptime with FORMAT, except that date reads each "%s" (seconds since the
// epoch) itself: the C library's own converts through a time_t that ends in
// 2038 on 32-bit systems. strptime reads the pieces between them.
const char *parse_with_format(const char *text, const char *format, struct tm *tm)
{
    char *piece = static_cast<char *>(must_malloc(strlen(format) + 1));
    for (const char *p = format;;) {
        const char *seconds = nullptr, *next = nullptr;
        for (const char *q = p; *q && !seconds;) {
            if (*q++ != '%')
                continue;
            const char *start = q - 1;
            q += strspn(q, "-_0^#");
            q += strspn(q, "0123456789");
            if (*q == 's') {
                seconds = start;
                next = q + 1;
            } else if (*q) {
                ++q;            // "%%" and every other conversion go to strptime
            }
        }
        size_t n = seconds ? static_cast<size_t>(seconds - p) : strlen(p);
        memcpy(piece, p, n);
        piece[n] = 0;
        text = strptime(text, piece, tm);
        if (!text || !seconds)
            break;
        // Digits only, as strptime reads them; too many is an invalid date.
        long long value = 0;
        const char *digit = text;
        for (; *digit >= '0' && *digit <= '9' && value >= 0; ++digit)
            value = value <= (9223372036854775807LL - 9) / 10 ? value * 10 + (*digit - '0') : -1;
        time_t t = static_cast<time_t>(value);
        if (digit == text || value < 0 || !localtime_r(&t, tm)) {
            text = nullptr;
            break;
        }
        text = digit;
        p = next;
    }
    free(piece);
    return text;
}
}  // namespace

int date_main(int, char **argv)
{
    const char *date_text = nullptr, *reference = nullptr;
    const char *precision_word = nullptr, *input_format = nullptr;
    option_rules = "d--s:s--d:R--I:I--R";
    uint32_t opts = parse_options(argv, "Rs:ud:r:I::D:", &date_text, &date_text,
                                  &reference, &precision_word, &input_format);
    if (opts & OPT_u) {
        putenv(date.utc_entry);
        tzset();
    }
    int precision = 0;
    if ((opts & OPT_I) && precision_word) {
        precision = word_index(precision_words, precision_word);
        if (precision < 0)
            show_usage_and_exit();
    }

    char **operand = argv + optind;
    const char *format = nullptr;
    if (*operand && **operand == '+')
        format = *operand++ + 1;
    if (!(opts & (OPT_s | OPT_d)) && *operand) {
        date_text = *operand++;
        opts |= OPT_s;
    }
    if (*operand)
        show_usage_and_exit();

    time_t t;
    if (opts & OPT_r) {
        struct stat status;
        must_stat(reference, &status);
        t = status.st_mtime;
    } else {
        t = time(nullptr);
    }
    struct tm tm;
    // A file time far outside the calendar's years leaves tm unfilled.
    if (!localtime_r(&t, &tm))
        report_error_and_exit("time %lld is out of range", static_cast<long long>(t));

    if (date_text) {
        tm.tm_sec = tm.tm_min = tm.tm_hour = 0;
        if (opts & OPT_D) {
            if (!parse_with_format(date_text, input_format, &tm))
                report_error_and_exit("invalid date '%s'", date_text);
        } else {
            parse_date_text(date_text, &tm);
        }
        tm.tm_isdst = -1;
        t = must_mktime(date_text, &tm);
        if (opts & OPT_s)
            set_system_time(t);
    }

    char *built_format = nullptr;
    if (!format) {
        if (opts & OPT_R) {
            format = opts & OPT_u ? "%a, %d %b %Y %H:%M:%S %Z" : "%a, %d %b %Y %H:%M:%S %z";
        } else if (opts & OPT_I) {
            format = built_format = must_asprintf("%s%s", iso_formats[precision],
                                                  precision == 0 ? "" : opts & OPT_u ? "%Z" : "%z");
        } else {
            format = "%a %b %e %H:%M:%S %Z %Y";
        }
    }
    if (!strncmp(format, "%f", 2))
        format = "%Y.%m.%d-%H:%M:%S";
    // A long result goes out at once, leaving nothing for the flush to fail on.
    const char *expanded = *format ? expand_seconds(format, t, &tm) : nullptr;
    const char *result = expanded ? format_time(expanded, &tm) : "";
    if (puts(result) < 0)
        report_syserror_and_exit("standard output");
    // Freed here so that date run many times in one process (as the fuzz
    // target does) does not pile up results of up to 16 MiB.
    if (result != date.result && *result)
        free(const_cast<char *>(result));
    free(const_cast<char *>(expanded));
    free(built_format);
    flush_stdout_and_exit(0);
}
