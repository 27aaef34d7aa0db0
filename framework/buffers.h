// framework/buffers.h: growing arrays and page-aligned bulk buffers.
#pragma once

#include <stddef.h>

// A buffer for bulk reads and writes, aligned to a page; never freed.
char *page_aligned_buffer(size_t size);
// packed_size = element size << 8 | shift; grows every 2^shift elements.
void *grow_array(void *array, unsigned packed_size, unsigned count);
