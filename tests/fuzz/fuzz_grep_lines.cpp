// Fuzz target: the block line reader grep and cut share, and grep's
// regular-expression pre-filter. The first byte sets how many bytes one read
// returns; the runs handed out must end in line feeds and add up to the input
// (plus a final line feed), and so must the lines handed out one by one.
// The first line is then a pattern: every later line that regexec matches
// must contain the literal taken from it, or the pre-filter would lose lines
// (with the first byte's top bit: ignoring case, both lowered to compare).
#include "fileutils/grep_lines.h"
#include "framework/line_reader.h"

#include <regex.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    size_t length = size - 1;
    line_reader reader{};
    line_reader_reset_memory(&reader, text, length, data[0] % 17);
    bool fold = data[0] & 0x80;
    char *joined = static_cast<char *>(malloc(length + 1));
    size_t used = 0;
    char *run;
    ssize_t n;
    while ((n = line_reader_next(&reader, &run)) > 0) {
        if (run[n - 1] != '\n' || used + static_cast<size_t>(n) > length + 1)
            __builtin_trap();
        memcpy(joined + used, run, static_cast<size_t>(n));
        used += static_cast<size_t>(n);
    }
    bool ended = length && text[length - 1] == '\n';
    if (n < 0 || used != length + (length && !ended) || memcmp(joined, text, length))
        __builtin_trap();

    // Line by line, through the same buffer: the lines and their line feeds
    // give the same text again.
    line_reader_reset_memory(&reader, text, length, data[0] % 13);
    size_t offset = 0;
    char *line;
    size_t line_length;
    while (line_reader_next_line(&reader, &line, &line_length)) {
        if (offset + line_length + 1 > used || memcmp(line, joined + offset, line_length)
            || joined[offset + line_length] != '\n')
            __builtin_trap();
        offset += line_length + 1;
    }
    if (offset != used || reader.error)
        __builtin_trap();

    // The pattern: the first line, cut at a NUL, kept short.
    const char *first_end = static_cast<const char *>(memchr(joined, '\n', used));
    if (first_end && first_end - joined <= 24) {
        char pattern[32];
        size_t pattern_length = static_cast<size_t>(first_end - joined);
        memcpy(pattern, joined, pattern_length);
        pattern[pattern_length] = 0;
        char literal[32];
        size_t literal_length = required_literal(pattern, literal);
        if (fold)
            for (size_t i = 0; i < literal_length; ++i)
                literal[i] = lower(literal[i]);
        regex_t compiled;
        if (literal_length && regcomp(&compiled, pattern, REG_NOSUB | (fold ? REG_ICASE : 0)) == 0) {
            int lines = 0;
            for (char *line = const_cast<char *>(first_end) + 1; line < joined + used && lines < 64; ++lines) {
                char *nl = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(joined + used - line)));
                *nl = 0;
                if (nl - line <= 256 && regexec(&compiled, line, 0, nullptr, 0) == 0) {
                    if (fold)
                        for (char *c = line; c < nl; ++c)
                            *c = lower(*c);
                    if (!memmem(line, static_cast<size_t>(nl - line), literal, literal_length))
                        __builtin_trap();
                }
                line = nl + 1;
            }
            regfree(&compiled);
        }
    }
    free(joined);
    line_reader_free(&reader);
    return 0;
}
