// command_shell/parser.cpp: the input sources, the lexer with its word
// encoding and here-documents, the recursive-descent parser and the
// tree-to-text writer used for job listings.
#include "command_shell/shell.h"

#include "command_shell/arith.h"
#include "command_shell/line_editor.h"
#include "framework/applet.h"

#include <sys/stat.h>

// Turns shell input into command trees, one command line for each call of parse_one_command. Bytes
// come from the source at current_input through input_getc, which lets a few be given back;
// read_raw_token and read_word make tokens of them, read_token applies the keyword mode, and the
// parse_ functions build nodes on the shell stack. The global parser holds the last token and its
// word, so that word must be taken before the next one is read. While a command substitution is
// parsed, the half-built word waits on the heap. node_to_text walks a finished tree back into
// text.
node end_of_file_node{};

namespace {
constexpr int input_buffer_size = 4096;

// The bottom of the source stack and a static object: pop_input refuses to remove a source without
// a previous one, so this is never freed and current_input is never null.
input_source base_input{nullptr, 1, 0, 0, 0, nullptr, nullptr, nullptr, {}, false, false, false};
}  // namespace

input_source *current_input = &base_input;
int error_line = 1;

// ---- input sources ---------------------------------------------------------

namespace {
// refill hands this to the line editor and then sets it to null, so a further line read before
// choose_prompt runs again is shown with an empty prompt.
const char *current_prompt = nullptr;
bool prompting = false;          // interactive top-level input
// Set by count_newline and acted on later, when read_raw_token or read_heredoc_bodies wants more
// input. The secondary prompt is thus chosen only if the command really goes on to another line.
bool need_prompt = false;

int current_prompt_kind;         // 1 while the primary prompt is shown

// A signal while the editor waits: an interrupt without a trap cancels the
// line as Ctrl-C does; a trapped signal at the primary prompt stops the
// read, so that its trap runs at once, between commands, and the line comes
// back under a fresh prompt. Within a command being continued on further
// lines the trap waits until that command is complete.
int editor_signal_action()
{
    // The interrupt is looked at before other signals and is used up here: both the pending flag
    // and its entry in signal_caught (indexed by signal number minus one) are cleared, so it is
    // not acted on a second time after the line is cancelled.
    if (shell.interrupt_pending) {
        shell.interrupt_pending = 0;
        shell.signal_caught[SIGINT - 1] = 0;
        return LINE_SIGNAL_CANCEL;
    }
    return shell.pending_signal && current_prompt_kind == 1 ? LINE_SIGNAL_STOP
                                                             : LINE_SIGNAL_GO_ON;
}

// Reads one line for the interactive shell through the line editor, which
// completes commands along the current PATH. Interrupts are held meanwhile:
// the editor must put the terminal back itself, never be jumped out of.
int read_interactive_line(const char *prompt, char *buffer, int size)
{
    // Made on the first call and kept, so the history carries over from one line to the next.
    static line_editor_settings *settings = nullptr;
    static char *kept_line = nullptr;       // what a trap interrupted
    if (!settings) {
        settings = new_line_editor_settings(LINE_EDIT_HISTORY | LINE_EDIT_COMPLETION
                                            | LINE_EDIT_OWN_PATH);
        line_editor_signal_hook = editor_signal_action;
    }
    for (;;) {
        // Fetched again on each pass, since a command or trap run since the last read may have
        // changed PATH and the old pointer would then show the old value.
        settings->search_path = path_value();
        if (kept_line && current_prompt_kind == 1) {
            settings->start_text = kept_line;
            settings->start_cursor = settings->stopped_cursor;
        }
        hold_interrupts();
        int n = read_line_edited(prompt ? prompt : "", buffer, size, settings);
        // Cleared before kept_line is freed, so the settings do not go on pointing at released
        // text.
        settings->start_text = nullptr;
        free(kept_line);
        kept_line = nullptr;
        // The typed text is put aside and the parser gets a bare newline instead, which it takes
        // as an empty command. Control thus returns to the caller of the parser, where the trap
        // can run, and the next primary prompt offers the text again with the cursor at
        // stopped_cursor. With nothing typed there is nothing to keep.
        if (n == LINE_EDIT_STOPPED) {
            kept_line = buffer[0] ? shell_strdup(buffer) : nullptr;
            buffer[0] = '\n';
            buffer[1] = 0;
            n = 1;
        }
        release_interrupts();
        // Any negative result becomes -1, which refill treats as end of input. Zero, the cancelled
        // line, does not leave this function: it becomes either an empty line or another turn of
        // the loop.
        if (n != 0)
            return n > 0 ? n : -1;
        // Ctrl-C: with a trap on SIGINT the line becomes empty and the
        // signal is the shell's own; otherwise edit a fresh line.
        if (shell.trap_command[SIGINT]) {
            buffer[0] = '\n';
            buffer[1] = 0;
            raise(SIGINT);
            return 1;
        }
    }
}

// One byte at a time up to a newline: what the shell does not consume must
// stay in the pipe for the commands it runs.
ssize_t read_one_line(int fd, char *buffer, size_t size)
{
    size_t n = 0;
    while (n < size) {
        ssize_t r = read_waiting(fd, buffer + n, 1);
        // Bytes already read are delivered before an end or error is reported. With "ab" and then
        // the end of the pipe, this call returns 2 and the next one returns 0.
        if (r <= 0)
            return n ? static_cast<ssize_t>(n) : r;
        if (buffer[n++] == '\n')
            break;
    }
    return static_cast<ssize_t>(n);
}

// Moves one line from the buffer count to the line count without moving next_char, which
// next_input_byte advances as it reads. With "ls\npwd\n" buffered (7 bytes), the line count
// becomes 3 and the buffer count 4. A last line without a newline is released whole. Releasing by
// lines also makes the verbose option echo a line just before it is parsed, not a whole buffer at
// once.
void release_line(input_source *s)
{
    const char *p = s->next_char;
    const char *nl = static_cast<const char *>(memchr(p, '\n', s->chars_left_in_buffer));
    int n = nl ? static_cast<int>(nl - p) + 1 : s->chars_left_in_buffer;
    s->chars_left_in_line = n;
    s->chars_left_in_buffer -= n;
    if (option_on(OPTION_verbose)) {
        fwrite(p, 1, n, stderr);
        fflush(stderr);
    }
}

// Makes the next line available, first from what is left in the buffer and only then by reading.
// String sources have fd -1 and so end at once. A read error counts as the end, and ended stays
// set until reset_source or resume_after_end_of_input clears it.
bool refill(input_source *s)
{
    if (s->fd < 0 || s->ended)
        return false;
    if (s->chars_left_in_buffer > 0) {
        release_line(s);
        return true;
    }
    // The extra byte is room for the NUL written after the data. The buffer is allocated on the
    // first read and reused for as long as the source lives.
    if (!s->buffer)
        s->buffer = static_cast<char *>(shell_malloc(input_buffer_size + 1));
    flush_all();
    ssize_t n;
    // The editor serves just the bottom source on descriptor 0 while prompting is on. The text of
    // a backquote or arithmetic expansion is read with prompting off, so it cannot bring up a
    // prompt.
    if (s->fd == 0 && !s->previous && option_on(OPTION_interactive) && prompting) {
        for (;;) {
            n = read_interactive_line(current_prompt, s->buffer, input_buffer_size);
            if (n != 0)
                break;
        }
        current_prompt = nullptr;
    } else {
        // Decided once, on the first plain read of descriptor 0. If the seek works, whole blocks
        // may be read, since sync_command_input can move the offset back; on a pipe the seek fails
        // and reading one byte at a time avoids taking input meant for a command.
        if (s->fd == 0 && !s->previous && !s->seek_back && !s->byte_at_a_time) {
            if (lseek(0, 0, SEEK_CUR) >= 0)
                s->seek_back = true;
            else
                s->byte_at_a_time = true;
        }
        if (s->byte_at_a_time && s->fd == 0)
            n = read_one_line(0, s->buffer, input_buffer_size - 1);
        else
            n = read_waiting(s->fd, s->buffer, input_buffer_size - 1);
    }
    if (n <= 0) {
        s->ended = true;
        return false;
    }
    // NUL bytes are dropped from the input.
    char *end = s->buffer;
    for (ssize_t i = 0; i < n; ++i)
        if (s->buffer[i])
            *end++ = s->buffer[i];
    *end = 0;
    s->next_char = s->buffer;
    s->chars_left_in_buffer = static_cast<int>(end - s->buffer);
    // A block of nothing but NULs is not the end of the input, so another block is read.
    if (!s->chars_left_in_buffer)
        return refill(s);
    release_line(s);
    return true;
}

// Keeps the buffer, the pushed strings and the link to the previous source. Setting the line count
// to 0 also removes the -99 that marks an ended source, so reading can start on the new
// descriptor. The old descriptor is not closed here; that is up to the caller.
void reset_source(input_source *s, int fd)
{
    s->fd = fd;
    s->line_number = 1;
    s->chars_left_in_line = 0;
    s->chars_left_in_buffer = 0;
    s->next_char = s->buffer;
    s->ended = false;
    s->seek_back = false;
    s->byte_at_a_time = false;
}
}  // namespace

namespace {
// The lexer looks ahead at most a few bytes; what it gives back (end of
// input included) comes from here first.
int recent[4];
// How many entries of recent are in use. The newest is last, and that is the one input_ungetc
// takes back.
int recent_count;
int given_back[4];
// given_back works as a stack: after x and y are read and both given back, y went in first and x
// lies on top, so they come out again in reading order.
int given_back_count;

// Takes bytes from the current line; when that runs out, it returns to the text a pushed string
// had interrupted, and only then asks refill for another line. The pushed records belong to one
// source, so reaching the end of a string source does not fall through into the source below;
// pop_input must do that.
int next_input_byte()
{
    for (;;) {
        input_source *s = current_input;
        if (--s->chars_left_in_line >= 0)
            return static_cast<unsigned char>(*s->next_char++);
        if (s->pushed) {
            // The saved position is put back before the record is freed, because a record from
            // push_back_copy holds its text in the same allocation.
            pushed_string *p = s->pushed;
            s->next_char = p->next_char;
            s->chars_left_in_line = p->chars_left_in_line;
            s->pushed = p->previous;
            free(p);
            continue;
        }
        // A line that simply runs out leaves the count at -1. At the end of the source it is
        // parked at -99, and the test against -90 makes later calls report the end again without
        // another refill.
        if (s->chars_left_in_line < -90 || !refill(s)) {
            s->chars_left_in_line = -99;
            return end_of_input;
        }
    }
}

// Called where the source changes: a byte remembered from one source, its end of input included,
// must not be delivered as if it came from another.
void forget_lookahead()
{
    recent_count = 0;
    given_back_count = 0;
}
}  // namespace

