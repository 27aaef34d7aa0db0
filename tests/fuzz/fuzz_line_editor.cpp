// Fuzz target: key sequences typed into the line editor on a fake terminal.
// The first byte picks the width, the second the prompt and buffer size;
// the rest are the keys, read line after line until end of input. What the
// editor writes is played back on a model screen: it must never move the
// cursor off the screen or send an unknown sequence, and after every line
// the rows from the prompt on must show exactly the prompt and the line.
#include "command_shell/line_editor.h"
#include "framework/applet.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {
// Plays the editor's output byte by byte, one cell per byte, and aborts through fail() on anything
// a real screen could not follow. Rows are created on demand and the screen never scrolls, so row
// numbers stay comparable across calls.
struct model_screen {
    unsigned width;
    std::vector<std::string> rows;
    // column may equal width: the last cell is filled and the wrap is still pending. Code that
    // moves from or erases at the cursor must first pull it back to width - 1.
    unsigned row = 0, column = 0;
    std::string escape;
    bool in_escape = false;

    // Adds blank rows up to r. The reference is good only until rows next grows.
    std::string &at(unsigned r)
    {
        while (rows.size() <= r)
            rows.emplace_back(width, ' ');
        return rows[r];
    }
    void fail(const char *what)
    {
        fprintf(stderr, "screen: %s at row %u column %u\n", what, row, column);
        abort();
    }
    void sequence(char final)
    {
        // A missing count means 1. feed() lets through digits only, seven at most, so atoi cannot
        // overflow.
        unsigned n = escape.empty() ? 1 : unsigned(atoi(escape.c_str()));
        if (!n)
            n = 1;                              // as terminals read a zero count
        if (column >= width)
            column = width - 1;
        switch (final) {
        // fail() aborts, so the unsigned subtraction after it cannot wrap.
        case 'A': if (n > row) fail("up past the top"); row -= n; break;
        case 'C': column = column + n < width ? column + n : width - 1; break;
        case 'D': if (n > column) fail("left past the margin"); column -= n; break;
        case 'H': row = column = 0; break;
        case 'J':
            // at(row) also makes sure the cursor's row exists, so the resize below can only drop
            // rows, never add them.
            at(row).replace(column, width - column, width - column, ' ');
            rows.resize(row + 1);
            break;
        default: fail("unknown sequence");
        }
    }
    // The escape state lives in fields, so a sequence split between two calls is still read as
    // one.
    void feed(const unsigned char *p, size_t n)
    {
        for (; n; ++p, --n) {
            unsigned char b = *p;
            if (in_escape) {
                if (escape.empty()) {
                    if (b != '[')
                        fail("escape without [");
                    escape.push_back('[');
                } else if (b >= 0x40 && b <= 0x7e) {
                    in_escape = false;
                    // Drops the '[' so that only the parameter is left for the digit check and for
                    // sequence().
                    escape.erase(0, 1);
                    for (char c : escape)
                        if (c < '0' || c > '9')
                            fail("sequence parameter");
                    sequence(char(b));
                    escape.clear();
                } else {
                    escape.push_back(char(b));
                    if (escape.size() > 8)
                        fail("long sequence");
                }
            } else if (b == 0x1b) {
                in_escape = true;
                escape.clear();
            } else if (b == 7) {
            } else if (b == '\b') {
                if (column >= width)
                    column = width - 1;
                if (!column)
                    fail("backspace at the margin");
                --column;
            } else if (b == '\r') {
                column = 0;
            } else if (b == '\n') {             // the terminal's output mapping: CR LF
                ++row;
                column = 0;
            } else if (b < ' ' || b == 127) {
                fail("control character written");
            } else {
                // At width 10 the tenth character leaves column at 10; only an eleventh moves to
                // the next row.
                if (column >= width) {          // only a listing may rely on this
                    ++row;
                    column = 0;
                }
                at(row)[column++] = char(b);
            }
        }
    }
};

const char *fixture_directory()
{
    // mkdtemp fills in the X's in place. Being static, the path and its directory serve every
    // later input of this process.
    static char path[] = "/tmp/fuzz_line_editor.XXXXXX";
    static bool made = false;
    if (made)
        return path;
    if (!mkdtemp(path))
        abort();
    made = true;
    // Names with an escape, a blank, a line feed and shell characters, others that share a
    // beginning, and a hidden one.
    const char *files[] = {"echo", "ed", "env", "e\x1bx", "a b", "x\ny", "q;(1)&", ".hidden",
                           "dir/sub", "dir/sub2", "dir/deep/f"};
    char name[512];
    snprintf(name, sizeof name, "%s/dir/deep", path);
    make_dir(name, 0755, MAKE_DIR_PARENTS);
    for (const char *f : files) {
        snprintf(name, sizeof name, "%s/%s", path, f);
        close(open(name, O_CREAT | O_WRONLY, 0644));
    }
    std::string long_name(path);
    long_name += '/';
    // Long enough to wrap at every width in the table but 1000.
    long_name.append(200, 'L');
    close(open(long_name.c_str(), O_CREAT | O_WRONLY, 0644));
    return path;
}

