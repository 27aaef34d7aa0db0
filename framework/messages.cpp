// framework/messages.cpp: the message writer behind every report form, and
// the fatal exit.
#include "framework/messages.h"

#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "framework/fd_io.h"

// The report forms pass their arguments to message_write, which builds the complete line in one
// heap buffer and hands it to write_all on descriptor 2; the noreturn forms then call fatal_exit.
// The globals here are read at the time of use, so a change applies from the next message on.
// Forms that add system error text fetch it from errno first, because formatting may change errno.
const char *current_applet_name = "varnelt";
unsigned message_sinks = 1;
const char *message_line_end = "\n";
int fatal_exit_code = 1;
unsigned fatal_exit_delay = 0;

void fatal_exit()
{
    if (fatal_exit_delay)
        sleep(fatal_exit_delay);
    exit(fatal_exit_code);
}

void message_write(const char *format, va_list args, const char *suffix)
{
    if (!(message_sinks & 1))
        return;
    if (!format)
        format = "";
    char *message;
    if (vasprintf(&message, format, args) < 0)
        return;
    size_t message_length = strlen(message);
    size_t name_length = strlen(current_applet_name);
    size_t suffix_length = suffix ? strlen(suffix) + 2 : 0;
    size_t end_length = strlen(message_line_end);
    // An upper bound: the suffix separator is counted even when an empty format leaves it out.
    size_t total = name_length + 2 + message_length + suffix_length + end_length;
    char *line = static_cast<char *>(realloc(message, total + 1));
    if (!line) {
        // No room for the prefix: the bare message must do.
        fflush(stdout);
        write_all(2, message, message_length);
        write_all(2, "\n", 1);
        free(message);
        return;
    }
    // The message must move before the name is copied over its old place, and the two ranges can
    // overlap. With the name "ls" and the message "bad", three bytes go from offset 0 to 4.
    memmove(line + name_length + 2, line, message_length);
    memcpy(line, current_applet_name, name_length);
    memcpy(line + name_length, ": ", 2);
    char *p = line + name_length + 2 + message_length;
    if (suffix) {
        if (*format) {
            memcpy(p, ": ", 2);
            p += 2;
        }
        p = stpcpy(p, suffix);
    }
    p = stpcpy(p, message_line_end);
    // Buffered standard output goes out first, so the message follows earlier output when both
    // share a destination.
    fflush(stdout);
    write_all(2, line, p - line);
    free(line);
}

void report_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    message_write(format, args, nullptr);
    va_end(args);
}

void report_error_and_exit(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    message_write(format, args, nullptr);
    va_end(args);
    fatal_exit();
}

static const char *errno_suffix(int saved)
{
    // An errno of 0 yields no suffix at all.
    return saved ? strerror(saved) : nullptr;
}

void report_syserror(const char *format, ...)
{
    const char *suffix = errno_suffix(errno);
    va_list args;
    va_start(args, format);
    message_write(format, args, suffix);
    va_end(args);
}

void report_syserror_and_exit(const char *format, ...)
{
    const char *suffix = errno_suffix(errno);
    va_list args;
    va_start(args, format);
    message_write(format, args, suffix);
    va_end(args);
    fatal_exit();
}

void report_resolver_error_and_exit(const char *format, ...)
{
    const char *suffix = hstrerror(h_errno);
    va_list args;
    va_start(args, format);
    message_write(format, args, suffix);
    va_end(args);
    fatal_exit();
}

// Supplies the va_list that message_write needs when the caller has no variable arguments.
static void message_write_va(const char *format, const char *suffix, ...)
{
    va_list args;
    va_start(args, suffix);
    message_write(format, args, suffix);
    va_end(args);
}

void fatal_syserror()
{
    message_write_va("", errno_suffix(errno));
    fatal_exit();
}

