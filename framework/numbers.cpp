// framework/numbers.cpp: number parsers with ranges and unit suffixes, the
// date text parser and the monotonic clock.
#include "framework/applet.h"

#include <ctype.h>

constexpr suffix_multiplier time_suffixes[] = {
    {"ms", 1}, {"", 1000}, {"", 0}};
constexpr suffix_multiplier dump_offset_suffixes[] = {
    {"b", 512}, {"k", 1024}, {"m", 1048576}, {"", 0}};
constexpr suffix_multiplier block_size_suffixes[] = {
    {"c", 1}, {"w", 2}, {"b", 512}, {"kD", 1000}, {"k", 1024}, {"K", 1024},
    {"MD", 1000000}, {"M", 1048576}, {"GD", 1000000000}, {"G", 1073741824}, {"", 0}};

namespace {
[[noreturn]] void invalid_number(const char *text)
{
    report_error_and_exit("invalid number '%s'", text);
}

[[noreturn]] void out_of_range(const char *text, unsigned long long min, unsigned long long max)
{
    report_error_and_exit("number %s is not in %llu..%llu range", text, min, max);
}
}  // namespace

// Values are limited to 32 bits whatever the host's long, as on the device.
unsigned long long must_parse_uint(const char *text, int base, unsigned long long min,
                                   unsigned long long max, const suffix_multiplier *table)
{
    if (*text == '-' || *text == '+' || isspace(static_cast<unsigned char>(*text)))
        invalid_number(text);
    int saved = errno;
    errno = 0;
    char *end;
    unsigned long long value = strtoull(text, &end, base);
    if (errno || end == text || value > 4294967295ull)
        invalid_number(text);
    errno = saved;
    if (table && (*end || table->multiplier)) {
        for (const suffix_multiplier *s = table; s->multiplier; ++s) {
            if (!strcmp(end, s->suffix)) {
                if (value > 4294967295ull / s->multiplier)
                    out_of_range(text, min, max);
                value *= s->multiplier;
                end += strlen(end);
                break;
            }
        }
    }
    if (*end)
        invalid_number(text);
    if (value < min || value > max)
        out_of_range(text, min, max);
    return value;
}

unsigned long must_parse_uint_base(const char *text, int base)
{
    return must_parse_uint(text, base, 0, 4294967295u, nullptr);
}

unsigned long must_parse_uint_range(const char *text, unsigned long min, unsigned long max)
{
    return must_parse_uint(text, 10, min, max, nullptr);
}

unsigned long must_parse_uint_range_suffix(const char *text, unsigned long min,
                                           unsigned long max, const suffix_multiplier *table)
{
    return must_parse_uint(text, 10, min, max, table);
}

unsigned long must_parse_uint_suffix(const char *text, const suffix_multiplier *table)
{
    return must_parse_uint(text, 10, 0, 4294967295u, table);
}

unsigned long must_parse_uint_any(const char *text)
{
    return must_parse_uint(text, 10, 0, 4294967295u, nullptr);
}

uint16_t must_parse_uint16(const char *text)
{
    return static_cast<uint16_t>(must_parse_uint(text, 10, 0, 65535, nullptr));
}

int must_parse_nonneg_int(const char *text)
{
    return static_cast<int>(must_parse_uint(text, 10, 0, 2147483647, nullptr));
}

long long must_parse_int(const char *text, int base, long long min, long long max,
                         const suffix_multiplier *table)
{
    const char *digits = text;
    bool negative = false;
    if (*digits == '-' || *digits == '+') {
        negative = *digits == '-';
        ++digits;
    }
    long long value = static_cast<long long>(must_parse_uint(digits, base, 0, 2147483647, table));
    if (negative)
        value = -value;
    if (value < min || value > max)
        report_error_and_exit("number %s is not in %lld..%lld range", text, min, max);
    return value;
}

int must_parse_int_range(const char *text, int min, int max)
{
    return static_cast<int>(must_parse_int(text, 10, min, max, nullptr));
}

namespace {
bool letter_or_digit(char c)
{
    return isalnum(static_cast<unsigned char>(c));
}

// What follows the number decides: nothing, a letter or digit, or other.
template <typename T>
T finish_errno(T value, const char *end, int conversion_errno)
{
    if (!*end) {
        errno = conversion_errno;
        return value;
    }
    if (letter_or_digit(*end) || conversion_errno) {
        errno = ERANGE;
        return static_cast<T>(-1);
    }
    errno = EINVAL;
    return value;
}

template <typename T, typename F>
T parse_errno(const char *text, char **end_out, int base, bool signed_form, F convert)
{
    const char *first = text;
    if (signed_form && *first == '-')
        ++first;
    if (!letter_or_digit(*first)) {
        errno = ERANGE;
        return static_cast<T>(-1);
    }
    errno = 0;
    char *end;
    T value = convert(text, &end, base);
    int conversion_errno = errno;
    if (end_out)
        *end_out = end;
    return finish_errno(value, end, conversion_errno);
}
}  // namespace

