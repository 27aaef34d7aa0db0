// command_shell/line_editor.cpp: the command-line editor on a VT100-style
// terminal. It keeps its own account of the cursor's row and column and
// writes the line feed itself wherever a row fills up, so a wrapped line
// never depends on how the terminal handles its right margin.
#include "command_shell/line_editor.h"
#include "framework/applet.h"

#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

// Reads and edits one line on a terminal, with history, key sequences and Tab completion.
// read_line_edited prepares the terminal and the signals, run_editor sets up the state, and
// edit_loop takes keys from next_key until the line is entered, cancelled or stopped. An edit
// changes the line and then redraws through put_through and move_back, which keep the recorded
// cursor in step with the terminal's. Output collects in a buffer that is flushed before the loop
// waits for a key. When a signal interrupts that wait, line_editor_signal_hook decides whether to
// go on, cancel or stop.
int (*line_editor_signal_hook)() = nullptr;

namespace {

// run_editor caps the usable line at this length, and the completion arrays are sized by it, so
// they cannot be overrun by a longer caller's buffer.
constexpr int line_limit = 1024;

// The sequences that follow ESC. The last byte of each has bit 7 set and is
// followed by its key code, negated; a 0 byte ends the table.
constexpr unsigned char key_sequences[] = {
    'O', 'A' | 0x80, 2,  '[', 'A' | 0x80, 2,
    'O', 'B' | 0x80, 3,  '[', 'B' | 0x80, 3,
    'O', 'C' | 0x80, 4,  '[', 'C' | 0x80, 4,
    'O', 'D' | 0x80, 5,  '[', 'D' | 0x80, 5,
    'O', 'H' | 0x80, 6,  '[', 'H' | 0x80, 6,  '[', '1', '~' | 0x80, 6,  '[', '7', '~' | 0x80, 6,
    'O', 'F' | 0x80, 7,  '[', 'F' | 0x80, 7,  '[', '4', '~' | 0x80, 7,  '[', '8', '~' | 0x80, 7,
    '[', '2', '~' | 0x80, 8,
    '[', '3', '~' | 0x80, 9,
    '[', '5', '~' | 0x80, 10,
    '[', '6', '~' | 0x80, 11,
    0,
};

// Completion analysis marks: a character that quoting made literal, and a
// quote character that only delimits.
enum : uint16_t { CHAR_QUOTED = 0x100, CHAR_QUOTE_MARK = 0x200 };
enum : int { COMPLETE_COMMAND = 0, COMPLETE_DIRECTORY = 1, COMPLETE_FILE = 2 };

// Between keys, shown equals cursor; within an operation they differ while text is written ahead
// and the terminal's cursor is brought back. Row and column follow from prompt_length plus shown:
// with width 80, a prompt of 2 and shown at 100, the cursor is in row 1, column 22.
struct edit_state {
    int input_fd, output_fd;
    const sigset_t *wait_mask;          // signals let through while waiting for a key
    unsigned width;
    unsigned column, row;               // the terminal's cursor; row 0 is the prompt's first
    unsigned shown;                     // the line position the terminal's cursor is at
    const char *prompt;                 // its last line, which redraws repeat
    unsigned prompt_length;             // in columns
    // The text may take up to maximum - 2 characters, which leaves room for the line feed and the
    // closing zero byte.
    int cursor, length, maximum;
    char *line;
    line_editor_settings *settings;
    char **matches;
    int match_count, match_room;
    // True when the key before this one was Tab, so that a second Tab lists the matches.
    bool after_tab;
    // The first byte counts the bytes waiting, which follow it.
    unsigned char pending[KEY_PENDING_SIZE];
    unsigned out_used;
    char out[1024];
    // The text before the cursor for completion: characters with their
    // quoting marks, and the line position each one's source text begins at.
    uint16_t text[line_limit + 1];
    uint16_t where[line_limit + 1];
};

// Set in the signal handler and acted on in edit_loop, where no other output is under way.
volatile sig_atomic_t window_changed;

// What the fatal-signal handler puts back before the process dies.
struct termios terminal_found;
// Raised after terminal_found is filled in, so the handler does not restore settings that were
// never read.
volatile sig_atomic_t terminal_changed;

void flush_output(edit_state &e)
{
    if (e.out_used)
        write_all(e.output_fd, e.out, e.out_used);   // a dead terminal shows on the next read
    e.out_used = 0;
}

void put_bytes(edit_state &e, const char *p, size_t n)
{
    // Text longer than the free room goes out in pieces: with 1020 bytes used and 10 to add, 4 are
    // copied, the buffer is flushed and the other 6 follow.
    while (n) {
        if (e.out_used == sizeof e.out)
            flush_output(e);
        size_t k = sizeof e.out - e.out_used;
        if (k > n)
            k = n;
        memcpy(e.out + e.out_used, p, k);
        e.out_used += k;
        p += k;
        n -= k;
    }
}

void put_byte(edit_state &e, char c)
{
    put_bytes(e, &c, 1);
}

void put_text(edit_state &e, const char *text)
{
    put_bytes(e, text, strlen(text));
}

void put_sequence(edit_state &e, unsigned count, char final)
{
    char text[16];
    int n = snprintf(text, sizeof text, "\x1b[%u%c", count, final);
    put_bytes(e, text, n);
}

void bell(edit_state &e)
{
    put_byte(e, 7);
}

// Control characters from file names or history would act on the terminal;
// they are shown as "?" and count one column, like every other byte.
char shown_form(unsigned char c)
{
    return c < ' ' || c == 127 ? '?' : static_cast<char>(c);
}

void advance_column(edit_state &e)
{
    // The column is kept below the width. At width 80, the 80th character makes it 80, so the line
    // feed is written at once and the cursor is at the start of the next row.
    if (++e.column >= e.width) {
        put_byte(e, '\n');
        e.column = 0;
        ++e.row;
    }
}

// Writes the line from the cursor's position up to end, a space for each
// position at or past the line's end (which is how text is erased).
void put_through(edit_state &e, unsigned end)
{
    // Does nothing if the cursor is already at or past end. It moves the terminal's cursor and
    // leaves e.cursor to the caller.
    for (; e.shown < end; ++e.shown) {
        put_byte(e, e.shown < unsigned(e.length) ? shown_form(e.line[e.shown]) : ' ');
        advance_column(e);
    }
}

void move_back(edit_state &e, unsigned n)
{
    // The start of the line is the limit, as the prompt in front of it is not to be entered.
    if (n > e.shown)
        n = e.shown;
    if (!n)
        return;
    e.shown -= n;
    if (n <= e.column) {
        // Up to four backspaces are no longer than the escape sequence would be.
        if (n <= 4)
            put_bytes(e, "\b\b\b\b", n);
        else
            put_sequence(e, n, 'D');
        e.column -= n;
        return;
    }
    // The target lies in an earlier row, so it is worked out from the line position. With width
    // 80, a prompt of 2 and a move from 100 back by 50, the target is 52: carriage return, up one
    // row, right 52.
    unsigned target = e.prompt_length + e.shown;
    unsigned row = target / e.width;
    put_byte(e, '\r');
    if (e.row > row)
        put_sequence(e, e.row - row, 'A');
    e.row = row;
    e.column = target % e.width;
    if (e.column)                       // "ESC[0C" still moves one column on many terminals
        put_sequence(e, e.column, 'C');
}

// The prompt's last line, counting no columns for CSI sequences (colours).
void put_prompt(edit_state &e)
{
    e.column = e.row = 0;
    for (const char *p = e.prompt; *p; ++p) {
        // A sequence runs up to its first byte from 0x40 to 0x7e and is passed on without moving
        // the column. One that is cut off by the end of the prompt is written as ordinary
        // characters.
        if (p[0] == '\x1b' && p[1] == '[') {
            const char *end = p + 2;
            while (*end && !(*end >= 0x40 && *end <= 0x7e))
                ++end;
            if (*end) {
                put_bytes(e, p, end + 1 - p);
                p = end;
                continue;
            }
        }
        put_byte(e, *p);
        advance_column(e);
    }
    // Taken from the position reached rather than from the string length, so the colour sequences
    // do not count.
    e.prompt_length = e.row * e.width + e.column;
    e.shown = 0;
}

// rows_up is how far the cursor stands below the prompt's first row. It is 0 when the cursor is
// already on the row where the prompt should go.
void redraw(edit_state &e, unsigned rows_up)
{
    if (rows_up)
        put_sequence(e, rows_up, 'A');
    put_byte(e, '\r');
    put_prompt(e);
    put_through(e, e.length);
    // Clears what a longer earlier line left behind the new text.
    put_text(e, "\x1b[J");
    move_back(e, e.length - e.cursor);
}

// Leaves the cursor below the line, as Enter and Ctrl-C do.
void finish_line(edit_state &e)
{
    put_through(e, e.length);
    // If the text just filled a row, advance_column has already written the line feed and a second
    // would leave an empty row. With no prompt and no text, nothing was written, so one is still
    // needed.
    if (e.column || e.prompt_length + e.length == 0)
        put_byte(e, '\n');
}

void insert_character(edit_state &e, char c)
{
    if (e.length >= e.maximum - 2)
        return;
    memmove(e.line + e.cursor + 1, e.line + e.cursor, e.length - e.cursor);
    e.line[e.cursor] = c;
    ++e.length;
    // The terminal's cursor is still at the old position, so this writes the new character and the
    // shifted rest. move_back then returns to just after the new character.
    put_through(e, e.length);
    ++e.cursor;
    move_back(e, e.length - e.cursor);
}

// Removes positions from..to; the cursor is at one end of the range.
void delete_range(edit_state &e, int from, int to)
{
    if (from >= to)
        return;
    // Moves to the start of the range; if the cursor is already there, the distance is 0.
    move_back(e, e.shown - from);
    memmove(e.line + from, e.line + to, e.length - to);
    e.length -= to - from;
    e.cursor = from;
    // For one character, writing one position past the new end puts a blank over the leftover.
    // Longer ranges may leave several rows behind, so the rest of the screen is cleared.
    if (to - from == 1) {
        put_through(e, e.length + 1);
    } else {
        put_through(e, e.length);
        put_text(e, "\x1b[J");
    }
    move_back(e, e.shown - e.cursor);
}

void delete_word_before(edit_state &e)
{
    // Blanks before the cursor go first, then the word: "ls foo  " becomes "ls ". Only a space
    // separates words here.
    int start = e.cursor;
    while (start > 0 && e.line[start - 1] == ' ')
        --start;
    while (start > 0 && e.line[start - 1] != ' ')
        --start;
    delete_range(e, start, e.cursor);
}

char *copy_of(const char *text, size_t n)
{
    // The source need not end in a zero byte, as the line being edited does not. Returns null when
    // memory runs out.
    char *copy = static_cast<char *>(malloc(n + 1));
    if (copy) {
        memcpy(copy, text, n);
        copy[n] = 0;
    }
    return copy;
}

void browse_history(edit_state &e, int step)
{
    line_editor_settings *s = e.settings;
    int target = s->history_position + step;
    // The position equal to history_count is the line being typed, so with 3 entries the positions
    // run from 0 to 3.
    if (!(s->flags & LINE_EDIT_HISTORY) || target < 0 || target > s->history_count) {
        bell(e);
        return;
    }
    // The text on screen is stored in its slot before leaving, so that edits and the unfinished
    // new line are found again on return. An empty line leaves the slot as it was.
    if (e.length) {
        if (char *copy = copy_of(e.line, e.length)) {
            free(s->history[s->history_position]);
            s->history[s->history_position] = copy;
        }
    }
    s->history_position = target;
    const char *text = s->history[target] ? s->history[target] : "";
    size_t n = strlen(text);
    // An entry too long for the caller's buffer is cut, with room kept for the line feed and the
    // zero byte.
    if (n > size_t(e.maximum - 2))
        n = e.maximum - 2;
    memcpy(e.line, text, n);
    e.length = e.cursor = n;
    // The row is still that of the old text, which is how far up the prompt stands.
    redraw(e, e.row);
}

void remember_line(edit_state &e)
{
    line_editor_settings *s = e.settings;
    if (!(s->flags & LINE_EDIT_HISTORY) || !e.length || !e.line[0])
        return;
    int &count = s->history_count;
    // Entering the newest entry again does not add a second copy.
    if (count && strlen(s->history[count - 1]) == size_t(e.length)
        && !memcmp(s->history[count - 1], e.line, e.length))
        return;
    // Copied before anything is changed, so that running out of memory leaves the history intact.
    char *copy = copy_of(e.line, e.length);
    if (!copy)
        return;
    free(s->history[count]);            // the slot kept while browsing
    s->history[count] = nullptr;
    // When full, the oldest entry is dropped, the others move down one, and the new line takes the
    // last place.
    if (count == LINE_EDIT_HISTORY_SIZE) {
        free(s->history[0]);
        memmove(s->history, s->history + 1, (count - 1) * sizeof *s->history);
        --count;
    }
    s->history[count++] = copy;
}

// ---- Tab completion

void free_matches(edit_state &e)
{
    for (int i = 0; i < e.match_count; ++i)
        free(e.matches[i]);
    free(e.matches);
    e.matches = nullptr;
    e.match_count = e.match_room = 0;
}

// Takes over text in either case: on failure it is freed here, so the caller must not touch it
// again.
bool add_match(edit_state &e, char *text)
{
    if (e.match_count == e.match_room) {
        int room = e.match_room ? e.match_room * 2 : 64;
        void *grown = realloc(e.matches, room * sizeof *e.matches);
        if (!grown) {
            free(text);
            return false;
        }
        e.matches = static_cast<char **>(grown);
        e.match_room = room;
    }
    e.matches[e.match_count++] = text;
    return true;
}

// Finds the word before the cursor; answers its kind, with the word (quoting
// removed) in word and the line position it begins at in start.
int analyse_word(edit_state &e, char *word, int *start, bool *quoted_start)
{
    uint16_t *t = e.text, *w = e.where;
    int n = 0;
    char quote = 0;
    for (int i = 0; i < e.cursor; ++i) {
        unsigned char c = e.line[i];
        if (c == '\\' && quote != '\'') {
            if (++i < e.cursor) {
                t[n] = static_cast<unsigned char>(e.line[i]) | CHAR_QUOTED;
                w[n++] = i - 1;
            }
            continue;
        }
        if (quote) {
            if (c == quote) {
                quote = 0;
                t[n] = c | CHAR_QUOTE_MARK;
            } else {
                // Within double quotes $ keeps its meaning for the shell, so it is left unmarked.
                t[n] = c == '$' && quote == '"' ? c : c | CHAR_QUOTED;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            t[n] = c | CHAR_QUOTE_MARK;
        } else {
            t[n] = c;
        }
        w[n++] = i;
    }
    // The two arrays run in parallel and must be shifted together, or start would point at the
    // wrong place in the line.
    auto drop_front = [&](int k) {
        memmove(t, t + k, (n - k) * sizeof *t);
        memmove(w, w + k, (n - k) * sizeof *w);
        n -= k;
    };
    auto find = [&](uint16_t c, int from) {
        for (int i = from; i < n; ++i)
            if (t[i] == c)
                return i;
        return -1;
    };
    // Only the last command of a list or pipeline counts; >& <& >| are
    // redirections, not separators.
    for (int i = n - 1; i >= 0; --i) {
        uint16_t c = t[i], before = i ? t[i - 1] : 0;
        if (c != ';' && c != '&' && c != '|')
            continue;
        if ((c == '&' && (before == '>' || before == '<')) || (c == '|' && before == '>'))
            continue;
        drop_front(i + 1);
        break;
    }
    // A closed pair of backquotes is cut out along with its contents. After an unclosed one, just
    // the text behind it is kept.
    for (int a; (a = find('`', 0)) >= 0;) {
        int b = find('`', a + 1);
        if (b < 0) {
            drop_front(a + 1);          // completing inside a substitution
            break;
        }
        memmove(t + a, t + b + 1, (n - b - 1) * sizeof *t);
        memmove(w + a, w + b + 1, (n - b - 1) * sizeof *w);
        n -= b + 1 - a;
    }
    int open = 0;
    // Each bracket that counts drops everything up to and including itself, and the search starts
    // over on what remains. A closing bracket with no opening one before it is left as text.
    for (int i = 0; i < n; ++i) {
        uint16_t c = t[i];
        if (c == '(' || c == '{')
            ++open;
        else if ((c == ')' || c == '}') && open)
            --open;
        else
            continue;
        drop_front(i + 1);
        i = -1;
    }
    int lead = 0;
    while (lead < n && t[lead] == ' ')
        ++lead;
    drop_front(lead);
    int kind = COMPLETE_COMMAND;
    // A word with no blank before it is a command name, unless a redirection comes first. After a
    // two-letter "cd" only directories are offered.
    int space = find(' ', 0);
    if (space >= 0)
        kind = space == 2 && t[0] == 'c' && t[1] == 'd' ? COMPLETE_DIRECTORY : COMPLETE_FILE;
    else if (find('<', 0) >= 0 || find('>', 0) >= 0)
        kind = COMPLETE_FILE;
    // In cat "my f the quoted blank does not split the text, so the word is my f and start is 4.
    // That is the quote itself, which complete_word then replaces as well.
    int begin = 0;
    for (int i = 0; i < n; ++i)
        if (t[i] == ' ' || t[i] == '<' || t[i] == '>' || t[i] == '|' || t[i] == '&')
            begin = i + 1;
    *start = begin < n ? w[begin] : e.cursor;
    int k = 0;
    *quoted_start = false;
    for (int i = begin; i < n; ++i) {
        if (t[i] & CHAR_QUOTE_MARK)
            continue;
        char c = static_cast<char>(t[i] & 0xff);
        // Remembers whether the first character was quoted, because a quoted tilde is not the home
        // directory.
        if (!k)
            *quoted_start = t[i] & CHAR_QUOTED;
        // Repeated slashes are reduced to one.
        if (c == '/' && k && word[k - 1] == '/')
            continue;
        word[k++] = c;
    }
    word[k] = 0;
    return kind;
}

// Adds the entries of directory (opened as open_name) that begin with prefix.
void collect_directory(edit_state &e, const char *open_name, const char *typed, const char *prefix,
                       int kind)
{
    DIR *dir = opendir(open_name);
    if (!dir)
        return;
    size_t prefix_length = strlen(prefix);
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        // Names starting with a dot are offered only when the prefix itself starts with one.
        if (strncmp(name, prefix, prefix_length) || (name[0] == '.' && !prefix_length))
            continue;
        char path[PATH_MAX + 256];
        if (size_t(snprintf(path, sizeof path, "%s/%s", open_name, name)) >= sizeof path)
            continue;
        struct stat status;
        // stat follows links, so a link to a directory counts as one. lstat then accepts links
        // that lead nowhere, which can still be completed.
        if (stat(path, &status) && lstat(path, &status))
            continue;
        bool directory = S_ISDIR(status.st_mode);
        if (kind == COMPLETE_DIRECTORY && !directory)
            continue;
        size_t typed_length = strlen(typed), name_length = strlen(name);
        char *match = static_cast<char *>(malloc(typed_length + name_length + 2));
        if (!match)
            break;
        memcpy(match, typed, typed_length);
        memcpy(match + typed_length, name, name_length);
        // A directory gets a slash and then the zero byte, which is why two extra bytes are
        // allocated. For other entries both statements write the same zero.
        match[typed_length + name_length] = directory ? '/' : 0;
        match[typed_length + name_length + directory] = 0;
        if (!add_match(e, match))
            break;
    }
    closedir(dir);
}

void collect_matches(edit_state &e, const char *word, int kind, bool literal_tilde)
{
    const char *slash = strrchr(word, '/');
    if (slash) {
        char typed[line_limit + 1];
        size_t n = slash + 1 - word;
        memcpy(typed, word, n);
        typed[n] = 0;
        char open_name[PATH_MAX + line_limit + 2];
        const char *home = getenv("HOME");
        // The home directory is used only to open the directory. The matches keep what was typed,
        // so ~/do gives names beginning with ~/.
        if (!literal_tilde && typed[0] == '~' && typed[1] == '/' && home)
            snprintf(open_name, sizeof open_name, "%s%s", home, typed + 1);
        else
            snprintf(open_name, sizeof open_name, "%s", typed);
        collect_directory(e, open_name, typed, slash + 1, kind);
    } else if (kind == COMPLETE_COMMAND) {
        const line_editor_settings *s = e.settings;
        const char *path = s->flags & LINE_EDIT_OWN_PATH ? s->search_path : getenv("PATH");
        if (!path || !*path || !strcmp(path, ":"))
            path = ".";
        for (const char *p = path;; ++p) {
            const char *end = strchrnul(p, ':');
            char directory[PATH_MAX];
            size_t n = end - p;
            // Elements too long for the buffer are skipped. An empty element in the path means the
            // current directory.
            if (n < sizeof directory) {
                memcpy(directory, p, n);
                directory[n] = 0;
                collect_directory(e, n ? directory : ".", "", word, kind);
            }
            if (!*end)
                break;
            p = end;
        }
    } else {
        collect_directory(e, ".", "", word, kind);
    }
    if (!e.match_count)
        return;
    // Sorting brings equal names together, such as a command found in two directories of the path,
    // so one pass removes them. complete_word also relies on the order.
    sort_texts(e.matches, e.match_count);
    int kept = 1;
    for (int i = 1; i < e.match_count; ++i) {
        if (strcmp(e.matches[i], e.matches[kept - 1]))
            e.matches[kept++] = e.matches[i];
        else
            free(e.matches[i]);
    }
    e.match_count = kept;
}

// Quotes what the shell would otherwise take as syntax, a pattern or, at
// the start of a word, a tilde.
size_t escape_for_line(char *out, const char *text, size_t n, bool word_start)
{
    static constexpr char special[] = " `\"#$%^&*()=+{}[]:;'|\\<>?";
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (strchr(special, c) || (c == '~' && i == 0 && word_start))
            out[k++] = '\\';
        out[k++] = c;
    }
    return k;
}

