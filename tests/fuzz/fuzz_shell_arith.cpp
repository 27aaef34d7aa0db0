// Fuzz target: the arithmetic evaluator of $((...)) (built with
// -DVARNELT_SHELL_ARITH=ON) on arbitrary expressions, with variables that
// hold numbers, text, nothing, and a readonly one. An expression that
// evaluates must give the same value in parentheses, must give 0 and
// change no variable behind "0 &&", and its value printed in decimal must
// read back as itself. The input also goes through the parser and
// expansion as the word $((input)). The first byte sets nounset.
#include "command_shell/arith.h"
#include "command_shell/shell.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
const char *const variables[][2] = {
    {"x", "5"}, {"y", "-3"}, {"z", ""}, {"n", "abc"}, {"h", "0x1f"},
    {"big", "9223372036854775807"}, {"o", "017"},
};

// Every variable that is set (readonly ones aside) as it was at the start.
char **first_texts;
int first_count;

bool in_first_texts(const char *text, bool whole)
{
    size_t n = whole ? strlen(text) + 1 : static_cast<size_t>(name_length(text));
    for (int i = 0; i < first_count; ++i)
        if (!strncmp(first_texts[i], text, n) && (whole || first_texts[i][n] == '='))
            return true;
    return false;
}

// Variables an expression created go; the others get their first value.
void reset_variables()
{
    stack_mark mark;
    mark_stack(&mark);
    int count;
    char **now = collect_vars(0, attr_unset | attr_readonly, &count);
    for (int i = 0; i < count; ++i)
        if (!in_first_texts(now[i], false))
            remove_var(stack_copy_mem(now[i], name_length(now[i])));
    release_to_mark(&mark);
    for (int i = 0; i < first_count; ++i)
        assign_var_text(first_texts[i], 0);
}

bool variables_unchanged()
{
    stack_mark mark;
    mark_stack(&mark);
    int count;
    char **now = collect_vars(0, attr_unset | attr_readonly, &count);
    bool same = count == first_count;
    for (int i = 0; same && i < count; ++i)
        same = in_first_texts(now[i], true);
    release_to_mark(&mark);
    return same;
}

void take_first_texts()
{
    for (const auto &v : variables)
        assign_var(v[0], v[1], 0);
    assign_var("r", "7", attr_readonly);
    stack_mark mark;
    mark_stack(&mark);
    char **now = collect_vars(0, attr_unset | attr_readonly, &first_count);
    first_texts = static_cast<char **>(malloc(first_count * sizeof(char *)));
    for (int i = 0; i < first_count; ++i)
        first_texts[i] = strdup(now[i]);
    release_to_mark(&mark);
}

// Evaluates text; false when a shell error was raised.
bool try_evaluate(const char *text, size_t length, long *value)
{
    handler_frame frame;
    push_handler(&frame);
    if (setjmp(frame.handler.where) == 0) {
        *value = evaluate_arithmetic(text, length);
        pop_handler(&frame);
        return true;
    }
    catch_handler(&frame);
    shell.interrupt_suppress_count = 0;
    return false;
}

// Wraps the expression: prefix, expression, suffix, on the heap.
char *wrapped(const char *prefix, const uint8_t *data, size_t size, const char *suffix,
              size_t *length)
{
    size_t a = strlen(prefix), b = strlen(suffix);
    char *text = static_cast<char *>(malloc(a + size + b + 1));
    memcpy(text, prefix, a);
    memcpy(text + a, data, size);
    memcpy(text + a + size, suffix, b + 1);
    *length = a + size + b;
    return text;
}

void check_evaluation(const uint8_t *data, size_t size)
{
    reset_variables();
    long value;
    if (!try_evaluate(reinterpret_cast<const char *>(data), size, &value))
        return;
    // A blank expression is 0, but "()" is no expression.
    size_t blanks = 0;
    while (blanks < size && (data[blanks] == ' ' || data[blanks] == '\t' || data[blanks] == '\n'))
        ++blanks;
    if (blanks == size)
        return;
    size_t length;
    char *text = wrapped("(", data, size, ")", &length);
    reset_variables();
    long again;
    if (!try_evaluate(text, length, &again) || again != value)
        abort();
    free(text);

    text = wrapped("0 && (", data, size, ")", &length);
    reset_variables();
    if (!try_evaluate(text, length, &again) || again != 0 || !variables_unchanged())
        abort();
    free(text);

    char number[24];
    snprintf(number, sizeof number, "%ld", value);
    if (!try_evaluate(number, strlen(number), &again) || again != value)
        abort();
}

void check_expansion(const uint8_t *data, size_t size)
{
    size_t length;
    char *text = wrapped("v=$((", data, size, "))", &length);
    reset_variables();
    stack_mark mark;
    mark_stack(&mark);
    handler_frame frame;
    push_handler(&frame);
    if (setjmp(frame.handler.where) == 0) {
        push_input_string(text);
        node *n = parse_one_command(false);
        if (n && n != NODE_EOF && n->type == N_SIMPLE && n->simple.assignments)
            expand_to_string(n->simple.assignments, xf_assign_tilde);
        pop_handler(&frame);
    } else {
        catch_handler(&frame);
    }
    pop_all_input();
    reset_parser();
    release_to_mark(&mark);
    shell.interrupt_suppress_count = 0;
    free(text);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialized = false;
    if (!initialized) {
        initialized = true;
        init_stack_limit();
        init_variables(nullptr);
        shell.message_name = "sh";
        shell.dollar_zero = "sh";
        command_substitution_disabled = true;
        take_first_texts();
        stderr = fopen("/dev/null", "w");
    }
    if (size < 1 || size > 1024)
        return 0;
    shell.option_flags[OPTION_nounset] = data[0] & 1;
    check_evaluation(data + 1, size - 1);
    check_expansion(data + 1, size - 1);
    return 0;
}
