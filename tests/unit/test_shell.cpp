// Unit tests of the shell's pure pieces: the stack allocator and the
// parser's trees written back by node_to_text.
#include "command_shell/shell.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {
// Checks the shell's stack allocator directly, and the parser by parsing text and writing the tree
// back with node_to_text. Both need the shell's global state, which is set up once for the whole
// run. Every test marks the stack first and releases to the mark at the end, so that the next one
// finds it as it was.
void init_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    init_stack_limit();
    init_variables(nullptr);
    shell.message_name = "sh";
}

TEST(ShellStack, LargeRequestGetsBlockOfItsRoundedSize)
{
    init_once();
    stack_mark mark;
    mark_stack(&mark);
    // With nothing left in the current block, the next request has to take a new one.
    stack_alloc(shell_stack.bytes_left);   // use up the current block
    char *p = static_cast<char *>(stack_alloc(601));
    // 601 is rounded up to 608, and the request fills the new block completely.
    EXPECT_EQ(shell_stack.top_block->size, 608u);
    EXPECT_EQ(shell_stack.bytes_left, 0u);
    memset(p, 'x', 601);
    release_to_mark(&mark);
    EXPECT_EQ(shell_stack.next_free, mark.next_free);
}

TEST(ShellStack, LongStringMovesOutOfTheBaseBlockAndGrowsInPlace)
{
    init_once();
    stack_mark outer;
    mark_stack(&outer);
    char *p = stack_string_start();
    for (int i = 0; i < 5000; ++i)
        p = stack_put_char('a' + i % 26, p);
    p = stack_put_char(0, p);
    char *s = stack_grab_string(p);
    EXPECT_EQ(strlen(s), 5000u);
    EXPECT_EQ(s[4999], 'a' + 4999 % 26);
    // A string that owns its whole (non-base) block is resized in place;
    // a mark taken at its start still points at the block.
    stack_alloc(shell_stack.bytes_left);
    // Allocating 600 bytes and giving them back leaves an empty block of its own, in which the
    // string then starts at the beginning.
    stack_alloc(600);
    stack_give_back(shell_stack.next_free - 600);
    stack_mark inner;
    mark_stack(&inner);
    stack_block *before = inner.top_block;
    p = stack_string_start();
    for (int i = 0; i < 100000; ++i)
        p = stack_put_char('z', p);
    EXPECT_NE(before, nullptr);
    // Growing to 100000 characters may move the block; the mark has to follow it, or releasing to
    // it would use an old address.
    EXPECT_EQ(inner.top_block, shell_stack.top_block);
    EXPECT_EQ(inner.next_free, stack_string_start());
    // Marks are released in reverse order, the inner one first.
    release_to_mark(&inner);
    release_to_mark(&outer);
}

std::string parse_and_show(const char *text)
{
    init_once();
    std::string shown;
    stack_mark mark;
    mark_stack(&mark);
    handler_frame frame;
    push_handler(&frame);
    // setjmp returns 0 at first and another value when a parse error jumps back here, so the else
    // branch is the error path.
    if (setjmp(frame.handler.where) == 0) {
        push_input_string(text);
        node *n = parse_one_command(false);
        if (n && n != NODE_EOF)
            shown = node_to_text(n);
        pop_handler(&frame);
    } else {
        catch_handler(&frame);
        shown = "error";
    }
    // Runs on both paths, because an error can leave the input string pushed and the parser
    // halfway through a command.
    pop_all_input();
    reset_parser();
    release_to_mark(&mark);
    return shown;
}

// The text comes back in a normal form: default descriptors are written out, elif becomes a nested
// if, and single quotes become double. Function bodies, here-documents and command substitutions
// are shortened to dots.
TEST(ShellParser, TreesWrittenBack)
{
    const char *cases[][2] = {
        {"a | b && c || d; e", "a | b && c || d; e"},
        {"if a; then b; else c; fi", "if a; then b; else c; fi"},
        {"if a; then b; elif c; then d; fi", "if a; then b; else if c; then d; fi; fi"},
        {"while a; do b; done", "while a; do b; done"},
        {"until a; do b; done", "until a; do b; done"},
        {"for i in x y; do echo $i; done", "for i in x y; do echo ${i}; done"},
        {"case $x in a|b) y;; *) z;; esac", "case ${x} in a|b) y;; *) z;; esac"},
        {"f() { echo; }", "f() { ... }"},
        {"( a; b ) >f", "(a; b) 1>f"},
        {"! a | b", "! a | b"},
        {"echo >f 2>&1 <g 3<&- &>h >>i", "echo 1>f 2>&1 0<g 3<&- 1>&h 1>>i"},
        {"cat <<E\nx\nE", "cat 0<<..."},
        {"x=1 echo \"a b\" 'c' \\$d", "x=1 echo \"a b\" \"c\" $d"},
        {"echo ${x:-a} ${#y} ${z%%b} $(c) \"`d`\"", "echo ${x:-a} ${#y} ${z%%b} $(...) \"\"$(...)\"\""},
        {"sleep 1 &", "sleep 1 &"},
        {"if then", "error"},
    };
    for (auto &c : cases)
        EXPECT_EQ(parse_and_show(c[0]), c[1]) << c[0];
}
}  // namespace