void list_matches(edit_state &e)
{
    finish_line(e);
    size_t longest = 0;
    for (int i = 0; i < e.match_count; ++i)
        if (strlen(e.matches[i]) > longest)
            longest = strlen(e.matches[i]);
    size_t column_width = longest + 2;
    size_t columns = e.width / column_width;
    if (!columns)
        columns = 1;
    // Rounded up, and names run down the columns: 5 names in 2 columns take 3 rows, with names 0
    // and 3 in the first.
    size_t count = e.match_count, rows = (count + columns - 1) / columns;
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < columns; ++c) {
            size_t i = c * rows + r;
            if (i >= count)
                break;
            const char *m = e.matches[i];
            for (const char *p = m; *p; ++p)
                put_byte(e, shown_form(*p));
            // The last name of a row ends it with a line feed and gets no padding.
            if (c + 1 == columns || (c + 1) * rows + r >= count) {
                put_byte(e, '\n');
                break;
            }
            for (size_t pad = strlen(m); pad < column_width; ++pad)
                put_byte(e, ' ');
        }
    }
    // The list ends on a fresh row, so the prompt is drawn there without moving up.
    redraw(e, 0);
}

void complete_word(edit_state &e)
{
    // The matches found by the first Tab are still held, as no other key came between.
    if (e.after_tab && e.match_count) {
        list_matches(e);
        return;
    }
    free_matches(e);
    char word[line_limit + 1];
    int start;
    bool quoted_start;
    int kind = analyse_word(e, word, &start, &quoted_start);
    collect_matches(e, word, kind, quoted_start);
    if (!e.match_count) {
        bell(e);
        return;
    }
    const char *first = e.matches[0];
    size_t n = strlen(first);
    if (e.match_count > 1) {
        bell(e);
        const char *last = e.matches[e.match_count - 1];   // sorted: the two ends differ most
        // What the two ends share, all the matches between them share too. For foobar and football
        // this gives 3.
        size_t common = 0;
        while (common < n && first[common] == last[common])
            ++common;
        n = common;
    }
    // A name holding a line feed or another control character cannot go
    // into the line as it stands: completion stops short of it.
    bool cut = false;
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(first[i]) < ' ' || first[i] == 127) {
            n = i;
            cut = true;
            break;
        }
    }
    if (cut && e.match_count == 1)
        bell(e);
    if (!n)
        return;
    if (n > size_t(line_limit))
        n = line_limit;                 // cannot fit anyway; keeps the buffer bounded
    // Each character may take a backslash, and a blank may follow, so this holds the longest
    // result.
    char insert[2 * line_limit + 2];
    // A typed ~/ must stay unescaped so that the shell still expands it. A tilde that begins a
    // plain name, or that was quoted, gets its backslash.
    bool word_start = !strchr(word, '/') || quoted_start;
    size_t k = escape_for_line(insert, first, n, word_start);
    // A complete name is closed with a blank. After a directory's slash the user can go straight
    // on typing the next part.
    if (e.match_count == 1 && !cut && first[n - 1] != '/')
        insert[k++] = ' ';
    int tail = e.length - e.cursor;
    // The text from start to the cursor is replaced, so only start, the new text and the tail
    // count. The line is not touched unless the result fits.
    if (start + int(k) + tail > e.maximum - 2) {
        bell(e);
        return;
    }
    // The tail moves first, since the new text may cover its old place.
    memmove(e.line + start + k, e.line + e.cursor, tail);
    memcpy(e.line + start, insert, k);
    e.length = start + k + tail;
    e.cursor = start + k;
    redraw(e, e.row);
}

