// command_shell/eval.cpp: start-up, the command loop, the evaluator of
// every node kind, simple commands, pipelines, subshells, loops, functions,
// eval, and the exit path.
#include "command_shell/shell.h"

#include "framework/applet.h"

#include <sys/wait.h>

// Runs parsed command trees and carries the shell from its first instruction to its exit.
// shell_main sets up options, positional parameters and input, then evaluate_text or
// read_eval_loop parses one command at a time and hands its tree to evaluate_node, which calls
// itself for nested commands. Results travel in eval: exit_status holds the last status, and
// skip_state holds a pending break, continue, return or exit, which callers must test before
// running anything more. Errors, interrupts and exits instead travel by longjmp to the innermost
// pushed handler, so code that changes shared state catches, restores and throws again. Trees and
// expanded words live on a stack allocator released by marks, which is why function bodies are
// copied to the heap.
extern char **environ;

// State shared by the whole evaluator. constinit guarantees that it is initialized before any
// run-time initialization takes place.
constinit eval_state eval{};

namespace {
void run_simple_command(node *n, int flags);
void run_pipeline(node *n, int flags);
void run_subshell(node *n, int flags);
void run_loop(node *n, int flags);
void run_for(node *n, int flags);
void run_case(node *n, int flags);
}  // namespace

// ---- the evaluator -------------------------------------------------------------

void evaluate_node(node *n_given, int flags_given)
{
    // Evaluation recurses once per nesting level of the script, so the depth is checked on every
    // entry.
    check_stack_depth();
    node *const volatile n = n_given;
    // EV_IN_CHILD tells a subshell or background node that its fork has already happened. For
    // other nodes it is dropped here, so that a subshell nested deeper still makes its own
    // decision about forking.
    const volatile int flags = n && !(n->type == N_SUBSHELL || n->type == N_BACKGROUND)
                                   ? flags_given & ~EV_IN_CHILD : flags_given;
    // Remembered so that an exception can unwind exactly the redirections added below this point.
    int depth = redirection_depth();
    handler_frame frame;
    push_handler(&frame);
    if (setjmp(frame.handler.where) == 0) {
        if (!n) {
            eval.exit_status = 0;
        } else {
            switch (n->type) {
            case N_SIMPLE:
                run_simple_command(n, flags);
                break;
            case N_PIPELINE:
                run_pipeline(n, flags);
                break;
            case N_REDIRECTED: {
                // Expansion comes before anything is applied, so an error in a word leaves the
                // descriptors as they were.
                expand_redirections(n->redirected.redirections);
                int failed = apply_redirections_checked(n->redirected.redirections, REDIR_SAVE);
                // EV_EXIT_AFTER is not passed down, because the saved descriptors must still be
                // put back afterwards. This node does its own exit at the end of evaluate_node.
                if (!failed)
                    evaluate_node(n->redirected.command, flags & EV_TESTED);
                // Runs after a failure too, since earlier redirections of the same list may
                // already be in place.
                undo_redirections(false, false);
                if (failed)
                    eval.exit_status = 1;
                break;
            }
            case N_BACKGROUND:
            case N_SUBSHELL:
                run_subshell(n, flags);
                break;
            case N_AND:
            case N_OR:
            case N_SEQUENCE:
                // The left side never gets EV_EXIT_AFTER, because the right side may still have to
                // run. For && and || its status is a test, so errexit ignores it; for a sequence
                // it is a test only if the whole list is one. In "false && b" the status stays 1
                // and b is not run.
                evaluate_node(n->binary.left,
                              n->type == N_SEQUENCE ? (flags & EV_TESTED) : EV_TESTED);
                if (eval.skip_state)
                    break;
                if (n->type == N_AND && eval.exit_status != 0)
                    break;
                if (n->type == N_OR && eval.exit_status == 0)
                    break;
                // The right side is the last thing done, so it inherits all the flags and may
                // replace the process when EV_EXIT_AFTER is set.
                evaluate_node(n->binary.right, flags);
                break;
            case N_IF:
                evaluate_node(n->if_.condition, EV_TESTED);
                if (eval.skip_state)
                    break;
                if (eval.exit_status == 0)
                    evaluate_node(n->if_.then_part, flags & ~EV_EXIT_AFTER);
                else if (n->if_.else_part)
                    evaluate_node(n->if_.else_part, flags & ~EV_EXIT_AFTER);
                else
                    eval.exit_status = 0;
                break;
            case N_WHILE:
            case N_UNTIL:
                run_loop(n, flags);
                break;
            case N_FOR:
                run_for(n, flags);
                break;
            case N_CASE:
                run_case(n, flags);
                break;
            case N_FUNCTION: {
                // The parsed tree is released once the current command has finished, so the
                // function needs a copy that outlives it.
                function_block *f = copy_function(n->function.body);
                define_function(n->function.name, f);
                eval.exit_status = 0;
                break;
            }
            case N_NOT:
                evaluate_node(n->not_.command, EV_TESTED);
                eval.exit_status = eval.exit_status == 0 ? 1 : 0;
                break;
            default:
                eval.exit_status = 0;
                break;
            }
        }
        pop_handler(&frame);
    } else {
        int kind = catch_handler(&frame);
        // Closes the gap left by the jump: the undo calls of the nodes that were abandoned never
        // ran.
        undo_redirections_to(depth);
        // A signal exception ends here, and control goes on to the pending traps below. Other
        // kinds go to the next handler out.
        if (kind != signal_exception)
            throw_exception(kind);
    }
    // With errexit, a failed simple command or pipeline requests an exit through skip_state
    // instead of exiting on the spot. In "set -e; false; echo x" the sequence node sees the
    // pending skip after "false" and never reaches echo. Compound nodes are left out because their
    // parts have already been checked.
    if (n && (n->type == N_SIMPLE || n->type == N_PIPELINE) && option_on(OPTION_errexit)
        && !(flags & EV_TESTED) && eval.exit_status != 0)
        eval.skip_state |= SKIP_EXIT;
    else if (shell.pending_signal)
        run_pending_traps();
    // Comes after the trap check so that pending traps run before the process unwinds towards its
    // exit.
    if (flags & EV_EXIT_AFTER)
        throw_exception(exit_exception);
}

