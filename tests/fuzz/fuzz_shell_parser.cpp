// Fuzz target: the shell's lexer and parser on arbitrary script text, then
// node_to_text and the function-body copy of every command parsed.
#include "command_shell/shell.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialized = false;
    if (!initialized) {
        initialized = true;
        init_stack_limit();
        init_variables(nullptr);
        shell.message_name = "sh";
        // Syntax errors are the normal case here: keep them off the log.
        stderr = fopen("/dev/null", "w");
    }
    if (size > 65536)
        return 0;
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = 0;
    stack_mark mark;
    mark_stack(&mark);
    handler_frame frame;
    push_handler(&frame);
    if (setjmp(frame.handler.where) == 0) {
        push_input_string(text);
        for (int i = 0; i < 1000; ++i) {
            node *n = parse_one_command(false);
            if (n == NODE_EOF)
                break;
            if (!n)
                continue;
            char *shown = node_to_text(n);
            if (strlen(shown) > 10 * size + 64 && size)
                abort();   // the text can only be a bounded rewrite
            function_block *f = copy_function(n);
            char *again = node_to_text(f->body);
            if (strcmp(shown, again))
                abort();   // the copy must be the same tree
            release_function(f);
        }
        pop_handler(&frame);
    } else {
        catch_handler(&frame);
    }
    pop_all_input();
    reset_parser();
    release_to_mark(&mark);
    shell.interrupt_suppress_count = 0;
    free(text);
    return 0;
}
