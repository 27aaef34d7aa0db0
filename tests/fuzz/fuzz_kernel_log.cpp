// tests/fuzz/fuzz_kernel_log.cpp: dmesg's /dev/kmsg record conversion on
// arbitrary bytes. The first byte picks the time prefix; the rest is one
// record in an exact-size buffer. An accepted record must give text that
// fits the kernel's line buffer, ends in a line feed, and whose every line
// begins with the same "<N>" prefix.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "system/kernel_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    bool with_time = data[0] & 1;
    char *record = static_cast<char *>(malloc(size - 1 ? size - 1 : 1));
    memcpy(record, data + 1, size - 1);
    char *out = static_cast<char *>(malloc(kernel_log_line_max));
    kernel_log_record r{};
    if (kernel_log_convert(record, size - 1, with_time, out, &r)) {
        if (r.length < 4 || r.length >= kernel_log_line_max || out[r.length - 1] != '\n'
            || out[0] != '<')
            abort();
        const char *close = static_cast<const char *>(memchr(out, '>', r.length));
        if (!close)
            abort();
        size_t prefix = close + 1 - out;
        for (size_t i = 0; i + 1 < r.length; ++i)
            if (out[i] == '\n' && memcmp(out + i + 1, out, prefix))
                abort();
    }
    free(out);
    free(record);
    return 0;
}
