// command_shell/runtime.cpp: the shell's memory (heap wrappers and the
// mark-and-release stack), its exceptions on jump buffers, interrupt
// deferral, and its message and output helpers.
#include "command_shell/shell.h"

#include "framework/applet.h"

#include <stdarg.h>
#include <sys/resource.h>

// Errors leave by longjmp, so the parts lean on each other: heap wrappers turn a failed allocation
// into a thrown error, and the block stack lets a caller drop a whole batch of allocations at once
// after such a jump. A string is built in the unclaimed space at next_free, then claimed. A SIGINT
// with no trap also throws, straight from the signal handler, unless the hold count in the shared
// shell state is above zero, so code that must not be cut short is bracketed by hold_interrupts
// and release_interrupts.
constinit shell_state shell{};
constinit stack_state shell_stack{};

// ---- heap -----------------------------------------------------------------

void *shell_malloc(size_t size)
{
    // A zero size becomes 1 because malloc(0) may return null, which would be taken for
    // exhaustion.
    void *p = malloc(size ? size : 1);
    if (!p)
        shell_error("memory exhausted");
    return p;
}

void *shell_realloc(void *pointer, size_t size)
{
    void *p = realloc(pointer, size ? size : 1);
    if (!p)
        shell_error("memory exhausted");
    return p;
}

void *shell_zalloc(size_t size)
{
    void *p = calloc(1, size ? size : 1);
    if (!p)
        shell_error("memory exhausted");
    return p;
}

char *shell_strdup(const char *text)
{
    size_t n = strlen(text) + 1;
    char *p = static_cast<char *>(shell_malloc(n));
    memcpy(p, text, n);
    return p;
}

// ---- the stack allocator ---------------------------------------------------

namespace {
constexpr size_t minimum_block = 504;

// Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays 16. A value within 7 of SIZE_MAX
// would wrap, so stack_alloc checks the range first.
inline size_t round8(size_t n)
{
    return (n + 7) & ~static_cast<size_t>(7);
}

inline char *block_space(stack_block *block)
{
    return reinterpret_cast<char *>(block + 1);
}

stack_block *base_block()
{
    return &shell_stack.base_block.header;
}

// The zeroed state has a null top_block, which marks it as not set up. The first block is part of
// shell_stack itself, so it must never reach free or realloc.
void init_stack_if_needed()
{
    if (shell_stack.top_block)
        return;
    stack_block *base = base_block();
    base->previous = nullptr;
    base->size = minimum_block;
    shell_stack.top_block = base;
    shell_stack.next_free = block_space(base);
    shell_stack.bytes_left = minimum_block;
    shell_stack.block_end = shell_stack.next_free + minimum_block;
    // Zero is a valid descriptor, so "no flushing" needs -1.
    shell_stack.flush_fd = -1;
}
}  // namespace

// Takes space from the top block, or chains a new one when the request doesn't fit. On a fresh
// stack, 600 bytes exceed the 504 left, so a 600-byte block is added and ends up full. The unused
// tail of the older block stays idle until a release returns to it.
void *stack_alloc(size_t n)
{
    init_stack_if_needed();
    if (n > (SIZE_MAX >> 1))
        shell_error("memory exhausted");
    n = round8(n);
    if (n > shell_stack.bytes_left) {
        size_t usable = n < minimum_block ? minimum_block : n;
        if (usable > SIZE_MAX - sizeof(stack_block))
            shell_error("memory exhausted");
        // A jump between the malloc and the last field update would leak the block or leave the
        // fields describing two different blocks.
        hold_interrupts();
        stack_block *block = static_cast<stack_block *>(shell_malloc(sizeof(stack_block) + usable));
        block->previous = shell_stack.top_block;
        block->size = usable;
        shell_stack.top_block = block;
        shell_stack.next_free = block_space(block);
        shell_stack.bytes_left = usable;
        shell_stack.block_end = shell_stack.next_free + usable;
        release_interrupts();
    }
    char *p = shell_stack.next_free;
    shell_stack.next_free += n;
    shell_stack.bytes_left -= n;
    return p;
}

