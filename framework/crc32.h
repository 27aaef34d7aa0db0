// framework/crc32.h: CRC-32 tables in both bit orders.
#pragma once

#include <stdint.h>

// 256 entries; allocated with must_malloc when table is null.
uint32_t *crc32_table(uint32_t *table, bool msb_first);
