// framework/helpers.cpp: I/O, configuration-file, path, word-list, mode,
// escape, signal, process, terminal and number-to-text helpers.
#include "framework/applet.h"

#include <ctype.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

// Gathers helpers used around C library calls: reading files and lines, splitting configuration
// lines, and handling paths, word lists, modes, signals, directory trees and number text.
// slurp_file builds on slurp_fd, while read_line, read_line_nl and cfg_read build on read_text.
// Functions that return new heap text leave freeing it to the caller, but format_mode,
// uint_to_text and int_to_text return static buffers that a later call overwrites. parse_mode and
// make_dir change the umask for a moment and put it back before they return.
ssize_t read_waiting(int fd, void *buffer, size_t n)
{
    ssize_t r;
    while ((r = read_eintr(fd, buffer, n)) < 0 && errno == EAGAIN) {
        struct pollfd p = {fd, POLLIN, 0};
        poll_retry(&p, 1, -1);
    }
    return r;
}

int poll_retry(struct pollfd *set, nfds_t count, int timeout_ms)
{
    for (;;) {
        int r = poll(set, count, timeout_ms);
        if (r >= 0)
            return r;
        if (errno != EINTR && errno != ENOMEM) {
            report_syserror("poll");
            return -1;
        }
        // Each retry takes one off a positive timeout, so 5 interrupted twice is polled as 5, 4
        // and 3; zero and negative values stay as they are.
        if (timeout_ms > 0)
            --timeout_ms;
    }
}

// Reads at most *size bytes, or up to a fixed ceiling when size is null, and adds a NUL so the
// contents can be used as text. *size then receives the true length; after a read error the result
// is null and *size is unchanged.
char *slurp_fd(int fd, size_t *size)
{
    size_t maximum = size ? *size : 2147479552u;
    struct stat st;
    // The size is clamped before it is rounded: a 32-bit size_t cannot hold
    // every file size.
    unsigned long long file_size = fstat(fd, &st) == 0 && st.st_size > 0 ? st.st_size : 0;
    // Within the limit, asks for more than the file's size so that one short read shows the end:
    // 1024 and 1500 both become 2048. An unknown size starts at 1024.
    size_t want = file_size >= maximum ? maximum : (static_cast<size_t>(file_size) | 1023) + 1;
    char *buffer = nullptr;
    size_t total = 0;
    for (;;) {
        if (want > maximum)
            want = maximum;
        buffer = static_cast<char *>(must_realloc(buffer, total + want + 1));
        ssize_t r = read_all(fd, buffer + total, want);
        if (r < 0) {
            free(buffer);
            return nullptr;
        }
        total += r;
        // A short read means end of file. A read that uses up the limit also stops, before the
        // next round would have nothing to ask for.
        if (static_cast<size_t>(r) < want || static_cast<size_t>(r) >= maximum)
            break;
        maximum -= r;
        // Later steps grow with the data, an eighth of it raised to a multiple of 1024: after
        // 100000 bytes the next step is 13312. The cap is 65536.
        want = ((total / 8) | 1023) + 1;
        if (want > 65536)
            want = 65536;
    }
    buffer = static_cast<char *>(must_realloc(buffer, total + 1));
    buffer[total] = 0;
    if (size)
        *size = total;
    return buffer;
}

// A failed open returns null silently, leaving the message to the caller, while a failed read is
// reported here.
char *slurp_file(const char *path, size_t *size)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    char *buffer = slurp_fd(fd, size);
    if (!buffer)
        report_syserror("read error from '%s'", path);
    close(fd);
    return buffer;
}

ssize_t read_file_head(const char *path, void *buffer, size_t n)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return fd;
    ssize_t r = read_all(fd, buffer, n);
    close(fd);
    return r;
}

