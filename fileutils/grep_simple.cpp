// fileutils/grep_simple.cpp: the pieces of a plain basic regular expression
// as one bit per piece, run over the line all at once (shift-and with stars).
#include "fileutils/grep_simple.h"

#include <string.h>

#include "framework/byte_search.h"

namespace {
constexpr int most_pieces = 62;

unsigned char other_case(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 32);
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 32);
    return c;
}

// A bracket list without classes, equivalence classes, collating elements,
// backslashes or bytes outside printable ASCII (where the libraries' rules
// could differ); ranges in byte order. Returns the byte after ']', or null.
const char *parse_bracket(const char *p, bool set[256])
{
    bool negated = *p == '^';
    if (negated)
        ++p;
    bool listed[256] = {};
    bool first = true;
    for (;; first = false) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!c)
            return nullptr;
        if (c == ']' && !first)
            break;
        if (c < 0x20 || c > 0x7e || c == '\\' || (c == '[' && strchr(":=.", p[1])))
            return nullptr;
        if (p[1] == '-' && p[2] && p[2] != ']') {
            unsigned char last = static_cast<unsigned char>(p[2]);
            if (last < 0x20 || last > 0x7e || last == '\\' || last == '[' || last < c)
                return nullptr;
            for (unsigned b = c; b <= last; ++b)
                listed[b] = true;
            p += 3;
        } else {
            listed[c] = true;
            ++p;
        }
    }
    for (unsigned b = 1; b < 256; ++b)
        set[b] = listed[b] != negated;
    return p + 1;
}

// A starred piece may match nothing: its state also stands for the next,
// across as many starred pieces as stand in a row.
uint64_t closure(uint64_t states, uint64_t repeated, int star_run)
{
    for (int i = 0; i < star_run; ++i)
        states |= (states & repeated) << 1;
    return states;
}
}  // namespace

bool simple_pattern_compile(simple_pattern *sp, const char *pattern, bool fold)
{
    memset(sp, 0, sizeof *sp);
    const char *p = pattern;
    if (*p == '^') {
        sp->anchored_start = true;
        ++p;
    }
    int pieces = 0;
    bool after_piece = false;       // a '*' here repeats the piece before it
    while (*p) {
        bool set[256] = {};
        if (*p == '*' && after_piece) {
            if (sp->repeated & (uint64_t{1} << (pieces - 1)))
                return false;       // "a**": left to the library
            sp->repeated |= uint64_t{1} << (pieces - 1);
            ++p;
            continue;
        }
        if (*p == '$' && !p[1]) {
            sp->anchored_end = true;
            break;
        }
        if (*p == '.') {
            for (unsigned b = 1; b < 256; ++b)
                set[b] = true;
            ++p;
        } else if (*p == '[') {
            if (fold)
                return false;       // case folding of lists: left to the library
            p = parse_bracket(p + 1, set);
            if (!p)
                return false;
        } else {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\\') {
                c = static_cast<unsigned char>(p[1]);
                if (!c || !strchr(".[]*^$\\", c))
                    return false;   // groups, intervals, classes, anchors
                ++p;
            } else if (c == '^' || c == '$' || c == '\n') {
                return false;       // where the libraries may disagree
            }
            set[c] = true;
            if (fold)
                set[other_case(c)] = true;
            ++p;
        }
        if (pieces == most_pieces)
            return false;
        for (unsigned b = 0; b < 256; ++b)
            if (set[b])
                sp->admits[b] |= uint64_t{1} << pieces;
        ++pieces;
        after_piece = true;
    }
    if (!pieces)
        return false;
    sp->accept = uint64_t{1} << pieces;
    for (uint64_t run = sp->repeated; run; run &= run >> 1)
        ++sp->star_run;
    // Where the first piece is one byte and no star, the search for a start
    // can go from one such byte to the next.
    sp->lead = -1;
    if (!(sp->repeated & 1) && !sp->anchored_start) {
        int admitted = 0;
        for (int b = 0; b < 256; ++b)
            if (sp->admits[b] & 1) {
                ++admitted;
                sp->lead = b;
            }
        if (admitted != 1)
            sp->lead = -1;
    }
    return true;
}

bool simple_pattern_matches(const simple_pattern *sp, const char *start, const char *end)
{
    uint64_t repeated = sp->repeated, accept = sp->accept;
    int star_run = sp->star_run;
    uint64_t entry = closure(1, repeated, star_run);
    uint64_t states = entry;
    bool early = !sp->anchored_end;
    if (early && (states & accept))
        return true;
    // The line ends at its first NUL byte, as a terminated string would.
    if (const char *nul = find_byte(start, end, '\0'))
        end = nul;
    for (const char *p = start; p < end; ++p) {
        if (states == entry && sp->lead >= 0) {
            p = find_byte(p, end, static_cast<char>(sp->lead));
            if (!p)
                break;
        }
        uint64_t admitted = states & sp->admits[static_cast<unsigned char>(*p)];
        states = (admitted & ~repeated) << 1 | (admitted & repeated);
        states = closure(states, repeated, star_run);
        if (!sp->anchored_start)
            states |= entry;
        else if (!states)
            return false;
        if (early && (states & accept))
            return true;
    }
    return (states & accept) != 0;
}