// Runs a node as the whole remaining life of a forked child, and does not return. The outcome of
// any exception is turned into an exit status here, so that the child never unwinds into the
// handlers copied from its parent.
void run_in_child(node *n, int flags)
{
    handler_frame frame;
    push_handler(&frame);
    if (setjmp(frame.handler.where) == 0) {
        // The fork was made while the parent held interrupts, and the child inherited that hold.
        force_release_interrupts();
        evaluate_node(n, flags | EV_EXIT_AFTER);
        pop_handler(&frame);
    } else {
        int kind = catch_handler(&frame);
        if (kind == error_exception)
            eval.exit_status = 2;
        else if (kind == interrupt_exception)
            eval.exit_status = 130;
    }
    // A depth of at least 1 keeps leave_shell from switching off job control, which belongs to the
    // main shell.
    shell.subshell_depth = shell.subshell_depth ? shell.subshell_depth : 1;
    leave_shell();
}

namespace {
// ---- simple commands ---------------------------------------------------------

bool looks_like_assignment(const char *text)
{
    const char *end;
    return is_valid_name(text, &end) && *end == '=';
}

// Expands the command words into a linked list of fields and returns their number, which may
// differ from the number of words. The first word goes first, because the command it names decides
// how the later ones are treated.
int expand_arguments(node *words, expansion_result *result)
{
    result->first = nullptr;
    // last points at the link to fill next, so appending needs no special case for an empty list.
    result->last = &result->first;
    result->count = 0;
    if (!words)
        return 0;
    expand_word(words, result, xf_split_glob | xf_tilde);
    bool declaration = false;
    if (result->first) {
        const builtin_entry *b = lookup_builtin(result->first->text);
        declaration = b && (builtin_kind(b) & BUILTIN_DECLARATION);
    }
    for (node *w = words->word.next; w; w = w->word.next) {
        // Arguments such as B=$A of a declaration builtin are expanded like assignments, without
        // splitting or globbing. With A set to "x y", "export B=$A" yields the single field "B=x
        // y" rather than two. The test looks at the word before its expansion.
        if (declaration && looks_like_assignment(w->word.text))
            expand_word(w, result, xf_assign_tilde);
        else
            expand_word(w, result, xf_split_glob | xf_tilde);
    }
    return result->count;
}

// Builds the whole xtrace line in the growing stack string and writes it in one go. With PS4 set
// to "+ ", the assignment A=1 and the command echo hi, the line is "+ A=1 echo hi".
void write_trace(char **assignments, int assignment_count, char **argv)
{
    const char *ps4 = variable_value("PS4");
    char *p = stack_string_start();
    p = stack_put_string(ps4 ? ps4 : "", p);
    bool first = true;
    for (int i = 0; i < assignment_count; ++i) {
        if (!first)
            p = stack_put_char(' ', p);
        first = false;
        p = stack_put_string(assignments[i], p);
    }
    for (char **a = argv; *a; ++a) {
        if (!first)
            p = stack_put_char(' ', p);
        first = false;
        p = stack_put_string(*a, p);
    }
    p = stack_put_char('\n', p);
    // The trace bypasses the output buffers, so pending output goes out first to keep the order.
    flush_all();
    write_all(vars.trace_fd, stack_string_start(), p - stack_string_start());
}

// Runs one simple command in a fixed order: arguments, redirections, assignments, trace, lookup,
// execution. Since arguments are expanded before the assignments, "A=1 echo $A" prints the old
// value of A. Ordinary endings pass through the done label, which undoes the redirections and
// releases the stack memory.
void run_simple_command(node *n, int flags)
{
    stack_mark mark;
    mark_stack(&mark);
    // Cleared so that a command made of assignments alone reports 0 unless a command substitution
    // leaves another status.
    eval.subst_exit_status = 0;
    expansion_result args;
    int argc = expand_arguments(n->simple.arguments, &args);
    // One slot more than argc, for the null pointer that exec and write_trace rely on.
    char **argv = static_cast<char **>(stack_alloc((argc + 1) * sizeof(char *)));
    {
        int i = 0;
        for (field_list *f = args.first; f; f = f->next)
            argv[i++] = f->text;
        argv[i] = nullptr;
    }
    const char *last_argument = nullptr;
    // Points into stack memory, so it must be stored in "_" before the mark is released at the
    // end.
    if (option_on(OPTION_interactive) && eval.function_depth == 0 && argc)
        last_argument = argv[argc - 1];

    // Redirections: an error is the status 1 of this command.
    node *redirections = n->simple.redirections;
    int failed = 0;
    bool applied = false;
    if (redirections) {
        expand_redirections(redirections);
        // An error is returned here rather than thrown, because its effect depends on the kind of
        // command, which is not known until after the lookup.
        failed = apply_redirections_checked(redirections, REDIR_SAVE | REDIR_TRACE);
        applied = true;
    }

    // Assignments, each seeing the ones before it.
    int assignment_count = 0;
    for (node *w = n->simple.assignments; w; w = w->word.next)
        ++assignment_count;
    char **assignments = static_cast<char **>(stack_alloc((assignment_count + 1) * sizeof(char *)));
    const char *path = path_value();
    {
        // Expanding a value can run further commands with assignments of their own, so the list of
        // the outer command is saved and put back.
        char **saved_list = expanding_assignments;
        int saved_count = expanding_assignment_count;
        int i = 0;
        for (node *w = n->simple.assignments; w; w = w->word.next) {
            expanding_assignments = assignments;
            // Exposes just the i finished entries. In "A=1 B=$A" the count is 0 while A is
            // expanded and 1 while B is expanded, so B can find A=1 before either has been
            // assigned.
            expanding_assignment_count = i;
            assignments[i] = expand_to_string(w, xf_assign_tilde);
            // A PATH given on the command line governs the search for this very command. If there
            // are several, the last one wins.
            if (!strncmp(assignments[i], "PATH=", 5))
                path = assignments[i] + 5;
            ++i;
        }
        assignments[i] = nullptr;
        expanding_assignments = saved_list;
        expanding_assignment_count = saved_count;
    }

    if (option_on(OPTION_xtrace))
        write_trace(assignments, assignment_count, argv);

    command_result cmd;
    // Without a command word the assignments are handled as a special builtin, so they change the
    // shell's own variables.
    if (!argc) {
        cmd.type = CMD_BUILTIN;
        cmd.param.builtin = &pseudo_builtin;
    } else {
        locate_command(argv[0], &cmd, SEARCH_REPORT, path);
        if (cmd.type == CMD_UNKNOWN) {
            flush_all();
            eval.exit_status = 127;
            goto done;
        }
    }
    if (failed) {
        // A redirection error on a special builtin is raised as an error exception; on other
        // commands it is merely status 1.
        if (cmd.type == CMD_BUILTIN && (builtin_kind(cmd.param.builtin) & BUILTIN_SPECIAL))
            throw_exception(error_exception);
        eval.exit_status = 1;
        goto done;
    }
    switch (cmd.type) {
    case CMD_PROGRAM: {
        // The fork can be saved when nothing remains to be done after this command. A trap in slot
        // 0 runs on exit, so the shell must then survive the command in order to run it.
        volatile bool fork_needed = !(flags & EV_EXIT_AFTER) || shell.trap_command[0];
        job *j = nullptr;
        if (fork_needed) {
            // Held from the creation of the job until its wait is over, so an interrupt cannot
            // jump away and leave the job half recorded. The child drops the hold for itself.
            hold_interrupts();
            j = new_job(1);
            if (fork_for_job(j, n, FORK_FOREGROUND) != 0) {
                release_interrupts();
                eval.exit_status = await_job(j);
                break;
            }
            force_release_interrupts();
        }
        // The child (or the last command of one): export and execute.
        {
            handler_frame frame;
            push_handler(&frame);
            if (setjmp(frame.handler.where) == 0) {
                // Exported in the process that is about to become the program. When a fork was
                // made, the parent's variables are untouched.
                for (int i = 0; i < assignment_count; ++i)
                    assign_var_text(assignments[i], attr_export);
                exec_along_path(argv, path, cmd.param.index);
            }
            catch_handler(&frame);
            // Statuses of 126 and above are kept, since they tell a command that could not be
            // executed from one that was not found. Lower ones become 2.
            if (shell.exception_kind == error_exception && eval.exit_status < 126)
                eval.exit_status = 2;
            // A forked child ends right here with _exit. Throwing would unwind into the parent's
            // command loop, copied by the fork, and run its exit path a second time.
            if (fork_needed) {
                flush_all();
                _exit(eval.exit_status);
            }
            // Without a fork this process is the shell itself, so a failed exec becomes an
            // ordinary exit that runs through the outer handlers.
            throw_exception(shell.exception_kind == exec_exception ? exit_exception
                                                                   : shell.exception_kind);
        }
    }
    case CMD_FUNCTION:
        // Assigned in the shell itself and not undone here, so the values remain after the
        // function returns.
        assign_var_list(assignments, assignment_count, 0);
        call_function(cmd.param.function, argc, argv, flags);
        break;
    case CMD_BUILTIN: {
        const builtin_entry *volatile b = cmd.param.builtin;
        bool special = b == &pseudo_builtin || (builtin_kind(b) & BUILTIN_SPECIAL);
        temporary_assignments saved = builtin_temporaries;
        if (special) {
            // The first character of a builtin's name field is not part of the name, hence the +
            // 1. Assignments in front of "exec program" are exported so that the program receives
            // them.
            bool exported = argc > 1 && !strcmp(b->name + 1, "exec");
            assign_var_list(assignments, assignment_count, exported ? attr_export : 0);
        } else {
            // All assignments are checked before the builtin starts. Their texts are then lent to
            // it through builtin_temporaries for the length of the call.
            for (int i = 0; i < assignment_count; ++i)
                assign_var_text(assignments[i], attr_check_only);
            builtin_temporaries.texts = assignments;
            builtin_temporaries.count = assignment_count;
        }
        if (b == &pseudo_builtin) {
            eval.exit_status = eval.subst_exit_status;
        } else {
            handler_frame frame;
            push_handler(&frame);
            if (setjmp(frame.handler.where) == 0) {
                eval.exit_status = run_builtin(b, argc, argv);
                pop_handler(&frame);
            } else {
                int kind = catch_handler(&frame);
                // Put back before the exception moves on, because the lent texts lie in stack
                // memory that will soon be released.
                builtin_temporaries = saved;
                throw_exception(kind);
            }
        }
        builtin_temporaries = saved;
        if (applied && argc && !strcmp(b->name + 1, "exec")) {
            // exec's redirections stay for the rest of the shell.
            undo_redirections(true, true);
            applied = false;
        }
        break;
    }
    default:
        break;
    }
done:
    if (applied)
        undo_redirections(false, false);
    // A redirection of this command may have pointed the trace at a saved descriptor. With the
    // redirections undone, it goes to standard error again.
    vars.trace_fd = 2;
    if (last_argument)
        assign_var("_", last_argument, 0);
    release_to_mark(&mark);
}

// ---- pipelines and subshells ---------------------------------------------------

void run_pipeline(node *n, int flags)
{
    int count = 0;
    for (node_list *l = n->pipeline.commands; l; l = l->next)
        ++count;
    // Held across all the forks so that an interrupt cannot abandon a partly built job.
    hold_interrupts();
    job *j = new_job(count);
    int previous = -1;
    for (node_list *l = n->pipeline.commands; l; l = l->next) {
        node *c = l->command;
        if (c && c->type == N_SIMPLE && c->simple.arguments) {
            const char *name = c->simple.arguments->word.text;
            // Looks a plain command name up before the fork and drops the result: whatever a
            // child's own lookup leaves in memory would vanish with the child. Names such as
            // "/bin/ls" or "$cmd" fail the test and are left to the child.
            if (is_valid_name(name, nullptr)) {
                const char *end;
                is_valid_name(name, &end);
                if (!*end) {
                    command_result r;
                    locate_command(name, &r, 0, path_value());
                }
            }
        }
        int pipe_fds[2] = {-1, -1};
        if (l->next && pipe(pipe_fds) < 0) {
            if (previous >= 0)
                close(previous);
            shell_error("pipe call failed");
        }
        pid_t pid = fork_for_job(j, c, n->pipeline.background ? FORK_BACKGROUND : FORK_FOREGROUND);
        if (pid == 0) {
            // The child only writes to this pipe. If it kept the read end open, it would get no
            // SIGPIPE after the real reader had gone.
            if (pipe_fds[0] >= 0)
                close(pipe_fds[0]);
            // A descriptor that is already 0 is in place and must not be closed; the test for 1
            // below serves the same end.
            if (previous > 0) {
                dup2(previous, 0);
                close(previous);
            }
            if (pipe_fds[1] >= 0 && pipe_fds[1] != 1) {
                dup2(pipe_fds[1], 1);
                close(pipe_fds[1]);
            }
            run_in_child(c, flags & EV_TESTED);
        }
        if (previous >= 0)
            close(previous);
        previous = pipe_fds[0];
        // The parent must give up the write end, or the next command would never see the end of
        // its input.
        if (pipe_fds[1] >= 0)
            close(pipe_fds[1]);
    }
    // Nobody waits for a background pipeline, so its status is 0 as soon as it has started.
    if (n->pipeline.background) {
        eval.exit_status = 0;
        release_interrupts();
        return;
    }
    release_interrupts();
    eval.exit_status = await_job(j);
}

// Serves both "( ... )" and "... &". The first pass forks, and the child comes back here for the
// same node with EV_IN_CHILD set and takes the in-place path.
void run_subshell(node *n, int flags)
{
    bool background = n->type == N_BACKGROUND;
    // Done before the fork, so the words are expanded in the calling shell.
    expand_redirections(n->redirected.redirections);
    // A foreground subshell needs no process of its own when this one is about to exit anyway,
    // unless a trap in slot 0 still has to run afterwards.
    bool in_place = (flags & EV_IN_CHILD)
                    || (!background && (flags & EV_EXIT_AFTER) && !shell.trap_command[0]);
    if (!in_place) {
        hold_interrupts();
        job *j = new_job(1);
        // A background job is listed by its command, without the "&".
        pid_t pid = fork_for_job(j, background ? n->redirected.command : n,
                                 background ? FORK_BACKGROUND : FORK_FOREGROUND);
        if (pid == 0)
            run_in_child(n, (flags | EV_IN_CHILD) & (background ? ~EV_TESTED : ~0));
        release_interrupts();
        eval.exit_status = background ? 0 : await_job(j);
        return;
    }
    // EV_IN_CHILD has done its work. Left set, it would make the inner command of "( a & )" run in
    // place instead of in the background.
    flags = (flags | EV_EXIT_AFTER) & ~EV_IN_CHILD;
    if (background)
        flags &= ~EV_TESTED;
    // Nothing is saved, because the process ends after the command.
    apply_redirections(n->redirected.redirections, 0);
    evaluate_node(n->redirected.command, flags);
}

// ---- loops and case ------------------------------------------------------------------

// True when the loop is to be left.
bool loop_skip()
{
    // "continue 2" in an inner loop arrives with 2 levels. The inner loop lowers that to 1 and is
    // left with the skip still pending; the outer loop lowers it to 0, clears the skip and goes on
    // with its next round.
    if (eval.skip_state == SKIP_CONTINUE) {
        if (--eval.skip_levels > 0)
            return true;
        eval.skip_state = 0;
        return false;
    }
    if (eval.skip_state == SKIP_BREAK) {
        // "break 2" leaves the inner loop with 1 level still to go. The outer loop reaches 0,
        // clears the skip and is left as well.
        if (--eval.skip_levels <= 0)
            eval.skip_state = 0;
        return true;
    }
    // A pending return or exit leaves every loop and stays set for the callers.
    return eval.skip_state != 0;
}

// The status is that of the last body run, or 0 if the body never ran. The status of the condition
// that ended the loop is not reported.
void run_loop(node *n, int flags)
{
    ++eval.loop_depth;
    int status = 0;
    for (;;) {
        evaluate_node(n->binary.left, EV_TESTED);
        if (eval.skip_state && loop_skip())
            break;
        if (eval.skip_state)
            continue;
        bool go_on = n->type == N_WHILE ? eval.exit_status == 0 : eval.exit_status != 0;
        if (!go_on)
            break;
        // EV_EXIT_AFTER is removed because the body may have to run again.
        evaluate_node(n->binary.right, flags & ~EV_EXIT_AFTER);
        status = eval.exit_status;
        if (eval.skip_state && loop_skip())
            break;
    }
    --eval.loop_depth;
    eval.exit_status = status;
}

void run_for(node *n, int flags)
{
    stack_mark mark;
    mark_stack(&mark);
    expansion_result list{nullptr, nullptr, 0};
    list.last = &list.first;
    // The whole word list is expanded before the first round, so changes made by the body do not
    // affect the values still to come.
    for (node *w = n->for_.words; w; w = w->word.next)
        expand_word(w, &list, xf_split_glob | xf_tilde | xf_for_list);
    if (!eval.skip_state) {
        eval.exit_status = 0;
        ++eval.loop_depth;
        for (field_list *f = list.first; f; f = f->next) {
            assign_var(n->for_.variable, f->text, 0);
            evaluate_node(n->for_.body, flags & ~EV_EXIT_AFTER);
            if (eval.skip_state && loop_skip())
                break;
        }
        --eval.loop_depth;
    }
    release_to_mark(&mark);
}

void run_case(node *n, int flags)
{
    stack_mark mark;
    mark_stack(&mark);
    // The subject is expanded once and the patterns one by one as they are tried, so patterns
    // after the matching one are never expanded. With no match the status is 0.
    char *subject = expand_to_string(n->case_.subject, xf_tilde);
    eval.exit_status = 0;
    for (node *item = n->case_.items; item; item = item->item.next) {
        for (node *p = item->item.patterns; p; p = p->word.next) {
            char *pattern = expand_to_string(p, xf_tilde | xf_case_pattern);
            if (pattern_match(prepare_pattern(pattern), subject)) {
                if (!eval.skip_state)
                    evaluate_node(item->item.body, flags & ~EV_EXIT_AFTER);
                release_to_mark(&mark);
                return;
            }
        }
    }
    release_to_mark(&mark);
}

// ---- function bodies: one heap block each --------------------------------------

struct copy_sizes {
    size_t nodes;
    size_t strings;
};

// The size of the structure actually used by a node type. Types not listed are taken to be
// redirections, as in measure and copy_tree.
size_t node_size(int type)
{
    switch (type) {
    case N_SIMPLE: return sizeof(simple_node);
    case N_PIPELINE: return sizeof(pipeline_node);
    case N_REDIRECTED: case N_BACKGROUND: case N_SUBSHELL: return sizeof(redirected_node);
    case N_AND: case N_OR: case N_SEQUENCE: case N_WHILE: case N_UNTIL: return sizeof(binary_node);
    case N_IF: return sizeof(if_node);
    case N_FOR: return sizeof(for_node);
    case N_CASE: return sizeof(case_node);
    case N_CASE_ITEM: return sizeof(case_item_node);
    case N_FUNCTION: return sizeof(function_node);
    case N_WORD: return sizeof(word_node);
    case N_NOT: return sizeof(not_node);
    default: return sizeof(redirect_node);
    }
}

// Rounds up to a multiple of 8, so each node starts aligned: 13 becomes 20 and is masked to 16,
// while 16 stays 16.
inline size_t round8(size_t n)
{
    return (n + 7) & ~static_cast<size_t>(7);
}

void measure(node *n, copy_sizes *s);

// Counts the terminating zero too, so "ls" takes 3 bytes. A null string takes none, matching
// copy_string.
void measure_string(const char *text, copy_sizes *s)
{
    if (text)
        s->strings += strlen(text) + 1;
}

void measure_list(node *n, copy_sizes *s)
{
    for (; n; n = n->type == N_WORD ? n->word.next
                   : n->type == N_CASE_ITEM ? n->item.next
                   : is_redirect_type(n->type) ? n->redirect.next : nullptr)
        measure(n, s);
}

// First pass of a function copy: adds up the space the tree needs. It must visit exactly what
// copy_tree copies, with the same rounding, because the copier has no bounds checks. A new node
// type or field has to be added to both.
void measure(node *n, copy_sizes *s)
{
    check_stack_depth();
    if (!n || n == NODE_EOF)
        return;
    s->nodes += round8(node_size(n->type));
    switch (n->type) {
    case N_SIMPLE:
        measure_list(n->simple.assignments, s);
        measure_list(n->simple.arguments, s);
        measure_list(n->simple.redirections, s);
        break;
    case N_PIPELINE:
        for (node_list *l = n->pipeline.commands; l; l = l->next) {
            s->nodes += round8(sizeof(node_list));
            measure(l->command, s);
        }
        break;
    case N_REDIRECTED: case N_BACKGROUND: case N_SUBSHELL:
        measure(n->redirected.command, s);
        measure_list(n->redirected.redirections, s);
        break;
    case N_AND: case N_OR: case N_SEQUENCE: case N_WHILE: case N_UNTIL:
        measure(n->binary.left, s);
        measure(n->binary.right, s);
        break;
    case N_IF:
        measure(n->if_.condition, s);
        measure(n->if_.then_part, s);
        measure(n->if_.else_part, s);
        break;
    case N_FOR:
        measure_list(n->for_.words, s);
        measure(n->for_.body, s);
        measure_string(n->for_.variable, s);
        break;
    case N_CASE:
        measure_list(n->case_.subject, s);
        measure_list(n->case_.items, s);
        break;
    case N_CASE_ITEM:
        measure_list(n->item.patterns, s);
        measure(n->item.body, s);
        break;
    case N_FUNCTION:
        measure(n->function.body, s);
        measure_string(n->function.name, s);
        break;
    case N_WORD:
        measure_string(n->word.text, s);
        for (node_list *l = n->word.substitutions; l; l = l->next) {
            s->nodes += round8(sizeof(node_list));
            measure(l->command, s);
        }
        break;
    case N_NOT:
        measure(n->not_.command, s);
        break;
    default:
        measure_list(n->redirect.word, s);
        break;
    }
}

// The next free byte in each of the two areas. Both pointers just move forward, and nothing is
// freed singly.
struct copier {
    char *nodes;
    char *strings;
};

node *copy_tree(node *n, copier *c);

char *copy_string(const char *text, copier *c)
{
    if (!text)
        return nullptr;
    size_t k = strlen(text) + 1;
    char *p = c->strings;
    memcpy(p, text, k);
    c->strings += k;
    return p;
}

// Copies a chain linked through its own nodes. Each copied node still holds the next pointer of
// the original from memcpy, so the link is cleared at once and then filled by the following round.
node *copy_list(node *n, copier *c)
{
    node *first = nullptr, **last = &first;
    for (; n; n = n->type == N_WORD ? n->word.next
               : n->type == N_CASE_ITEM ? n->item.next
               : n->redirect.next) {
        node *m = copy_tree(n, c);
        *last = m;
        last = m->type == N_WORD ? &m->word.next : m->type == N_CASE_ITEM ? &m->item.next
                                                                           : &m->redirect.next;
        *last = nullptr;
    }
    return first;
}

// Unlike words and redirections, these links are separate cells. Each takes its own rounded slot
// in the node area, as counted by measure.
node_list *copy_node_list(node_list *l, copier *c)
{
    node_list *first = nullptr, **last = &first;
    for (; l; l = l->next) {
        node_list *m = reinterpret_cast<node_list *>(c->nodes);
        c->nodes += round8(sizeof(node_list));
        m->next = nullptr;
        m->command = copy_tree(l->command, c);
        *last = m;
        last = &m->next;
    }
    return first;
}

// Second pass of a function copy: copies the node bytes whole, which brings along the type and
// plain values, then replaces the child and string pointers with copies inside the block. A null
// tree stays null.
node *copy_tree(node *n, copier *c)
{
    if (!n || n == NODE_EOF)
        return n;
    size_t size = node_size(n->type);
    node *m = reinterpret_cast<node *>(c->nodes);
    c->nodes += round8(size);
    memcpy(m, n, size);
    switch (n->type) {
    case N_SIMPLE:
        m->simple.assignments = copy_list(n->simple.assignments, c);
        m->simple.arguments = copy_list(n->simple.arguments, c);
        m->simple.redirections = copy_list(n->simple.redirections, c);
        break;
    case N_PIPELINE:
        m->pipeline.commands = copy_node_list(n->pipeline.commands, c);
        break;
    case N_REDIRECTED: case N_BACKGROUND: case N_SUBSHELL:
        m->redirected.command = copy_tree(n->redirected.command, c);
        m->redirected.redirections = copy_list(n->redirected.redirections, c);
        break;
    case N_AND: case N_OR: case N_SEQUENCE: case N_WHILE: case N_UNTIL:
        m->binary.left = copy_tree(n->binary.left, c);
        m->binary.right = copy_tree(n->binary.right, c);
        break;
    case N_IF:
        m->if_.condition = copy_tree(n->if_.condition, c);
        m->if_.then_part = copy_tree(n->if_.then_part, c);
        m->if_.else_part = copy_tree(n->if_.else_part, c);
        break;
    case N_FOR:
        m->for_.words = copy_list(n->for_.words, c);
        m->for_.body = copy_tree(n->for_.body, c);
        m->for_.variable = copy_string(n->for_.variable, c);
        break;
    case N_CASE:
        m->case_.subject = copy_list(n->case_.subject, c);
        m->case_.items = copy_list(n->case_.items, c);
        break;
    case N_CASE_ITEM:
        m->item.patterns = copy_list(n->item.patterns, c);
        m->item.body = copy_tree(n->item.body, c);
        break;
    case N_FUNCTION:
        m->function.body = copy_tree(n->function.body, c);
        m->function.name = copy_string(n->function.name, c);
        break;
    case N_WORD:
        m->word.text = copy_string(n->word.text, c);
        m->word.substitutions = copy_node_list(n->word.substitutions, c);
        break;
    case N_NOT:
        m->not_.command = copy_tree(n->not_.command, c);
        break;
    default:
        // The copy starts without an expanded value instead of sharing the pointer that memcpy
        // took from the original.
        m->redirect.expanded = nullptr;
        m->redirect.word = copy_list(n->redirect.word, c);
        break;
    }
    return m;
}
}  // namespace