// Reads one line, newline included, into a fresh buffer; a NUL also ends it. A non-null
// line_counter does more than count: it also turns on the joining of lines that end in a
// backslash. Null means the stream ended before any character was kept.
char *read_text(FILE *stream, size_t *length, unsigned *line_counter)
{
    char *buffer = nullptr;
    size_t used = 0, room = 0;
    int c;
    while ((c = getc(stream)) != EOF) {
        if (used + 1 >= room) {
            room += 256;
            buffer = static_cast<char *>(must_realloc(buffer, room));
        }
        buffer[used++] = static_cast<char>(c);
        if (c == 0)
            break;
        if (c == '\n') {
            if (!line_counter)
                break;
            ++*line_counter;
            // Drops the backslash and the newline, so a line "ab\" followed by "cd" reads as
            // "abcd", while the counter advances for both.
            if (used >= 2 && buffer[used - 2] == '\\') {
                used -= 2;          // a continuation line
                continue;
            }
            break;
        }
    }
    if (!used && c == EOF) {
        free(buffer);
        return nullptr;
    }
    if (!buffer)
        buffer = static_cast<char *>(must_malloc(1));
    if (c == 0)
        --used;                     // the NUL is the terminator
    buffer = static_cast<char *>(must_realloc(buffer, used + 1));
    buffer[used] = 0;
    if (length)
        *length = used;
    return buffer;
}

char *read_line_nl(FILE *stream, size_t *length)
{
    return read_text(stream, length, nullptr);
}

char *read_line(FILE *stream)
{
    size_t length;
    char *line = read_text(stream, &length, nullptr);
    // A line that starts with a NUL has length 0, and then there is no last character to look at.
    if (line && length && line[length - 1] == '\n')
        line[length - 1] = 0;
    return line;
}

int close_input_stream(FILE *stream)
{
    int failed = 0;
    // The stream must be asked before fclose releases it. ferror gives no cause, so errno is set
    // for the caller's message.
    if (ferror(stream)) {
        errno = EIO;
        failed = 1;
    }
    if (stream != stdin && fclose(stream))
        failed = 1;
    return failed;
}

cfg_reader *cfg_open(const char *path, FILE *(*opener)(const char *))
{
    FILE *stream = opener(path);
    if (!stream)
        return nullptr;
    cfg_reader *reader = static_cast<cfg_reader *>(must_zalloc(sizeof(cfg_reader)));
    reader->stream = stream;
    return reader;
}

// Returns the token count, or 0 at the end of the file; unused slots are null. A line with too few
// tokens is reported and passed over, unless CFG_FATAL ends the applet.
int cfg_read(cfg_reader *reader, char **tokens, uint32_t flags, const char *delimiters)
{
    unsigned maximum = flags & 0xff, minimum = flags >> 8 & 0xff;
    // The first delimiter character starts a comment and the others separate tokens. A NUL in
    // first place means there are no comments.
    char comment = delimiters[0];
    const char *separators = delimiters + 1;
    auto is_delimiter = [&](char c) { return c && strchr(separators, c); };
    for (;;) {
        memset(tokens, 0, sizeof(char *) * maximum);
        free(reader->line);
        size_t length;
        reader->line = read_text(reader->stream, &length, &reader->line_number);
        char *p = reader->line;
        if (!p)
            return 0;
        if (length && p[length - 1] == '\n')
            p[--length] = 0;
        if (flags & CFG_TRIM)
            while (is_delimiter(*p))
                ++p;
        if (!*p || *p == comment)
            continue;
        unsigned found = 0;
        while (*p && (!comment || *p != comment) && found < maximum) {
            tokens[found] = p;
            if (found == maximum - 1 && (flags & CFG_REST)) {
                char *end = comment ? strchr(p, comment) : nullptr;
                if (!end)
                    end = p + strlen(p);
                *end = 0;
                if (flags & CFG_TRIM)
                    while (end > p && is_delimiter(end[-1]))
                        *--end = 0;
                p = end;
                ++found;
                break;
            }
            while (*p && !is_delimiter(*p) && (!comment || *p != comment))
                ++p;
            ++found;
            if (comment && *p == comment) {
                *p = 0;
                break;
            }
            if (*p) {
                *p++ = 0;
                // With ":" as separator and enough slots, "a::b" gives "a", "" and "b";
                // CFG_COLLAPSE skips the run and gives "a" and "b".
                if (flags & CFG_COLLAPSE)
                    while (is_delimiter(*p))
                        ++p;
            }
        }
        if (found >= minimum)
            return found;
        report_error("bad line %u: %d tokens found, %d needed", reader->line_number, found, minimum);
        if (flags & CFG_FATAL)
            fatal_exit();
    }
}

