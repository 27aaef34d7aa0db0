// framework/escapes.cpp: one backslash escape (hexadecimal, octal or a
// letter) decoded.
#include "framework/escapes.h"

#include <ctype.h>
#include <string.h>

// Decodes the escape whose text starts just after the backslash, trying hexadecimal, then octal,
// then single letters. On success *text moves past the characters used; otherwise it stays and a
// backslash is returned.
int decode_escape(const char **text)
{
    const char *p = *text;
    int value = 0;
    if (*p == 'x') {
        int digits = 0;
        while (digits < 2 && isxdigit(static_cast<unsigned char>(p[1 + digits]))) {
            char c = static_cast<char>(tolower(static_cast<unsigned char>(p[1 + digits])));
            value = value * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
            ++digits;
        }
        if (!digits)
            return '\\';
        *text = p + 1 + digits;
        return value;
    }
    int digits = 0;
    // The value must fit a byte: "101" gives 65, but "400" stops at 32 after two digits, because
    // the third would make 256.
    while (digits < 3 && p[digits] >= '0' && p[digits] <= '7'
           && value * 8 + (p[digits] - '0') <= 255) {
        value = value * 8 + (p[digits] - '0');
        ++digits;
    }
    if (digits) {
        *text = p + digits;
        return value;
    }
    static constexpr char names[] = "abfnrtv\\";
    static constexpr char codes[] = "\a\b\f\n\r\t\v\\";
    // strchr would match its own terminator, so an empty rest must not reach it.
    const char *found = *p ? strchr(names, *p) : nullptr;
    if (!found)
        return '\\';
    *text = p + 1;
    return codes[found - names];
}
