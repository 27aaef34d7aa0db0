// system/dmesg.cpp: print or clear the kernel log, or set the console level.
#include "framework/applet.h"

#include <sys/klog.h>

namespace {
enum : uint32_t { OPT_c = 1u << 0, OPT_s = 1u << 1, OPT_n = 1u << 2 };
enum : int { KLOG_READ_ALL = 3, KLOG_READ_CLEAR = 4, KLOG_CONSOLE_LEVEL = 8, KLOG_SIZE = 10 };
}  // namespace

int dmesg_main(int, char **argv)
{
    int size = 0, level = 0;
    option_rules = "s+:n+";
    uint32_t opts = parse_options(argv, "cs:n:", &size, &level);
    if (opts & OPT_n) {
        if (klogctl(KLOG_CONSOLE_LEVEL, nullptr, level))
            report_syserror_and_exit("klogctl");
        return 0;
    }
    if (!(opts & OPT_s)) {
        size = klogctl(KLOG_SIZE, nullptr, 0);
        if (size < 0)
            report_syserror_and_exit("klogctl");
    }
    if (size < 16384)
        size = 16384;
    if (size > 16777216)
        size = 16777216;
    char *buffer = static_cast<char *>(must_malloc(size));
    int length = klogctl(opts & OPT_c ? KLOG_READ_CLEAR : KLOG_READ_ALL, buffer, size);
    if (length < 0)
        report_syserror_and_exit("klogctl");
    if (!length)
        return 0;
    must_write_all(1, buffer, length);
    if (buffer[length - 1] != '\n')
        must_write_all(1, "\n", 1);
    return 0;
}
