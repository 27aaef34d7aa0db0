// command_shell/line_editor.h: the interactive shell's command-line editor:
// cursor movement, insertion and deletion on lines that wrap, a 30-line
// history and Tab completion of command and file names.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : unsigned {
    LINE_EDIT_HISTORY = 1,
    LINE_EDIT_COMPLETION = 4,
    LINE_EDIT_OWN_PATH = 0x20,      // complete commands along search_path, not $PATH
};
enum : int { LINE_EDIT_HISTORY_SIZE = 30 };

// Kept for the life of the shell.
struct line_editor_settings {
    unsigned flags;
    const char *search_path;        // the shell stores $PATH here before each read
    int history_count;
    int history_position;
    // The stored lines, oldest first, and one more slot for the line being
    // edited while the history is browsed.
    char *history[LINE_EDIT_HISTORY_SIZE + 1];
    // Text the next read starts with, the cursor at start_cursor (taken and
    // cleared by that read); and where the cursor was when a read stopped.
    const char *start_text;
    int start_cursor;
    int stopped_cursor;
};

// Codes of the keys that arrive as escape sequences; other keys are bytes.
enum : int {
    KEY_UP = -2, KEY_DOWN = -3, KEY_RIGHT = -4, KEY_LEFT = -5, KEY_HOME = -6,
    KEY_END = -7, KEY_INSERT = -8, KEY_DELETE = -9, KEY_PAGE_UP = -10,
    KEY_PAGE_DOWN = -11,
};

// Room for the read-ahead of next_key: a count byte and the bytes.
enum : int { KEY_PENDING_SIZE = 8 };

line_editor_settings *new_line_editor_settings(unsigned flags);

// Set by the shell: asked whenever a signal interrupts the wait for a key
// (its handler has run by then). LINE_SIGNAL_CANCEL ends the read as Ctrl-C
// does; LINE_SIGNAL_STOP ends it with LINE_EDIT_STOPPED, the text typed so
// far left in the buffer, so that the shell can act on the signal with the
// terminal restored and then offer the text again (start_text). The editor
// puts the terminal back only on its own ways out, so the shell must not
// jump out of it from a signal handler.
enum : int { LINE_SIGNAL_GO_ON = 0, LINE_SIGNAL_CANCEL = 1, LINE_SIGNAL_STOP = 2 };
enum : int { LINE_EDIT_STOPPED = -2 };
extern int (*line_editor_signal_hook)();

// Reads one line from the terminal on descriptors 0 and 1 into buffer (size
// bytes, NUL-terminated). Returns the length including the final newline, 0
// when the line was cancelled with Ctrl-C, -1 at end of input,
// LINE_EDIT_STOPPED when the signal hook stopped it. Without a
// terminal (or with echo off) the line is read plainly.
int read_line_edited(const char *prompt, char *buffer, int size, line_editor_settings *settings);

// One key from fd: a byte 0-255 or a KEY_ code; -1 at end of input or on a
// read error. pending holds what was read ahead while matching a sequence.
int next_key(int fd, unsigned char *pending);

// The editing itself on any pair of descriptors at a fixed width, leaving
// terminal settings and signals alone: what read_line_edited runs once the
// terminal is set up, and what the fuzz target drives against a fake one.
int edit_line_on(int input_fd, int output_fd, unsigned width, const char *prompt,
                 char *buffer, int size, line_editor_settings *settings);
