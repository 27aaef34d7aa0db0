// framework/string_list.h: a singly linked list of texts (repeated option
// arguments, mount options, tar and grep operands).
#pragma once

struct string_list {
    char *text;
    string_list *next;
};
string_list *list_append(string_list **head, char *text);
void list_push(string_list **head, char *text);
char *list_pop(string_list **head);