// Lays out one block as header, nodes, strings, so a single free releases the whole function.
// Measuring and its depth check come before the allocation, and interrupts are held while the
// block has no owner yet.
function_block *copy_function(node *body)
{
    copy_sizes sizes{0, 0};
    measure(body, &sizes);
    size_t header = round8(sizeof(function_block));
    hold_interrupts();
    char *block = static_cast<char *>(shell_malloc(header + sizes.nodes + sizes.strings));
    function_block *f = reinterpret_cast<function_block *>(block);
    // Counts the holders beyond the definition itself, so 0 means that the function is defined and
    // not running.
    f->reference_count = 0;
    copier c{block + header, block + header + sizes.nodes};
    f->body = copy_tree(body, &c);
    release_interrupts();
    return f;
}

// Drops one hold and frees the block when the count falls below 0. If the definition's hold is
// dropped during a call, the count goes from 1 to 0 and the body stays valid; the end of the call
// takes it to -1 and frees it.
void release_function(function_block *function)
{
    if (--function->reference_count < 0)
        free(function);
}

// Swaps in the function's positional parameters and option-scanning state, runs the body, and
// restores everything on both the normal and the exception path before passing an exception on.
void call_function(function_block *function, int argc, char **argv, int flags)
{
    int saved_count = vars.param_count;
    char **saved_params = vars.params;
    char saved_owned = vars.params_owned;
    int saved_index = vars.opt_index;
    int saved_offset = vars.opt_offset;
    local_entry *saved_locals = vars.locals;
    handler_frame frame;
    push_handler(&frame);
    ++function->reference_count;
    ++eval.function_depth;
    // argv[0] is the function's name. The parameters are borrowed from the caller's memory, so
    // they are marked as not owned.
    vars.params = argv + 1;
    vars.param_count = argc - 1;
    vars.params_owned = 0;
    vars.opt_index = 1;
    vars.opt_offset = -1;
    int kind = -1;
    if (setjmp(frame.handler.where) == 0) {
        // EV_EXIT_AFTER is withheld, because the restoring below must still happen.
        evaluate_node(function->body, flags & EV_TESTED);
        pop_handler(&frame);
    } else {
        kind = catch_handler(&frame);
    }
    // An interrupt in the middle of this would leave a mixture of old and new state.
    hold_interrupts();
    --eval.function_depth;
    release_function(function);
    restore_locals(saved_locals);
    // Must come before the saved values return: it acts on the list now in force, which the body
    // may have replaced.
    free_positional();
    vars.params = saved_params;
    vars.param_count = saved_count;
    vars.params_owned = saved_owned;
    vars.opt_index = saved_index;
    vars.opt_offset = saved_offset;
    // A return stops at the function it was made in. Other skips stay pending for the caller.
    eval.skip_state &= ~SKIP_FUNCTION;
    release_interrupts();
    if (kind >= 0)
        throw_exception(kind);
}