const char *const prompts[] = {"$ ", "", "a rather long prompt of forty characters: ", "one\ntwo> "};
constexpr int sizes[] = {4096, 24, 3, 2};
constexpr unsigned widths[] = {1, 2, 3, 7, 10, 37, 80, 1000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    const char *fixture = fixture_directory();
    unsigned width = widths[data[0] % 8];
    const char *prompt = prompts[data[1] % 4];
    int buffer_size = sizes[(data[1] >> 2) % 4];
    // Only the prompt's last line shares rows with the typed text: "one\ntwo> " leaves "two> ".
    const char *prompt_line = strrchr(prompt, '\n') ? strrchr(prompt, '\n') + 1 : prompt;

    int keys[2];
    if (pipe(keys))
        abort();
    // At most 4094 bytes, which an empty pipe holds, so writing before anyone reads does not
    // block.
    if (write(keys[1], data + 2, size - 2) != ssize_t(size - 2))
        abort();
    // With the write end closed, the reader meets end of input after the last key.
    close(keys[1]);
    int screen_fd = memfd_create("screen", 0);
    if (screen_fd < 0)
        abort();

    line_editor_settings *settings =
        new_line_editor_settings(LINE_EDIT_HISTORY | LINE_EDIT_COMPLETION | LINE_EDIT_OWN_PATH);
    // A named string, because settings is given a pointer into it that must last through the
    // editing calls.
    std::string search_path = std::string(fixture) + "::" + fixture + "/dir";
    settings->search_path = search_path.c_str();
    model_screen screen;
    screen.width = width;
    // File names complete in the fixture; the corpus paths stay relative
    // to where the fuzzer started.
    int start_directory = open(".", O_RDONLY | O_DIRECTORY);
    if (start_directory < 0 || chdir(fixture))
        abort();
    char *buffer = static_cast<char *>(malloc(buffer_size));
    off_t seen = 0;
    for (int call = 0; call < 64; ++call) {
        int n = edit_line_on(keys[0], screen_fd, width, prompt, buffer, buffer_size, settings);
        // Output from seen to end is this call's alone. pread leaves the file offset at the end,
        // where the next call's output belongs.
        off_t end = lseek(screen_fd, 0, SEEK_END);
        std::string out(end - seen, 0);
        if (pread(screen_fd, out.data(), out.size(), seen) != ssize_t(out.size()))
            abort();
        seen = end;
        screen.feed(reinterpret_cast<const unsigned char *>(out.data()), out.size());
        if (n < 0)
            break;
        // n counts the line feed, and the NUL after it must fit too, so n stays below buffer_size.
        if (n >= buffer_size || (n > 0 && (buffer[n - 1] != '\n' || buffer[n] != 0)))
            abort();
        if (n == 0)
            continue;
        std::string expected = prompt_line;
        for (int i = 0; i < n - 1; ++i) {
            unsigned char c = buffer[i];
            if (c < ' ' || c == 127)
                abort();                        // control characters never enter the line
            expected += char(c);
        }
        // Back to the prompt's first row, then compare every cell.
        unsigned total = expected.size();
        // Rounded up: at width 10, 20 cells take 2 rows and 21 take 3. An empty prompt and line
        // still take one.
        unsigned rows_used = total ? (total + width - 1) / width : 1;
        // After a line the cursor must stand at the start of the row just below it; the row test
        // also keeps origin from wrapping below zero.
        if (screen.column != 0 || screen.row < rows_used)
            abort();
        unsigned origin = screen.row - rows_used;
        for (unsigned i = 0; i < rows_used * width; ++i) {
            char want = i < total ? expected[i] : ' ';
            if (screen.at(origin + i / width)[i % width] != want) {
                fprintf(stderr, "cell %u: want %c\n", i, want);
                abort();
            }
        }
        for (unsigned r = screen.row; r < screen.rows.size(); ++r)
            if (screen.rows[r].find_first_not_of(' ') != std::string::npos)
                abort();                        // stale text below the line
    }
    free(buffer);
    // The history lines are freed here one by one, as freeing settings does not release them.
    for (char *&line : settings->history) {
        free(line);
        line = nullptr;
    }
    free(settings);
    close(keys[0]);
    close(screen_fd);
    // The working directory belongs to the whole process, so it is restored before the next input.
    if (fchdir(start_directory))
        abort();
    close(start_directory);
    return 0;
}
