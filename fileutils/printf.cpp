// fileutils/printf.cpp: formatted output; the shell's printf builtin.
// It returns its status and never exits. The format comes from the user, so
// every conversion is parsed here and rebuilt from checked parts: the C
// library only ever sees one conversion of a fixed shape ("%", at most one
// flag, "0", "*", ".*", "ll", letter) with exactly the arguments it needs.
#include "framework/applet.h"

namespace {
// The C library may allocate a buffer as large as the width or precision
// of one conversion, so larger ones are refused: "*" values as invalid
// numbers, digits in the format as an invalid format.
constexpr long field_limit = 1048575;

struct printf_state {
    char **next_argument = nullptr;   // the first argument not taken yet
    bool failed = false;              // an invalid number or an output error
};
constinit printf_state printf_run{};

enum conversion_result { CONVERTED, INVALID_FORMAT };

// The next argument, or null when none is left (which is not consumed).
const char *take_argument()
{
    if (!*printf_run.next_argument)
        return nullptr;
    return *printf_run.next_argument++;
}

// The output comes out before the message, as stdout would (report_error
// flushes only stdout, and the shell may have given a stream of its own).
void invalid_number(const char *text)
{
    fflush(builtin_output());
    report_error("%s: invalid number", text);
    printf_run.failed = true;
}

// An argument beginning with a quote stands for the next character's code.
bool quoted_character(const char *text, long long *value)
{
    if (*text != '\'' && *text != '"')
        return false;
    *value = static_cast<unsigned char>(text[1]);
    return true;
}

// A missing or empty argument is 0, as scripts passing "$unset" expect.
long long signed_argument(const char *text)
{
    long long value = 0;
    if (!text || !*text || quoted_character(text, &value))
        return value;
    value = parse_ll_errno(text, nullptr, 0);
    if (errno) {
        invalid_number(text);
        return 0;
    }
    return value;
}

// Negative numbers are accepted for the unsigned conversions.
unsigned long long unsigned_argument(const char *text)
{
    long long code = 0;
    if (!text || !*text || quoted_character(text, &code))
        return static_cast<unsigned long long>(code);
    unsigned long long value = parse_ull_errno(text, nullptr, 0);
    if (!errno)
        return value;
    long long negative = parse_ll_errno(text, nullptr, 0);
    if (!errno)
        return static_cast<unsigned long long>(negative);
    invalid_number(text);
    return 0;
}

double float_argument(const char *text)
{
    long long code = 0;
    if (!text || !*text || quoted_character(text, &code))
        return static_cast<double>(code);
    char *end;
    errno = 0;
    double value = strtod(text, &end);
    if (end == text || *end || errno) {
        invalid_number(text);
        return 0;
    }
    return value;
}

// A "*" width or precision. A negative precision counts as none, so only
// its size is checked; beyond the limit it is an invalid number.
int star_argument()
{
    const char *text = take_argument();
    if (!text || !*text)
        return 0;
    long value = parse_int_errno(text, nullptr, 10);
    if (errno || value < -field_limit || value > field_limit) {
        invalid_number(text);
        return 0;
    }
    return static_cast<int>(value);
}

// Digits of a width or precision in the format; false beyond the limit.
bool format_number(const char **cursor, int *value)
{
    const char *p = *cursor;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > field_limit)
            return false;
    }
    *cursor = p;
    *value = static_cast<int>(n);
    return true;
}

template <typename T>
void emit(FILE *out, const char *piece, bool precision, int width, int digits, T value)
{
    int r = precision ? fprintf(out, piece, width, digits, value)
                      : fprintf(out, piece, width, value);
    if (r < 0)
        printf_run.failed = true;
}

