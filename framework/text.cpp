// framework/text.cpp: small string helpers: bounded copies, blanks, endings,
// sorting.
#include "framework/text.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

// Gives small helpers over NUL-terminated strings; the pointers they return point into the
// caller's own text, and nothing is allocated.
char *ends_with_char(const char *text, char c)
{
    if (!text || !*text)
        return nullptr;
    const char *last = text + strlen(text) - 1;
    return *last == c ? const_cast<char *>(last) : nullptr;
}

void copy_bounded(char *destination, const char *source, size_t size)
{
    // Size 0 has no room even for the terminator, and size - 1 would wrap around.
    if (!size)
        return;
    // Size 4 and "abcdef" copy "abc" and a NUL; strnlen reads no further into the source than
    // that.
    size_t length = strnlen(source, size - 1);
    memcpy(destination, source, length);
    destination[length] = 0;
}

void copy_ifname(char *destination, const char *source)
{
    // The kernel's interface-name field: 16 bytes, not always terminated.
    strncpy(destination, source, 16);
}

char *copy_return_end(char *destination, const char *source)
{
    // The result points at the copied NUL, so another copy can continue there.
    return stpcpy(destination, source);
}

char *skip_blanks(const char *text)
{
    // The cast matters: isspace is undefined for negative char values other than EOF.
    while (isspace(static_cast<unsigned char>(*text)))
        ++text;
    return const_cast<char *>(text);
}

char *skip_nonblanks(const char *text)
{
    while (*text && !isspace(static_cast<unsigned char>(*text)))
        ++text;
    return const_cast<char *>(text);
}

static int compare_texts(const void *a, const void *b)
{
    // qsort passes pointers to the array's elements, hence the extra dereference; the order is by
    // byte value, not by locale.
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

void sort_texts(char **array, size_t count)
{
    qsort(array, count, sizeof(char *), compare_texts);
}