// ---- The loop

void note_window_change(int)
{
    window_changed = 1;
}

void follow_window_size(edit_state &e)
{
    window_changed = 0;
    terminal_size(e.input_fd, &e.width, nullptr);
    // A narrower terminal may have wrapped the text onto more rows. Going from width 80 to 40 with
    // 102 columns used, the cursor is taken to be in row 2 rather than 1, and the larger value is
    // used.
    unsigned rows = (e.shown + e.prompt_length) / e.width;
    redraw(e, rows > e.row ? rows : e.row);
}

// 1 when a key can be read, 0 when a signal came first, -1 on failure.
int wait_for_key(edit_state &e)
{
    struct pollfd p = {e.input_fd, POLLIN, 0};
    // ppoll changes the signal mask and starts waiting in one step, so a signal cannot slip in
    // between and go unseen until the next key.
    int r = ppoll(&p, 1, nullptr, e.wait_mask);
    if (r >= 0)
        return 1;
    return errno == EINTR || errno == ENOMEM ? 0 : -1;
}

// Returns the length including the line feed for an entered line, 0 for a cancelled one, -1 at end
// of input or on failure, and LINE_EDIT_STOPPED when the hook asks for a stop.
int edit_loop(edit_state &e)
{
    for (;;) {
        flush_output(e);
        // Bytes left over from an earlier key sequence are ready at once; waiting for the terminal
        // would hold them back.
        if (!e.pending[0]) {
            int r = wait_for_key(e);
            if (r < 0)
                return -1;
            if (!r) {
                if (window_changed)
                    follow_window_size(e);
                int action = line_editor_signal_hook ? line_editor_signal_hook()
                                                     : LINE_SIGNAL_GO_ON;
                if (action == LINE_SIGNAL_CANCEL) {
                    finish_line(e);
                    e.length = 0;
                    return 0;
                }
                if (action == LINE_SIGNAL_STOP) {
                    finish_line(e);
                    // The text stays in the buffer, so with the cursor saved a later call can take
                    // up the line again through start_text and start_cursor.
                    e.settings->stopped_cursor = e.cursor;
                    return LINE_EDIT_STOPPED;
                }
                continue;
            }
        }
        int key = next_key(e.input_fd, e.pending);
        bool tab = false;
        switch (key) {
        case -1:
            return -1;
        case '\n':
        case '\r':
            finish_line(e);
            remember_line(e);
            // The two places kept free by maximum make room for this and for the zero byte.
            e.line[e.length++] = '\n';
            return e.length;
        case 1: case KEY_HOME:
            move_back(e, e.cursor);
            e.cursor = 0;
            break;
        case 5: case KEY_END:
            put_through(e, e.length);
            e.cursor = e.length;
            break;
        case 2: case KEY_LEFT:
            if (e.cursor > 0) {
                move_back(e, 1);
                --e.cursor;
            }
            break;
        case 6: case KEY_RIGHT:
            // Moving right writes the character under the cursor again, which also handles the end
            // of a row.
            if (e.cursor < e.length)
                put_through(e, ++e.cursor);
            break;
        case 8: case 127:
            if (e.cursor > 0)
                delete_range(e, e.cursor - 1, e.cursor);
            break;
        case 4:
            // On an empty line this key means end of input; otherwise it deletes the character
            // under the cursor.
            if (!e.length)
                return -1;
            [[fallthrough]];
        case KEY_DELETE:
            if (e.cursor < e.length)
                delete_range(e, e.cursor, e.cursor + 1);
            break;
        case 3:
            finish_line(e);
            e.length = 0;
            return 0;
        case 11:
            // The terminal's cursor is already at the cut, so clearing from there on is enough.
            e.length = e.cursor;
            put_text(e, "\x1b[J");
            break;
        case 12:
            // Only the cursor moves here; the redraw writes over the top row and clears what is
            // below it.
            put_text(e, "\x1b[H");
            redraw(e, 0);
            break;
        case 21:
            memmove(e.line, e.line + e.cursor, e.length - e.cursor);
            e.length -= e.cursor;
            e.cursor = 0;
            redraw(e, e.row);
            break;
        case 23:
            delete_word_before(e);
            break;
        case 16: case KEY_UP:
            browse_history(e, -1);
            break;
        case 14: case KEY_DOWN:
            browse_history(e, 1);
            break;
        case 9:
            if (e.settings->flags & LINE_EDIT_COMPLETION) {
                complete_word(e);
                tab = true;
            }
            break;
        default:
            // Bytes from 128 to 255 are inserted one at a time. Key codes without a case above are
            // negative and are ignored here.
            if (key >= ' ' && key <= 255)
                insert_character(e, static_cast<char>(key));
            break;
        }
        // Any key other than a completing Tab resets this, so the next Tab looks for matches
        // afresh.
        e.after_tab = tab;
    }
}