void *stack_zalloc(size_t n)
{
    void *p = stack_alloc(n);
    memset(p, 0, round8(n));
    return p;
}

// Frees p and everything allocated after it. p must lie in the current top block, since bytes_left
// is computed by subtracting it from next_free.
void stack_give_back(void *p)
{
    char *c = static_cast<char *>(p);
    shell_stack.bytes_left += shell_stack.next_free - c;
    shell_stack.next_free = c;
}

char *stack_copy_mem(const char *text, size_t length)
{
    char *p = static_cast<char *>(stack_alloc(length + 1));
    memcpy(p, text, length);
    p[length] = 0;
    return p;
}

char *stack_copy_text(const char *text)
{
    return stack_copy_mem(text, strlen(text));
}

void mark_stack(stack_mark *mark)
{
    init_stack_if_needed();
    mark->top_block = shell_stack.top_block;
    mark->next_free = shell_stack.next_free;
    mark->bytes_left = shell_stack.bytes_left;
    mark->previous = shell_stack.innermost_mark;
    shell_stack.innermost_mark = mark;
}

// Frees the blocks chained since the mark and restores the saved position, which invalidates every
// pointer handed out after mark_stack. A mark with a null top_block is ignored.
void release_to_mark(stack_mark *mark)
{
    if (!mark->top_block)
        return;
    hold_interrupts();
    // Inner marks a jump left behind go with this one.
    shell_stack.innermost_mark = mark->previous;
    while (shell_stack.top_block != mark->top_block && shell_stack.top_block != base_block()) {
        stack_block *block = shell_stack.top_block;
        shell_stack.top_block = block->previous;
        free(block);
    }
    shell_stack.next_free = mark->next_free;
    shell_stack.bytes_left = mark->bytes_left;
    shell_stack.block_end = mark->next_free + mark->bytes_left;
    release_interrupts();
}

// Makes more room for the string being built at next_free, which may move. Callers must therefore
// keep an offset, not a pointer, across the call. The size doubles, with 128 added when the result
// is small: 504 left gives 1008, 0 left gives 128.
void enlarge_stack_block()
{
    size_t new_size = 2 * shell_stack.bytes_left;
    if (new_size < shell_stack.bytes_left || new_size > (SIZE_MAX >> 2))
        shell_error("memory exhausted");
    if (new_size < 128)
        new_size += 128;
    stack_block *top = shell_stack.top_block;
    // A heap block with nothing claimed in it can be resized in place of adding another. The base
    // block can't, as it isn't from malloc.
    if (shell_stack.next_free == block_space(top) && top != base_block()) {
        hold_interrupts();
        stack_block *old = top;
        stack_block *moved = static_cast<stack_block *>(
            shell_realloc(old, sizeof(stack_block) + new_size));
        moved->size = new_size;
        shell_stack.top_block = moved;
        shell_stack.next_free = block_space(moved);
        shell_stack.bytes_left = new_size;
        shell_stack.block_end = shell_stack.next_free + new_size;
        // Marks taken while this block was on top still hold its old address. Without this update,
        // release_to_mark would not find their block in the chain and would free down to the base.
        for (stack_mark *m = shell_stack.innermost_mark; m; m = m->previous)
            if (m->top_block == old) {
                m->top_block = moved;
                m->next_free = block_space(moved);
                m->bytes_left = new_size;
            }
        release_interrupts();
        return;
    }
    size_t old_left = shell_stack.bytes_left;
    char *old_start = shell_stack.next_free;
    // new_size always exceeds bytes_left, so this call chains a new block. The old one stays, as
    // it may hold claimed data.
    char *fresh = static_cast<char *>(stack_alloc(new_size));
    memcpy(fresh, old_start, old_left);
    // The whole fresh region stays available to the string being built.
    shell_stack.next_free = fresh;
    // Undoes the subtraction stack_alloc just made.
    shell_stack.bytes_left += new_size;
}