// ---- strings, files and the command loop ---------------------------------------------

int evaluate_text(const char *text, int mask)
{
    push_input_string(text);
    handler_frame frame;
    push_handler(&frame);
    if (setjmp(frame.handler.where) == 0) {
        for (;;) {
            stack_mark mark;
            mark_stack(&mark);
            node *n = parse_one_command(false);
            if (n == NODE_EOF) {
                release_to_mark(&mark);
                break;
            }
            if (n && !option_on(OPTION_noexec))
                evaluate_node(n, 0);
            release_to_mark(&mark);
            if (eval.skip_state)
                break;
        }
        pop_handler(&frame);
    } else {
        int kind = catch_handler(&frame);
        // The string must be taken off the input stack even when a command throws, or the parser
        // would go on reading from it.
        pop_input();
        throw_exception(kind);
    }
    pop_input();
    eval.skip_state &= mask;
    return eval.skip_state;
}

// Reads commands until the end of input or a pending skip. top marks the main input as opposed to
// a dot file or profile. The result is nonzero only if an exit was requested; any other skip just
// ends this loop.
int read_eval_loop(bool top)
{
    int ends = 0;
    for (;;) {
        stack_mark mark;
        mark_stack(&mark);
        if (job_control_on)
            report_changed_jobs();
        bool interactive = top && option_on(OPTION_interactive);
        node *n = parse_one_command(interactive);
        if (n == NODE_EOF) {
            release_to_mark(&mark);
            if (!top)
                return 0;
            // Limits the ends of input that are shrugged off in a row. The count returns to 0 when
            // a command is run, so a terminal that has gone away cannot keep the loop spinning.
            if (++ends > 50)
                return 0;
            if (stopped_jobs_warning_check()) {
                resume_after_end_of_input();
                continue;
            }
            if (!option_on(OPTION_ignoreeof) || !interactive)
                return 0;
            err_string("\nUse \"exit\" to leave shell.\n");
            resume_after_end_of_input();
            continue;
        }
        if (!n && shell.pending_signal)
            run_pending_traps();        // a trap that stopped the line editor
        if (n && !option_on(OPTION_noexec)) {
            ends = 0;
            // Halving lets the warning fade as commands are run: a value of 2 becomes 1 and then
            // 0.
            shell.stopped_jobs_warning >>= 1;
            sync_command_input();
            evaluate_node(n, 0);
        }
        release_to_mark(&mark);
        if (eval.skip_state) {
            // The skip is consumed here, so a return inside a dot file ends just that file. An
            // exit is reported through the result instead.
            int exit_requested = eval.skip_state & SKIP_EXIT;
            eval.skip_state = 0;
            return exit_requested;
        }
    }
}

