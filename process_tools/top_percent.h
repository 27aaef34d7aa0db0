// process_tools/top_percent.h: top's %MEM and %CPU columns in 32-bit fixed
// point, so that a 32-bit device needs no 64-bit division per row.
#pragma once

#include <stdint.h>

// A percentage of value is (value * scale + 2^(shift - 1)) >> shift.
struct percent_scale {
    uint32_t scale;
    int shift;
};

// vsz * 100 / MemTotal (both in KiB).
percent_scale memory_percent_scale(unsigned long memory_total);
// cpu delta * 100 * busy / (max(delta sum, busy) * total ticks), all over one
// refresh: the busy ticks floor the sum, so no process shows more than the
// machine did.
percent_scale cpu_percent_scale(uint32_t busy, uint32_t delta_sum, uint32_t total);
unsigned scaled_percent(uint32_t value, percent_scale scale);