int run_editor(int input_fd, int output_fd, unsigned width, const sigset_t *wait_mask,
               const char *prompt, char *buffer, int size, line_editor_settings *s)
{
    // The whole state lives in this frame: nothing to allocate or lose.
    edit_state e{};
    e.input_fd = input_fd;
    e.output_fd = output_fd;
    e.wait_mask = wait_mask;
    // The width is used as a divisor, so it must not be 0.
    e.width = width ? width : 80;
    e.line = buffer;
    e.settings = s;
    e.maximum = size < line_limit ? size : line_limit;
    // The count is used as an index right below, so a value out of range is reset first.
    if (s->history_count < 0 || s->history_count > LINE_EDIT_HISTORY_SIZE)
        s->history_count = 0;
    free(s->history[s->history_count]);
    s->history[s->history_count] = nullptr;
    if (s->flags & LINE_EDIT_HISTORY)
        s->history_position = s->history_count;
    // A prompt holding line feeds is written whole once; redraws repeat
    // only its last line, the one the edited text follows.
    const char *last_line = strrchr(prompt, '\n');
    if (last_line) {
        put_bytes(e, prompt, last_line + 1 - prompt);
        e.prompt = last_line + 1;
    } else {
        e.prompt = prompt;
    }
    put_prompt(e);
    if (s->start_text) {
        size_t n = strnlen(s->start_text, e.maximum - 2);
        // memmove allows start_text to lie in the caller's buffer itself, as it may when a stopped
        // line is resumed.
        memmove(e.line, s->start_text, n);
        e.length = static_cast<int>(n);
        e.cursor = s->start_cursor < 0 || s->start_cursor > e.length ? e.length : s->start_cursor;
        // Used up by this call, so the next line starts empty.
        s->start_text = nullptr;
        put_through(e, e.length);
        move_back(e, e.length - e.cursor);
    }
    int result = edit_loop(e);
    flush_output(e);
    free_matches(e);
    // The slot of the unfinished line serves only while browsing and is emptied at the end.
    free(s->history[s->history_count]);
    s->history[s->history_count] = nullptr;
    // The line is not terminated while it is edited. Here it ends after the entered text, after
    // the kept text of a stopped line, or at once for anything else.
    buffer[result > 0 ? result : result == LINE_EDIT_STOPPED ? e.length : 0] = 0;
    return result;
}

