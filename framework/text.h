// framework/text.h: small string helpers: bounded copies, blanks, endings,
// sorting.
#pragma once

#include <stddef.h>

char *ends_with_char(const char *text, char c);
void copy_bounded(char *destination, const char *source, size_t size);
void copy_ifname(char *destination, const char *source);
char *copy_return_end(char *destination, const char *source);
char *skip_blanks(const char *text);
char *skip_nonblanks(const char *text);
void sort_texts(char **array, size_t count);
