// tests/drivers/line_editor_driver.cpp: reads lines through the line editor
// on its own terminal and prints what each call returned, for the
// pseudo-terminal tests. Built beside the unit tests; not part of varnelt.
//
//   line_editor_driver [-p PROMPT] [-s SIZE] [-f FLAGS] [-P SEARCH_PATH]
//                      [-n LINES] [-h] [-v]
//
// -n stops after that many lines, -h makes SIGUSR2 cancel the line through
// the signal hook and SIGUSR1 stop it (the next read starts with the text
// and cursor it stopped at), -v prints "<pid N>" first.
// After each call it prints "<RESULT|LINE>" on a line of its own, LINE with
// control characters as \xNN, and "<termios changed>" if the terminal's
// settings differ from those found before the call. It ends after the
// first -1.
#include "command_shell/line_editor.h"
#include "framework/applet.h"

#include <termios.h>

static volatile sig_atomic_t hook_answer;

static void note_signal(int number)
{
    hook_answer = number == SIGUSR2 ? LINE_SIGNAL_CANCEL : LINE_SIGNAL_STOP;
}

// With -h, SIGUSR1 and SIGUSR2 are caught and the hook answers for them.
static int signal_hook()
{
    int r = hook_answer;
    hook_answer = LINE_SIGNAL_GO_ON;
    return r;
}

int main(int argc, char **argv)
{
    const char *prompt = "> ";
    int size = 4096;
    unsigned flags = LINE_EDIT_HISTORY | LINE_EDIT_COMPLETION;
    const char *search_path = nullptr;
    int lines = -1;
    for (int c; (c = getopt(argc, argv, "p:s:f:P:n:hv")) != -1;) {
        switch (c) {
        case 'p': prompt = optarg; break;
        case 's': size = atoi(optarg); break;
        case 'f': flags = strtoul(optarg, nullptr, 0); break;
        case 'P': search_path = optarg; flags |= LINE_EDIT_OWN_PATH; break;
        case 'n': lines = atoi(optarg); break;
        case 'v': printf("<pid %d>\n", int(getpid())); fflush(stdout); break;
        case 'h': {
            struct sigaction action = {};
            action.sa_handler = note_signal;
            sigaction(SIGUSR2, &action, nullptr);
            sigaction(SIGUSR1, &action, nullptr);
            line_editor_signal_hook = signal_hook;
            break;
        }
        default: return 2;
        }
    }
    line_editor_settings *settings = new_line_editor_settings(flags);
    settings->search_path = search_path;
    char *buffer = static_cast<char *>(malloc(size > 0 ? size : 1));
    for (;;) {
        // Zeroed first: the C library's record may be larger than what the
        // kernel fills in.
        struct termios before, after;
        memset(&before, 0, sizeof before);
        memset(&after, 0, sizeof after);
        bool have_terminal = tcgetattr(0, &before) == 0;
        int n = read_line_edited(prompt, buffer, size, settings);
        if (have_terminal && (tcgetattr(0, &after) != 0 || memcmp(&before, &after, sizeof before)))
            printf("<termios changed>\n");
        int shown = n > 0 ? n : n == LINE_EDIT_STOPPED ? int(strlen(buffer)) : 0;
        printf("<%d|", n);
        for (int i = 0; i < shown; ++i) {
            unsigned char c = buffer[i];
            if (c < ' ' || c == 127 || c == '\\')
                printf("\\x%02x", c);
            else
                putchar(c);
        }
        printf(">\n");
        fflush(stdout);
        if (n == LINE_EDIT_STOPPED) {
            settings->start_text = buffer;
            settings->start_cursor = settings->stopped_cursor;
        }
        if (n == -1 || --lines == 0)
            return 0;
    }
}
