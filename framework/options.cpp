// framework/options.cpp: parse_options, driven by a getopt option
// string and a rules string of relations between the options:
//   ":" separates groups; "-N" / "?N" / "=N" at least / at most / exactly N
//   operands; "--" dash-prefix the first argument, "-" every argument;
//   "x::" x collects a list; "x:" x joins the at-least-one set; "x+" x is a
//   number; "xx" counts x; "xyz" x implies y z; "x-y" x clears y;
//   "x--y" x conflicts with y; "x?y" x needs y.
#include "framework/options.h"

#include <getopt.h>
#include <stdarg.h>
#include <unistd.h>

#include "framework/checked.h"
#include "framework/messages.h"
#include "framework/numbers.h"
#include "framework/string_list.h"
#include "framework/usage.h"

// parse_options gives each letter of the option string one bit, in order from bit 0, and keeps its
// relations as bit masks in a table. It reads option_rules into that table, adds dashes to
// arguments if asked, then lets next_option deliver the options while it stores arguments and
// updates the result. Needs, the at-least-one set and operand counts are checked after the last
// option, when order no longer matters. A broken rule ends in show_usage_and_exit. option_rules is
// not reset here, so it must suit each call.
const char *option_rules;
uint32_t parsed_option_bits;

namespace {
enum : unsigned char { ARG_TEXT = 0, ARG_LIST = 1, ARG_NUMBER = 2 };

// own holds the option's bit plus those it implies; clear, conflict and needs hold bits of related
// options. argument and counter are the caller's variables, null when there are none.
struct option_record {
    unsigned char letter;
    unsigned char kind;
    uint32_t own, clear, conflict, needs;
    void *argument;
    int *counter;
};

// One option per bit of the 32-bit result. The table has one record more, whose zero letter ends
// the searches.
constexpr int max_options = 32;

option_record *find_record(option_record *table, int letter)
{
    for (option_record *r = table; r->letter; ++r)
        if (r->letter == letter)
            return r;
    return nullptr;
}

// The new string takes a place in argv and is not freed here, since option arguments may point
// into it.
char *dash_prefixed(const char *text)
{
    return must_asprintf("-%s", text);
}
}  // namespace

