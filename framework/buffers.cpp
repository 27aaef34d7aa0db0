// framework/buffers.cpp: growing arrays and page-aligned bulk buffers.
#include "framework/buffers.h"

#include <stdint.h>
#include <string.h>

#include "framework/checked.h"

// The kernel copies into a page-aligned buffer markedly faster. Never freed:
// the buffers live as long as the applet.
char *page_aligned_buffer(size_t size)
{
    constexpr uintptr_t page = 4096;
    uintptr_t p = reinterpret_cast<uintptr_t>(must_malloc(size + page - 1));
    return reinterpret_cast<char *>((p + page - 1) & ~(page - 1));
}

void *grow_array(void *array, unsigned packed_size, unsigned count)
{
    unsigned shift = packed_size & 0xff;
    size_t element = packed_size >> 8;
    size_t step = size_t{1} << shift;
    if (count % step == 0) {
        array = must_realloc(array, (count + 1 + step) * element);
        memset(static_cast<char *>(array) + count * element, 0, (1 + step) * element);
    }
    return array;
}
