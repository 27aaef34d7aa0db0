// fileutils/grep_lines.cpp: grep's block line reader and the required
// literal of a basic regular expression (a pre-filter before regexec).
#include "fileutils/grep_lines.h"

#include "framework/applet.h"

namespace {
constexpr size_t first_capacity = 128 * 1024;

ssize_t read_some(line_reader *r, char *into, size_t room)
{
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
    if (capacity < r->capacity)
        report_error_and_exit("memory exhausted");
    r->buffer = static_cast<char *>(must_realloc(r->buffer, capacity));
    r->capacity = capacity;
}
}  // namespace

void line_reader_reset(line_reader *reader, int fd)
{
    reader->fd = fd;
    reader->memory = nullptr;
    reader->memory_left = reader->memory_step = 0;
    reader->tail_start = reader->tail_end = 0;
    reader->at_end = false;
}

void line_reader_reset_memory(line_reader *reader, const void *data, size_t size, size_t step)
{
    line_reader_reset(reader, -1);
    reader->memory = static_cast<const char *>(data);
    reader->memory_left = size;
    reader->memory_step = step;
}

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
        if (char *last = static_cast<char *>(memrchr(into, '\n', static_cast<size_t>(got)))) {
            r->tail_start = static_cast<size_t>(last + 1 - r->buffer);
            *run = r->buffer;
            return static_cast<ssize_t>(r->tail_start);
        }
    }
}

void line_reader_free(line_reader *reader)
{
    free(reader->buffer);
    reader->buffer = nullptr;
    reader->capacity = 0;
}

// A conservative scan of the basic syntax (with the C library's extensions
// \+ \? \| and the backslash classes): only characters at the top level that
// no repetition can remove count, and any alternation gives up.
size_t required_literal(const char *pattern, char *out)
{
    size_t size = strlen(pattern);
    char *run = static_cast<char *>(must_malloc(size + 1));
    size_t run_length = 0, best_length = 0;
    int depth = 0;
    auto finish = [&] {
        if (run_length > best_length) {
            memcpy(out, run, run_length);
            best_length = run_length;
        }
        run_length = 0;
    };
    // A repetition makes the character before it optional.
    auto drop_last = [&] {
        if (run_length)
            --run_length;
        finish();
    };
    const char *p = pattern;
    if (*p == '^')
        ++p;
    bool at_start = true;           // where '*' is an ordinary character
    bool ok = true;
    while (ok && *p) {
        char c = *p;
        bool was_start = at_start;
        at_start = false;
        if (c == '\\') {
            char e = p[1];
            if (!e || e == '|') {
                ok = false;
            } else if (strchr(".[]*^$\\", e)) {
                if (depth == 0)
                    run[run_length++] = e;
                p += 2;
            } else if (e == '(') {
                finish();
                ++depth;
                at_start = true;
                p += 2;
            } else if (e == ')') {
                finish();
                --depth;
                p += 2;
            } else if (e == '{') {
                drop_last();
                const char *q = p + 2;
                while (*q && !(q[0] == '\\' && q[1] == '}'))
                    ++q;
                if (!*q)
                    ok = false;
                else
                    p = q + 2;
            } else if (e == '?' || e == '+') {
                drop_last();
                p += 2;
            } else {
                finish();           // classes, anchors, back-references
                p += 2;
            }
            continue;
        }
        if (c == '[') {
            finish();
            const char *q = p + 1;
            if (*q == '^')
                ++q;
            if (*q == ']')
                ++q;
            while (*q && *q != ']') {
                if (q[0] == '[' && (q[1] == ':' || q[1] == '=' || q[1] == '.')) {
                    char delimiter = q[1];
                    q += 2;
                    while (*q && !(q[0] == delimiter && q[1] == ']'))
                        ++q;
                    if (!*q)
                        break;
                    q += 2;
                } else {
                    ++q;
                }
            }
            if (!*q)
                ok = false;
            else
                p = q + 1;
            continue;
        }
        if (c == '*' && !was_start) {
            drop_last();
        } else if (c == '.' || c == '^' || c == '$' || c == '\n') {
            finish();
        } else if (depth == 0) {
            run[run_length++] = c;
        }
        ++p;
    }
    if (ok)
        finish();
    else
        best_length = 0;
    free(run);
    return best_length;
}
