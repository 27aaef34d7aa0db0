// Fuzz target: word expansion (tilde, parameters and their operators,
// field splitting, quote removal, case patterns) without command
// substitution or pathname expansion, on words parsed from the input.
// The first byte picks IFS and the set of variables.
#include "command_shell/shell.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The shell state outlives a run, so the variables, nounset and parameters are set again below
    // for each input.
    static bool initialized = false;
    if (!initialized) {
        initialized = true;
        init_stack_limit();
        init_variables(nullptr);
        shell.message_name = "sh";
        shell.dollar_zero = "sh";
        command_substitution_disabled = true;
        shell.option_flags[OPTION_noglob] = 1;
        stderr = fopen("/dev/null", "w");
    }
    if (size < 1 || size > 16384)
        return 0;
    static const char *const ifs_values[] = {"IFS= \t\n", "IFS=:", "IFS=", "IFS= :", "IFS=a\\"};
    static char *positional[] = {const_cast<char *>("a b"), const_cast<char *>(""),
                                 const_cast<char *>("*c"), nullptr};
    int selector = data[0];
    // For a size of 3, "echo " fills bytes 0 to 4, the input bytes 5 and 6, and the NUL goes to
    // byte 7.
    char *text = static_cast<char *>(malloc(size + 6));
    memcpy(text, "echo ", 5);
    memcpy(text + 5, data + 1, size - 1);
    text[size + 4] = 0;
    stack_mark mark;
    mark_stack(&mark);
    handler_frame frame;
    push_handler(&frame);
    // A shell error raised while assigning, parsing or expanding comes back here and goes to the
    // else branch.
    if (setjmp(frame.handler.where) == 0) {
        // The remainder and the bits come from the same byte: 41 gives "IFS=:", an empty x, y set,
        // nounset on and no positional parameters.
        assign_var_text(ifs_values[selector % 5], 0);
        assign_var("x", selector & 8 ? "" : "a-b:c d*e", 0);
        if (selector & 16)
            remove_var("y");
        else
            assign_var("y", "/usr/lib/x.so.1", 0);
        shell.option_flags[OPTION_nounset] = (selector & 32) != 0;
        vars.params = positional;
        vars.param_count = selector & 64 ? 3 : 0;
        // The parameters are a static array of literals, not heap memory for the shell to free.
        vars.params_owned = 0;
        push_input_string(text);
        node *n = parse_one_command(false);
        if (n && n != NODE_EOF && n->type == N_SIMPLE) {
            // The first word is the "echo" put before the input.
            for (node *w = n->simple.arguments; w; w = w->word.next) {
                // An empty list has last pointing at first, so each word starts with a new one.
                expansion_result result{nullptr, nullptr, 0};
                result.last = &result.first;
                // The same word goes through each kind of expansion; an assignment made by one, as
                // in ${y=text}, is seen by the next.
                expand_word(w, &result, xf_split_glob | xf_tilde);
                expand_to_string(w, xf_assign_tilde);
                char *pattern = expand_to_string(w, xf_tilde | xf_case_pattern);
                pattern_match(prepare_pattern(pattern), "a-b:c d*e");
                expand_to_string(w, xf_tilde | xf_redirect_target);
            }
        }
        pop_handler(&frame);
    } else {
        catch_handler(&frame);
    }
    // Needed on both paths, since an error can leave input pushed and a command half parsed; text
    // is freed only after that input is popped.
    pop_all_input();
    reset_parser();
    release_to_mark(&mark);
    shell.interrupt_suppress_count = 0;
    free(text);
    return 0;
}
