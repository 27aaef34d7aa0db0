// process_tools/top_percent.cpp: top's %MEM and %CPU columns in 32-bit fixed
// point. Each column is a ratio times 100; the scale is that ratio's
// constant part multiplied by 2^shift, worked out once per refresh, so a
// row costs one multiplication and one shift. The scale is kept small
// (below 512 or 1024) so that value * scale stays within 32 bits for every
// value a 32-bit system can have. The price is rounding in the scale: a
// result can come out one below the exact percentage (see the table in
// tests/unit/test_top_percent.cpp).
#include "process_tools/top_percent.h"

percent_scale memory_percent_scale(unsigned long memory_total)
{
    // 209715200 = 100 << 21: vsz * s >> 21 is vsz * 100 / MemTotal; each
    // halving of s's size by 4 takes 2 from the shift.
    percent_scale p{static_cast<uint32_t>(209715200u / (memory_total ? memory_total : 1)), 21};
    while (p.scale > 511) {
        p.scale /= 4;
        p.shift -= 2;
    }
    return p;
}

percent_scale cpu_percent_scale(uint32_t busy, uint32_t delta_sum, uint32_t total)
{
    uint32_t sum = delta_sum < busy ? busy : delta_sum;
    // r = busy * 100 << 6, then shifted on by 2 at a time until it fills 31
    // bits, for as many significant bits as the division below can keep.
    uint32_t r = (busy % 65536) * 6400;
    if (!r)
        r = 1;
    int shift = 6;
    do {
        shift += 2;
        r *= 4;
    } while (r <= 1073741823);
    uint32_t divisor = sum * (total % 65536);
    percent_scale p{r / (divisor ? divisor : 1), shift};
    // The shift stays positive even on counters that went backwards.
    while (p.scale > 1023 && p.shift > 2) {
        p.scale /= 4;
        p.shift -= 2;
    }
    return p;
}

// 64 bits keep the product exact for sizes beyond 32-bit ones, and for odd
// counters that push the shift to 32 or past.
unsigned scaled_percent(uint32_t value, percent_scale p)
{
    if (p.shift >= 64)
        return 0;
    uint64_t product = uint64_t{value} * p.scale;
    return static_cast<unsigned>((product + (uint64_t{1} << (p.shift - 1))) >> p.shift);
}