uint32_t parse_options(char **argv, const char *spec, ...)
{
    option_record table[max_options + 1] = {};
    int argc = 0;
    while (argv[argc])
        ++argc;

    va_list args;
    va_start(args, spec);
    const char *s = spec;
    if (*s == '+')
        ++s;
    int count = 0;
    while (*s) {
        unsigned char letter = *s++;
        // Required and optional arguments alike take one pointer from the variable arguments.
        bool takes_argument = *s == ':';
        while (*s == ':')
            ++s;
        if (count == max_options)
            continue;       // known to getopt, but never accepted
        option_record &r = table[count];
        r.letter = letter;
        r.own = 1u << count;
        if (takes_argument)
            r.argument = va_arg(args, void *);
        ++count;
    }

    uint32_t at_least_one = 0;
    int min_operands = 0, max_operands = -1;
    enum { DASH_NONE, DASH_FIRST, DASH_ALL } dash = DASH_NONE;
    for (const char *p = option_rules; p && *p;) {
        char c = *p;
        if (c == ':') {
            ++p;
            continue;
        }
        // Tested before the bare signs, since "-1" is an operand count and "-" a dash rule. Only
        // one digit is read.
        if ((c == '-' || c == '?' || c == '=') && p[1] >= '0' && p[1] <= '9') {
            int n = p[1] - '0';
            if (c == '-')
                min_operands = n;
            else if (c == '?')
                max_operands = n;
            else
                min_operands = max_operands = n;
            p += 2;
            continue;
        }
        if (c == '-' && p[1] == '-') {
            dash = DASH_FIRST;
            p += 2;
            continue;
        }
        if (c == '-') {
            dash = DASH_ALL;
            ++p;
            continue;
        }
        if (c == '?') {
            ++p;
            continue;
        }
        // x is null for a letter missing from the option string; its rule is still read through
        // but has no effect.
        option_record *x = find_record(table, static_cast<unsigned char>(c));
        if (p[1] == ':' && p[2] == ':') {
            if (x)
                x->kind = ARG_LIST;
            ++p;
            continue;
        }
        if (p[1] == ':' || p[1] == 0) {
            if (x)
                at_least_one |= x->own;
            ++p;
            continue;
        }
        if (p[1] == '+' && (p[2] == ':' || p[2] == 0)) {
            if (x)
                x->kind = ARG_NUMBER;
            p += 2;
            continue;
        }
        // A group: x followed by its implications, clears, conflicts, needs.
        ++p;
        if (*p == c) {
            // The pointer is taken even when x is unknown, so that later counters still get their
            // own.
            int *counter = va_arg(args, int *);
            if (x)
                x->counter = counter;
            ++p;
        }
        uint32_t dummy = 0;
        // Letters go to the current target until a sign changes it. In "abc-d", b and c join a's
        // own mask and d its clear mask.
        uint32_t *target = x ? &x->own : &dummy;
        while (*p && *p != ':') {
            if (*p == '-') {
                if (p[1] == '-') {
                    target = x ? &x->conflict : &dummy;
                    p += 2;
                } else {
                    target = x ? &x->clear : &dummy;
                    ++p;
                }
                continue;
            }
            if (*p == '?') {
                target = x ? &x->needs : &dummy;
                ++p;
                continue;
            }
            // y's own mask brings along implications read so far, so group order matters: "bc:ab"
            // makes a imply b and c, "ab:bc" only b.
            if (option_record *y = find_record(table, static_cast<unsigned char>(*p)))
                *target |= y->own;
            ++p;
        }
    }
    va_end(args);

    if (dash != DASH_NONE) {
        for (int i = 1; i < argc; ++i) {
            if (argv[i][0] != '-' && argv[i][0])
                argv[i] = dash_prefixed(argv[i]);
            if (dash == DASH_FIRST)
                break;
        }
    }

    uint32_t result = 0;
    // Makes next_option start afresh and choose its mode from spec.
    optind = 0;
    int c;
    // getopt's own complaints name argv[0]; let them begin with the applet's
    // name like every other message.
    char *program = argv[0];
    argv[0] = const_cast<char *>(current_applet_name);
    while ((c = next_option(argc, argv, spec)) != -1) {
        option_record *r = c ? find_record(table, c) : nullptr;
        // Only options seen earlier are in result, so "x--y" catches x after y; the other order
        // needs "y--x".
        if (!r || (result & r->conflict))
            show_usage_and_exit();
        if (r->counter)
            ++*r->counter;
        // An optional argument that was not given leaves the caller's variable unchanged.
        if (r->argument && optarg) {
            if (r->kind == ARG_LIST)
                list_append(static_cast<string_list **>(r->argument), optarg);
            else if (r->kind == ARG_NUMBER)
                *static_cast<int *>(r->argument) = must_parse_nonneg_int(optarg);
            else
                *static_cast<char **>(r->argument) = optarg;
        }
        // A bit in both own and clear is toggled: under "x-x", giving x twice turns it off again.
        // Other clear bits are dropped and other own bits set.
        uint32_t both = r->clear & r->own;
        result = (result & ~(r->clear & ~r->own)) | (r->own & ~r->clear);
        result ^= both;
    }
    argv[0] = program;

    // One of the needed options is enough, not all of them.
    for (option_record *r = table; r->letter; ++r)
        if (r->needs && (result & r->own) && !(result & r->needs))
            show_usage_and_exit();
    if (at_least_one && !(result & at_least_one))
        show_usage_and_exit();
    // After scanning, optind is the index of the first operand.
    int operands = argc - optind;
    if (operands < min_operands || (max_operands >= 0 && operands > max_operands))
        show_usage_and_exit();
    parsed_option_bits = result;
    return result;
}
