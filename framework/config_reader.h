// framework/config_reader.h: the configuration-file reader: tokens of the
// next usable line, with comments, continuation lines and token counts.
#pragma once

#include <stdint.h>
#include <stdio.h>

enum : uint32_t {
    CFG_COLLAPSE = 0x10000,
    CFG_TRIM = 0x20000,
    CFG_REST = 0x40000,
    CFG_FATAL = 0x100000,
};
constexpr uint32_t cfg_counts(unsigned maximum, unsigned minimum)
{
    return maximum | minimum << 8;
}
struct cfg_reader {
    FILE *stream;
    char *line;
    unsigned line_number;
};
cfg_reader *cfg_open(const char *path, FILE *(*opener)(const char *));
int cfg_read(cfg_reader *reader, char **tokens, uint32_t flags, const char *delimiters);
void cfg_close(cfg_reader *reader);
