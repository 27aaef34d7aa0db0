// framework/crc32.cpp: CRC-32 tables in both bit orders (the usage-text
// unpacker's and gzip's).
#include "framework/crc32.h"

#include "framework/checked.h"

uint32_t *crc32_table(uint32_t *table, bool msb_first)
{
    if (!table)
        table = static_cast<uint32_t *>(must_malloc(256 * sizeof *table));
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = msb_first ? i << 24 : i;
        for (int k = 0; k < 8; k++) {
            if (msb_first)
                c = c & 0x80000000u ? c << 1 ^ 0x04C11DB7u : c << 1;
            else
                c = c & 1 ? c >> 1 ^ 0xEDB88320u : c >> 1;
        }
        table[i] = c;
    }
    return table;
}
