// framework/options.h: the option parser.
#pragma once

#include <stdint.h>

// Rules for the next parse_options call (null: no rules). See options.cpp.
extern const char *option_rules;
extern uint32_t parsed_option_bits;

// Argument pointers follow the option string: one per letter with
// ":" or "::" in letter order, then one int pointer per counter in the rules.
uint32_t parse_options(char **argv, const char *spec, ...);

// The option scanner under parse_options, for applets that loop over their
// options themselves: getopt's interface (optind, optarg, optopt, opterr;
// optind = 0 restarts), with one behaviour on every C library: operands are
// moved behind the options unless SPEC begins with "+" or "-". Use it, not
// getopt.
int next_option(int argc, char **argv, const char *spec);
