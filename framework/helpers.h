// framework/helpers.h: shared I/O, configuration-file, path, word-list, mode,
// escape, signal, process, terminal and number-to-text helpers.
#pragma once

#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

// Descriptor I/O.
ssize_t read_waiting(int fd, void *buffer, size_t n);
int poll_retry(struct pollfd *set, nfds_t count, int timeout_ms);

// Whole files and lines.
char *slurp_fd(int fd, size_t *size);              // *size in: maximum, out: count
char *slurp_file(const char *path, size_t *size);
ssize_t read_file_head(const char *path, void *buffer, size_t n);
char *read_text(FILE *stream, size_t *length, unsigned *line_counter);
char *read_line_nl(FILE *stream, size_t *length);
char *read_line(FILE *stream);
int close_input_stream(FILE *stream);

// Configuration-file reader.
enum : uint32_t {
    // These flags start at bit 16 so that one word can also hold the two counts packed by
    // cfg_counts in the bits below.
    CFG_COLLAPSE = 0x10000,
    CFG_TRIM = 0x20000,
    CFG_REST = 0x40000,
    CFG_FATAL = 0x100000,
};
// Packs both token counts into the low 16 bits of the flags argument: cfg_counts(3, 2) gives 3 |
// 0x200 = 0x203, and adding CFG_TRIM makes 0x20203. Each count must stay at or below 255. A
// maximum of 256 would change the minimum, and a minimum of 256 would set 0x10000, which is
// CFG_COLLAPSE.
constexpr uint32_t cfg_counts(unsigned maximum, unsigned minimum)
{
    return maximum | minimum << 8;
}
struct cfg_reader {
    FILE *stream;
    char *line;
    unsigned line_number;
};
cfg_reader *cfg_open(const char *path, FILE *(*opener)(const char *));
int cfg_read(cfg_reader *reader, char **tokens, uint32_t flags, const char *delimiters);
void cfg_close(cfg_reader *reader);

// Paths, words and strings.
const char *last_path_component(const char *path);
const char *last_path_component_keep_root(const char *path);
char *last_path_component_strip(char *path);
char *ends_with_char(const char *text, char c);
char *join_path(const char *directory, const char *name);
char *join_path_skip_dots(const char *directory, const char *name);
char *getcwd_alloc();
char *readlink_alloc(const char *path);
char *readlink_or_warn(const char *path);
int word_index(const char *words, const char *word);
int word_prefix_index(const char *words, const char *key);
const char *nth_word(const char *words, int n);
void copy_bounded(char *destination, const char *source, size_t size);
void copy_ifname(char *destination, const char *source);
// No size is passed, unlike copy_bounded, so the caller must provide enough room at the
// destination.
char *copy_return_end(char *destination, const char *source);
char *skip_blanks(const char *text);
char *skip_nonblanks(const char *text);
void sort_texts(char **array, size_t count);
// A buffer for bulk reads and writes, aligned to a page; never freed.
char *page_aligned_buffer(size_t size);
// packed_size = element size << 8 | shift; grows every 2^shift elements.
void *grow_array(void *array, unsigned packed_size, unsigned count);

// Modes and escapes.
int parse_mode(const char *text, mode_t *mode);
const char *format_mode(mode_t mode);
int decode_escape(const char **text);

// Signals.
int signal_number_of(const char *text);
const char *signal_name_of(int number);
void list_signal_names();
void install_handler_mask(uint32_t mask, void (*handler)(int));
void install_sigaction_mask(uint32_t mask, void (*handler)(int));
int sigaction_set(int number, const struct sigaction *action);
int block_all_signals(int how);

// Processes and terminals.
void set_close_on_exec(int fd);
int set_stdin_termios(const struct termios *settings);
pid_t wait_retry(pid_t pid, int *status, int options);
pid_t wait_any_nohang(int *status);
enum : int { DETACH_CHDIR = 1, DETACH_CLOSE_STDIO = 2, DETACH_CLOSE_ALL = 4, DETACH_NO_FORK = 8 };
void detach(int flags);
int terminal_size(int fd, unsigned *columns, unsigned *rows);

// Directories.
enum : int { MAKE_DIR_PARENTS = 4 };
// Returns 0, or -1 after reporting the error itself. A mode of -1 leaves the permissions to the
// umask; any other mode is set with chmod, so the umask does not reduce it. With umask 022 and
// MAKE_DIR_PARENTS, "a/b" with mode 0700 gives a 0755 and b 0700. With that flag an existing
// directory counts as success and keeps its mode; without it, it is an error. Parents made before
// a failure stay. The process umask is changed during the call and restored before the return.
int make_dir(const char *path, long mode, int flags);
enum : int {
    // Each value is a separate bit, so they combine with |: WALK_RECURSE | WALK_DEPTH_FIRST is
    // 0x9.
    WALK_RECURSE = 0x1,
    WALK_FOLLOW_LINKS = 0x2,
    WALK_FOLLOW_TOP = 0x4,
    WALK_DEPTH_FIRST = 0x8,
    WALK_QUIET = 0x20,
    WALK_DANGLING_AS_FILE = 0x40,
};
// Actions answer 0 (failure), 1 (go on) or 2 (do not descend).
using walk_action = int (*)(const char *path, struct stat *status, void *data, int depth);
// Both actions have the same type, so one function can serve for files and directories.
int walk_directory_tree(const char *path, int flags, walk_action file_action,
                        walk_action directory_action, void *data, int depth);

int ask_yes();

// Numbers to text.
char *uint_to_buffer(unsigned long value, char *buffer, size_t size);
char *int_to_buffer(long value, char *buffer, size_t size);
const char *uint_to_text(unsigned long value);
const char *int_to_text(long value);
// Takes no buffer size, unlike uint_to_buffer, so the caller must make out large enough.
void format_scaled5(uint64_t value, char *out, const char *unit_letters);
