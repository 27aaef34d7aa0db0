// framework/byte_search.cpp: byte search, backward search and counting,
// a block of sixteen bytes a step.
#include "framework/byte_search.h"

const char *find_byte(const char *from, const char *end, char c)
{
    size_t n = static_cast<size_t>(end - from);
    if (n < byte_block) {
        for (; from < end; ++from)
            if (*from == c)
                return from;
        return nullptr;
    }
    byte_vector wanted = splat_byte(static_cast<unsigned char>(c));
    const char *p = from;
    // Four blocks a step while they last: one test for the four.
    for (; end - p >= static_cast<ptrdiff_t>(4 * byte_block); p += 4 * byte_block) {
        uint32_t m0 = block_mask(p, wanted), m1 = block_mask(p + 16, wanted);
        uint32_t m2 = block_mask(p + 32, wanted), m3 = block_mask(p + 48, wanted);
        if (m0 | m1 | m2 | m3) {
            uint64_t mask = m0 | m1 << 16 | static_cast<uint64_t>(m2 | m3 << 16) << 32;
            return p + __builtin_ctzll(mask);
        }
    }
    for (; end - p >= static_cast<ptrdiff_t>(byte_block); p += byte_block)
        if (uint32_t mask = block_mask(p, wanted))
            return p + __builtin_ctz(mask);
    if (p == end)
        return nullptr;
    // The last block ends at END and overlaps bytes already searched.
    uint32_t mask = block_mask(end - byte_block, wanted) >> (byte_block - (end - p));
    return mask ? p + __builtin_ctz(mask) : nullptr;
}

const char *find_last_byte(const char *from, const char *end, char c)
{
    size_t n = static_cast<size_t>(end - from);
    if (n < byte_block) {
        while (end > from)
            if (*--end == c)
                return end;
        return nullptr;
    }
    byte_vector wanted = splat_byte(static_cast<unsigned char>(c));
    const char *p = end;
    for (; p - from >= static_cast<ptrdiff_t>(byte_block); p -= byte_block)
        if (uint32_t mask = block_mask(p - byte_block, wanted))
            return p - 1 - __builtin_clz(mask << 16);
    if (p == from)
        return nullptr;
    // The first block starts at FROM and overlaps bytes already searched.
    uint32_t mask = block_mask(from, wanted) & ((1u << (p - from)) - 1);
    return mask ? from + 31 - __builtin_clz(mask) : nullptr;
}

size_t count_byte(const char *from, const char *end, char c)
{
    size_t count = 0;
#if defined(__SSE2__)
    // Each byte lane counts its hits (at most 255), then the lanes are summed.
    byte_vector wanted = splat_byte(static_cast<unsigned char>(c));
    while (end - from >= static_cast<ptrdiff_t>(byte_block)) {
        byte_vector lanes{};
        for (int round = 0; round < 255 && end - from >= static_cast<ptrdiff_t>(byte_block);
             ++round, from += byte_block)
            lanes -= static_cast<byte_vector>(load_block(from) == wanted);
        typedef long long sum_vector __attribute__((vector_size(16)));
        sum_vector sums = __builtin_ia32_psadbw128(lanes, byte_vector{});
        count += static_cast<size_t>(sums[0] + sums[1]);
    }
#endif
    for (; from < end; ++from)
        count += *from == c;
    return count;
}