// No terminal to drive: read up to a line feed a byte at a time, so that
// nothing after the line is taken from commands that read the same input.
int read_plain(const char *prompt, char *buffer, int size)
{
    fputs(prompt, stdout);
    fflush(stdout);
    int n = 0;
    while (n < size - 1) {
        char c;
        if (read_eintr(0, &c, 1) != 1)
            break;
        buffer[n++] = c;
        if (c == '\n')
            break;
    }
    buffer[n] = 0;
    // Text without a final line feed is still returned; -1 means that nothing could be read.
    return n ? n : -1;
}

// A signal that would end the process while the terminal is in editing mode
// puts the terminal back first, then takes its default course.
constexpr int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF};
constexpr int fatal_count = sizeof fatal_signals / sizeof *fatal_signals;

void restore_and_die(int number)
{
    // The handler may run just after the terminal was put back and the flag cleared, and then
    // there is nothing to restore.
    if (terminal_changed)
        tcsetattr(0, TCSANOW, &terminal_found);
    signal(number, SIG_DFL);
    raise(number);                      // delivered once this handler returns
}

}  // namespace

line_editor_settings *new_line_editor_settings(unsigned flags)
{
    // Zeroed memory gives an empty history and no start text.
    auto *s = static_cast<line_editor_settings *>(must_zalloc(sizeof(line_editor_settings)));
    s->flags = flags;
    return s;
}

