// framework/number_text.cpp: numbers written as decimal text, and the
// five-column scaled form.
#include "framework/number_text.h"

#include <stdio.h>
#include <string.h>

// Digits are produced last first into a local array, then copied out in reading order. The buffer
// writers return the position after the last character and add no terminator, but keep one byte of
// size free for it; when room runs out, trailing digits are dropped. The text forms share one
// static buffer, so each call overwrites the previous result.
char *uint_to_buffer(unsigned long value, char *buffer, size_t size)
{
    char digits[24];
    int n = 0;
    do
        digits[n++] = static_cast<char>('0' + value % 10);
    while (value /= 10);
    while (n > 0 && size > 1) {
        *buffer++ = digits[--n];
        --size;
    }
    return buffer;
}

char *int_to_buffer(long value, char *buffer, size_t size)
{
    unsigned long magnitude = static_cast<unsigned long>(value);
    if (value < 0) {
        if (size > 1) {
            *buffer++ = '-';
            --size;
        }
        // Negating as unsigned keeps the most negative long well defined.
        magnitude = 0 - magnitude;
    }
    return uint_to_buffer(magnitude, buffer, size);
}

namespace {
char number_text[12];
}

const char *uint_to_text(unsigned long value)
{
    *uint_to_buffer(value, number_text, sizeof number_text) = 0;
    return number_text;
}

const char *int_to_text(long value)
{
    *int_to_buffer(value, number_text, sizeof number_text) = 0;
    return number_text;
}

// Writes exactly five bytes to out, without a terminator. Scaled values use unit_letters from
// index 1.
void format_scaled5(uint64_t value, char *out, const char *unit_letters)
{
    char text[16];
    if (value < 100000) {
        snprintf(text, sizeof text, "%5u", static_cast<unsigned>(value));
        memcpy(out, text, 5);
        return;
    }
    uint64_t tenths = value * 10;
    int k = 0;
    // Working in tenths keeps one decimal: 100000 becomes 1000000 / 1024 = 976, shown as "97.6"
    // and the unit letter.
    do {
        tenths /= 1024;
        ++k;
    } while (tenths >= 100000);
    unsigned q = static_cast<unsigned>(tenths / 10), f = static_cast<unsigned>(tenths % 10);
    if (q < 100)
        snprintf(text, sizeof text, "%2u.%u%c", q, f, unit_letters[k]);
    else
        snprintf(text, sizeof text, "%4u%c", q, unit_letters[k]);
    memcpy(out, text, 5);
}
