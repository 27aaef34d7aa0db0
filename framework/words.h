// framework/words.h: word lists: NUL-terminated words ended by an empty word.
#pragma once

int word_index(const char *words, const char *word);
int word_prefix_index(const char *words, const char *key);
const char *nth_word(const char *words, int n);