// One conversion from the "%" at *cursor; the cursor ends after its letter.
conversion_result convert(const char **cursor, FILE *out)
{
    const char *percent = *cursor;
    const char *p = percent + 1;
    char flag = 0;
    if (*p && strchr("-+ #", *p))
        flag = *p++;
    bool zero = *p == '0';
    while (*p == '0')
        ++p;
    bool star_width = false, precision = false, star_precision = false;
    int width = 0, digits = 0;
    if (*p == '*') {
        star_width = true;
        ++p;
    } else if (!format_number(&p, &width)) {
        goto invalid;
    }
    if (*p == '.') {
        precision = true;
        ++p;
        if (*p == '*') {
            star_precision = true;
            ++p;
        } else if (!format_number(&p, &digits)) {
            goto invalid;
        }
    }
    while (*p && strchr("lLhz", *p))
        ++p;
    if (!*p || !strchr("diouxXfeEgGcs", *p))
        goto invalid;
    {
        char conversion = *p;
        *cursor = p + 1;
        if (star_width)
            width = star_argument();
        if (star_precision)
            digits = star_argument();
        const char *text = take_argument();
        bool integer = strchr("diouxX", conversion);
        bool textual = conversion == 'c' || conversion == 's';
        if (conversion == 'c')
            precision = false;
        // The piece keeps only what is defined for its conversion.
        char piece[12];
        char *q = piece;
        *q++ = '%';
        if (flag && !(flag == '#' && (textual || strchr("diu", conversion))))
            *q++ = flag;
        if (zero && !textual)
            *q++ = '0';
        *q++ = '*';
        if (precision) {
            *q++ = '.';
            *q++ = '*';
        }
        if (integer) {
            *q++ = 'l';
            *q++ = 'l';
        }
        *q++ = conversion;
        *q = 0;
        switch (conversion) {
        case 'd': case 'i':
            emit(out, piece, precision, width, digits, signed_argument(text));
            break;
        case 'o': case 'u': case 'x': case 'X':
            emit(out, piece, precision, width, digits, unsigned_argument(text));
            break;
        case 'c':           // an empty argument's first character is its NUL
            emit(out, piece, false, width, 0,
                 text ? static_cast<int>(static_cast<unsigned char>(*text)) : 0);
            break;
        case 's':
            emit(out, piece, precision, width, digits, text ? text : "");
            break;
        default:
            emit(out, piece, precision, width, digits, float_argument(text));
            break;
        }
        return CONVERTED;
    }
invalid:
    fflush(out);
    report_error("%s: invalid format", percent);
    return INVALID_FORMAT;
}

// "%b": the argument with escapes decoded; "\c" is not special here.
void write_decoded(const char *text, FILE *out)
{
    while (*text) {
        if (*text != '\\') {
            putc(*text++, out);
            continue;
        }
        ++text;
        putc(decode_escape(&text), out);
    }
}

enum pass_result { PASS_DONE, PASS_STOPPED, PASS_INVALID };

pass_result format_pass(const char *format, FILE *out)
{
    const char *p = format;
    while (*p) {
        const char *special = strpbrk(p, "%\\");
        if (!special) {
            fputs(p, out);
            break;
        }
        fwrite(p, 1, special - p, out);
        p = special;
        if (*p == '\\') {
            ++p;
            if (*p == 'c')
                return PASS_STOPPED;
            putc(decode_escape(&p), out);
        } else if (p[1] == '%') {
            putc('%', out);
            p += 2;
        } else if (p[1] == 'b') {
            p += 2;
            if (const char *text = take_argument())
                write_decoded(text, out);
        } else if (convert(&p, out) == INVALID_FORMAT) {
            return PASS_INVALID;
        }
    }
    return PASS_DONE;
}
}  // namespace

int printf_main(int, char **argv)
{
    printf_run = {};
    FILE *out = builtin_output_begin();
    if (!out)
        return 1;
    char **words = argv + 1;
    if (*words && !strcmp(*words, "--"))
        ++words;
    const char *format = *words;
    if (!format) {
        report_error("usage: printf FORMAT [ARGUMENT...]");
        return 2;
    }
    printf_run.next_argument = words + 1;
    pass_result result;
    for (;;) {
        char **before = printf_run.next_argument;
        result = format_pass(format, out);
        if (result != PASS_DONE || printf_run.next_argument == before
            || !*printf_run.next_argument)
            break;
    }
    if (!builtin_output_end(out))
        printf_run.failed = true;
    return result == PASS_INVALID || printf_run.failed ? 1 : 0;
}