// Bytes given back come before anything from the source. The window holds the last four bytes, so
// at the fifth the oldest is shifted out and can no longer be given back.
int input_getc()
{
    int c = given_back_count ? given_back[--given_back_count] : next_input_byte();
    if (recent_count == 4) {
        memmove(recent, recent + 1, 3 * sizeof(int));
        --recent_count;
    }
    recent[recent_count++] = c;
    return c;
}

// Moves the newest remembered byte to the given-back stack; with nothing remembered it does
// nothing. The end of input is remembered like a byte, so it can be given back too.
void input_ungetc()
{
    if (recent_count && given_back_count < 4)
        given_back[given_back_count++] = recent[--recent_count];
}

namespace {
// Pushes bytes back in front of the current input (the here-document end
// check gives back what did not match). The text must outlive its reading.
void push_back_text(const char *text, int length)
{
    // Bytes given back with input_ungetc are read before this text, so none may be waiting when it
    // is pushed, or the order would be wrong. The interrupted position goes into the record and
    // comes back when the text is used up.
    input_source *s = current_input;
    hold_interrupts();
    pushed_string *p = static_cast<pushed_string *>(shell_malloc(sizeof(pushed_string)));
    p->previous = s->pushed;
    p->next_char = s->next_char;
    p->chars_left_in_line = s->chars_left_in_line;
    s->pushed = p;
    s->next_char = text;
    s->chars_left_in_line = length;
    release_interrupts();
}
}  // namespace

// Bit 1 of flags stacks the file on the current input, while without it the file takes over the
// current source. Bit 2 makes a file that cannot be opened return -1 instead of raising an error.
int push_input_file(const char *name, int flags)
{
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (flags & 2)
            return -1;
        shell_error("can't open '%s'", name);
    }
    // Descriptors 0 to 9 are the ones scripts usually redirect, so the shell's own file is moved
    // out of their way: opened as 3, it becomes the lowest free descriptor from 10 up.
    if (fd < 10) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        close(fd);
        if (moved < 0)
            shell_error("out of file descriptors");
        fd = moved;
    }
    set_close_on_exec(fd);
    hold_interrupts();
    if (flags & 1) {
        input_source *s = static_cast<input_source *>(shell_zalloc(sizeof(input_source)));
        s->previous = current_input;
        current_input = s;
        reset_source(s, fd);
    } else {
        input_source *s = current_input;
        // Descriptor 0 stays open, since the commands that are run may still need it.
        if (s->fd > 0)
            close(s->fd);
        reset_source(s, fd);
    }
    release_interrupts();
    return fd;
}

// The text is not copied, so it must stay valid until pop_input. With fd -1 no refill is tried and
// the string's end reads as end of input. Line numbers start from the outer source's, so messages
// name a sensible line; what the string adds to them is gone after pop_input.
void push_input_string(const char *text)
{
    hold_interrupts();
    input_source *s = static_cast<input_source *>(shell_zalloc(sizeof(input_source)));
    s->previous = current_input;
    s->fd = -1;
    s->line_number = current_input->line_number;
    s->next_char = text;
    s->chars_left_in_line = static_cast<int>(strlen(text));
    current_input = s;
    forget_lookahead();
    release_interrupts();
}

// Frees the source with its buffer and any unread pushed text. Forgetting the lookahead matters
// here: the end of input seen in the inner source would otherwise be taken for the end of the
// outer one.
void pop_input()
{
    input_source *s = current_input;
    if (!s->previous)
        return;
    hold_interrupts();
    if (s->fd > 0)
        close(s->fd);
    free(s->buffer);
    while (s->pushed) {
        pushed_string *p = s->pushed;
        s->pushed = p->previous;
        free(p);
    }
    current_input = s->previous;
    free(s);
    forget_lookahead();
    release_interrupts();
}

// Goes back to the bottom source from any depth, freeing what lies above it.
void pop_all_input()
{
    while (current_input->previous)
        pop_input();
}

// After an error at the prompt the rest of the typed line is dropped.
void discard_input_line()
{
    while (base_input.pushed) {
        pushed_string *p = base_input.pushed;
        base_input.pushed = p->previous;
        free(p);
    }
    // A negative count is left alone: it may be the -99 of an ended source, and setting it to 0
    // would make the next read try again.
    if (base_input.chars_left_in_line > 0)
        base_input.chars_left_in_line = 0;
    // This drops everything that has been read ahead, later lines included.
    base_input.chars_left_in_buffer = 0;
    forget_lookahead();
}

// An end of input typed at the terminal is a key, not the end of the
// terminal: a shell that goes on after it (ignoreeof, stopped jobs) reads
// again. A file or a pipe just reports its end once more.
void resume_after_end_of_input()
{
    // Does nothing for a pushed source, or when no end has been seen. The line count has to leave
    // -99, or next_input_byte would go on reporting the end without calling refill.
    if (current_input != &base_input || !base_input.ended || base_input.fd < 0)
        return;
    base_input.ended = false;
    base_input.chars_left_in_line = 0;
    base_input.chars_left_in_buffer = 0;
    forget_lookahead();
}

// The line number starts again at 1, and the source's buffer is reused.
void set_base_input_fd(int fd)
{
    reset_source(&base_input, fd);
}

// Tells whether a descriptor belongs to any source on the stack, not just the top one. Descriptor
// 0 is never counted, since commands share it.
bool is_internal_descriptor(int fd)
{
    for (input_source *s = current_input; s; s = s->previous)
        if (s->fd == fd && fd > 0)
            return true;
    return false;
}

// A command read from descriptor 0 may read descriptor 0 itself: give back
// what was read ahead, so that it finds the script's next line there.
void sync_command_input()
{
    input_source *s = current_input;
    // Only a seekable descriptor 0 at the bottom of the stack can be put back. With pushed text
    // the counts describe that text and not the file, so the offset cannot be worked out from
    // them.
    if (s != &base_input || s->fd != 0 || !s->seek_back || s->pushed)
        return;
    // Both the unread rest of the line and the lines not yet released count. If "cat\nhello\n" was
    // read as 10 bytes and "cat\n" is used up, 6 are left and the offset goes back from 10 to 4,
    // where the command finds "hello". The counts then become 0, so the shell too reads from
    // wherever the command stops.
    int left = (s->chars_left_in_line > 0 ? s->chars_left_in_line : 0) + s->chars_left_in_buffer;
    if (left <= 0)
        return;
    // The count is of bytes kept; a dropped NUL would make it short, so
    // only seek when the buffer holds what was read.
    if (lseek(0, -static_cast<off_t>(left), SEEK_CUR) >= 0) {
        s->chars_left_in_line = 0;
        s->chars_left_in_buffer = 0;
    }
}

// Takes 1 for PS1 and 2 for PS2; other values and unset variables give an empty prompt. The kind
// is recorded because editor_signal_action stops a read only at the primary prompt.
const char *choose_prompt(int which)
{
    const char *p = which == 1 ? variable_value("PS1") : which == 2 ? variable_value("PS2") : "";
    current_prompt = p ? p : "";
    current_prompt_kind = which;
    return current_prompt;
}

// ---- tokens -----------------------------------------------------------------

namespace {
// The order carries meaning: the values index token_table, those up to T_WORD are named without
// quotes in messages, and those from T_NOT on are the keywords that lookup_keyword searches. A new
// token has to go into both lists at the same place.
enum : int {
    T_EOF, T_NEWLINE, T_REDIR, T_WORD, T_SEMI, T_AMP, T_AND, T_OR, T_PIPE, T_LPAREN, T_RPAREN,
    T_ENDCASE, T_BACKQUOTE, T_NOT, T_CASE, T_DO, T_DONE, T_ELIF, T_ELSE, T_ESAC, T_FI, T_FOR,
    T_IF, T_IN, T_THEN, T_UNTIL, T_WHILE, T_BEGIN, T_END,
};
constexpr int first_keyword = T_NOT;

// The ends-a-list flag, then the name; the keywords (from "!") are sorted.
constexpr const char *token_table[] = {
    "1end of file", "0newline", "0redirection", "0word", "0;", "0&", "0&&", "0||", "0|", "0(",
    "1)", "1;;", "1`", "0!", "0case", "1do", "1done", "1elif", "1else", "1esac", "1fi", "0for",
    "0if", "0in", "1then", "0until", "0while", "0{", "1}",
};

// A mode holds for a single token: read_token clears it before returning, so it must be set again
// before each read that needs it. Words after a command name are therefore plain words, as in
// "echo if".
enum : int { KWD_RECOGNISE = 2, KWD_SKIP_NEWLINES = 4, KWD_ALL = 7 };

// Made by read_word at "<<", given its delimiter and queued by parse_redirect_target, and used up
// by read_heredoc_bodies after the next newline. It lives on the shell stack and is not freed
// singly.
struct heredoc_record {
    heredoc_record *next;
    node *redirect;
    char *delimiter;
    bool strip_tabs;
};

// The state shared by lexer and grammar. Giving a token back just sets token_pushed_back:
// last_token and the word fields still describe it, so there is room for one token and no more.
// parse_substitution_list saves and restores the whole struct by value.
struct parser_state {
    int last_token;
    bool token_pushed_back;
    int keyword_mode;
    char *word_text;
    bool word_quoted;
    node_list *word_substitutions;
    node *redirect;           // of the last redirection token
    heredoc_record *pending_heredocs;
    heredoc_record *heredoc;  // the one its delimiter is being read for
    int backquote_depth;
    int token_line;
};
parser_state parser{};

// Skips the flag digit at the front of the table entry.
const char *token_name(int t)
{
    return token_table[t] + 1;
}

// Leaves through syntax_error. An expected value of -1 leaves out the second part; otherwise T_FI
// against T_THEN gives: unexpected "fi" (expecting "then"). Token classes such as newline or word
// appear without quotes.
[[noreturn]] void unexpected(int token, int expected)
{
    char text[80];
    const char *name = token_name(token);
    int n = token <= T_WORD ? snprintf(text, sizeof text, "unexpected %s", name)
                            : snprintf(text, sizeof text, "unexpected \"%s\"", name);
    if (expected >= 0)
        snprintf(text + n, sizeof text - n, expected <= T_WORD ? " (expecting %s)"
                                                               : " (expecting \"%s\")",
                 token_name(expected));
    syntax_error(text);
}
}  // namespace