void run_dot_file(const char *file, char **args)
{
    int saved_count = vars.param_count;
    char **saved_params = vars.params;
    char saved_owned = vars.params_owned;
    // Without arguments the file sees, and may change, the caller's positional parameters. In that
    // case they are neither replaced nor restored.
    bool replace = args && *args;
    if (replace) {
        vars.params = args;
        vars.param_count = 0;
        while (args[vars.param_count])
            ++vars.param_count;
        vars.params_owned = 0;
    }
    const char *saved_name = shell.command_name;
    push_input_file(file, 1);
    shell.command_name = current_input->fd >= 0 ? file : saved_name;
    handler_frame frame;
    push_handler(&frame);
    int kind = -1;
    int exit_requested = 0;
    if (setjmp(frame.handler.where) == 0) {
        exit_requested = read_eval_loop(false);
        pop_handler(&frame);
    } else {
        kind = catch_handler(&frame);
    }
    pop_input();
    shell.command_name = saved_name;
    if (replace) {
        free_positional();
        vars.params = saved_params;
        vars.param_count = saved_count;
        vars.params_owned = saved_owned;
    }
    if (kind >= 0)
        throw_exception(kind);
    // read_eval_loop cleared the request, so it is raised again to stop the commands around the
    // dot command too.
    if (exit_requested)
        eval.skip_state |= SKIP_EXIT;
}

