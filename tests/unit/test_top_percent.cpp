// tests/unit/test_top_percent.cpp: top's %MEM and %CPU fixed point against
// the exact percentages. Where the fixed point is exact the expected value is
// the exactly rounded percentage; the rows marked "one below" are where the
// rounding in the scale costs a point, as it does on the device.
#include "process_tools/top_percent.h"

#include <gtest/gtest.h>

namespace {
struct memory_row {
    unsigned long memory_total;   // KiB
    uint32_t vsz;                 // KiB
    unsigned expected;
};
constexpr memory_row memory_rows[] = {
    {1000000, 10000, 1},
    {1000000, 500000, 50},
    {1000000, 1000000, 100},
    {16384, 16384, 100},
    {16384, 8192, 50},
    {65536, 1, 0},
    {2097152, 123456, 6},
    {262144, 131072, 50},
    {100, 50, 50},
    {3145728, 3145728, 99},       // one below: 209715200 / 3 GiB loses a third
};

TEST(TopPercent, MemoryColumn)
{
    for (const memory_row &row : memory_rows)
        EXPECT_EQ(scaled_percent(row.vsz, memory_percent_scale(row.memory_total)), row.expected)
            << row.memory_total << " KiB total, vsz " << row.vsz;
}

struct cpu_row {
    uint32_t busy, delta_sum, total;   // ticks over the refresh
    uint32_t delta;                    // the process's ticks
    unsigned expected;
};
constexpr cpu_row cpu_rows[] = {
    {100, 100, 100, 100, 100},
    {100, 100, 100, 50, 50},
    {100, 100, 100, 1, 1},
    {50, 100, 100, 100, 50},      // half the machine busy, all of it this process
    {50, 100, 100, 25, 13},       // 12.5 rounds up
    {400, 400, 400, 100, 25},     // four processors' ticks
    {200, 150, 400, 150, 38},     // the busy ticks floor the sum of deltas
    {1000, 1000, 1000, 333, 33},
    {10, 10, 100, 10, 10},
    {0, 0, 100, 0, 0},            // an idle refresh
    {0, 5, 100, 5, 0},
    {3, 3, 3, 3, 100},
    {0, 0, 0, 0, 0},              // counters that did not move
};

TEST(TopPercent, CpuColumn)
{
    for (const cpu_row &row : cpu_rows)
        EXPECT_EQ(scaled_percent(row.delta, cpu_percent_scale(row.busy, row.delta_sum, row.total)),
                  row.expected)
            << "busy " << row.busy << " sum " << row.delta_sum << " total " << row.total
            << " delta " << row.delta;
}
}  // namespace
