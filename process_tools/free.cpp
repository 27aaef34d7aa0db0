// process_tools/free.cpp: memory and swap totals in KiB.
#include "framework/applet.h"

#include <sys/sysinfo.h>

namespace {
// The kernel counts in units of mem_unit bytes (0 on old kernels means 1).
long in_kib(unsigned long amount, uint64_t unit)
{
    // Widened before multiplying, so the product does not wrap where long has 32 bits: 1048576
    // units of 4096 bytes make 2^32 bytes, then 4194304 KiB. Shifting last keeps units smaller
    // than 1 KiB from being rounded away.
    return static_cast<long>((static_cast<uint64_t>(amount) * unit) >> 10);
}
}  // namespace

int free_main(int, char **argv)
{
    // Words without a leading dash are ignored.
    for (char **arg = argv + 1; *arg; ++arg)
        if (**arg == '-')
            show_usage_and_exit();
    struct sysinfo info;
    if (sysinfo(&info))
        report_syserror_and_exit("sysinfo");
    uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    long total = in_kib(info.totalram, unit), free_memory = in_kib(info.freeram, unit);
    long shared = in_kib(info.sharedram, unit), buffers = in_kib(info.bufferram, unit);
    long swap_total = in_kib(info.totalswap, unit), swap_free = in_kib(info.freeswap, unit);

    printf("%6s%13s%13s%13s%13s%13s\n", "", "total", "used", "free", "shared", "buffers");
    // Used is total less free, so memory held in buffers counts as used here and in the last row.
    printf("%6s%13ld%13ld%13ld%13ld%13ld\n", "Mem:", total, total - free_memory, free_memory,
           shared, buffers);
    printf("%6s%13ld%13ld%13ld\n", "Swap:", swap_total, swap_total - swap_free, swap_free);
    printf("%6s%13ld%13ld%13ld\n", "Total:", swap_total + total,
           swap_total + total - swap_free - free_memory, swap_free + free_memory);
    flush_stdout_and_exit(0);
}
