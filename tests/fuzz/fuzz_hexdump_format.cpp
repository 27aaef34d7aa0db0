// Fuzz target: the dump format parser on arbitrary format text, and, for
// formats it accepts, a dump of a few bytes under them. The first byte sets
// -v, the skip and the length; the rest is the format string and the data.
#include "fileutils/dump_format.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    uint8_t control = data[0];
    char *format = static_cast<char *>(malloc(size));
    memcpy(format, data + 1, size - 1);
    format[size - 1] = 0;
    dumper *d = dump_new();
    dump_error error;
    int result = dump_parse_format(d, format, &error);
    if (result != DUMP_OK && !memchr(error.detail, 0, sizeof error.detail))
        __builtin_trap();       // the detail text must stay terminated
    // Running is bounded by single-digit counts and widths: larger ones only
    // make more of the same output.
    bool small = true;
    for (const char *p = format; *p; ++p)
        if (p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9')
            small = false;
    if (result == DUMP_OK && small) {
        if (control & 1)
            dump_show_all(d);
        dump_set_skip(d, (control >> 1) & 7);
        if (control & 0x10)
            dump_set_length(d, control >> 5);
        size_t n = size - 1 < 64 ? size - 1 : 64;
        size_t out_size;
        free(dump_run_memory(d, data + 1, n, &out_size));
    }
    dump_free(d);
    free(format);
    return 0;
}