void cfg_close(cfg_reader *reader)
{
    if (!reader)
        return;
    free(reader->line);
    fclose(reader->stream);
    free(reader);
}

const char *last_path_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const char *last_path_component_keep_root(const char *path)
{
    if (!strcmp(path, "/"))
        return path;
    return last_path_component(path);
}

// Changes the caller's string: "/usr/lib//" is cut to "/usr/lib" and gives "lib". Stopping at
// length 1 keeps "/" whole.
char *last_path_component_strip(char *path)
{
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/')
        path[--length] = 0;
    return const_cast<char *>(last_path_component_keep_root(path));
}

char *ends_with_char(const char *text, char c)
{
    if (!text || !*text)
        return nullptr;
    const char *last = text + strlen(text) - 1;
    return *last == c ? const_cast<char *>(last) : nullptr;
}

// Avoids a doubled slash at the joint: "/usr/" and "/bin" give "/usr/bin". A null or empty
// directory counts as the root.
char *join_path(const char *directory, const char *name)
{
    while (*name == '/')
        ++name;
    if (!directory || !*directory)
        return must_asprintf("/%s", name);
    return must_asprintf("%s%s%s", directory, ends_with_char(directory, '/') ? "" : "/", name);
}

// Null for "." and ".." tells walk_directory_tree to skip them; it would otherwise keep descending
// into the same directory.
char *join_path_skip_dots(const char *directory, const char *name)
{
    if (!strcmp(name, ".") || !strcmp(name, ".."))
        return nullptr;
    return join_path(directory, name);
}

char *getcwd_alloc()
{
    // Only ERANGE, getcwd's sign of a small buffer, leads to another try, with 192, 256, 320 bytes
    // and so on.
    for (size_t size = 192;; size += 64) {
        char *buffer = static_cast<char *>(must_malloc(size));
        if (getcwd(buffer, size))
            return static_cast<char *>(must_realloc(buffer, strlen(buffer) + 1));
        free(buffer);
        if (errno != ERANGE) {
            report_syserror("getcwd");
            return nullptr;
        }
    }
}

char *readlink_alloc(const char *path)
{
    for (size_t size = 80;; size += 80) {
        char *buffer = static_cast<char *>(must_malloc(size));
        ssize_t r = readlink(path, buffer, size);
        if (r < 0) {
            free(buffer);
            return nullptr;
        }
        // readlink cuts a long target without an error and adds no NUL, so a nearly full buffer
        // may hold only part of it: 79 bytes in a buffer of 80 are read again with 160.
        if (static_cast<size_t>(r) < size - 1) {
            buffer[r] = 0;
            return buffer;
        }
        free(buffer);
    }
}

char *readlink_or_warn(const char *path)
{
    char *text = readlink_alloc(path);
    if (!text)
        report_error("%s: cannot read link: %s", path,
                     errno == EINVAL ? "not a symlink" : strerror(errno));
    return text;
}

// The list is a run of NUL-terminated words closed by an empty one: in "on\0off\0" the word "off"
// has index 1.
int word_index(const char *words, const char *word)
{
    for (int i = 0; *words; ++i, words += strlen(words) + 1)
        if (!strcmp(words, word))
            return i;
    return -1;
}

// The first word that starts with key wins, so list order settles ties. An empty key would match
// any word and is refused.
int word_prefix_index(const char *words, const char *key)
{
    size_t length = strlen(key);
    if (!length)
        return -1;
    for (int i = 0; *words; ++i, words += strlen(words) + 1)
        if (!strncmp(words, key, length))
            return i;
    return -1;
}

