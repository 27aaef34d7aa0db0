// framework/words.cpp: lookups in word lists (NUL-terminated words ended by
// an empty word).
#include "framework/words.h"

#include <string.h>

// Looks words up by text, by prefix or by position in one packed string, where the empty word ends
// the list.
int word_index(const char *words, const char *word)
{
    for (int i = 0; *words; ++i, words += strlen(words) + 1)
        if (!strcmp(words, word))
            return i;
    return -1;
}

int word_prefix_index(const char *words, const char *key)
{
    size_t length = strlen(key);
    // An empty key would match the first word.
    if (!length)
        return -1;
    // The first match wins, even if a later word is equal to the key.
    for (int i = 0; *words; ++i, words += strlen(words) + 1)
        if (!strncmp(words, key, length))
            return i;
    return -1;
}

const char *nth_word(const char *words, int n)
{
    // There is no check for the end, so n must not exceed the number of words; n equal to it gives
    // the empty word.
    while (n-- > 0)
        words += strlen(words) + 1;
    return words;
}
