// framework/option_scan.cpp: next_option, the scanner behind parse_options,
// hexdump and the getopt applet. C libraries disagree on getopt: some move
// operands behind the options ("ls dir -l" works), small ones stop at the
// first operand and word their complaints differently. Scripts depend on
// one behaviour, so the system carries its own scanner: operands are moved
// behind the options unless the option string begins with "+" (stop at the
// first operand) or "-" (hand operands back in place as option 1), or
// POSIXLY_CORRECT is set; a ":" after that prefix silences the complaints
// and reports a missing argument as ':'. The C library's optind, optarg,
// optopt and opterr keep their usual meaning; optind = 0 starts afresh.
#include "framework/options.h"

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "framework/checked.h"
#include "framework/usage.h"

namespace {
enum : unsigned char { SCAN_PERMUTE, SCAN_STOP, SCAN_IN_ORDER };

struct scan_state {
    const char *cluster;        // rest of the current "-abc" word, or null
    int first_operand;          // the operands skipped so far are the words
    int end_operand;            // [first_operand, end_operand)
    unsigned char mode;
};
constinit scan_state scan{};

bool is_operand(const char *word)
{
    return word[0] != '-' || word[1] == 0;
}

void reverse_words(char **argv, int from, int to)
{
    for (--to; from < to; ++from, --to) {
        char *t = argv[from];
        argv[from] = argv[to];
        argv[to] = t;
    }
}

// Moves the skipped operands behind the options that followed them.
void move_operands_back(char **argv)
{
    int first = scan.first_operand, middle = scan.end_operand, end = optind;
    if (first == middle || middle == end) {
        if (first == middle)
            scan.first_operand = scan.end_operand = end;
        return;
    }
    reverse_words(argv, first, middle);
    reverse_words(argv, middle, end);
    reverse_words(argv, first, end);
    scan.first_operand = first + (end - middle);
    scan.end_operand = end;
}

void complain(const char *program, const char *what, int letter)
{
    if (!opterr)
        return;
    char *line = must_asprintf("%s: %s -- '%c'\n", program, what, letter);
    fflush(stdout);
    put_stderr(line);
    free(line);
}

// Finds the next word to scan; -1 at the end of the options, 1 for an
// operand handed back in place, 0 when scan.cluster is set.
int next_word(int argc, char **argv)
{
    if (scan.mode == SCAN_PERMUTE) {
        move_operands_back(argv);
        while (optind < argc && is_operand(argv[optind]))
            ++optind;
        scan.end_operand = optind;
    }
    if (optind < argc && !strcmp(argv[optind], "--")) {
        ++optind;
        if (scan.mode != SCAN_PERMUTE)
            return -1;
        // Everything after "--" joins the operands moved aside, which
        // now sit right behind it.
        move_operands_back(argv);
        scan.end_operand = optind = argc;
    }
    if (optind >= argc) {
        // The operands that were moved aside come next, after any "--".
        if (scan.mode == SCAN_PERMUTE && scan.first_operand != scan.end_operand)
            optind = scan.first_operand;
        return -1;
    }
    if (is_operand(argv[optind])) {
        if (scan.mode == SCAN_STOP)
            return -1;
        optarg = argv[optind++];
        return 1;
    }
    scan.cluster = argv[optind] + 1;
    return 0;
}
}  // namespace

int next_option(int argc, char **argv, const char *spec)
{
    if (optind == 0) {
        optind = 1;
        scan = {};
        scan.first_operand = scan.end_operand = 1;
        scan.mode = *spec == '+' || getenv("POSIXLY_CORRECT") ? SCAN_STOP
                  : *spec == '-'                                 ? SCAN_IN_ORDER
                                                                 : SCAN_PERMUTE;
    }
    if (*spec == '+' || *spec == '-')
        ++spec;
    bool quiet = *spec == ':';
    optarg = nullptr;
    if (!scan.cluster || !*scan.cluster) {
        scan.cluster = nullptr;
        if (int r = next_word(argc, argv))
            return r;
    }
    unsigned char c = static_cast<unsigned char>(*scan.cluster++);
    // Byte 1 is what an operand handed back in place returns, so it is no
    // letter, whatever the option string holds.
    const char *letter = c == ':' || c == 1 ? nullptr : strchr(spec, c);
    bool word_done = !*scan.cluster;
    if (!letter) {
        optopt = c;
        if (!quiet)
            complain(argv[0], "invalid option", c);
        if (word_done)
            ++optind;
        return '?';
    }
    if (letter[1] != ':') {
        if (word_done)
            ++optind;
        return c;
    }
    // The argument is the rest of the word or, unless it is optional, the
    // next word.
    ++optind;
    if (!word_done)
        optarg = const_cast<char *>(scan.cluster);
    else if (letter[2] != ':') {
        if (optind >= argc) {
            optopt = c;
            if (!quiet)
                complain(argv[0], "option requires an argument", c);
            scan.cluster = nullptr;
            return quiet ? ':' : '?';
        }
        optarg = argv[optind++];
    }
    scan.cluster = nullptr;
    return c;
}
