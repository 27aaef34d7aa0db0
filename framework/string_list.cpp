// framework/string_list.cpp: the singly linked list of texts.
#include "framework/string_list.h"

#include <stdlib.h>

#include "framework/checked.h"

// Keeps texts in a singly linked list whose empty form is a null head; nodes belong to the list,
// while texts are held by pointer and handed back by list_pop.
string_list *list_append(string_list **head, char *text)
{
    // Advancing the address of the link, not a node, lets an empty list take the same path.
    while (*head)
        head = &(*head)->next;
    string_list *node = static_cast<string_list *>(must_zalloc(sizeof(string_list)));
    node->text = text;
    *head = node;
    return node;
}

void list_push(string_list **head, char *text)
{
    string_list *node = static_cast<string_list *>(must_zalloc(sizeof(string_list)));
    node->text = text;
    node->next = *head;
    *head = node;
}

char *list_pop(string_list **head)
{
    string_list *node = *head;
    if (!node)
        return nullptr;
    char *text = node->text;
    *head = node->next;
    free(node);
    return text;
}