// The end of the line for both the main shell and its children. The status is taken before the
// exit trap runs, so the trap's ordinary commands do not change it.
void leave_shell()
{
    // volatile because it is changed after setjmp has returned a second time and read further
    // down.
    volatile int status = eval.exit_status;
    handler_frame frame;
    push_handler(&frame);
    if (setjmp(frame.handler.where) == 0) {
        char *trap = shell.trap_command[0];
        if (trap) {
            // Cleared before it runs, so an exit inside the trap cannot start the trap again.
            shell.trap_command[0] = nullptr;
            evaluate_text(trap, 0);
        }
        pop_handler(&frame);
    } else {
        catch_handler(&frame);
        // An explicit exit inside the trap replaces the status. Other exceptions leave the
        // original one standing.
        if (shell.exception_kind == exit_exception)
            status = eval.exit_status;
    }
    flush_all();
    if (job_control_on && shell.subshell_depth == 0)
        switch_job_control(false);
    // _exit does not flush stdio buffers or run atexit handlers, hence the flush above. Only the
    // low eight bits are kept: 256 becomes 0 and 300 becomes 44.
    _exit(status & 0xff);
}

// ---- start-up ---------------------------------------------------------------------------

namespace {
// A profile that cannot be opened is skipped silently. An exception is not caught here and goes to
// shell_main, which moves on to the next start-up step.
void read_profile(const char *name)
{
    if (push_input_file(name, 1 | 2) < 0)
        return;
    const char *saved_name = shell.command_name;
    shell.command_name = name;
    int exit_requested = read_eval_loop(false);
    shell.command_name = saved_name;
    pop_input();
    if (exit_requested)
        leave_shell();
}

// The place where start-up resumes after an exception. It has static storage, so its value
// survives the longjmp.
volatile int startup_step = 0;
stack_mark startup_mark;
}  // namespace

