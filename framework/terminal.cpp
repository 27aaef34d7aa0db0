// framework/terminal.cpp: the terminal's settings and size, and the yes/no
// answer read from standard input.
#include "framework/terminal.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

// Applies terminal settings, works out a usable screen size and reads a yes/no answer.
int set_stdin_termios(const struct termios *settings)
{
    return tcsetattr(0, TCSANOW, settings);
}

int terminal_size(int fd, unsigned *columns, unsigned *rows)
{
    struct winsize size;
    // Zeroed so that a failed ioctl reads as "size unknown" below.
    memset(&size, 0, sizeof size);
    int r = ioctl(fd, TIOCGWINSZ, &size);
    auto pick = [](unsigned value, const char *variable, unsigned fallback) {
        const char *text = getenv(variable);
        // The environment counts only when the terminal gave 0: COLUMNS=132 then yields 132, while
        // COLUMNS=abc parses to 0 and falls back to 80.
        if (value == 0 && text)
            value = static_cast<unsigned>(atoi(text));
        return value >= 2 && value <= 29999 ? value : fallback;
    };
    if (rows)
        *rows = pick(size.ws_row, "LINES", 24);
    if (columns)
        *columns = pick(size.ws_col, "COLUMNS", 80);
    return r;
}

int ask_yes()
{
    int c, first = 0;
    // The whole line is consumed, but only its first non-blank character decides; an empty line or
    // end of input means no.
    while ((c = getchar()) != EOF && c != '\n') {
        if (!first && !isspace(c))
            first = c;
    }
    return first == 'y' || first == 'Y';
}