// Returns a byte as it is, a recognised sequence as its negated key code, or -1 on failure. The
// codes in the table start at 2, so -1 cannot be mistaken for a key.
int next_key(int fd, unsigned char *pending)
{
    auto take = [&]() {
        // Removes the oldest waiting byte and closes the gap, leaving the count in the first byte
        // correct.
        int c = pending[1];
        memmove(pending + 1, pending + 2, pending[0] - 1);
        --pending[0];
        return c;
    };
    int c;
    if (pending[0]) {
        c = take();
    } else {
        unsigned char byte;
        if (read_waiting(fd, &byte, 1) != 1)
            return -1;
        c = byte;
    }
    if (c != 27)
        return c;
    for (const unsigned char *s = key_sequences; *s;) {
        for (int i = 0;; ++i, ++s) {
            // A further byte is read only when an entry needs it. If none arrives within 50
            // milliseconds, it was the Escape key alone.
            if (i >= pending[0]) {
                struct pollfd p = {fd, POLLIN, 0};
                unsigned char byte;
                if (pending[0] >= KEY_PENDING_SIZE - 1 || poll_retry(&p, 1, 50) != 1
                    || read_waiting(fd, &byte, 1) != 1)
                    return 27;          // what was read stays pending
                pending[++pending[0]] = byte;
            }
            unsigned char want = *s & 0x7f;
            // On a mismatch the rest of the entry and its key code are skipped, and the next entry
            // is compared from the first waiting byte. For ESC [ 3 ~ the entries fail one by one
            // until the fourth byte completes code 9, and -9 is returned.
            if (pending[1 + i] != want) {
                while (!(*s & 0x80))
                    ++s;
                s += 2;
                break;
            }
            if (*s & 0x80) {
                int code = s[1];
                for (int k = 0; k <= i; ++k)
                    take();
                return -code;
            }
        }
    }
    // An unknown sequence gives ESC now, and its other bytes follow as ordinary keys on later
    // calls.
    return 27;
}

