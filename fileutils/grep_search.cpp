// fileutils/grep_search.cpp: find a literal with memchr on its rarest byte,
// or, where no byte of it is rare, with memmem (or, folding case, a
// Boyer-Moore-Horspool loop).
#include "fileutils/grep_search.h"

#include <string.h>

namespace {
constexpr size_t sample_limit = 8192;

unsigned char lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

unsigned char upper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// How common a byte is in text and logs before any of the text has been
// seen (higher: more common). It only breaks ties once a sample exists.
unsigned prior_weight(unsigned char c)
{
    if (c == ' ')
        return 10;
    if (c >= 'a' && c <= 'z')
        return memchr("etaoinshrdlu", c, 12) ? 9 : 7;
    if (c >= '0' && c <= '9')
        return 6;
    if (c >= 'A' && c <= 'Z')
        return 3;
    if (c && memchr(".,:;-_/=()[]'\"\t", c, 15))
        return 5;
    return 1;
}

// Chooses the byte of the literal with the least weight; COUNTS (or null)
// are the bytes of a sample.
void choose_rare(literal_search *s, const uint32_t *counts)
{
    uint64_t best = ~uint64_t{0};
    for (size_t i = 0; i < s->length; ++i) {
        unsigned char c = s->text[i], other = s->fold ? upper(c) : c;
        uint64_t seen = counts ? counts[c] + (other != c ? counts[other] : 0) : 0;
        unsigned prior = prior_weight(c) + (other != c ? prior_weight(other) : 0);
        uint64_t weight = seen * 32 + prior;
        if (weight < best) {
            best = weight;
            s->rare = i;
            s->rare_byte = c;
            s->rare_other = other;
        }
    }
    s->dense = false;
}

bool equal_at(const literal_search *s, const unsigned char *p)
{
    if (!s->fold)
        return !memcmp(p, s->text, s->length);
    for (size_t i = 0; i < s->length; ++i)
        if (lower(p[i]) != s->text[i])
            return false;
    return true;
}

// Candidates in [FIRST, LAST]: skips by the byte under the literal's end.
const unsigned char *horspool(const literal_search *s, const unsigned char *first,
                              const unsigned char *last)
{
    size_t end = s->length - 1;
    unsigned char final_byte = s->text[end];
    size_t count = static_cast<size_t>(last - first) + 1;
    for (size_t at = 0; at < count;) {
        const unsigned char *p = first + at;
        unsigned char c = p[end];
        if ((s->fold ? lower(c) : c) == final_byte && equal_at(s, p))
            return p;
        at += s->shift[c];
    }
    return nullptr;
}

// Past a few free ones, more than one false candidate per 128 bytes makes
// memchr's calls cost more than a skipping search (measured on x86-64).
bool too_many_misses(size_t misses, size_t scanned)
{
    return misses > 16 && misses * 128 > scanned;
}

const unsigned char *next_byte(const unsigned char *from, unsigned char c, const unsigned char *stop)
{
    return from < stop ? static_cast<const unsigned char *>(memchr(from, c, static_cast<size_t>(stop - from)))
                       : nullptr;
}
}  // namespace

void literal_search_init(literal_search *s, const char *text, size_t length, bool fold)
{
    s->text = reinterpret_cast<const unsigned char *>(text);
    s->length = length;
    s->fold = fold;
    uint8_t most = length > 255 ? 255 : static_cast<uint8_t>(length);
    memset(s->shift, most, sizeof s->shift);
    for (size_t i = 0; i + 1 < length; ++i) {
        size_t distance = length - 1 - i;
        uint8_t shift = distance > 255 ? 255 : static_cast<uint8_t>(distance);
        s->shift[s->text[i]] = shift;
        if (fold)
            s->shift[upper(s->text[i])] = shift;
    }
    choose_rare(s, nullptr);
}

void literal_search_sample(literal_search *s, const char *sample, size_t size)
{
    uint32_t counts[256] = {};
    if (size > sample_limit)
        size = sample_limit;
    for (size_t i = 0; i < size; ++i)
        ++counts[static_cast<unsigned char>(sample[i])];
    choose_rare(s, counts);
}

const char *literal_search_find(literal_search *s, const char *start, const char *end)
{
    size_t m = s->length;
    if (static_cast<size_t>(end - start) < m || !m)
        return m ? nullptr : start;
    auto *first = reinterpret_cast<const unsigned char *>(start);
    const unsigned char *last = reinterpret_cast<const unsigned char *>(end) - m;
    if (!s->dense) {
        // The rare byte of a match starting at P is at P + rare.
        const unsigned char *stop = last + s->rare + 1;
        const unsigned char *a = next_byte(first + s->rare, s->rare_byte, stop);
        const unsigned char *b = s->rare_other == s->rare_byte
                                     ? nullptr : next_byte(first + s->rare, s->rare_other, stop);
        size_t misses = 0;
        while (a || b) {
            const unsigned char *hit = !b || (a && a < b) ? a : b;
            if (equal_at(s, hit - s->rare))
                return reinterpret_cast<const char *>(hit - s->rare);
            if (too_many_misses(++misses, static_cast<size_t>(hit - first))) {
                s->dense = true;
                first = hit - s->rare + 1;
                break;
            }
            if (hit == a)
                a = next_byte(a + 1, s->rare_byte, stop);
            else
                b = next_byte(b + 1, s->rare_other, stop);
        }
        if (!s->dense)
            return nullptr;
    }
    // The C library's memmem skips by pairs of bytes where it can; folding
    // needs a loop of our own.
    if (!s->fold)
        return static_cast<const char *>(memmem(first, static_cast<size_t>(last - first) + m, s->text, m));
    return reinterpret_cast<const char *>(horspool(s, first, last));
}
