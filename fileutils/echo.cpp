// fileutils/echo.cpp: write the arguments, optionally decoding escapes.
// Also the shell's builtin: it returns its status and never exits.
#include "framework/applet.h"

namespace {
struct echo_state {
    bool newline = true;
    bool escapes = false;
};
constinit echo_state echo{};

// An option word is "-" and one or more letters, all of them from "neE".
bool is_option_word(const char *word)
{
    if (word[0] != '-' || !word[1])
        return false;
    for (const char *p = word + 1; *p; ++p)
        if (*p != 'n' && *p != 'e' && *p != 'E')
            return false;
    return true;
}

// Writes one operand with escapes decoded; false once "\c" ends all output.
bool write_escaped(const char *text, FILE *out)
{
    const char *run = text;
    const char *p;
    while ((p = strchr(run, '\\'))) {
        fwrite(run, 1, p - run, out);
        ++p;
        if (*p == 'c')
            return false;
        // "\0NNN": the 0 only introduces up to three octal digits.
        if (*p == '0' && p[1] >= '0' && p[1] <= '7')
            ++p;
        putc(decode_escape(&p), out);
        run = p;
    }
    fputs(run, out);
    return true;
}

// A failed write gives the status 255.
int finish(FILE *out)
{
    return builtin_output_end(out) ? 0 : -1;
}
}  // namespace

int echo_main(int, char **argv)
{
    echo = {};
    FILE *out = builtin_output_begin();
    if (!out)
        return 1;
    char **word = argv + 1;
    for (; *word && is_option_word(*word); ++word)
        for (const char *p = *word + 1; *p; ++p) {
            if (*p == 'n')
                echo.newline = false;
            else if (*p == 'e')
                echo.escapes = true;
        }
    for (bool first = true; *word; ++word, first = false) {
        if (!first)
            putc(' ', out);
        if (!echo.escapes)
            fputs(*word, out);
        else if (!write_escaped(*word, out))
            return finish(out);
    }
    if (echo.newline)
        putc('\n', out);
    return finish(out);
}
