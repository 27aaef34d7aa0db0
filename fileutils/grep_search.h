// fileutils/grep_search.h: grep's search for one literal over whole blocks of
// text, with or without ASCII case folding.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Sixteen candidate starts at a time are tested on two bytes of the literal,
// its two rarest, and only the starts where both match are compared whole.
// Which bytes are rarest depends on the text, so the start of each file is
// sampled.
struct literal_search {
    const unsigned char *text;     // with fold: in lower case
    size_t length;
    bool fold;                     // ASCII letters match in either case
    size_t rare[2];                // offsets of the two bytes tested first
};

// TEXT stays owned by the caller; with FOLD it must be in lower case.
void literal_search_init(literal_search *s, const char *text, size_t length, bool fold);
// Picks the two bytes again from the bytes of SAMPLE (the start of a file).
void literal_search_sample(literal_search *s, const char *sample, size_t size);
// The first occurrence that starts in [START, END) and ends by END, or null.
const char *literal_search_find(literal_search *s, const char *start, const char *end);
