// framework/terminal.h: the terminal's settings and size, and the yes/no
// answer read from standard input.
#pragma once

#include <termios.h>

int set_stdin_termios(const struct termios *settings);
int terminal_size(int fd, unsigned *columns, unsigned *rows);
int ask_yes();
