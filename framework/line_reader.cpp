// framework/line_reader.cpp: the block line reader shared by grep and cut.
#include "framework/line_reader.h"

#include "framework/byte_search.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "framework/checked.h"
#include "framework/fd_io.h"
#include "framework/messages.h"

namespace {
constexpr size_t first_capacity = 128 * 1024;

// Gives both input kinds the result convention of read: a count, or 0 at the end. Ten bytes in
// memory with a step of 4 come back as 4, 4, 2 and then 0.
ssize_t read_some(line_reader *r, char *into, size_t room)
{
    if (r->before_read)
        r->before_read();
    if (r->fd >= 0)
        return read_eintr(r->fd, into, room);
    size_t n = r->memory_left < room ? r->memory_left : room;
    if (r->memory_step && n > r->memory_step)
        n = r->memory_step;
    memcpy(into, r->memory, n);
    r->memory += n;
    r->memory_left -= n;
    return static_cast<ssize_t>(n);
}

void grow(line_reader *r)
{
    size_t capacity = r->capacity ? r->capacity * 2 : first_capacity;
    // Doubling can wrap round to a smaller number, which would shrink the buffer under data still
    // in use.
    if (capacity < r->capacity)
        report_error_and_exit("memory exhausted");
    r->buffer = static_cast<char *>(must_realloc(r->buffer, capacity));
    r->capacity = capacity;
}
}  // namespace

// Leaves buffer and capacity as they are, so a new reader needs them null and zero before its
// first reset.
void line_reader_reset(line_reader *reader, int fd)
{
    reader->fd = fd;
    reader->memory = nullptr;
    reader->memory_left = reader->memory_step = 0;
    reader->tail_start = reader->tail_end = 0;
    reader->at_end = false;
    reader->line_start = reader->run_end = 0;
    reader->error = 0;
}

void line_reader_reset_memory(line_reader *reader, const void *data, size_t size, size_t step)
{
    // The reset must come first, because it clears the memory fields set below. The data is not
    // copied and must outlive the reading.
    line_reader_reset(reader, -1);
    reader->memory = static_cast<const char *>(data);
    reader->memory_left = size;
    reader->memory_step = step;
}

// If a read gives "ab\ncd", the run is "ab\n" with length 3, and "cd" stays at 3 to 5 until the
// next call moves it to the front. That move, or a grow, makes the previous run invalid.
ssize_t line_reader_next(line_reader *r, char **run)
{
    if (r->at_end)
        return 0;
    // The kept tail holds no line feed, so only new data needs searching.
    size_t kept = r->tail_end - r->tail_start;
    if (kept && r->tail_start)
        memmove(r->buffer, r->buffer + r->tail_start, kept);
    r->tail_start = 0;
    r->tail_end = kept;
    for (;;) {
        // One byte always stays free for the line feed of an unended last line.
        if (r->tail_end + 1 >= r->capacity)
            grow(r);
        char *into = r->buffer + r->tail_end;
        // The check above leaves room for at least one byte, so a result of 0 means the end of
        // input and not a zero-sized request.
        ssize_t got = read_some(r, into, r->capacity - 1 - r->tail_end);
        if (got < 0)
            return -1;
        if (got == 0) {
            r->at_end = true;
            if (!r->tail_end)
                return 0;
            r->buffer[r->tail_end++] = '\n';
            size_t n = r->tail_end;
            r->tail_start = r->tail_end = 0;
            *run = r->buffer;
            return static_cast<ssize_t>(n);
        }
        r->tail_end += static_cast<size_t>(got);
        if (char *last = find_last_byte(into, into + got, '\n')) {
            r->tail_start = static_cast<size_t>(last + 1 - r->buffer);
            *run = r->buffer;
            return static_cast<ssize_t>(r->tail_start);
        }
    }
}

// Steps through one run before fetching the next, so the returned line lasts until a later call
// has to read. It is not null-terminated; use the length.
bool line_reader_next_line(line_reader *r, char **line, size_t *length)
{
    for (;;) {
        if (r->line_start < r->run_end) {
            // Every run ends in a line feed, so one is always found.
            char *p = r->buffer + r->line_start;
            char *end = find_byte(p, r->buffer + r->run_end, '\n');
            *line = p;
            *length = static_cast<size_t>(end - p);
            r->line_start = static_cast<size_t>(end + 1 - r->buffer);
            return true;
        }
        r->line_start = r->run_end = 0;
        if (r->error)
            return false;
        char *run;
        ssize_t n = line_reader_next(r, &run);
        if (n > 0) {
            r->run_end = static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return false;
        // Zero means no error here, so EIO stands in when errno is unset.
        r->error = errno ? errno : EIO;
        r->at_end = true;
        // What was read before the error still counts as a last line.
        size_t kept = r->tail_end - r->tail_start;
        r->tail_start = r->tail_end = 0;
        if (!kept)
            return false;
        *line = r->buffer;
        *length = kept;
        return true;
    }
}

// The positions are not cleared, so reset the reader before using it again.
void line_reader_free(line_reader *reader)
{
    free(reader->buffer);
    reader->buffer = nullptr;
    reader->capacity = 0;
}
