// fileutils/grep_lines.h: grep's block line reader, and the literal text that
// every match of a basic regular expression must contain.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// Reads large blocks and hands out runs of whole lines, so that the caller can
// search a whole run at once (memchr, memmem) instead of line by line. Only
// the line being read needs to fit in memory; the buffer grows for it.
struct line_reader {
    int fd;                        // -1: read from memory
    const char *memory;
    size_t memory_left;
    size_t memory_step;            // most bytes one memory read returns (0: no limit)
    char *buffer;
    size_t capacity;
    size_t tail_start, tail_end;   // the partial line kept for the next run
    bool at_end;
};

void line_reader_reset(line_reader *reader, int fd);
void line_reader_reset_memory(line_reader *reader, const void *data, size_t size, size_t step);
// The next run of whole lines, each ending in '\n' (a last line without one
// gets it added): returns the run's length and sets *run; 0 at the end of
// the input; -1 on a read error, with errno set.
ssize_t line_reader_next(line_reader *reader, char **run);
void line_reader_free(line_reader *reader);     // the buffer, not the descriptor

// Writes to OUT (room for strlen(pattern) bytes) the longest byte string that
// every match of the basic regular expression PATTERN contains, and returns
// its length; 0 when no such string is known (alternation, groups only...).
size_t required_literal(const char *pattern, char *out);