// Called when the string has filled its space; returns where the next byte goes. With flush_fd set
// and at least 1024 bytes built, the text is written out and building restarts at the beginning of
// the same space, so earlier bytes are no longer in memory.
char *grow_stack_string(char *p)
{
    size_t used = p - shell_stack.next_free;
    if (shell_stack.flush_fd >= 0 && used >= 1024) {
        write_all(shell_stack.flush_fd, shell_stack.next_free, used);
        return shell_stack.next_free;
    }
    enlarge_stack_block();
    return shell_stack.next_free + used;
}

char *reserve_string_room(size_t n, char *p)
{
    init_stack_if_needed();
    // One doubling may not be enough. With 500 of 504 bytes used and 600 wanted, the first pass
    // gives 1008 (508 free) and the second 2016 (1516 free).
    while (static_cast<size_t>(shell_stack.block_end - p) < n) {
        size_t used = p - shell_stack.next_free;
        enlarge_stack_block();
        p = shell_stack.next_free + used;
    }
    return p;
}

char *stack_put_mem(const void *data, size_t length, char *p)
{
    p = reserve_string_room(length, p);
    memcpy(p, data, length);
    return p + length;
}

char *stack_put_string(const char *text, char *p)
{
    return stack_put_mem(text, strlen(text), p);
}

// Claims the string that ends at p, without adding a terminator. Until this call the bytes are
// unprotected: any stack_alloc hands out the same space.
char *stack_grab_string(char *p)
{
    char *start = shell_stack.next_free;
    size_t n = round8(p - start);
    // Rounding must not push next_free past the end of the block.
    if (n > shell_stack.bytes_left)
        n = shell_stack.bytes_left;
    shell_stack.next_free += n;
    shell_stack.bytes_left -= n;
    return start;
}

// ---- exceptions -----------------------------------------------------------------

void push_handler(handler_frame *frame)
{
    frame->outer = shell.active_handler;
    frame->saved_suppress = shell.interrupt_suppress_count;
    frame->saved_mark = shell_stack.innermost_mark;
    shell.active_handler = &frame->handler;
}

void pop_handler(handler_frame *frame)
{
    shell.active_handler = frame->outer;
}

// Runs after the jump lands. Resetting innermost_mark drops marks of abandoned calls, which
// enlarge_stack_block would otherwise walk. Stack blocks aren't freed here; that takes
// release_to_mark.
int catch_handler(handler_frame *frame)
{
    shell.active_handler = frame->outer;
    shell.interrupt_suppress_count = frame->saved_suppress;
    shell_stack.innermost_mark = frame->saved_mark;
    return shell.exception_kind;
}

void throw_exception(int kind)
{
    // Keeps a SIGINT from starting a second throw before catch_handler restores the saved count.
    ++shell.interrupt_suppress_count;
    shell.exception_kind = kind;
    longjmp(shell.active_handler->where, 1);
}

namespace {
void write_message(const char *format, va_list args)
{
    hold_interrupts();
    // Output already buffered should appear before the message.
    fflush(stdout);
    fprintf(stderr, "%s: ", shell.message_name ? shell.message_name : "sh");
    const char *name = shell.command_name;
    if (name && strcmp(name, shell.message_name ? shell.message_name : "sh"))
        fprintf(stderr, "%s: ", name);
    // The line number is left out when an interactive shell reads directly from descriptor 0, with
    // no outer input.
    if (name && (!option_on(OPTION_interactive) || !current_input || current_input->fd != 0
                 || current_input->previous))
        fprintf(stderr, "line %d: ", error_line);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    fflush(stderr);
    release_interrupts();
}
}  // namespace

void shell_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    write_message(format, args);
    va_end(args);
    flush_all();
    throw_exception(error_exception);
}

void shell_error_kind(int kind, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    write_message(format, args);
    va_end(args);
    flush_all();
    throw_exception(kind);
}

// Unlike shell_error, goes back to the caller, unless a pending interrupt is delivered when
// write_message releases its hold.
void shell_warning(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    write_message(format, args);
    va_end(args);
}

void syntax_error(const char *text)
{
    shell_error("syntax error: %s", text);
}