// For a terminal that the caller has set up already: neither its mode nor any signal handling is
// changed here, and the null mask leaves the wait with the caller's signals.
int edit_line_on(int input_fd, int output_fd, unsigned width, const char *prompt,
                 char *buffer, int size, line_editor_settings *settings)
{
    if (size < 2)
        return -1;
    return run_editor(input_fd, output_fd, width, nullptr, prompt, buffer, size, settings);
}

int read_line_edited(const char *prompt, char *buffer, int size, line_editor_settings *settings)
{
    // The editor writes straight to the descriptor, so buffered output has to go out first to keep
    // its place.
    fflush(nullptr);
    struct termios found;
    // Input that is not a terminal, or one with echo turned off, is read without editing.
    if (tcgetattr(0, &found) < 0 || !(found.c_lflag & ECHO))
        return read_plain(prompt, buffer, size);
    if (size < 2)
        return -1;
    struct termios editing = found;
    // Keys arrive singly and without echo, and Ctrl-C comes in as byte 3 for edit_loop to handle.
    // The output flags stay as found.
    editing.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG);
    // A read blocks until at least one byte is there, with no time limit.
    editing.c_cc[VMIN] = 1;
    editing.c_cc[VTIME] = 0;
    editing.c_cc[VINTR] = _POSIX_VDISABLE;

    // SIGWINCH is let through only while waiting for a key, so the redraw
    // it asks for happens here in the loop, never inside other output.
    sigset_t winch, outer_mask, wait_mask;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    // Blocked before the handler is installed. wait_mask is the caller's own mask with this one
    // signal opened.
    sigprocmask(SIG_BLOCK, &winch, &outer_mask);
    wait_mask = outer_mask;
    sigdelset(&wait_mask, SIGWINCH);
    struct sigaction action = {}, outer_winch, outer_fatal[fatal_count];
    sigemptyset(&action.sa_mask);
    action.sa_handler = note_window_change;
    sigaction(SIGWINCH, &action, &outer_winch);
    window_changed = 0;

    terminal_found = found;
    terminal_changed = 1;
    action.sa_handler = restore_and_die;
    for (int i = 0; i < fatal_count; ++i) {
        sigaction(fatal_signals[i], nullptr, &outer_fatal[i]);
        // Only signals left at their default get the restoring handler; what the shell catches or
        // ignores is not disturbed.
        if (outer_fatal[i].sa_handler == SIG_DFL && !(outer_fatal[i].sa_flags & SA_SIGINFO))
            sigaction(fatal_signals[i], &action, nullptr);
    }
    // A terminal that refuses the editing mode is read as it is.
    bool editing_mode = set_stdin_termios(&editing) == 0;
    int result = -1;
    if (editing_mode) {
        unsigned width;
        terminal_size(0, &width, nullptr);
        result = run_editor(0, 1, width, &wait_mask, prompt, buffer, size, settings);
        // Done while the fatal handlers are still in place, so a signal arriving before this still
        // restores the terminal.
        set_stdin_termios(&found);
    }
    terminal_changed = 0;
    for (int i = 0; i < fatal_count; ++i)
        sigaction(fatal_signals[i], &outer_fatal[i], nullptr);
    sigaction(SIGWINCH, &outer_winch, nullptr);
    // The mask comes back last, so a window change still held back goes to the caller's handling
    // and not to the editor's.
    sigprocmask(SIG_SETMASK, &outer_mask, nullptr);
    return editing_mode ? result : read_plain(prompt, buffer, size);
}
