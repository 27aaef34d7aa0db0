// framework/options.h: the option parser and the string list.
#pragma once

#include <stdint.h>

// Rules for the next parse_options call (null: no rules). See options.cpp.
extern const char *option_rules;
extern uint32_t parsed_option_bits;

// Argument pointers follow the option string: one per letter with
// ":" or "::" in letter order, then one int pointer per counter in the rules.
uint32_t parse_options(char **argv, const char *spec, ...);

struct string_list {
    char *text;
    string_list *next;
};
string_list *list_append(string_list **head, char *text);
void list_push(string_list **head, char *text);
char *list_pop(string_list **head);
