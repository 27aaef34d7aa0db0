// fileutils/grep_search.h: grep's search for one literal over whole blocks of
// text, with or without ASCII case folding.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Where matches are rare, the fastest thing is the C library's memchr on the
// literal's rarest byte, checking the literal round each hit. Which byte is
// rarest depends on the text, so the start of each file is sampled; where the
// chosen byte turns out to be common, the search goes over to memmem (with
// case folding, a Boyer-Moore-Horspool loop) for the rest of that file.
struct literal_search {
    const unsigned char *text;     // with fold: in lower case
    size_t length;
    bool fold;                     // ASCII letters match in either case
    bool dense;                    // the rare byte is common here: skip instead
    size_t rare;                   // offset of the byte memchr looks for
    unsigned char rare_byte, rare_other;   // its two cases (the same byte if none)
    uint8_t shift[256];            // Horspool shifts, capped at 255
};

// TEXT stays owned by the caller; with FOLD it must be in lower case.
void literal_search_init(literal_search *s, const char *text, size_t length, bool fold);
// Picks the rare byte again from the bytes of SAMPLE (the start of a file)
// and returns to memchr.
void literal_search_sample(literal_search *s, const char *sample, size_t size);
// The first occurrence that starts in [START, END) and ends by END, or null.
const char *literal_search_find(literal_search *s, const char *start, const char *end);
