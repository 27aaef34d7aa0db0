// fileutils/grep_search.cpp: find a literal by testing blocks of candidate
// starts on its two rarest bytes, then comparing the survivors whole.
#include "fileutils/grep_search.h"

#include <string.h>

#include "framework/byte_search.h"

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

uint64_t weight_of(const literal_search *s, size_t i, const uint32_t *counts)
{
    unsigned char c = s->text[i], other = s->fold ? upper(c) : c;
    uint64_t seen = counts ? counts[c] + (other != c ? counts[other] : 0) : 0;
    unsigned prior = prior_weight(c) + (other != c ? prior_weight(other) : 0);
    return seen * 32 + prior;
}

// Chooses the two offsets of the literal with the least weight (the same
// one twice for a single byte); COUNTS (or null) are the bytes of a sample.
void choose_rare(literal_search *s, const uint32_t *counts)
{
    uint64_t best[2] = {~uint64_t{0}, ~uint64_t{0}};
    s->rare[0] = s->rare[1] = 0;
    for (size_t i = 0; i < s->length; ++i) {
        uint64_t weight = weight_of(s, i, counts);
        if (weight < best[0]) {
            best[1] = best[0];
            s->rare[1] = s->rare[0];
            best[0] = weight;
            s->rare[0] = i;
        } else if (weight < best[1]) {
            best[1] = weight;
            s->rare[1] = i;
        }
    }
    if (s->length < 2)
        s->rare[1] = s->rare[0];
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

template <bool folded>
uint32_t byte_mask(const unsigned char *p, byte_vector wanted)
{
    const char *bytes = reinterpret_cast<const char *>(p);
    return folded ? block_mask_folded(bytes, wanted) : block_mask(bytes, wanted);
}

// Blocks of sixteen candidate starts from AT while they end by LAST, tested
// on the bytes at offsets A and B (either case where FOLD_A, FOLD_B: both
// are then lower-case letters); returns the first start of a whole match,
// or null with *AT at the first start not yet tried.
template <bool fold_a, bool fold_b>
const unsigned char *scan_blocks(const literal_search *s, const unsigned char **at,
                                 const unsigned char *last)
{
    size_t a = s->rare[0], b = s->rare[1];
    byte_vector wanted_a = splat_byte(s->text[a]), wanted_b = splat_byte(s->text[b]);
    const unsigned char *p = *at;
    for (; last - p >= static_cast<ptrdiff_t>(byte_block - 1); p += byte_block) {
        uint32_t mask = byte_mask<fold_a>(p + a, wanted_a) & byte_mask<fold_b>(p + b, wanted_b);
        for (; mask; mask &= mask - 1) {
            const unsigned char *start = p + __builtin_ctz(mask);
            if (equal_at(s, start))
                return start;
        }
    }
    *at = p;
    return nullptr;
}

bool is_folded(const literal_search *s, size_t offset)
{
    return s->fold && s->text[offset] >= 'a' && s->text[offset] <= 'z';
}
}  // namespace

void literal_search_init(literal_search *s, const char *text, size_t length, bool fold)
{
    s->text = reinterpret_cast<const unsigned char *>(text);
    s->length = length;
    s->fold = fold;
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
    auto *at = reinterpret_cast<const unsigned char *>(start);
    // The last start a match can have; every block's bytes lie before END.
    const unsigned char *last = reinterpret_cast<const unsigned char *>(end) - m;
    const unsigned char *found;
    switch (is_folded(s, s->rare[0]) << 1 | is_folded(s, s->rare[1])) {
    case 0: found = scan_blocks<false, false>(s, &at, last); break;
    case 1: found = scan_blocks<false, true>(s, &at, last); break;
    case 2: found = scan_blocks<true, false>(s, &at, last); break;
    default: found = scan_blocks<true, true>(s, &at, last); break;
    }
    if (found)
        return reinterpret_cast<const char *>(found);
    for (; at <= last; ++at)
        if (equal_at(s, at))
            return reinterpret_cast<const char *>(at);
    return nullptr;
}