// Gives the token number of a keyword, or -1. For "do" the search probes 20 (fi), 16 (done), 14
// (case) and then finds 15. It relies on strcmp order, in which "!" comes before the letters and
// the braces after them.
int lookup_keyword(const char *word)
{
    // Binary search of the keyword names.
    int low = first_keyword, high = T_END;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = strcmp(word, token_table[mid] + 1);
        if (!c)
            return mid;
        if (c < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return -1;
}

namespace {
// ---- the word reader ------------------------------------------------------------

enum syntax_kind : int { SYN_BASE, SYN_DQUOTE, SYN_SQUOTE,
#ifdef VARNELT_SHELL_ARITH
                         SYN_ARITH,   // the text of $((...)): double quotes, no end
#endif
};

// Newline is not in the list because read_word deals with it before asking here.
bool is_special_base(int c)
{
    switch (c) {
    case ' ': case '\t': case '&': case ';': case '<': case '>': case '|': case '(': case ')':
        return true;
    default:
        return false;
    }
}

bool is_name_start(int c)
{
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_name_char(int c)
{
    return is_name_start(c) || (c >= '0' && c <= '9');
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

bool is_special_parameter(int c)
{
    return c == '!' || c == '#' || c == '$' || c == '*' || c == '-' || c == '?' || c == '@';
}

node *parse_list(int mode);
int read_token();

// The state of a word being built at the free end of the shell stack. Each put returns the new
// write position, which has to be stored back in p. last_substitution points at the link where the
// next entry goes, which keeps the list in the order of the marker bytes in the text.
struct word_builder {
    char *p;
    node_list *substitutions;
    node_list **last_substitution;
};

// Must run once for each newline finally consumed. A newline that is given back or pushed back is
// not counted until it is read again.
void count_newline()
{
    ++current_input->line_number;
    if (prompting)
        need_prompt = true;
}

// The word so far goes to the heap while a command substitution is parsed
// (the nested parse allocates on the shell stack), and comes back after.
struct saved_word {
    char *text;
    size_t length;
};

// The copy has no terminating NUL; the length says how much there is. The extra byte keeps the
// allocation from being empty when the word has not begun.
void save_word(word_builder *w, saved_word *saved)
{
    saved->length = w->p - stack_string_start();
    saved->text = static_cast<char *>(shell_malloc(saved->length + 1));
    memcpy(saved->text, stack_string_start(), saved->length);
}

// Writes the saved bytes at the present start of the stack string, which may have moved on since
// save_word, and frees the copy. On an error path this is not reached, so saved->text has to be
// freed there.
void restore_word(word_builder *w, saved_word *saved)
{
    w->p = stack_put_mem(saved->text, saved->length, stack_string_start());
    free(saved->text);
    saved->text = nullptr;
}

node *parse_substitution_list(bool backquoted, const char *text)
{
    // The inner list needs its own pushed-back token and here-document queue; otherwise a
    // here-document waiting outside would take its body from inside the substitution.
    parser_state outer = parser;
    parser.token_pushed_back = false;
    parser.pending_heredocs = nullptr;
    parser.keyword_mode = 0;
    bool outer_prompting = prompting;
    node *n;
    // Backquoted text has already been collected, so it is parsed as a source of its own, must end
    // at that source's end, and needs no prompts. The text of $( ) is parsed straight from the
    // current input up to its closing parenthesis, so it may run over several lines with prompts.
    if (backquoted) {
        prompting = false;
        push_input_string(text);
        ++parser.backquote_depth;
        n = parse_list(2);
        int t = read_token();
        if (t != T_EOF)
            unexpected(t, -1);
        pop_input();
    } else {
        n = parse_list(2);
        int t = read_token();
        if (t != T_RPAREN)
            unexpected(t, T_RPAREN);
    }
    prompting = outer_prompting;
    int depth = outer.backquote_depth;
    parser = outer;
    parser.backquote_depth = depth;
    return n;
}

// Collects the text of `...`: a backslash goes before \ ` $ (and before "
// inside double quotes); backslash-newline goes altogether.
char *collect_backquote(bool in_dquote)
{
    size_t size = 128, n = 0;
    char *text = static_cast<char *>(shell_malloc(size));
    for (;;) {
        int c = input_getc();
        if (c == '`')
            break;
        if (c == end_of_input) {
            free(text);
            syntax_error("EOF in backquote substitution");
        }
        if (c == '\\') {
            int d = input_getc();
            if (d == '\n') {
                count_newline();
                continue;
            }
            if (d == '\\' || d == '`' || d == '$' || (in_dquote && d == '"')) {
                // The backslash is dropped and the byte after it kept: in backquotes, \$x reaches
                // the inner parse as $x. Before any other byte the backslash stays and that byte
                // is given back to be read normally.
                c = d;
            } else {
                if (d != end_of_input)
                    input_ungetc();
            }
        } else if (c == '\n') {
            count_newline();
        }
        // Keeps room for this byte and the final NUL.
        if (n + 2 >= size) {
            size *= 2;
            char *grown = static_cast<char *>(realloc(text, size));
            if (!grown) {
                free(text);
                shell_error("memory exhausted");
            }
            text = grown;
        }
        text[n++] = static_cast<char>(c);
    }
    text[n] = 0;
    return text;
}

void read_command_substitution(word_builder *w, bool backquoted, bool in_dquote)
{
    saved_word saved{};
    // Volatile because it is assigned after setjmp: without that its value would be indeterminate
    // after the jump, and the free in the error branch could get a wrong pointer.
    char *volatile backquote_text = nullptr;
    save_word(w, &saved);
    handler_frame frame;
    push_handler(&frame);
    if (setjmp(frame.handler.where) == 0) {
        if (backquoted)
            backquote_text = collect_backquote(in_dquote);
        node *n = parse_substitution_list(backquoted, backquote_text);
        pop_handler(&frame);
        free(backquote_text);
        // The list entry is allocated before the word comes back, because the growing word
        // occupies the free end of the same stack.
        node_list *entry = static_cast<node_list *>(stack_zalloc(sizeof(node_list)));
        entry->command = n;
        *w->last_substitution = entry;
        w->last_substitution = &entry->next;
    } else {
        // An error in the nested parse lands here, so that the heap copies are freed before the
        // exception goes on to the outer handler.
        int kind = catch_handler(&frame);
        free(saved.text);
        free(backquote_text);
        throw_exception(kind);
    }
    restore_word(w, &saved);
    // The word itself gets just a marker byte, and the tree goes into the list: the first marker
    // belongs to the first entry, the second to the second. Text and list must therefore grow in
    // step.
    w->p = stack_put_char(in_dquote ? enc_cmdsubst_quoted : enc_cmdsubst, w->p);
}

// What read_word and read_dollar share while a word is read. read_dollar opens a ${ by raising
// var_nest and recording how to return, and read_word closes it at the brace.
struct word_context {
    int syntax;
    int var_nest;
    // Syntax to return to at each open ${ (bit i: opened inside dquotes).
    uint64_t dquote_at_nest;
    // Bit i: a pattern operand read without the outer double quotes.
    uint64_t pattern_at_nest;
    // Set as soon as any quoting is seen. A quoted word is not taken for a keyword or a descriptor
    // number, and a quoted here-document delimiter turns expansion of the body off.
    bool quoted;
    bool heredoc;
};

// After "$": a parameter reference, a command substitution, $'...', or a
// plain dollar sign.
void read_dollar(word_builder *w, word_context *ctx);

void put_quoted_byte(word_builder *w, int c)
{
    if (c == 0)
        return;   // a NUL cannot be part of a word
    // The escape mark keeps a pattern character or encoding byte literal when the word is
    // processed later.
    if (is_glob_or_ctl(c))
        w->p = stack_put_char(enc_escape, w->p);
    w->p = stack_put_char(c, w->p);
}

// $'...': collected raw first (a backslash protects the next byte), then
// decoded with the shared escape decoder.
void read_dollar_single_quote(word_builder *w, word_context *ctx)
{
    saved_word saved{};
    save_word(w, &saved);
    size_t size = 64, n = 0;
    char *raw = static_cast<char *>(malloc(size));
    bool ended = false;
    for (;;) {
        int c = raw ? input_getc() : end_of_input;
        if (c == end_of_input)
            break;
        if (c == '\'') {
            ended = true;
            break;
        }
        if (c == '\n')
            count_newline();
        // Room for two bytes and the NUL, since a backslash and the byte it protects are stored
        // together.
        if (n + 3 >= size) {
            size *= 2;
            char *grown = static_cast<char *>(realloc(raw, size));
            if (!grown) {
                free(raw);
                raw = nullptr;
                break;
            }
            raw = grown;
        }
        raw[n++] = static_cast<char>(c);
        if (c == '\\') {
            int d = input_getc();
            if (d == end_of_input)
                break;
            if (d == '\n')
                count_newline();
            raw[n++] = static_cast<char>(d);
        }
    }
    // Both heap blocks are released before the error calls, which do not return here.
    if (!raw || !ended) {
        free(raw);
        free(saved.text);
        if (!raw)
            shell_error("memory exhausted");
        syntax_error("unterminated quoted string");
    }
    raw[n] = 0;
    restore_word(w, &saved);
    w->p = stack_put_char(enc_quotemark, w->p);
    for (const char *p = raw; *p;) {
        if (*p != '\\') {
            put_quoted_byte(w, static_cast<unsigned char>(*p++));
            continue;
        }
        ++p;
        // The two quote characters are decoded here, and everything else goes to decode_escape,
        // which reports what it used by moving q. If q has not moved, the backslash is written as
        // itself and the byte after it is handled on the next turn.
        if (*p == '\'' || *p == '"') {
            put_quoted_byte(w, *p++);
            continue;
        }
        const char *q = p;
        int value = decode_escape(&q);
        if (q == p) {
            put_quoted_byte(w, '\\');   // kept as written
            continue;
        }
        put_quoted_byte(w, value);
        p = q;
    }
    free(raw);
    w->p = stack_put_char(enc_quotemark, w->p);
    ctx->quoted = true;
}

#ifdef VARNELT_SHELL_ARITH
int read_word(int c, int syntax, const char *delimiter, bool strip_tabs);

// The raw text after "$((" up to the "))" that closes it (parentheses
// nest; quotes, backslashes and backquotes hide them), onto the heap. When
// a ")" closes the inner parenthesis first, this is a command substitution
// that begins with a subshell, "$((a); b)": then the text is "(", what was
// read up to that ")" and the byte after it, and *arith is false.
// *newlines counts the line ends read (and counted).
char *collect_arithmetic(bool *arith, int *newlines)
{
    // The text starts with the parenthesis already read, since it is needed if this proves to be a
    // subshell. For $((1+2)) it grows to "(1+2)", the second ")" ends the loop, and both outer
    // parentheses are cut off, leaving "1+2".
    size_t size = 64, n = 1;
    char *text = static_cast<char *>(shell_malloc(size));
    text[0] = '(';
    int depth = 0;
    int quote = 0;           // the open quote character, or 0
    bool closing = false;
    for (;;) {
        int c = input_getc();
        if (c == end_of_input) {
            free(text);
            unexpected(T_EOF, T_RPAREN);
        }
        // One turn may store two bytes, a backslash and its partner, and a NUL may follow.
        if (n + 3 >= size) {
            size *= 2;
            text = static_cast<char *>(shell_realloc(text, size));
        }
        if (c == '\n') {
            count_newline();
            ++*newlines;
        }
        if (closing && c == ')')
            break;
        text[n++] = static_cast<char>(c);
        // The byte after the inner ")" is no second ")", so this is a subshell. For "$((a); b)"
        // the text is "(a);" at this point, and the rest is still unread in the input.
        if (closing) {
            *arith = false;
            text[n] = 0;
            return text;
        }
        // Outside single quotes a backslash hides the next byte, so \) does not count as closing a
        // parenthesis.
        if (c == '\\' && quote != '\'') {
            int d = input_getc();
            if (d == end_of_input)
                continue;
            if (d == '\n') {
                count_newline();
                ++*newlines;
            }
            text[n++] = static_cast<char>(d);
        } else if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"' || c == '`') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth)
                --depth;
            else
                closing = true;
        }
    }
    *arith = true;
    text[n - 1] = 0;         // the first ")" of the pair
    memmove(text, text + 1, n - 1);
    return text;
}

// Gives text back to the input like push_back_text, in a copy that goes
// with the record when its reading ends (or the input is dropped).
void push_back_copy(const char *text, size_t length)
{
    input_source *s = current_input;
    hold_interrupts();
    // Record and text share one allocation, so the free of the record in next_input_byte,
    // pop_input or discard_input_line releases the copy too. This allows the caller to free its
    // own text at once.
    pushed_string *p = static_cast<pushed_string *>(shell_malloc(sizeof(pushed_string) + length + 1));
    char *copy = reinterpret_cast<char *>(p + 1);
    memcpy(copy, text, length + 1);
    p->previous = s->pushed;
    p->next_char = s->next_char;
    p->chars_left_in_line = s->chars_left_in_line;
    s->pushed = p;
    s->next_char = copy;
    s->chars_left_in_line = static_cast<int>(length);
    release_interrupts();
}

// After "$((": the expression's text is read again from a string as one
// word in arithmetic syntax, and goes into the word between enc_arith and
// enc_endarith with its substitutions; or the command substitution is
// parsed from the text given back to the input.
void read_arithmetic(word_builder *w, word_context *ctx)
{
    bool arith;
    int newlines = 0;
    char *collected = collect_arithmetic(&arith, &newlines);
    if (!arith) {
        current_input->line_number -= newlines;   // counted again when read
        // Bytes read while collecting are now part of the pushed text, so they must not be open to
        // being given back as well.
        forget_lookahead();
        push_back_copy(collected, strlen(collected));
        free(collected);
        read_command_substitution(w, false, ctx->syntax == SYN_DQUOTE);
        return;
    }
    char *volatile text = collected;
    saved_word saved{};
    save_word(w, &saved);
    bool outer_prompting = prompting;
    input_source *outer_input = current_input;
    handler_frame frame;
    push_handler(&frame);
    if (setjmp(frame.handler.where)) {
        int kind = catch_handler(&frame);
        prompting = outer_prompting;
        // Any source pushed since, the expression's string included, is removed before its text is
        // freed, so no source is left pointing at released memory.
        while (current_input != outer_input && current_input->previous)
            pop_input();
        free(saved.text);
        free(text);
        throw_exception(kind);
    }
    prompting = false;
    push_input_string(text);
    read_word(input_getc(), SYN_ARITH, nullptr, false);
    pop_input();
    prompting = outer_prompting;
    pop_handler(&frame);
    free(text);
    // The nested read_word leaves its result in parser, where the next word would replace it, so
    // both fields are taken first. The text is already fixed on the stack, and restore_word starts
    // a new string after it.
    const char *inner = parser.word_text;
    node_list *substitutions = parser.word_substitutions;
    restore_word(w, &saved);
    w->p = stack_put_char(enc_arith, w->p);
    w->p = stack_put_string(inner, w->p);
    w->p = stack_put_char(enc_endarith, w->p);
    *w->last_substitution = substitutions;
    // After the expression's list is hooked in, the end pointer moves to its last link, so
    // substitutions later in the word follow in order.
    while (*w->last_substitution)
        w->last_substitution = &(*w->last_substitution)->next;
}
#endif

void read_dollar(word_builder *w, word_context *ctx)
{
    int c = input_getc();
    if (c == '(') {
        int d = input_getc();
        if (d == '(') {
#ifdef VARNELT_SHELL_ARITH
            read_arithmetic(w, ctx);
            return;
#else
            syntax_error("you disabled math support for $((arith)) syntax");
#endif
        }
        // A single parenthesis starts a command substitution, and the byte after it already
        // belongs to the command.
        if (d != end_of_input)
            input_ungetc();
        read_command_substitution(w, false, ctx->syntax == SYN_DQUOTE);
        return;
    }
    // Within double quotes or a here-document body the dollar and the quote are ordinary
    // characters.
    if (c == '\'' && ctx->syntax == SYN_BASE && !ctx->heredoc) {
        read_dollar_single_quote(w, ctx);
        return;
    }
    bool braced = c == '{';
    // A dollar that starts nothing, as in "a$ b", stands for itself, and the byte after it is read
    // again as part of the word.
    if (!braced && !is_name_start(c) && !is_digit(c) && !is_special_parameter(c)) {
        w->p = stack_put_char('$', w->p);
        if (c != end_of_input)
            input_ungetc();
        return;
    }
    int subtype = VS_NORMAL;
    w->p = stack_put_char(enc_var, w->p);
    // A reference is stored as enc_var, a subtype byte, the name, "=", and for forms with an
    // operator the operand and enc_endvar. So ${x:-y} becomes enc_var, VS_MINUS with VSCOLON, x,
    // =, y, enc_endvar. The subtype is known only after the name, so a zero holds its place. An
    // offset is kept because the string may move as it grows.
    size_t subtype_at = w->p - stack_string_start();
    w->p = stack_put_char(0, w->p);
    if (braced) {
        c = input_getc();
        if (c == '#') {
            int d = input_getc();
            if (d == '}') {
                // ${#}: the parameter #.
                w->p = stack_put_char('#', w->p);
                w->p = stack_put_char('=', w->p);
                stack_string_start()[subtype_at] =
                    static_cast<char>(VS_NORMAL | (ctx->syntax == SYN_DQUOTE ? VSQUOTED : 0));
                return;
            }
            if (is_name_start(d) || is_digit(d) || is_special_parameter(d)) {
                subtype = VS_LENGTH;
                c = d;
            } else {
                // ${#-...} and the like: the parameter # with an operator.
                if (d != end_of_input)
                    input_ungetc();
            }
        }
    }
    if (is_name_start(c)) {
        while (is_name_char(c)) {
            w->p = stack_put_char(c, w->p);
            c = input_getc();
        }
    } else if (is_digit(c)) {
        while (is_digit(c)) {
            w->p = stack_put_char(c, w->p);
            c = input_getc();
        }
    } else if (is_special_parameter(c)) {
        w->p = stack_put_char(c, w->p);
        c = input_getc();
    } else {
        syntax_error("bad substitution");
    }
    w->p = stack_put_char('=', w->p);
    // Without braces the name ends at the first byte that does not fit, and that byte belongs to
    // the rest of the word.
    if (!braced) {
        if (c != end_of_input)
            input_ungetc();
    } else if (subtype == VS_LENGTH) {
        if (c != '}')
            syntax_error("bad substitution");
    } else {
        int flags = 0;
        switch (c) {
        case '}':
            break;
        case '%':
        case '#': {
            int d = input_getc();
            bool doubled = d == c;
            if (!doubled && d != end_of_input)
                input_ungetc();
            subtype = c == '%' ? (doubled ? VS_TRIM_RIGHT_MAX : VS_TRIM_RIGHT)
                               : (doubled ? VS_TRIM_LEFT_MAX : VS_TRIM_LEFT);
            break;
        }
        case '/': {
            int d = input_getc();
            bool doubled = d == '/';
            if (!doubled && d != end_of_input)
                input_ungetc();
            subtype = doubled ? VS_REPLACE_ALL : VS_REPLACE;
            break;
        }
        case ':': {
            // A colon before - + ? or = just adds VSCOLON to that operator. Before a digit, a
            // dollar or another colon it begins a substring, and the byte is given back as the
            // start of the operand: ${x:1:2} has the operand "1:2".
            int d = input_getc();
            if (d == '-' || d == '+' || d == '?' || d == '=') {
                flags = VSCOLON;
                c = d;
            } else if (d == ':' || d == '$' || is_digit(d)) {
                subtype = VS_SUBSTRING;
                input_ungetc();
                break;
            } else {
                syntax_error("bad substitution");
            }
        }
            [[fallthrough]];
        case '-': case '+': case '?': case '=':
            subtype = (c == '-' ? VS_MINUS : c == '+' ? VS_PLUS : c == '?' ? VS_QUESTION
                                                                          : VS_ASSIGN) | flags;
            break;
        case end_of_input:
            syntax_error("missing '}'");
        default:
            syntax_error("bad substitution");
        }
        // ${x} is complete here and is stored just like $x, without an enc_endvar; put_parameter
        // counts on that.
        if (c == '}' && subtype == VS_NORMAL) {
            stack_string_start()[subtype_at] =
                static_cast<char>(subtype | (ctx->syntax == SYN_DQUOTE ? VSQUOTED : 0));
            return;
        }
    }
    stack_string_start()[subtype_at] =
        static_cast<char>(subtype | (ctx->syntax == SYN_DQUOTE ? VSQUOTED : 0));
    if (subtype == VS_NORMAL)
        return;
    // The length form has no operand but does get its end mark, which readers of the text look for
    // after any subtype other than VS_NORMAL.
    if (subtype == VS_LENGTH) {
        w->p = stack_put_char(enc_endvar, w->p);
        return;
    }
    // Each open ${ takes one bit in the 64-bit masks, so the depth must stay below their width.
    if (ctx->var_nest >= 63)
        syntax_error("bad substitution");
    uint64_t bit = 1ull << ctx->var_nest;
    if (ctx->syntax == SYN_DQUOTE)
        ctx->dquote_at_nest |= bit;
    else
        ctx->dquote_at_nest &= ~bit;
    // The outer double quotes do not quote a pattern: "${x##*/}".
    bool pattern = (subtype >= VS_TRIM_RIGHT && subtype <= VS_TRIM_LEFT_MAX)
                   || subtype == VS_REPLACE || subtype == VS_REPLACE_ALL;
    if (pattern && ctx->syntax == SYN_DQUOTE) {
        ctx->pattern_at_nest |= bit;
        ctx->syntax = SYN_BASE;
    } else {
        ctx->pattern_at_nest &= ~bit;
    }
    // The operand is not read here. read_word goes on with its loop and, with var_nest raised,
    // takes the bytes up to the brace as the operand.
    ++ctx->var_nest;
}

// Reads one word (or a here-document body when delimiter is set) onto the
// shell stack; returns the token.
int read_word(int c, int syntax, const char *delimiter, bool strip_tabs)
{
    check_stack_depth();
#ifdef VARNELT_SHELL_ARITH
    bool arith = syntax == SYN_ARITH;    // ends only with its string source
    // From here on arithmetic text follows the double-quote rules; the arith flag alone marks
    // where it differs, at quote characters and at the end of the source.
    if (arith)
        syntax = SYN_DQUOTE;
#else
    constexpr bool arith = false;
#endif
    word_builder w{stack_string_start(), nullptr, nullptr};
    // Set after the initialisation because it points into the same object.
    w.last_substitution = &w.substitutions;
    word_context ctx{syntax, 0, 0, 0, false, delimiter != nullptr};
    // A body with a quoted delimiter is copied byte for byte, with no escape marks and no
    // expansions.
    bool raw_body = delimiter && syntax == SYN_SQUOTE;
    bool at_line_start = delimiter != nullptr;
    bool ended_at_amp_greater = false;
    size_t delimiter_length = delimiter ? strlen(delimiter) : 0;
    // Static because push_back_text keeps the pointer and not a copy. It is long enough: at most
    // one byte per delimiter byte is stored, and parse_redirect_target limits delimiters to 79.
    static char pushback[96];

    for (;; c = input_getc()) {
        if (at_line_start) {
            at_line_start = false;
            // Tabs go before the comparison, so with <<- an indented delimiter line still ends the
            // body.
            if (strip_tabs)
                while (c == '\t')
                    c = input_getc();
            if (c == end_of_input)
                break;
            if (c == static_cast<unsigned char>(delimiter[0])) {
                // With the delimiter EOF and the line "EOX", E stays in c, O and X go to pushback,
                // and the three are then read as body text. A newline that ends a failed match is
                // pushed back uncounted and counted when read again. On a match the whole line,
                // newline included, is consumed.
                int n = 0;
                int d;
                bool matched = true;
                for (size_t i = 1; i <= delimiter_length; ++i) {
                    d = input_getc();
                    if (i < delimiter_length) {
                        if (d == end_of_input || d != static_cast<unsigned char>(delimiter[i])) {
                            matched = false;
                            if (d != end_of_input)
                                pushback[n++] = static_cast<char>(d);
                            break;
                        }
                        pushback[n++] = static_cast<char>(d);
                    } else {
                        if (d == '\n' || d == end_of_input) {
                            if (d == '\n')
                                count_newline();
                        } else {
                            matched = false;
                            pushback[n++] = static_cast<char>(d);
                        }
                    }
                }
                if (matched)
                    break;
                if (n)
                    push_back_text(pushback, n);
            }
        }
        if (c == end_of_input) {
            // For a body the end of input serves as the end, and for arithmetic text it is the
            // normal end of the string. An unquoted word ends here too, while an open quote is an
            // error.
            if (delimiter || arith)
                break;
            if (ctx.syntax != SYN_BASE && !parser.backquote_depth)
                syntax_error("unterminated quoted string");
            if (ctx.syntax != SYN_BASE)
                syntax_error("unterminated quoted string");
            break;
        }
        if (raw_body) {
            w.p = stack_put_char(c, w.p);
            if (c == '\n') {
                count_newline();
                at_line_start = true;
            }
            continue;
        }
        // An input byte with the value of an encoding mark is escaped, so later readers of the
        // word do not take it for one.
        if (is_ctl_byte(c)) {
            w.p = stack_put_char(enc_escape, w.p);
            w.p = stack_put_char(c, w.p);
            continue;
        }
        if (c == '\n') {
            // An unquoted newline ends the word and is given back uncounted, so that
            // read_raw_token can make a T_NEWLINE of it. Inside quotes, ${ } or a body it is part
            // of the text.
            if (ctx.syntax == SYN_BASE && !ctx.var_nest && !delimiter) {
                input_ungetc();
                break;
            }
            w.p = stack_put_char(c, w.p);
            count_newline();
            if (delimiter)
                at_line_start = true;
            continue;
        }
        if (ctx.syntax == SYN_SQUOTE) {
            if (c == '\'') {
                // Single quotes are opened only from base syntax, so that is always what to go
                // back to.
                ctx.syntax = SYN_BASE;
                w.p = stack_put_char(enc_quotemark, w.p);
                ctx.quoted = true;
                continue;
            }
            // Inside the quotes 'a*' is stored as a, enc_escape, *, so the star will not match
            // file names.
            if (is_glob_or_ctl(c))
                w.p = stack_put_char(enc_escape, w.p);
            w.p = stack_put_char(c, w.p);
            continue;
        }
        // Base and double-quote syntax.
        switch (c) {
        case '\\': {
            int d = input_getc();
            if (d == end_of_input) {
                w.p = stack_put_char(enc_escape, w.p);
                w.p = stack_put_char('\\', w.p);
                continue;
            }
            if (d == '\n') {
                count_newline();   // a continued line is no line start
                continue;
            }
            // Within double quotes a backslash is kept unless the next byte is special there: "\n"
            // keeps both characters, while "\$" gives a plain dollar. A closing brace can be
            // escaped inside ${ }. In a body \" keeps its backslash, since a quote there has no
            // special meaning.
            if (ctx.syntax == SYN_DQUOTE && d != '\\' && d != '`' && d != '$'
                && (delimiter || d != '"') && !(ctx.var_nest && d == '}')) {
                w.p = stack_put_char(enc_escape, w.p);
                w.p = stack_put_char('\\', w.p);
            }
            if (is_glob_or_ctl(d))
                w.p = stack_put_char(enc_escape, w.p);
            w.p = stack_put_char(d, w.p);
            ctx.quoted = true;
            continue;
        }
        case '\'':
            // The delimiter has to be tested too: a pattern operand inside a body is read in base
            // syntax, where the quote would otherwise open a quoted string.
            if (ctx.syntax == SYN_BASE && !delimiter) {
                ctx.syntax = SYN_SQUOTE;
                w.p = stack_put_char(enc_quotemark, w.p);
                ctx.quoted = true;
                continue;
            }
            w.p = stack_put_char(c, w.p);
            continue;
        case '"':
            if (arith && !ctx.var_nest) {   // a quote mark only, for quote removal
                w.p = stack_put_char(enc_quotemark, w.p);
                continue;
            }
            if (delimiter) {
                w.p = stack_put_char(c, w.p);
                continue;
            }
            if (ctx.syntax == SYN_BASE) {
                ctx.syntax = SYN_DQUOTE;
            } else {
                // Inside a ${ opened within double quotes the quotes stay.
                // Inside a ${ opened within double quotes they stay.
                bool keep = ctx.var_nest && (ctx.dquote_at_nest >> (ctx.var_nest - 1) & 1)
                            && !(ctx.pattern_at_nest >> (ctx.var_nest - 1) & 1);
                // In base syntax a quote opens double quotes and otherwise it usually closes them.
                // The bits looked at are those of the innermost open ${, so with var_nest 1 it is
                // bit 0.
                ctx.syntax = keep ? SYN_DQUOTE : SYN_BASE;
            }
            w.p = stack_put_char(enc_quotemark, w.p);
            ctx.quoted = true;
            continue;
        case '$':
            read_dollar(&w, &ctx);
            continue;
        case '`':
            read_command_substitution(&w, true, ctx.syntax == SYN_DQUOTE);
            continue;
        case '}':
            // Ends the innermost ${ and goes back to the syntax in force where it was opened. With
            // none open the brace is an ordinary byte, and a word of just "}" becomes a keyword in
            // read_token.
            if (ctx.var_nest) {
                --ctx.var_nest;
                ctx.syntax = (ctx.dquote_at_nest >> ctx.var_nest & 1) ? SYN_DQUOTE : SYN_BASE;
                w.p = stack_put_char(enc_endvar, w.p);
                continue;
            }
            w.p = stack_put_char(c, w.p);
            continue;
        default:
            break;
        }
        if (ctx.syntax == SYN_DQUOTE) {
            if (is_glob_or_ctl(c))
                w.p = stack_put_char(enc_escape, w.p);
            w.p = stack_put_char(c, w.p);
            continue;
        }
        // Blanks and operators end an unquoted word, but inside ${ } they belong to the operand,
        // as in ${x:-a b}.
        if (is_special_base(c) && !ctx.var_nest) {
            if (c == '&') {
                int d = input_getc();
                if (d == '>') {
                    // In "cmd&>out" the word ends at "&>", with both bytes already consumed.
                    // Either they become the redirection below or both are given back, the ">"
                    // first.
                    ended_at_amp_greater = true;
                    break;
                }
                if (d != end_of_input)
                    input_ungetc();
            }
            input_ungetc();
            break;
        }
        w.p = stack_put_char(c, w.p);
    }
    // A body cut off by the end of input still ends its last line.
    if (delimiter && w.p != stack_string_start() && w.p[-1] != '\n')
        w.p = stack_put_char('\n', w.p);
    if (!delimiter && ctx.var_nest)
        syntax_error("missing '}'");
    if (!delimiter && !arith && ctx.syntax != SYN_BASE)
        syntax_error("unterminated quoted string");

    char *start = stack_string_start();
    size_t length = w.p - start;
    // Decides whether this is a redirection: no text or up to nine digits directly before < or >.
    // "2>f" gives descriptor 2, "a2>f" is the word a2, and "2 >f" is the word 2 followed by a
    // separate redirection. Nine digits always fit in an int.
    if (!delimiter && !arith && !ctx.quoted && length <= 9) {
        bool digits = true;
        for (size_t i = 0; i < length; ++i)
            digits = digits && is_digit(start[i]);
        int next = ended_at_amp_greater ? '>' : input_getc();
        if (digits && (ended_at_amp_greater || next == '<' || next == '>')) {
            int fd = -1;
            if (length) {
                fd = 0;
                for (size_t i = 0; i < length; ++i)
                    fd = fd * 10 + (start[i] - '0');
            }
            node *r = static_cast<node *>(stack_zalloc(sizeof(redirect_node)));
            int type;
            if (ended_at_amp_greater) {
                type = N_TO_BOTH;
                fd = 1;
            } else if (next == '>') {
                int d = input_getc();
                if (d == '>') type = N_APPEND;
                else if (d == '|') type = N_CLOBBER;
                else if (d == '&') type = N_DUP_OUT;
                else {
                    type = N_TO;
                    if (d != end_of_input) input_ungetc();
                }
                // Without a number an output redirection means descriptor 1, and an input
                // redirection, further down, descriptor 0.
                if (fd < 0) fd = 1;
            } else {
                int d = input_getc();
                if (d == '<') {
                    int e = input_getc();
                    bool strip = e == '-';
                    if (!strip && e != end_of_input)
                        input_ungetc();
                    // Provisional: parse_redirect_target changes the type to N_HEREDOC when it
                    // finds that the delimiter was not quoted.
                    type = N_HEREDOC_QUOTED;
                    heredoc_record *h = static_cast<heredoc_record *>(
                        stack_zalloc(sizeof(heredoc_record)));
                    h->redirect = r;
                    h->strip_tabs = strip;
                    parser.heredoc = h;
                } else if (d == '>') {
                    type = N_FROMTO;
                } else if (d == '&') {
                    type = N_DUP_IN;
                } else {
                    type = N_FROM;
                    if (d != end_of_input) input_ungetc();
                }
                if (fd < 0) fd = 0;
            }
            r->redirect.type = type;
            r->redirect.fd = fd;
            parser.redirect = r;
            return T_REDIR;
        }
        // Not a redirection after all, so the byte looked at goes back, even if it was the end of
        // input.
        input_ungetc();
        if (ended_at_amp_greater)
            input_ungetc();
    } else if (ended_at_amp_greater) {
        input_ungetc();
        input_ungetc();
    }
    w.p = stack_put_char(0, w.p);
    // Fixes the text on the shell stack; the next word starts a new string and leaves this one in
    // place.
    parser.word_text = stack_grab_string(w.p);
    parser.word_quoted = ctx.quoted;
    parser.word_substitutions = w.substitutions;
    return T_WORD;
}

// ---- tokens from the input ------------------------------------------------------

int read_raw_token()
{
    // The word fields of parser have not changed since, so a word given back is still complete.
    if (parser.token_pushed_back) {
        parser.token_pushed_back = false;
        return parser.last_token;
    }
    if (need_prompt) {
        choose_prompt(2);
        need_prompt = false;
    }
    int c;
    for (;;) {
        c = input_getc();
        if (c == ' ' || c == '\t')
            continue;
        // A # starts a comment only where a token could begin, so a#b is one word. The newline
        // after the comment is given back, because it still ends the command.
        if (c == '#') {
            while ((c = input_getc()) != '\n' && c != end_of_input)
                ;
            if (c == '\n')
                input_ungetc();
            continue;
        }
        if (c == '\\') {
            int d = input_getc();
            if (d == '\n') {
                count_newline();
                if (need_prompt) {
                    choose_prompt(2);
                    need_prompt = false;
                }
                continue;
            }
            // A backslash before anything but a newline begins a word, and read_word must see both
            // bytes.
            if (d != end_of_input)
                input_ungetc();
        }
        break;
    }
    parser.token_line = current_input->line_number;
    error_line = parser.token_line;
    int t;
    switch (c) {
    case end_of_input:
        t = T_EOF;
        break;
    case '\n':
        // This is where a newline that ended a word or a comment is finally counted.
        count_newline();
        t = T_NEWLINE;
        break;
    case '(':
        t = T_LPAREN;
        break;
    case ')':
        t = T_RPAREN;
        break;
    case '&': {
        int d = input_getc();
        if (d == '&') {
            t = T_AND;
        } else if (d == '>') {
            // With ">" given back and "&" passed on, read_word finds an empty word that ends at
            // "&>" and returns it as a redirection of both outputs.
            input_ungetc();
            t = read_word(c, SYN_BASE, nullptr, false);
        } else {
            if (d != end_of_input)
                input_ungetc();
            t = T_AMP;
        }
        break;
    }
    case '|': {
        int d = input_getc();
        if (d == '|') {
            t = T_OR;
        } else {
            if (d != end_of_input)
                input_ungetc();
            t = T_PIPE;
        }
        break;
    }
    case ';': {
        int d = input_getc();
        if (d == ';') {
            t = T_ENDCASE;
        } else {
            if (d != end_of_input)
                input_ungetc();
            t = T_SEMI;
        }
        break;
    }
    default:
        t = read_word(c, SYN_BASE, nullptr, false);
        break;
    }
    parser.last_token = t;
    return t;
}

// Must run right after a newline token is consumed, since the bodies start on the following line;
// at the end of input it runs as well, to finish redirections that have no body. Bodies are read
// in queue order, which is the order of the redirections on the line, and each becomes the word of
// its redirection.
void read_heredoc_bodies()
{
    heredoc_record *h = parser.pending_heredocs;
    parser.pending_heredocs = nullptr;
    for (; h; h = h->next) {
        if (need_prompt) {
            choose_prompt(2);
            need_prompt = false;
        }
        bool quoted = h->redirect->type == N_HEREDOC_QUOTED;
        // The two syntaxes choose between a raw copy and a body with expansions.
        read_word(input_getc(), quoted ? SYN_SQUOTE : SYN_DQUOTE, h->delimiter, h->strip_tabs);
        node *w = static_cast<node *>(stack_zalloc(sizeof(word_node)));
        w->word.type = N_WORD;
        w->word.text = parser.word_text;
        w->word.substitutions = parser.word_substitutions;
        h->redirect->redirect.word = w;
    }
}

int read_token()
{
    // Taken before the token is read, because reading a word can parse a whole command
    // substitution that uses the mode for itself.
    int mode = parser.keyword_mode;
    int t = read_raw_token();
    if (mode & KWD_SKIP_NEWLINES)
        while (t == T_NEWLINE) {
            read_heredoc_bodies();
            t = read_raw_token();
        }
    // Only an unquoted word can be a keyword, so \if or "if" stays a word. last_token is updated
    // too, so that giving the token back keeps it a keyword.
    if (t == T_WORD && !parser.word_quoted && (mode & KWD_RECOGNISE)) {
        int k = lookup_keyword(parser.word_text);
        if (k >= 0) {
            t = k;
            parser.last_token = t;
        }
    }
    parser.keyword_mode = 0;
    return t;
}

// A peeked word can be peeked again under another mode: word_text is still there, so a T_WORD seen
// without keyword recognition can turn into T_FI the second time. parse_list depends on this.
int peek_token()
{
    int t = read_token();
    parser.token_pushed_back = true;
    return t;
}

// Says whether a list may stop before this token, as before "then", "done", ")" or ";;", by the
// flag digit in the table.
bool ends_list(int t)
{
    return token_table[t][0] == '1';
}

// ---- grammar ----------------------------------------------------------------------

node *new_node(int type, size_t size)
{
    // The memory is zeroed, so links and optional parts start out null. Only the struct for this
    // node type is allocated, so members of other types must not be touched unless they share its
    // layout.
    node *n = static_cast<node *>(stack_zalloc(size));
    n->type = type;
    return n;
}

node *new_word(char *text, node_list *substitutions)
{
    node *n = new_node(N_WORD, sizeof(word_node));
    n->word.text = text;
    n->word.substitutions = substitutions;
    return n;
}

node *current_word()
{
    return new_word(parser.word_text, parser.word_substitutions);
}

// Bytes 0x81 to 0x88 count as encoding marks; a word with one of them is not plain text and cannot
// be read as a number.
bool text_has_ctl(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (*p >= 0x81 && *p <= 0x88)
            return true;
    return false;
}

// Accepts one to nine digits, so the value fits in an int, and leaves *value alone otherwise: "12"
// gives 12, while "" and a ten-digit string give false.
bool is_plain_number(const char *text, int *value)
{
    int n = 0;
    int digits = 0;
    for (const char *p = text; *p; ++p) {
        if (!is_digit(*p))
            return false;
        if (++digits > 9)
            return false;
        n = n * 10 + (*p - '0');
    }
    if (!digits)
        return false;
    *value = n;
    return true;
}

// Reads the word after the operator of a redirection node that is already made. For a
// here-document that word is the delimiter, and the node's own word is filled in later by
// read_heredoc_bodies.
void parse_redirect_target(node *r)
{
    bool heredoc = r->type == N_HEREDOC_QUOTED;
    heredoc_record *h = heredoc ? parser.heredoc : nullptr;
    int t = read_token();
    if (t != T_WORD)
        unexpected(t, -1);
    if (heredoc) {
        if (!parser.word_quoted)
            r->type = N_HEREDOC;
        // Unquoted substitutions cannot make a delimiter.
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(parser.word_text);
             *p; ++p) {
            // An escaped byte is skipped together with its mark. Apart from quote marks, any other
            // mark means an expansion, which cannot be part of a delimiter. This check has to come
            // before the quotes are removed.
            if (*p == enc_escape) {
                if (!p[1])
                    break;
                ++p;
                continue;
            }
            if (is_ctl_byte(*p) && *p != enc_quotemark)
                syntax_error("illegal eof marker for << redirection");
        }
        remove_quotes_in_place(parser.word_text);   // a here-document delimiter
        size_t n = strlen(parser.word_text);
        // The upper limit is what lets read_word use a fixed pushback buffer, and an empty
        // delimiter is refused.
        if (n < 1 || n > 79)
            syntax_error("illegal eof marker for << redirection");
        h->delimiter = parser.word_text;
        h->next = nullptr;
        // Added at the tail, so that with two here-documents on a line the first body goes to the
        // first one.
        heredoc_record **slot = &parser.pending_heredocs;
        while (*slot)
            slot = &(*slot)->next;
        *slot = h;
        return;
    }
    // target_fd is the number to copy, -1 for "-" (close), or -2 when the word must be expanded
    // first: 2>&1 stores fd 2 and target 1, while >&$n stores -2 and the word.
    if (r->type == N_DUP_OUT || r->type == N_DUP_IN) {
        int value;
        if (!strcmp(parser.word_text, "-")) {
            r->redirect.target_fd = -1;
        } else if (!text_has_ctl(parser.word_text) && is_plain_number(parser.word_text, &value)) {
            r->redirect.target_fd = value;
        } else {
            r->redirect.target_fd = -2;
            r->redirect.word = current_word();
        }
        return;
    }
    r->redirect.word = current_word();
}

node *parse_command();

node *parse_pipeline()
{
    check_stack_depth();
    bool negate = false;
    // Each "!" flips the sense, so "! ! cmd" is not negated at all. The negation covers the whole
    // pipeline, and the token after the last "!" is given back for parse_command.
    while (read_token() == T_NOT) {
        negate = !negate;
        parser.keyword_mode = KWD_RECOGNISE;
    }
    parser.token_pushed_back = true;
    node *n = parse_command();
    if (read_token() == T_PIPE) {
        node *p = new_node(N_PIPELINE, sizeof(pipeline_node));
        node_list *first = static_cast<node_list *>(stack_zalloc(sizeof(node_list)));
        first->command = n;
        p->pipeline.commands = first;
        node_list *last = first;
        do {
            // Lets the next command start on a later line and begin with a keyword, as in "a |"
            // followed by "while".
            parser.keyword_mode = KWD_ALL;
            node_list *next = static_cast<node_list *>(stack_zalloc(sizeof(node_list)));
            next->command = parse_command();
            last->next = next;
            last = next;
        } while (read_token() == T_PIPE);
        n = p;
    }
    parser.token_pushed_back = true;
    if (negate) {
        node *m = new_node(N_NOT, sizeof(not_node));
        m->not_.command = n;
        n = m;
    }
    return n;
}

// Both operators have the same rank and group to the left: a && b || c becomes OR(AND(a, b), c). A
// newline may follow either operator.
node *parse_and_or()
{
    node *left = parse_pipeline();
    for (;;) {
        int t = read_token();
        int type;
        if (t == T_AND)
            type = N_AND;
        else if (t == T_OR)
            type = N_OR;
        else {
            parser.token_pushed_back = true;
            return left;
        }
        parser.keyword_mode = KWD_ALL;
        node *right = parse_pipeline();
        node *n = new_node(type, sizeof(binary_node));
        n->binary.left = left;
        n->binary.right = right;
        left = n;
    }
}

// Mode 1 reads one top-level line and stops at its newline, mode 2 allows an empty list, and mode
// 0 wants at least one command, so "if then" is an error. After the first command bit 2 is added,
// which turns mode 0 into 2 and mode 1 into 3.
node *parse_list(int mode)
{
    check_stack_depth();
    node *list = nullptr;
    for (;;) {
        int t = peek_token();
        if (t == T_NEWLINE && (mode & 1)) {
            parser.token_pushed_back = false;
            read_heredoc_bodies();
            return list;
        }
        if (t == T_EOF) {
            // Tells the end of the input apart from a blank line, for which the list is null.
            if (!list && (mode & 1))
                list = NODE_EOF;
            read_heredoc_bodies();
            // Left in place for the caller, so that a construct cut off by the end of the input is
            // reported by whoever expects its closing token.
            parser.token_pushed_back = true;
            parser.last_token = T_EOF;
            return list;
        }
        parser.keyword_mode = KWD_ALL;
        // The token peeked above was read without keyword recognition. Peeking again under KWD_ALL
        // turns a word such as "done" into its keyword and skips newlines, so the end of a nested
        // list can be seen.
        if (mode == 2 && ends_list(peek_token()))
            return list;
        mode |= 2;
        node *n = parse_and_or();
        t = read_token();
        if (t == T_AMP) {
            // A pipeline has its own background flag. A redirected command changes type in place,
            // since N_BACKGROUND uses the same struct, and anything else is wrapped in a new node.
            if (n->type == N_PIPELINE) {
                n->pipeline.background = 1;
            } else {
                if (n->type != N_REDIRECTED) {
                    node *b = new_node(N_BACKGROUND, sizeof(redirected_node));
                    b->redirected.command = n;
                    n = b;
                }
                n->type = N_BACKGROUND;
            }
        }
        if (!list) {
            list = n;
        } else {
            // The list grows to the left: a; b; c becomes SEQUENCE(SEQUENCE(a, b), c).
            node *s = new_node(N_SEQUENCE, sizeof(binary_node));
            s->binary.left = list;
            s->binary.right = n;
            list = s;
        }
        switch (t) {
        case T_NEWLINE:
        case T_EOF:
            // The newline or end is judged at the top of the loop, where it either finishes a
            // top-level line or is skipped inside a construct.
            parser.token_pushed_back = true;
            break;
        case T_AMP:
        case T_SEMI:
            break;
        default:
            // At top level nothing can claim this token, so a stray ")" is an error; in a nested
            // list it may be the closing token the caller waits for.
            if (mode & 1)
                unexpected(t, -1);
            parser.token_pushed_back = true;
            return list;
        }
    }
}

node *parse_simple_command()
{
    node *assignments = nullptr, **last_assignment = &assignments;
    node *arguments = nullptr, **last_argument = &arguments;
    node *redirections = nullptr, **last_redirection = &redirections;
    bool assignments_allowed = true;
    bool in_double_bracket = false;
    for (;;) {
        // Inside a simple command no word is a keyword, so "echo done" passes done as an argument.
        parser.keyword_mode = 0;
        int t = read_token();
        if (t == T_WORD) {
            node *w = current_word();
            const char *end;
            // Assignments count only before the first argument: in "A=1 cmd B=2" the first is an
            // assignment and B=2 is passed to cmd.
            if (assignments_allowed && is_valid_name(parser.word_text, &end) && *end == '=') {
                *last_assignment = w;
                last_assignment = &w->word.next;
            } else {
                // Between [[ and ]] the operators && and || are not list operators; below they are
                // turned into the arguments -a and -o.
                if (!arguments && !strcmp(parser.word_text, "[[") && !parser.word_quoted)
                    in_double_bracket = true;
                else if (in_double_bracket && !strcmp(parser.word_text, "]]")
                         && !parser.word_quoted)
                    in_double_bracket = false;
                *last_argument = w;
                last_argument = &w->word.next;
                assignments_allowed = false;
            }
            continue;
        }
        if ((t == T_AND || t == T_OR) && in_double_bracket) {
            char *text = stack_copy_text(t == T_AND ? "-a" : "-o");
            node *w = new_word(text, nullptr);
            *last_argument = w;
            last_argument = &w->word.next;
            continue;
        }
        if (t == T_REDIR) {
            node *r = parser.redirect;
            *last_redirection = r;
            last_redirection = &r->redirect.next;
            parse_redirect_target(r);
            continue;
        }
        // A "(" after exactly one word, with no assignments or redirections before it, starts a
        // function definition. The name must be a valid variable name and not that of a special
        // builtin. The body is a single command of any kind and may start on a later line.
        if (t == T_LPAREN && arguments && !arguments->word.next && !assignments && !redirections) {
            int u = read_token();
            if (u != T_RPAREN)
                unexpected(u, T_RPAREN);
            char *name = arguments->word.text;
            const char *end;
            const builtin_entry *b = nullptr;
            if (!is_valid_name(name, &end) || *end
                || ((b = lookup_builtin(name)) && (builtin_kind(b) & BUILTIN_SPECIAL)))
                syntax_error("bad function name");
            node *f = new_node(N_FUNCTION, sizeof(function_node));
            f->function.name = name;
            parser.keyword_mode = KWD_ALL;
            f->function.body = parse_command();
            return f;
        }
        // The token that ended the command belongs to the pipeline or list around it.
        parser.token_pushed_back = true;
        break;
    }
    node *n = new_node(N_SIMPLE, sizeof(simple_node));
    n->simple.assignments = assignments;
    n->simple.arguments = arguments;
    n->simple.redirections = redirections;
    return n;
}

void expect(int token)
{
    int t = read_token();
    if (t != token)
        unexpected(t, token);
}

node *parse_command()
{
    check_stack_depth();
    node *n = nullptr;
    // Stays -1 for forms that consume their own last token, otherwise names the token that must
    // follow.
    int closing = -1;
    int t = read_token();
    switch (t) {
    case T_IF: {
        n = new_node(N_IF, sizeof(if_node));
        n->if_.condition = parse_list(0);
        expect(T_THEN);
        n->if_.then_part = parse_list(0);
        node *last = n;
        // Each elif becomes an N_IF in the else part of the one before, so a chain of any length
        // needs just one "fi".
        while (read_token() == T_ELIF) {
            node *e = new_node(N_IF, sizeof(if_node));
            last->if_.else_part = e;
            last = e;
            e->if_.condition = parse_list(0);
            expect(T_THEN);
            e->if_.then_part = parse_list(0);
        }
        // last_token is the token that stopped the elif loop; if it is not "else", it is given
        // back to be checked as "fi".
        if (parser.last_token == T_ELSE)
            last->if_.else_part = parse_list(0);
        else
            parser.token_pushed_back = true;
        closing = T_FI;
        break;
    }
    case T_WHILE:
    case T_UNTIL:
        n = new_node(t == T_WHILE ? N_WHILE : N_UNTIL, sizeof(binary_node));
        n->binary.left = parse_list(0);
        expect(T_DO);
        n->binary.right = parse_list(0);
        closing = T_DONE;
        break;
    case T_FOR: {
        const char *end;
        if (read_token() != T_WORD || parser.word_quoted
            || !is_valid_name(parser.word_text, &end) || *end)
            syntax_error("bad for loop variable");
        n = new_node(N_FOR, sizeof(for_node));
        n->for_.variable = parser.word_text;
        // The "in" may stand on a later line than the variable.
        parser.keyword_mode = KWD_ALL;
        if (read_token() == T_IN) {
            node *words = nullptr, **last = &words;
            // These reads use no keyword mode, so keywords can be looped over, as in "for x in if
            // do; do". The list has to end with a semicolon or a newline.
            while (read_token() == T_WORD) {
                node *w = current_word();
                *last = w;
                last = &w->word.next;
            }
            n->for_.words = words;
            if (parser.last_token != T_NEWLINE && parser.last_token != T_SEMI)
                unexpected(parser.last_token, -1);
        } else {
            // Without "in" the loop runs over the positional parameters: this is "$@" written out
            // in the word encoding, as read_word would store it.
            static const char all_parameters[] = {
                static_cast<char>(enc_quotemark), static_cast<char>(enc_var),
                static_cast<char>(VS_NORMAL | VSQUOTED), '@', '=', static_cast<char>(enc_quotemark), 0};
            n->for_.words = new_word(const_cast<char *>(all_parameters), nullptr);
            // In "for x; do" the semicolon is used up, while in "for x do" the token is already
            // the "do" and is given back.
            if (parser.last_token != T_SEMI)
                parser.token_pushed_back = true;
        }
        parser.keyword_mode = KWD_ALL;
        expect(T_DO);
        n->for_.body = parse_list(0);
        closing = T_DONE;
        break;
    }
    case T_CASE: {
        n = new_node(N_CASE, sizeof(case_node));
        if (read_token() != T_WORD)
            unexpected(parser.last_token, T_WORD);
        n->case_.subject = current_word();
        parser.keyword_mode = KWD_ALL;
        expect(T_IN);
        node **last_item = &n->case_.items;
        parser.keyword_mode = KWD_SKIP_NEWLINES | KWD_RECOGNISE;
        int u = read_token();
        while (u != T_ESAC) {
            // The optional opening parenthesis. The token after it is read without keyword
            // recognition, so "(esac)" is a pattern and not the end.
            if (u == T_LPAREN)
                u = read_token();
            node *item = new_node(N_CASE_ITEM, sizeof(case_item_node));
            *last_item = item;
            last_item = &item->item.next;
            node **last_pattern = &item->item.patterns;
            for (;;) {
                // A pattern may look like a keyword, as in "if)": word_text still holds its text,
                // so any keyword token is accepted here.
                if (u != T_WORD && u < first_keyword)
                    unexpected(u, T_WORD);
                node *w = current_word();
                *last_pattern = w;
                last_pattern = &w->word.next;
                if (read_token() != T_PIPE)
                    break;
                u = read_token();
            }
            if (parser.last_token != T_RPAREN)
                unexpected(parser.last_token, T_RPAREN);
            // Mode 2 lets an item have no commands, which leaves a null body.
            item->item.body = parse_list(2);
            parser.keyword_mode = KWD_SKIP_NEWLINES | KWD_RECOGNISE;
            u = read_token();
            // The last item may leave out its ";;" before esac.
            if (u != T_ESAC) {
                if (u != T_ENDCASE)
                    unexpected(u, T_ENDCASE);
                parser.keyword_mode = KWD_SKIP_NEWLINES | KWD_RECOGNISE;
                u = read_token();
            }
        }
        break;
    }
    case T_LPAREN:
        n = new_node(N_SUBSHELL, sizeof(redirected_node));
        n->redirected.command = parse_list(0);
        closing = T_RPAREN;
        break;
    case T_BEGIN:
        // Braces make no node of their own; the list inside stands for the group and is wrapped
        // later if redirections follow.
        n = parse_list(0);
        closing = T_END;
        break;
    case T_WORD:
    case T_REDIR:
        parser.token_pushed_back = true;
        // Returns directly because a simple command gathers its redirections itself.
        return parse_simple_command();
    default:
        unexpected(t, -1);
    }
    if (closing >= 0)
        expect(closing);
    // Redirections after a compound command.
    node *redirections = nullptr, **last = &redirections;
    // Lets a keyword directly after a compound command be recognised, as the brace in "{ (a) }".
    parser.keyword_mode = KWD_RECOGNISE;
    while (read_token() == T_REDIR) {
        node *r = parser.redirect;
        *last = r;
        last = &r->redirect.next;
        parse_redirect_target(r);
    }
    parser.token_pushed_back = true;
    if (redirections) {
        // A subshell node has room for redirections, while every other form gets an N_REDIRECTED
        // around it.
        if (!n || n->type != N_SUBSHELL) {
            node *m = new_node(N_REDIRECTED, sizeof(redirected_node));
            m->redirected.command = n;
            n = m;
        }
        n->redirected.redirections = redirections;
    }
    return n;
}
}  // namespace

// Forgets the given-back token and the queued here-documents. The records lie on the shell stack,
// so nothing is freed here.
void reset_parser()
{
    parser = {};
    need_prompt = false;
}

// Returns a tree, null for a blank line or NODE_EOF at the end of input. The fields are cleared
// each time because an error jumps out of the parser and may leave a token, a queue or a raised
// backquote depth behind.
node *parse_one_command(bool interactive)
{
    parser.token_pushed_back = false;
    parser.keyword_mode = 0;
    parser.pending_heredocs = nullptr;
    parser.backquote_depth = 0;
    prompting = interactive;
    if (interactive)
        choose_prompt(1);
    need_prompt = false;
    return parse_list(1);
}

// ---- the tree as text -------------------------------------------------------------

namespace {
// *p is updated on every put, since the string under construction can move as it grows.
void put_text(char **p, const char *text)
{
    *p = stack_put_string(text, *p);
}

void put_char(char **p, int c)
{
    *p = stack_put_char(c, *p);
}

const unsigned char *put_word_text(char **p, const unsigned char *s);

const unsigned char *put_parameter(char **p, const unsigned char *s)
{
    // s is at the subtype byte that follows enc_var. $x and ${x} are stored alike, so both are
    // written as ${x}.
    int subtype = *s++;
    int kind = subtype & VSTYPE;
    put_text(p, kind == VS_LENGTH ? "${#" : "${");
    while (*s && *s != '=')
        put_char(p, *s++);
    if (*s == '=')
        ++s;
    if (kind == VS_NORMAL) {
        put_char(p, '}');
        return s;
    }
    if (subtype & VSCOLON)
        put_char(p, ':');
    // Indexed by the subtype with its flag bits masked off, so the order must match the VS_
    // values; kinds without an operator have an empty string.
    static constexpr const char *operators[] = {"", "", "-", "+", "?", "=", "%", "%%", "#", "##",
                                                "", "", ":", "/", "//"};
    if (kind < 15)
        put_text(p, operators[kind]);
    // Writes the operand and consumes its enc_endvar, so the text after the returned pointer is
    // the rest of the outer word.
    s = put_word_text(p, s);
    put_char(p, '}');
    return s;
}

// Writes encoded text up to its end or the enc_endvar that closes it.
const unsigned char *put_word_text(char **p, const unsigned char *s)
{
    check_stack_depth();
    while (*s) {
        int c = *s++;
        switch (c) {
        case enc_quotemark:
            put_char(p, '"');
            break;
        case enc_escape:
            if (!*s)
                return s;
            // A backslash comes back only before these characters; an escaped * is written as a
            // bare *, since the text is meant for reading.
            if (strchr("$\"'\\=", *s))
                put_char(p, '\\');
            put_char(p, *s++);
            break;
        case enc_var:
            if (!*s)
                return s;
            s = put_parameter(p, s);
            break;
        case enc_endvar:
            return s;
        case enc_cmdsubst:
            // The commands inside a substitution are kept in the word's list and not in its text,
            // so a fixed placeholder is written.
            put_text(p, "$(...)");
            break;
        case enc_cmdsubst_quoted:
            put_text(p, "\"$(...)\"");
            break;
#ifdef VARNELT_SHELL_ARITH
        case enc_arith:
            put_text(p, "$((");
            break;
        case enc_endarith:
            put_text(p, "))");
            break;
#endif
        default:
            put_char(p, c);
            break;
        }
    }
    return s;
}

void put_words(char **p, node *w, const char *separator)
{
    for (bool first = true; w; w = w->word.next, first = false) {
        if (!first)
            put_text(p, separator);
        put_word_text(p, reinterpret_cast<const unsigned char *>(w->word.text));
    }
}

// The descriptor number is always written, so ">f" is listed as "1>f". leading_space concerns the
// first redirection only; the later ones are always set apart.
void put_redirections(char **p, node *r, bool leading_space)
{
    for (; r; r = r->redirect.next) {
        if (leading_space)
            put_char(p, ' ');
        leading_space = true;
        char number[16];
        snprintf(number, sizeof number, "%d", r->redirect.fd);
        put_text(p, number);
        const char *op = "";
        switch (r->type) {
        case N_TO: op = ">"; break;
        case N_TO_BOTH: op = ">&"; break;
        case N_CLOBBER: op = ">|"; break;
        case N_FROM: op = "<"; break;
        case N_FROMTO: op = "<>"; break;
        case N_APPEND: op = ">>"; break;
        case N_DUP_OUT: op = ">&"; break;
        case N_DUP_IN: op = "<&"; break;
        // Here-documents get a placeholder, and their bodies are left out below.
        default: op = "<<..."; break;
        }
        put_text(p, op);
        if (r->type == N_DUP_OUT || r->type == N_DUP_IN) {
            if (r->redirect.target_fd == -1) {
                put_char(p, '-');
            } else if (r->redirect.target_fd >= 0) {
                snprintf(number, sizeof number, "%d", r->redirect.target_fd);
                put_text(p, number);
            } else if (r->redirect.word) {
                put_words(p, r->redirect.word, " ");
            }
        } else if (r->type != N_HEREDOC && r->type != N_HEREDOC_QUOTED && r->redirect.word) {
            put_word_text(p, reinterpret_cast<const unsigned char *>(r->redirect.word->word.text));
        }
    }
}

void put_node(char **p, node *n)
{
    check_stack_depth();
    // NODE_EOF is a marker and not a tree, and null stands for an empty body; neither has any
    // text.
    if (!n || n == NODE_EOF)
        return;
    switch (n->type) {
    case N_SIMPLE: {
        bool any = false;
        if (n->simple.assignments) {
            put_words(p, n->simple.assignments, " ");
            any = true;
        }
        if (n->simple.arguments) {
            if (any)
                put_char(p, ' ');
            put_words(p, n->simple.arguments, " ");
            any = true;
        }
        put_redirections(p, n->simple.redirections, any);
        break;
    }
    case N_PIPELINE:
        for (node_list *l = n->pipeline.commands; l; l = l->next) {
            put_node(p, l->command);
            if (l->next)
                put_text(p, " | ");
        }
        if (n->pipeline.background)
            put_text(p, " &");
        break;
    case N_REDIRECTED:
    case N_BACKGROUND:
        put_node(p, n->redirected.command);
        put_redirections(p, n->redirected.redirections, true);
        if (n->type == N_BACKGROUND)
            put_text(p, " &");
        break;
    case N_SUBSHELL:
        put_char(p, '(');
        put_node(p, n->redirected.command);
        put_char(p, ')');
        put_redirections(p, n->redirected.redirections, true);
        break;
    case N_AND:
    case N_OR:
    case N_SEQUENCE:
        put_node(p, n->binary.left);
        put_text(p, n->type == N_AND ? " && " : n->type == N_OR ? " || " : "; ");
        put_node(p, n->binary.right);
        break;
    case N_IF:
        put_text(p, "if ");
        put_node(p, n->if_.condition);
        put_text(p, "; then ");
        put_node(p, n->if_.then_part);
        // An elif chain is written as nested ifs: "if a; then b; elif c; then d; fi" comes out as
        // "if a; then b; else if c; then d; fi; fi".
        if (n->if_.else_part) {
            put_text(p, "; else ");
            put_node(p, n->if_.else_part);
        }
        put_text(p, "; fi");
        break;
    case N_WHILE:
    case N_UNTIL:
        put_text(p, n->type == N_WHILE ? "while " : "until ");
        put_node(p, n->binary.left);
        put_text(p, "; do ");
        put_node(p, n->binary.right);
        put_text(p, "; done");
        break;
    case N_FOR:
        put_text(p, "for ");
        put_text(p, n->for_.variable);
        put_text(p, " in ");
        put_words(p, n->for_.words, " ");
        put_text(p, "; do ");
        put_node(p, n->for_.body);
        put_text(p, "; done");
        break;
    case N_CASE:
        put_text(p, "case ");
        put_words(p, n->case_.subject, " ");
        put_text(p, " in ");
        for (node *item = n->case_.items; item; item = item->item.next) {
            put_words(p, item->item.patterns, "|");
            put_text(p, ") ");
            put_node(p, item->item.body);
            put_text(p, ";; ");
        }
        put_text(p, "esac");
        break;
    case N_FUNCTION:
        put_text(p, n->function.name);
        // The body of a function is not written out.
        put_text(p, "() { ... }");
        break;
    case N_NOT:
        put_text(p, "! ");
        put_node(p, n->not_.command);
        break;
    case N_WORD:
        put_words(p, n, " ");
        break;
    default:
        if (is_redirect_type(n->type))
            put_redirections(p, n, false);
        break;
    }
}
}  // namespace

// Adds to a string the caller has already begun at *p, without a NUL, so more text can follow.
void node_to_text_append(node *n, char **p)
{
    put_node(p, n);
}

// The result lies on the shell stack and lasts as long as that part of the stack; it must not be
// passed to free. A null node gives an empty string.
char *node_to_text(node *n)
{
    char *p = stack_string_start();
    put_node(&p, n);
    p = stack_put_char(0, p);
    return stack_grab_string(p);
}