// The guard keeps a generous margin below the stack limit: the sanitizer
// builds use much larger frames than the plain build.
void init_stack_limit()
{
    char here;
    struct rlimit limit;
    size_t room = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        room = static_cast<size_t>(limit.rlim_cur);
    if (room > (64u << 20))
        room = 64u << 20;
    // An 8 MiB limit leaves 8 - 2 - 0.25 = 5.75 MiB usable; at 1 MiB or less, half is used. The
    // limit is measured down from this frame, so call this near the start of the process.
    size_t usable = room > (1u << 20) ? room - room / 4 - (256u << 10) : room / 2;
    shell.stack_limit = &here - usable;
}

void check_stack_depth()
{
    char here;
    if (shell.stack_limit && &here < shell.stack_limit)
        shell_error("recursion too deep");
}

// ---- interrupts ----------------------------------------------------------------------

void hold_interrupts()
{
    ++shell.interrupt_suppress_count;
}

// Only the outermost release delivers a pending interrupt, and then it doesn't return. Clamping at
// zero covers releases that follow force_release_interrupts, which drops all nested holds at once.
void release_interrupts()
{
    if (--shell.interrupt_suppress_count <= 0) {
        shell.interrupt_suppress_count = 0;
        if (shell.interrupt_pending)
            deliver_interrupt();
    }
}

void force_release_interrupts()
{
    shell.interrupt_suppress_count = 0;
    if (shell.interrupt_pending)
        deliver_interrupt();
}

void deliver_interrupt()
{
    shell.interrupt_pending = 0;
    // Jumping out of a handler would leave its signal blocked, and the raise below would stay
    // pending instead of ending the process.
    block_all_signals(SIG_UNBLOCK);
    if (shell.signal_caught[SIGINT - 1] && !shell.trap_command[SIGINT]) {
        // Outside an interactive top-level shell, the process dies from SIGINT itself, so its
        // parent sees a death by signal.
        if (!(shell.subshell_depth == 0 && option_on(OPTION_interactive))) {
            signal(SIGINT, SIG_DFL);
            raise(SIGINT);
        }
        shell.signal_caught[SIGINT - 1] = 0;
        throw_exception(interrupt_exception);
    }
    // Reached, for example, when a trap for SIGINT was set after the signal had been deferred.
    throw_exception(signal_exception);
}

// An untrapped SIGINT is thrown at once or deferred by the hold count. Other signals are only
// recorded: signal_caught, indexed from signo - 1, keeps each one, while pending_signal keeps the
// latest.
void shell_signal_handler(int signo)
{
    if (signo < 1 || signo > SHELL_SIGNALS)
        return;
    shell.signal_caught[signo - 1] = 1;
    if (signo == SIGINT && !shell.trap_command[SIGINT]) {
        if (shell.interrupt_suppress_count == 0) {
            shell.pending_signal = 0;
            deliver_interrupt();
        }
        shell.interrupt_pending = 1;
        return;
    }
    shell.pending_signal = signo;
}

// ---- output ---------------------------------------------------------------------------

int out_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // An interrupt jump out of the middle of stdio could leave the stream locked or half updated,
    // so the output helpers below hold interrupts too.
    hold_interrupts();
    int n = vfprintf(stdout, format, args);
    release_interrupts();
    va_end(args);
    return n;
}

int err_printf_plain(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    hold_interrupts();
    int n = vfprintf(stream, format, args);
    release_interrupts();
    va_end(args);
    return n;
}

int format_to_buffer(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    hold_interrupts();
    // Output is cut to fit size, but n is the full length, so n >= size means truncation.
    int n = vsnprintf(buffer, size, format, args);
    release_interrupts();
    va_end(args);
    return n;
}

void write_text(const char *text, FILE *stream)
{
    hold_interrupts();
    fputs(text, stream);
    release_interrupts();
}

void err_string(const char *text)
{
    hold_interrupts();
    fputs(text, stderr);
    fflush(stderr);
    release_interrupts();
}

void out_char_flush(int c, FILE *stream)
{
    hold_interrupts();
    putc(c, stream);
    fflush(stream);
    release_interrupts();
}

void flush_all()
{
    hold_interrupts();
    fflush(stdout);
    fflush(stderr);
    release_interrupts();
}
