// system/kernel_log.cpp: /dev/kmsg records in the kernel's syslog text form.
#include "system/kernel_log.h"

#include <string.h>

namespace {
// A decimal field ended by STOP; false on anything else or overflow.
bool read_number(const char *&p, const char *end, char stop, uint64_t *value)
{
    uint64_t n = 0;
    const char *start = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (n > (UINT64_MAX - 9) / 10)
            return false;
        n = n * 10 + static_cast<unsigned>(*p - '0');
    }
    if (p == start || p == end || *p != stop)
        return false;
    ++p;
    *value = n;
    return true;
}

// VALUE in decimal, padded on the left with PAD to WIDTH; the length. (The
// formatted printing functions would cost more than the rest of a record.)
size_t put_decimal(char *out, uint64_t value, size_t width, char pad = ' ')
{
    char digits[20];
    size_t n = 0;
    do
        digits[n++] = static_cast<char>('0' + value % 10);
    while (value /= 10);
    size_t length = 0;
    for (; length + n < width; ++length)
        out[length] = pad;
    while (n)
        out[length++] = digits[--n];
    return length;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool kernel_log_convert(const char *record, size_t size, bool with_time, char *out,
                        kernel_log_record *result)
{
    const char *p = record, *end = record + size;
    uint64_t priority, sequence, usec;
    // The flags field is one character; anything after it (a caller id, a
    // later kernel's extra fields) changes the syslog form: not ours to guess.
    if (!read_number(p, end, ',', &priority) || !read_number(p, end, ',', &sequence)
        || !read_number(p, end, ',', &usec) || end - p < 2 || p[1] != ';'
        || priority > 1023)
        return false;
    p += 2;
    const char *text_end = static_cast<const char *>(memchr(p, '\n', end - p));
    if (!text_end)
        return false;
    // After the text only " KEY=VALUE" lines may follow.
    for (const char *q = text_end + 1; q < end;) {
        const char *next = static_cast<const char *>(memchr(q, '\n', end - q));
        if (*q != ' ' || !next)
            return false;
        q = next + 1;
    }

    char prefix[48];
    size_t prefix_length = 0;
    prefix[prefix_length++] = '<';
    prefix_length += put_decimal(prefix + prefix_length, priority, 1);
    prefix[prefix_length++] = '>';
    if (with_time) {
        prefix[prefix_length++] = '[';
        prefix_length += put_decimal(prefix + prefix_length, usec / 1000000, 5, ' ');
        prefix[prefix_length++] = '.';
        prefix_length += put_decimal(prefix + prefix_length, usec % 1000000, 6, '0');
        prefix[prefix_length++] = ']';
        prefix[prefix_length++] = ' ';
    }

    // The text comes with bytes below ' ', from 127 up and '\' written as
    // \xNN; each of its lines gets the prefix. Room is kept for the final
    // line feed and the terminator the kernel counts in its buffer.
    size_t length = 0;
    const size_t limit = kernel_log_line_max - 1;
    bool line_start = true;
    for (;;) {
        if (line_start) {
            if (length + prefix_length + 1 > limit)
                return false;
            memcpy(out + length, prefix, prefix_length);
            length += prefix_length;
            line_start = false;
        }
        if (p == text_end)
            break;
        char c = *p++;
        if (c == '\\') {
            int high, low;
            if (text_end - p < 3 || p[0] != 'x' || (high = hex_digit(p[1])) < 0
                || (low = hex_digit(p[2])) < 0)
                return false;
            c = static_cast<char>(high << 4 | low);
            p += 3;
        }
        if (length + 1 + 1 > limit)
            return false;
        out[length++] = c;
        if (c == '\n')
            line_start = true;
    }
    out[length++] = '\n';
    result->sequence = sequence;
    result->length = length;
    return true;
}