unsigned long parse_uint_errno(const char *text, char **end, int base)
{
    return parse_errno<unsigned long>(text, end, base, false, strtoul);
}

long parse_int_errno(const char *text, char **end, int base)
{
    return parse_errno<long>(text, end, base, true, strtol);
}

unsigned long long parse_ull_errno(const char *text, char **end, int base)
{
    return parse_errno<unsigned long long>(text, end, base, false, strtoull);
}

long long parse_ll_errno(const char *text, char **end, int base)
{
    return parse_errno<long long>(text, end, base, true, strtoll);
}

namespace {
// Fixed-width forms, by the length of the text before any ".": each fills
// the last `count` of year, month, day, hour, minute.
struct date_form {
    unsigned char length, count;
    char format[20];
};
constexpr date_form date_forms[] = {
    {2, 1, "%2u%c"},
    {4, 2, "%2u%2u%c"},
    {6, 3, "%2u%2u%2u%c"},
    {8, 4, "%2u%2u%2u%2u%c"},
    {10, 5, "%2u%2u%2u%2u%2u%c"},
    {12, 5, "%4u%2u%2u%2u%2u%c"},
};

void store_date_fields(struct tm *tm, const unsigned *v, int count, int year_offset)
{
    int *fields[] = {&tm->tm_year, &tm->tm_mon, &tm->tm_mday, &tm->tm_hour, &tm->tm_min};
    for (int i = 0; i < count; ++i) {
        int field = 5 - count + i;
        // Unsigned, so that a huge typed year wraps instead of overflowing.
        unsigned value = v[i];
        if (field == 0)
            value -= year_offset;
        if (field == 1)
            value -= 1;
        *fields[field] = static_cast<int>(value);
    }
}

[[noreturn]] void invalid_date(const char *text)
{
    report_error_and_exit("invalid date '%s'", text);
}
}  // namespace

void parse_date_text(const char *text, struct tm *tm)
{
    unsigned v[5] = {};
    char last = 0;
    const char *seconds = nullptr;
    if (strchr(text, ':')) {
        if (sscanf(text, "%u:%u%c", &v[0], &v[1], &last) >= 2) {
            store_date_fields(tm, v, 2, 0);
        } else if (last = 0, sscanf(text, "%u.%u-%u:%u%c", &v[0], &v[1], &v[2], &v[3], &last) >= 4) {
            store_date_fields(tm, v, 4, 0);
        } else if (last = 0, sscanf(text, "%u.%u.%u-%u:%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &last) >= 5) {
            store_date_fields(tm, v, 5, 1900);
        } else if (last = 0, sscanf(text, "%u-%u-%u %u:%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &last) >= 5) {
            store_date_fields(tm, v, 5, 1900);
        } else {
            invalid_date(text);
        }
        if (last == ':')
            seconds = strrchr(text, ':') + 1;
    } else {
        size_t length = strcspn(text, ".");
        const date_form *form = nullptr;
        for (const date_form &f : date_forms)
            if (f.length == length)
                form = &f;
        if (!form)
            invalid_date(text);
        // The numbers come first, then the character after them; the
        // pointers the format does not name are never written.
        void *out[6];
        for (int i = 0; i < 6; ++i)
            out[i] = i < form->count ? static_cast<void *>(&v[i]) : &last;
        int got = sscanf(text, form->format, out[0], out[1], out[2], out[3], out[4], out[5]);
        if (got < form->count)
            invalid_date(text);
        store_date_fields(tm, v, form->count, form->length == 12 ? 1900 : 0);
        if (last == '.')
            seconds = text + length + 1;
    }
    if (seconds) {
        last = 0;
        if (sscanf(seconds, "%u%c", &v[0], &last) != 1)
            invalid_date(text);
        tm->tm_sec = static_cast<int>(v[0]);
    } else if (last) {
        invalid_date(text);
    }
}

time_t must_mktime(const char *text, struct tm *tm)
{
    time_t t = mktime(tm);
    if (t == static_cast<time_t>(-1))
        report_error_and_exit("invalid date '%s'", text);
    return t;
}

uint64_t monotonic_usec()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts))
        report_error_and_exit("clock_gettime(MONOTONIC) failed");
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + ts.tv_nsec / 1000;
}
