// fileutils/grep_simple.h: a bit-parallel matcher for the plain basic regular
// expressions grep sees most: characters, '.', bracket lists and '*', with
// '^' and '$' as anchors. A small C library's regexec is several times slower
// than this on lines that pass the literal pre-filter.
#pragma once

#include <stddef.h>
#include <stdint.h>

// State bit i: the first i pieces have matched; bit `accept`: all have.
struct simple_pattern {
    uint64_t admits[256];          // bit i: piece i admits the byte
    uint64_t repeated;             // bit i: piece i carries '*'
    uint64_t accept;
    int star_run;                  // the most starred pieces in a row
    int lead;                      // the one byte the first piece admits, or -1
    bool anchored_start, anchored_end;
};

// Builds SP from PATTERN (basic syntax, FOLD for REG_ICASE) and returns true
// when the pattern is within the matcher's reach; false leaves it to
// regexec. Only a pattern that regcomp has accepted may be given.
bool simple_pattern_compile(simple_pattern *sp, const char *pattern, bool fold);
// Whether the line [START, END) holds a match; like regexec on a terminated
// string, it sees the line only up to its first NUL byte.
bool simple_pattern_matches(const simple_pattern *sp, const char *start, const char *end);
