// framework/text_lines.cpp: lines and texts read from a stdio stream.
#include "framework/text_lines.h"

#include <errno.h>
#include <stdlib.h>

#include "framework/checked.h"

// Reads one text at a time from a stream into a buffer the caller frees. read_text does the work
// and ends a text at a newline, a NUL or end of input; the other readers are thin forms of it.
// Null means that nothing was left to read.
char *read_text(FILE *stream, size_t *length, unsigned *line_counter)
{
    char *buffer = nullptr;
    size_t used = 0, room = 0;
    int c;
    while ((c = getc(stream)) != EOF) {
        // Keeps one byte spare for the terminator.
        if (used + 1 >= room) {
            room += 256;
            buffer = static_cast<char *>(must_realloc(buffer, room));
        }
        buffer[used++] = static_cast<char>(c);
        if (c == 0)
            break;
        if (c == '\n') {
            if (!line_counter)
                break;
            // Joined lines are counted too, so the counter follows the lines of the input.
            ++*line_counter;
            // Backslash and newline are both dropped: "a\", newline, "b", newline gives "ab" plus
            // a newline and raises the counter by 2.
            if (used >= 2 && buffer[used - 2] == '\\') {
                used -= 2;          // a continuation line
                continue;
            }
            break;
        }
    }
    if (!used && c == EOF) {
        free(buffer);
        return nullptr;
    }
    if (!buffer)
        buffer = static_cast<char *>(must_malloc(1));
    if (c == 0)
        --used;                     // the NUL is the terminator
    buffer = static_cast<char *>(must_realloc(buffer, used + 1));
    buffer[used] = 0;
    if (length)
        *length = used;
    return buffer;
}

char *read_line_nl(FILE *stream, size_t *length)
{
    return read_text(stream, length, nullptr);
}

char *read_line(FILE *stream)
{
    size_t length;
    char *line = read_text(stream, &length, nullptr);
    // The length is set only when a text came back, and it is 0 for a lone NUL, so both are tested
    // before indexing.
    if (line && length && line[length - 1] == '\n')
        line[length - 1] = 0;
    return line;
}

int close_input_stream(FILE *stream)
{
    int failed = 0;
    if (ferror(stream)) {
        // ferror tells only that some earlier read failed, so errno is given a definite value.
        errno = EIO;
        failed = 1;
    }
    if (stream != stdin && fclose(stream))
        failed = 1;
    return failed;
}
