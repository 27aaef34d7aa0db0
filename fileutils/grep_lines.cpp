// fileutils/grep_lines.cpp: the required literal of a basic regular
// expression (a pre-filter before regexec).
#include "fileutils/grep_lines.h"

#include "framework/applet.h"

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