// Start-up is a switch whose cases fall through, with startup_step recording the progress. After
// an exception an interactive shell resets its state and enters the switch again at the step after
// the failed one. The remaining cases end in leave_shell.
int shell_main(int, char **argv)
{
    init_stack_limit();
    handler_frame top;
    bool command_flag = false;
    const char *env_file;
restart:
    push_handler(&top);
    if (setjmp(top.handler.where)) {
        int kind = catch_handler(&top);
        // The jump skipped the code that would have counted these back down, such as the end of a
        // loop.
        eval.skip_state = 0;
        eval.loop_depth = 0;
        eval.function_depth = 0;
        pop_all_input();
        reset_parser();
        drop_redirections(false);
        if (kind == error_exception)
            eval.exit_status = 2;
        // Before step 7 the options are not settled, so any failure ends the shell. Later an error
        // or interrupt is survived by an interactive main shell alone.
        if (kind == exit_exception || kind == exec_exception || startup_step < 7
            || !option_on(OPTION_interactive) || shell.subshell_depth)
            leave_shell();
        if (kind == interrupt_exception)
            err_string("\n");
        discard_input_line();
        release_to_mark(&startup_mark);
        mark_stack(&startup_mark);
        force_release_interrupts();
        // Keeps a failing profile from being read again: an error in step 7 goes on with step 8.
        // From step 11 on the command loop is simply entered again.
        if (startup_step < 11)
            startup_step = startup_step + 1;
        goto restart;
    }
    switch (startup_step) {
    case 0: {
        shell.shell_pid = getpid();
        shell.message_name = argv[0];
        signal(SIGCHLD, SIG_DFL);
        init_variables(environ);
        mark_stack(&startup_mark);
        shell.dollar_zero = argv[0];
        // 2 stands for "not set on the command line", which lets the defaults below tell an
        // omitted option from one switched off.
        for (auto &o : shell.option_flags)
            o = 2;
        char **cursor = argv + 1;
        parse_shell_options(&cursor, true, &command_flag);
        if (!*cursor) {
            if (command_flag)
                shell_error("%s requires an argument", "-c");
            shell.option_flags[OPTION_stdin] = 1;
        }
        // Interactive by default only when commands come from standard input and both descriptors
        // 0 and 1 are terminals. This must be settled before the monitor option, which takes its
        // default from it.
        if (shell.option_flags[OPTION_interactive] == 2)
            shell.option_flags[OPTION_interactive] =
                shell.option_flags[OPTION_stdin] == 1 && isatty(0) && isatty(1);
        if (shell.option_flags[OPTION_monitor] == 2)
            shell.option_flags[OPTION_monitor] = shell.option_flags[OPTION_interactive];
        for (auto &o : shell.option_flags)
            if (o == 2)
                o = 0;
        // In "sh -c 'cmd' name a b" the string is cmd, $0 becomes name and the parameters are a
        // and b. In "sh script a b" the script gives $0 and becomes the input.
        if (command_flag) {
            shell.command_string = *cursor++;
            if (*cursor) {
                shell.dollar_zero = *cursor++;
                shell.command_name = shell.dollar_zero;
            }
        } else if (!option_on(OPTION_stdin)) {
            const char *script = *cursor++;
            push_input_file(script, 0);
            shell.dollar_zero = script;
            shell.command_name = script;
            shell.reads_script = 1;
        }
        // What remains of argv is used in place, so it is not owned and must not be freed.
        vars.params = cursor;
        vars.param_count = 0;
        while (cursor[vars.param_count])
            ++vars.param_count;
        vars.params_owned = 0;
        apply_option_changes();
        startup_step = 7;
    }
        [[fallthrough]];
    case 7:
        // By convention, a leading "-" in argv[0] marks a login shell.
        if (argv[0][0] == '-' || shell.is_login_shell)
            read_profile("/etc/profile");
        startup_step = 8;
        [[fallthrough]];
    case 8:
        if (argv[0][0] == '-' || shell.is_login_shell)
            read_profile(".profile");
        startup_step = 9;
        [[fallthrough]];
    case 9:
        env_file = variable_value("ENV");
        if (option_on(OPTION_interactive) && env_file && *env_file)
            read_profile(env_file);
        startup_step = 10;
        [[fallthrough]];
    case 10:
        if (shell.command_string) {
            if (!option_on(OPTION_stdin))
                set_base_input_fd(-1);
            evaluate_text(shell.command_string, 0);
            if (eval.skip_state & SKIP_EXIT)
                leave_shell();
            eval.skip_state = 0;
        }
        startup_step = 11;
        [[fallthrough]];
    default:
        // With a command string the input is read only if the stdin option was given as well.
        // Otherwise this loop reads the script or standard input.
        if (option_on(OPTION_stdin) || !shell.command_string)
            read_eval_loop(true);
        break;
    }
    leave_shell();
}

int sh_main(int argc, char **argv)
{
    return shell_main(argc, argv);
}