// n must lie within the list, because the walk does not look for the empty word that closes it.
const char *nth_word(const char *words, int n)
{
    while (n-- > 0)
        words += strlen(words) + 1;
    return words;
}

// Cuts the text to size - 1 bytes and terminates it; with size 0 nothing is written.
void copy_bounded(char *destination, const char *source, size_t size)
{
    if (!size)
        return;
    size_t length = strnlen(source, size - 1);
    memcpy(destination, source, length);
    destination[length] = 0;
}

void copy_ifname(char *destination, const char *source)
{
    // The kernel's interface-name field: 16 bytes, not always terminated.
    strncpy(destination, source, 16);
}

// The result points at the new terminator, so another piece can be appended there without
// measuring the text again.
char *copy_return_end(char *destination, const char *source)
{
    return stpcpy(destination, source);
}

char *skip_blanks(const char *text)
{
    while (isspace(static_cast<unsigned char>(*text)))
        ++text;
    return const_cast<char *>(text);
}

char *skip_nonblanks(const char *text)
{
    while (*text && !isspace(static_cast<unsigned char>(*text)))
        ++text;
    return const_cast<char *>(text);
}

// qsort passes the addresses of the elements, which are themselves pointers, hence the extra
// dereference.
static int compare_texts(const void *a, const void *b)
{
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

void sort_texts(char **array, size_t count)
{
    qsort(array, count, sizeof(char *), compare_texts);
}

// The kernel copies into a page-aligned buffer markedly faster. Never freed:
// the buffers live as long as the applet.
char *page_aligned_buffer(size_t size)
{
    constexpr uintptr_t page = 4096;
    uintptr_t p = reinterpret_cast<uintptr_t>(must_malloc(size + page - 1));
    // Rounds up to a multiple of 4096, which the 4095 added bytes leave room for: 0x5010 becomes
    // 0x6000. The result may differ from the allocated address, so it must not be passed to free.
    return reinterpret_cast<char *>((p + page - 1) & ~(page - 1));
}

// packed_size holds the element size above its low byte and the step's shift inside it: 0x803
// means 8-byte elements, grown 8 at a time. Call this before storing element count, as count rises
// one by one, since growth happens just at multiples of the step.
void *grow_array(void *array, unsigned packed_size, unsigned count)
{
    unsigned shift = packed_size & 0xff;
    size_t element = packed_size >> 8;
    size_t step = size_t{1} << shift;
    if (count % step == 0) {
        // With a step of 8 and count 8 the array gets 17 elements, and 8 to 16 are zeroed. A zero
        // element therefore still follows number 15, the last one stored before the next growth.
        array = must_realloc(array, (count + 1 + step) * element);
        memset(static_cast<char *>(array) + count * element, 0, (1 + step) * element);
    }
    return array;
}

// Reads an octal number or symbolic clauses. Symbolic text modifies the incoming *mode, so the
// caller must set it first: "u+x,g-w" turns 0664 into 0764 and then 0744. On failure the result is
// 0 and *mode is unchanged.
int parse_mode(const char *text, mode_t *mode)
{
    if (*text >= '0' && *text <= '7') {
        mode_t value = 0;
        for (const char *p = text; *p; ++p) {
            if (*p < '0' || *p > '7')
                return 0;
            value = value * 8 + (*p - '0');
            if (value > 07777)
                return 0;
        }
        *mode = value;
        return 1;
    }
    if (*text == 0)
        return 0;
    mode_t current = *mode;
    const char *p = text;
    while (*p) {
        if (*p == ',') {
            ++p;
            continue;
        }
        mode_t who = 0;
        // Each mask includes the special bit of its class, so "u+s" affects 04000 and "g+s"
        // affects 02000.
        for (;; ++p) {
            if (*p == 'a') who |= 07777;
            else if (*p == 'u') who |= 04700;
            else if (*p == 'g') who |= 02070;
            else if (*p == 'o') who |= 00007;
            else break;
        }
        if (!*p || *p == ',')
            return 0;           // who letters without an action
        // Several actions may follow one set of who letters, as in "u+r-x", so who is kept
        // throughout this loop.
        while (*p && *p != ',') {
            char action = *p++;
            if (action != '+' && action != '-' && action != '=')
                return 0;
            if (action == '=')
                current &= ~(who ? who : 07777);
            mode_t bits = 0;
            if (*p == 'u' || *p == 'g' || *p == 'o') {
                mode_t class_mask = *p == 'u' ? 0700 : *p == 'g' ? 0070 : 0007;
                // Each right found in the named class is spread over the three classes, and who
                // narrows it again below: "o=g" on 0640 finds read and gives 0644.
                mode_t copy = current & 0777 & class_mask;
                if (copy & 0444) bits |= 0444;
                if (copy & 0222) bits |= 0222;
                if (copy & 0111) bits |= 0111;
                ++p;
            } else {
                for (;; ++p) {
                    if (*p == 'r') bits |= 0444;
                    else if (*p == 'w') bits |= 0222;
                    else if (*p == 'x') bits |= 0111;
                    else if (*p == 'X') {
                        if (current & (0111 | 040000))
                            bits |= 0111;
                    } else if (*p == 's') bits |= 06000;
                    else if (*p == 't') bits |= 01000;
                    else break;
                }
            }
            if (*p && *p != ',' && *p != '+' && *p != '-' && *p != '=')
                return 0;
            if (bits) {
                mode_t affected;
                if (who) {
                    affected = bits & who;
                } else {
                    // The umask can be read only by setting it, so it is put back at once. It
                    // limits a change without who letters: under umask 022, "+w" adds just 0200.
                    mode_t mask = umask(0);
                    umask(mask);
                    affected = bits & ~mask;
                }
                if (action == '-')
                    current &= ~affected;
                else
                    current |= affected;
            }
        }
    }
    *mode = current;
    return 1;
}

const char *format_mode(mode_t mode)
{
    static char text[11];
    static constexpr char types[] = "?pc?d?b?-?l?s???";
    // The top four mode bits pick the type letter: a directory, 0040000, gives index 4 and 'd'.
    text[0] = types[(mode & 0170000) >> 12];
    static constexpr char letters[] = "rwx";
    for (int i = 0; i < 9; ++i)
        text[1 + i] = mode & (0400 >> i) ? letters[i % 3] : '-';
    // Set-user-ID, set-group-ID and sticky show in the execute columns.
    static constexpr mode_t special[] = {04000, 02000, 01000};
    for (int group = 0; group < 3; ++group) {
        if (!(mode & special[group]))
            continue;
        bool executable = mode & (0100 >> (3 * group));
        char mark = group == 2 ? 't' : 's';
        // A capital shows a special bit without the execute bit under it: permissions 01666 end in
        // "rwT".
        text[3 + 3 * group] = executable ? mark : static_cast<char>(mark - 'a' + 'A');
    }
    text[10] = 0;
    return text;
}

// *text must point just after the backslash. When nothing is recognised it does not move and a
// backslash is returned, so the characters that follow can still be read as plain text.
int decode_escape(const char **text)
{
    const char *p = *text;
    int value = 0;
    if (*p == 'x') {
        int digits = 0;
        while (digits < 2 && isxdigit(static_cast<unsigned char>(p[1 + digits]))) {
            char c = static_cast<char>(tolower(static_cast<unsigned char>(p[1 + digits])));
            value = value * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
            ++digits;
        }
        if (!digits)
            return '\\';
        *text = p + 1 + digits;
        return value;
    }
    int digits = 0;
    while (digits < 3 && p[digits] >= '0' && p[digits] <= '7'
           && value * 8 + (p[digits] - '0') <= 255) {
        value = value * 8 + (p[digits] - '0');
        ++digits;
    }
    if (digits) {
        *text = p + digits;
        return value;
    }
    static constexpr char names[] = "abfnrtv\\";
    static constexpr char codes[] = "\a\b\f\n\r\t\v\\";
    const char *found = *p ? strchr(names, *p) : nullptr;
    if (!found)
        return '\\';
    *text = p + 1;
    return codes[found - names];
}

namespace {
// The index is the signal number, so the order must be kept. Seven bytes hold the longest names,
// such as VTALRM, with their terminator.
constexpr char signal_names[32][7] = {
    "EXIT", "HUP", "INT", "QUIT", "ILL", "TRAP", "ABRT", "BUS",
    "FPE", "KILL", "USR1", "SEGV", "USR2", "PIPE", "ALRM", "TERM",
    "STKFLT", "CHLD", "CONT", "STOP", "TSTP", "TTIN", "TTOU", "URG",
    "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH", "POLL", "PWR", "SYS"};
}  // namespace

// Takes a number, or a name in either case with or without SIG: "term" and "SIGTERM" both give 15.
// A number is not checked against the table. errno is restored because the number parser reports
// through it.
int signal_number_of(const char *text)
{
    int saved = errno;
    unsigned long n = parse_uint_errno(text, nullptr, 10);
    bool clean = errno == 0;
    errno = saved;
    // A number that does not fit an int names no signal (a 64-bit long
    // would otherwise wrap it onto a real one).
    if (clean)
        return n <= 2147483647u ? static_cast<int>(n) : -1;
    if (!strncasecmp(text, "SIG", 3))
        text += 3;
    for (int i = 0; i < 32; ++i)
        if (!strcasecmp(text, signal_names[i]))
            return i;
    return -1;
}

// A number outside the table is returned as text in int_to_text's static buffer, which the next
// conversion overwrites.
const char *signal_name_of(int number)
{
    if (number >= 0 && number < 32)
        return signal_names[number];
    return int_to_text(number);
}

void list_signal_names()
{
    for (int i = 1; i < 32; ++i)
        puts(signal_names[i]);
}

// Bit n stands for signal n, so 0x8004 selects signals 2 and 15; signals above 31 cannot be
// expressed.
void install_handler_mask(uint32_t mask, void (*handler)(int))
{
    for (int n = 0; n < 32; ++n)
        if (mask & (1u << n))
            signal(n, handler);
}

// No flags are set, SA_RESTART included, so a blocking call interrupted by the handler can fail
// with EINTR instead of resuming.
void install_sigaction_mask(uint32_t mask, void (*handler)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    for (int n = 0; n < 32; ++n)
        if (mask & (1u << n))
            sigaction(n, &action, nullptr);
}

int sigaction_set(int number, const struct sigaction *action)
{
    return sigaction(number, action, nullptr);
}

int block_all_signals(int how)
{
    sigset_t all;
    sigfillset(&all);
    return sigprocmask(how, &all, nullptr);
}

void set_close_on_exec(int fd)
{
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

int set_stdin_termios(const struct termios *settings)
{
    return tcsetattr(0, TCSANOW, settings);
}

pid_t wait_retry(pid_t pid, int *status, int options)
{
    pid_t r;
    do
        r = waitpid(pid, status, options);
    while (r < 0 && errno == EINTR);
    return r;
}

// With WNOHANG the result is 0 while children exist but none has changed state, and -1 when there
// are none.
pid_t wait_any_nohang(int *status)
{
    return wait_retry(-1, status, WNOHANG);
}

// Moves the process into the background. Standard descriptors are closed first so that /dev/null
// can take their numbers, and the fork comes before setsid, which fails for a process group
// leader.
void detach(int flags)
{
    if (flags & DETACH_CHDIR)
        must_chdir("/");
    if (flags & DETACH_CLOSE_STDIO) {
        close(0);
        close(1);
        close(2);
    }
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        fd = must_open("/", O_RDONLY);
    // Moves up past 0 and 1 while leaving them open. If 0 to 2 were closed, open returns 0 and the
    // copies take 1 and 2, so the standard streams are filled even without a fork.
    while (fd == 0 || fd == 1)
        fd = dup(fd);
    if (!(flags & DETACH_NO_FORK)) {
        if (must_fork())
            exit(0);
        setsid();
        must_dup2(fd, 0);
        must_dup2(fd, 1);
        must_dup2(fd, 2);
    }
    // A descriptor of 2 or less now serves as a standard stream and must stay open.
    if (fd > 2) {
        if (flags & DETACH_CLOSE_ALL)
            for (int i = fd; i > 2; --i)
                close(i);
        else
            close(fd);
    }
}

int terminal_size(int fd, unsigned *columns, unsigned *rows)
{
    struct winsize size;
    memset(&size, 0, sizeof size);
    int r = ioctl(fd, TIOCGWINSZ, &size);
    // The environment counts only when the terminal reports 0, as after a failed ioctl, and the
    // value must lie from 2 to 29999: COLUMNS=132 gives 132, but COLUMNS=1 gives 80.
    auto pick = [](unsigned value, const char *variable, unsigned fallback) {
        const char *text = getenv(variable);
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

// Creates path, and with MAKE_DIR_PARENTS its missing parents from left to right: "a/b/c" makes
// "a", "a/b" and then "a/b/c". A mode of -1 leaves the final permissions to the umask. Returns 0,
// or -1 after a report.
int make_dir(const char *path, long mode, int flags)
{
    mode_t saved = umask(0);
    umask(saved & ~0300);       // parents must stay writable and searchable
    // A copy is needed because each parent's path is formed by writing a NUL over the slash after
    // it.
    char *copy = must_strdup(path);
    char *p = copy;
    int result = 0;
    for (;;) {
        char *cut = nullptr;
        if (flags & MAKE_DIR_PARENTS) {
            while (*p == '/')
                ++p;
            char *slash = strchr(p, '/');
            if (slash) {
                char *after = slash;
                while (*after == '/')
                    ++after;
                if (*after)     // a trailing "/" ends the walk
                    cut = slash;
            }
        }
        if (cut)
            *cut = 0;
        else
            umask(saved);
        // The final directory never exists with a wider mode than asked,
        // not even until the chmod below.
        mode_t create_mode = cut || mode == -1 ? 0777 : static_cast<mode_t>(mode) & 0777;
        if (mkdir(copy, create_mode) < 0) {
            int error = errno;
            struct stat st;
            if (error != EEXIST || !(flags & MAKE_DIR_PARENTS) || stat(copy, &st) < 0
                || !S_ISDIR(st.st_mode)) {
                errno = error;
                report_syserror("cannot %s directory '%s'", "create", copy);
                result = -1;
                break;
            }
            if (!cut)
                break;          // the whole path exists already
        } else if (!cut) {
            // Adds what mkdir left out: bits removed by the umask and special ones such as 01000.
            // A directory that already existed does not get here and keeps its mode.
            if (mode != -1 && chmod(copy, static_cast<mode_t>(mode)) < 0) {
                report_syserror("cannot %s directory '%s'", "set permissions of", copy);
                result = -1;
            }
            break;
        }
        *cut = '/';
        p = cut + 1;
    }
    umask(saved);
    free(copy);
    return result;
}

// Visits path and, with WALK_RECURSE, what lies below it. Zero means something failed, though a
// failing child does not stop its siblings. A directory action called before the children may
// answer 0 to fail or 2 to skip them without failure; with WALK_DEPTH_FIRST it runs after them.
int walk_directory_tree(const char *path, int flags, walk_action file_action,
                        walk_action directory_action, void *data, int depth)
{
    struct stat status;
    bool follow = (flags & WALK_FOLLOW_LINKS) || (depth == 0 && (flags & WALK_FOLLOW_TOP));
    if ((follow ? stat(path, &status) : lstat(path, &status)) < 0) {
        int error = errno;
        // stat gives ENOENT for a link to nothing, but lstat still finds the link, which is then
        // treated as a file.
        if ((flags & WALK_DANGLING_AS_FILE) && error == ENOENT && lstat(path, &status) == 0)
            return file_action ? file_action(path, &status, data, depth) : 1;
        errno = error;
        if (!(flags & WALK_QUIET))
            report_syserror("%s", path);
        return 0;
    }
    if (!S_ISDIR(status.st_mode))
        return file_action ? file_action(path, &status, data, depth) : 1;
    if (!(flags & WALK_RECURSE))
        return directory_action ? directory_action(path, &status, data, depth) : 1;
    if (!(flags & WALK_DEPTH_FIRST) && directory_action) {
        int answer = directory_action(path, &status, data, depth);
        if (answer == 0)
            return 0;
        if (answer == 2)
            return 1;
    }
    // A directory examined without following links is opened the same way,
    // so one swapped for a link in between is not walked into.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        // fdopendir takes over the descriptor only when it succeeds, so after a failure it is
        // still ours to close.
        if (fd >= 0)
            close(fd);
        if (!(flags & WALK_QUIET))
            report_syserror("%s", path);
        return 0;
    }
    int answer = 1;
    while (struct dirent *entry = readdir(dir)) {
        char *child = join_path_skip_dots(path, entry->d_name);
        if (!child)
            continue;
        if (!walk_directory_tree(child, flags, file_action, directory_action, data, depth + 1))
            answer = 0;
        free(child);
    }
    closedir(dir);
    if ((flags & WALK_DEPTH_FIRST) && directory_action
        && !directory_action(path, &status, data, depth))
        return 0;
    return answer;
}

// Reads the whole line so that its remainder cannot answer a later question. The first non-blank
// character decides: " Yes" is yes, an empty line or end of input is no.
int ask_yes()
{
    int c, first = 0;
    while ((c = getchar()) != EOF && c != '\n') {
        if (!first && !isspace(c))
            first = c;
    }
    return first == 'y' || first == 'Y';
}

// Writes at most size - 1 digits and no terminator; the returned pointer shows the caller where to
// put it.
char *uint_to_buffer(unsigned long value, char *buffer, size_t size)
{
    char digits[24];
    int n = 0;
    do
        digits[n++] = static_cast<char>('0' + value % 10);
    while (value /= 10);
    while (n > 0 && size > 1) {
        *buffer++ = digits[--n];
        --size;
    }
    return buffer;
}

char *int_to_buffer(long value, char *buffer, size_t size)
{
    unsigned long magnitude = static_cast<unsigned long>(value);
    if (value < 0) {
        if (size > 1) {
            *buffer++ = '-';
            --size;
        }
        // Negating as unsigned gives the right magnitude even for the lowest long, whose negation
        // would overflow as a signed value.
        magnitude = 0 - magnitude;
    }
    return uint_to_buffer(magnitude, buffer, size);
}

namespace {
char number_text[12];
}

const char *uint_to_text(unsigned long value)
{
    *uint_to_buffer(value, number_text, sizeof number_text) = 0;
    return number_text;
}

const char *int_to_text(long value)
{
    *int_to_buffer(value, number_text, sizeof number_text) = 0;
    return number_text;
}

// Writes exactly five bytes without a terminator. Values below 100000 are right-aligned as they
// are; larger ones are divided by 1024 until they fit and end in a unit letter.
void format_scaled5(uint64_t value, char *out, const char *unit_letters)
{
    char text[16];
    if (value < 100000) {
        snprintf(text, sizeof text, "%5u", static_cast<unsigned>(value));
        memcpy(out, text, 5);
        return;
    }
    uint64_t tenths = value * 10;
    int k = 0;
    // Working in tenths keeps one decimal: 100000 becomes 976 and prints as 97.6 with
    // unit_letters[1], while 150000 becomes 1464 and prints as 146 after a blank.
    do {
        tenths /= 1024;
        ++k;
    } while (tenths >= 100000);
    unsigned q = static_cast<unsigned>(tenths / 10), f = static_cast<unsigned>(tenths % 10);
    if (q < 100)
        snprintf(text, sizeof text, "%2u.%u%c", q, f, unit_letters[k]);
    else
        snprintf(text, sizeof text, "%4u%c", q, unit_letters[k]);
    memcpy(out, text, 5);
}
