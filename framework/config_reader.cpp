// framework/config_reader.cpp: tokens of the next usable line of a
// configuration file.
#include "framework/config_reader.h"

#include <stdlib.h>
#include <string.h>

#include "framework/checked.h"
#include "framework/messages.h"
#include "framework/text_lines.h"

// Reads a configuration stream line by line and cuts each usable line in place into tokens.
// cfg_open ties the stream to a zeroed reader, cfg_read replaces the reader's line as it goes, and
// cfg_close releases both. Tokens point into that line, so they become invalid at the next
// cfg_read or cfg_close.
cfg_reader *cfg_open(const char *path, FILE *(*opener)(const char *))
{
    FILE *stream = opener(path);
    if (!stream)
        return nullptr;
    cfg_reader *reader = static_cast<cfg_reader *>(must_zalloc(sizeof(cfg_reader)));
    reader->stream = stream;
    return reader;
}

int cfg_read(cfg_reader *reader, char **tokens, uint32_t flags, const char *delimiters)
{
    // The low byte holds the most tokens to store and the next byte the fewest to accept:
    // cfg_counts(3, 2) is 0x203.
    unsigned maximum = flags & 0xff, minimum = flags >> 8 & 0xff;
    char comment = delimiters[0];
    const char *separators = delimiters + 1;
    // strchr also finds the terminator, so without the test of c the skipping loops would run past
    // the end of the line.
    auto is_delimiter = [&](char c) { return c && strchr(separators, c); };
    for (;;) {
        memset(tokens, 0, sizeof(char *) * maximum);
        free(reader->line);
        size_t length;
        reader->line = read_text(reader->stream, &length, &reader->line_number);
        char *p = reader->line;
        if (!p)
            return 0;
        if (length && p[length - 1] == '\n')
            p[--length] = 0;
        if (flags & CFG_TRIM)
            while (is_delimiter(*p))
                ++p;
        if (!*p || *p == comment)
            continue;
        unsigned found = 0;
        while (*p && (!comment || *p != comment) && found < maximum) {
            tokens[found] = p;
            // The last slot takes the rest of the line: with room for two tokens and blank
            // separators, "a b c" gives "a" and "b c".
            if (found == maximum - 1 && (flags & CFG_REST)) {
                char *end = comment ? strchr(p, comment) : nullptr;
                if (!end)
                    end = p + strlen(p);
                *end = 0;
                if (flags & CFG_TRIM)
                    while (end > p && is_delimiter(end[-1]))
                        *--end = 0;
                p = end;
                ++found;
                break;
            }
            while (*p && !is_delimiter(*p) && (!comment || *p != comment))
                ++p;
            ++found;
            if (comment && *p == comment) {
                *p = 0;
                break;
            }
            if (*p) {
                *p++ = 0;
                if (flags & CFG_COLLAPSE)
                    while (is_delimiter(*p))
                        ++p;
            }
        }
        if (found >= minimum)
            return found;
        report_error("bad line %u: %d tokens found, %d needed", reader->line_number, found, minimum);
        if (flags & CFG_FATAL)
            fatal_exit();
    }
}

void cfg_close(cfg_reader *reader)
{
    if (!reader)
        return;
    free(reader->line);
    fclose(reader->stream);
    free(reader);
}
