// framework/line_reader.h: the block line reader: large reads handed out as
// runs of whole lines (grep searches a whole run at once), or line by line
// (cut). One reader for every input kind: a descriptor, or bytes in memory.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// Only the line being read needs to fit in memory; the buffer grows for it.
struct line_reader {
    int fd;                        // -1: read from memory
    const char *memory;
    size_t memory_left;
    size_t memory_step;            // most bytes one memory read returns (0: no limit)
    char *buffer;
    size_t capacity;
    size_t tail_start, tail_end;   // the partial line kept for the next run
    bool at_end;
    // Called before every read, which may block: a filter's output so far
    // then reaches a terminal before it waits for more input (cut).
    void (*before_read)();
    size_t line_start, run_end;    // the lines not yet handed out, for next_line
    int error;                     // errno of a failed read, for next_line
};

// Both keep the buffer and the before_read hook.
void line_reader_reset(line_reader *reader, int fd);
void line_reader_reset_memory(line_reader *reader, const void *data, size_t size, size_t step);
// The next run of whole lines, each ending in '\n' (a last line without one
// gets it added): returns the run's length and sets *run; 0 at the end of
// the input; -1 on a read error, with errno set.
ssize_t line_reader_next(line_reader *reader, char **run);
// The next line without its line feed; false at the end of the input, and
// after a read error (reader->error set), once the bytes read before it have
// been handed out as a last line.
bool line_reader_next_line(line_reader *reader, char **line, size_t *length);
void line_reader_free(line_reader *reader);     // the buffer, not the descriptor
