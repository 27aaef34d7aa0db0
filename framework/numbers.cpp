// framework/numbers.cpp: number parsers: checked ones with ranges and unit
// suffixes, and errno-style ones.
#include "framework/numbers.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "framework/messages.h"

// Turns text into numbers in two styles. The must_ parsers go through parse_uint_in_range, which
// applies suffix and range, and end the program with a message on failure. The errno parsers go
// through parse_errno and finish_errno, and callers must look at errno as well as the value. A
// suffix has to match everything after the digits, so the order of table rows does not matter; a
// row with multiplier 0 ends the table.
constexpr suffix_multiplier time_suffixes[] = {
    {"ms", 1}, {"", 1000}, {"", 0}};
constexpr suffix_multiplier dump_offset_suffixes[] = {
    {"b", 512}, {"k", 1024}, {"m", 1048576}, {"", 0}};
constexpr suffix_multiplier block_size_suffixes[] = {
    {"c", 1}, {"w", 2}, {"b", 512}, {"kD", 1000}, {"k", 1024}, {"K", 1024},
    {"MD", 1000000}, {"M", 1048576}, {"GD", 1000000000}, {"G", 1073741824}, {"", 0}};

// Values are limited to 32 bits whatever the host's long, as on the device.
number_status parse_uint_in_range(const char *text, int base, unsigned long long min,
                                  unsigned long long max, const suffix_multiplier *table,
                                  unsigned long long *result)
{
    // strtoull would skip leading blanks and accept a sign, even wrapping a negative number to a
    // large one, so these are refused first.
    if (*text == '-' || *text == '+' || isspace(static_cast<unsigned char>(*text)))
        return NUMBER_INVALID;
    // The caller's errno survives the call; it is cleared in between because strtoull sets it only
    // on failure.
    int saved = errno;
    errno = 0;
    char *end;
    unsigned long long value = strtoull(text, &end, base);
    bool overflow = errno != 0;
    errno = saved;
    if (overflow || end == text || value > 4294967295ull)
        return NUMBER_INVALID;
    // The table is searched even without a suffix, so that an empty suffix row can apply: with
    // time_suffixes, "5" becomes 5000 and "5ms" stays 5.
    if (table && (*end || table->multiplier)) {
        for (const suffix_multiplier *s = table; s->multiplier; ++s) {
            if (!strcmp(end, s->suffix)) {
                // Dividing the limit avoids an overflowing product. With "k" the largest value
                // accepted is 4194303.
                if (value > 4294967295ull / s->multiplier)
                    return NUMBER_OUT_OF_RANGE;
                value *= s->multiplier;
                // Marks the suffix as consumed; an unmatched one stays at end and makes the number
                // invalid below.
                end += strlen(end);
                break;
            }
        }
    }
    if (*end)
        return NUMBER_INVALID;
    // The range applies to the multiplied value, not to the digits as typed.
    if (value < min || value > max)
        return NUMBER_OUT_OF_RANGE;
    *result = value;
    return NUMBER_OK;
}

unsigned long long must_parse_uint(const char *text, int base, unsigned long long min,
                                   unsigned long long max, const suffix_multiplier *table)
{
    unsigned long long value = 0;
    switch (parse_uint_in_range(text, base, min, max, table, &value)) {
    case NUMBER_OK:
        break;
    // report_error_and_exit does not return, so the failure cases cannot fall through.
    case NUMBER_INVALID:
        report_error_and_exit("invalid number '%s'", text);
    case NUMBER_OUT_OF_RANGE:
        report_error_and_exit("number %s is not in %llu..%llu range", text, min, max);
    }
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

// Strips one sign, parses the magnitude as unsigned and then checks the signed range. A second
// sign is refused by the unsigned parser. The magnitude, suffix included, may reach 2147483647, so
// -2147483648 is not accepted even when min allows it.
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
    // With the whole text used, errno is 0 on success or the conversion's own error.
    if (!*end) {
        errno = conversion_errno;
        return value;
    }
    // "12ab" gives -1 with ERANGE, while "12:" gives 12 with EINVAL, so a caller can accept a
    // number followed by a separator. For unsigned types the -1 is the largest value.
    if (letter_or_digit(*end) || conversion_errno) {
        errno = ERANGE;
        return static_cast<T>(-1);
    }
    errno = EINVAL;
    return value;
}

// Runs one of the C library's converters under stricter rules for the first character. The sign is
// only looked past here; convert still gets the text from its start.
template <typename T, typename F>
T parse_errno(const char *text, char **end_out, int base, bool signed_form, F convert)
{
    const char *first = text;
    if (signed_form && *first == '-')
        ++first;
    // This refuses blanks and "+", and "-" in the unsigned forms. *end_out is not set on this
    // path.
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
