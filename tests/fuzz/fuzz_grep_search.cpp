// Fuzz target: grep's literal search against a byte-by-byte one. The first
// byte chooses case folding (bit 0), sampling the text first (bit 1) and the
// needle's length (the rest); the needle follows, then the text. Every
// occurrence must be found, in order, and nothing else; the text sits in an
// exact-size buffer, so a read past its end is caught.
#include "fileutils/grep_search.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static unsigned char lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

static bool occurs_at(const unsigned char *p, const unsigned char *needle, size_t length, bool fold)
{
    for (size_t i = 0; i < length; ++i)
        if ((fold ? lower(p[i]) : p[i]) != needle[i])
            return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    bool fold = data[0] & 1, sample = data[0] & 2;
    size_t length = 1 + (data[0] >> 2);
    if (size - 1 < length)
        return 0;
    unsigned char needle[64];
    memcpy(needle, data + 1, length);
    if (fold)
        for (size_t i = 0; i < length; ++i)
            needle[i] = lower(needle[i]);
    size_t text_size = size - 1 - length;
    auto *text = static_cast<unsigned char *>(malloc(text_size ? text_size : 1));
    memcpy(text, data + 1 + length, text_size);

    literal_search s;
    literal_search_init(&s, reinterpret_cast<const char *>(needle), length, fold);
    if (sample)
        literal_search_sample(&s, reinterpret_cast<const char *>(text), text_size);
    const char *start = reinterpret_cast<const char *>(text), *end = start + text_size;
    size_t expected = 0;
    for (;;) {
        while (expected + length <= text_size && !occurs_at(text + expected, needle, length, fold))
            ++expected;
        const char *hit = literal_search_find(&s, start, end);
        if (expected + length > text_size) {
            if (hit)
                __builtin_trap();
            break;
        }
        if (hit != reinterpret_cast<const char *>(text + expected))
            __builtin_trap();
        start = hit + 1;
        ++expected;
    }
    free(text);
    return 0;
}
