// command_shell/builtins.cpp: the builtin table, the builtin option parser
// and the builtins of the shell core.
#include "command_shell/shell.h"

#include "framework/applet.h"

#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/times.h>

// Finds and runs the shell's builtins. lookup_builtin searches the sorted table, and run_builtin
// calls the entry's operation under an exception handler, so that an error becomes an exit status
// or travels on to the caller. run_builtin resets the option cursor first; an operation with
// options calls next_builtin_option until it answers 0, and builtin_cursor then stands at the
// first operand. Operations answer by their return value and also change shared state: eval
// (status and pending skips), vars (parameters and the getopts position) and shell (the current
// directory). cd, set and shift hold interrupts while they change fields that must agree.
char **builtin_cursor = nullptr;
// Points into the words of argv, so it is not owned and must not be freed; next_builtin_option
// sets it for a letter marked with a colon.
char *builtin_option_argument = nullptr;

namespace {
// The letters of the current option word still to be handed out; null or at the final NUL means
// that the next call takes a new word.
char *option_position = nullptr;

// A decimal number without sign: false when it is not one or too large.
bool parse_decimal(const char *text, int *value)
{
    // Without this test an empty word would pass the loop below untouched and count as 0.
    if (!*text)
        return false;
    long n = 0;
    for (const char *p = text; *p; ++p) {
        // A sign is refused here like any other non-digit, so callers never see a negative number.
        // A leading 0 has no meaning: 010 is ten.
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (*p - '0');
        if (n > 0x7fffffff)
            return false;
    }
    *value = static_cast<int>(n);
    return true;
}

// shell_error does not come back, so value is set whenever the return is reached.
int number_or_error(const char *text)
{
    int value;
    if (!parse_decimal(text, &value))
        shell_error("Illegal number: %s", text);
    return value;
}

// Serves both ":" and "true" in the table.
int colon_builtin(int, char **)
{
    return 0;
}

int false_builtin(int, char **)
{
    return 1;
}

// A command without a word has no status of its own, so it answers with the one its substitutions
// left in eval.
int pseudo_operation(int, char **)
{
    return eval.subst_exit_status;
}

// Serves break and continue, told apart by the first letter of the name. Nothing is jumped over
// here: the request is left in eval for the code that runs the loops.
int break_builtin(int, char **argv)
{
    int n = 1;
    if (argv[1]) {
        n = number_or_error(argv[1]);
        if (n < 1)
            shell_error("Illegal number: %s", argv[1]);
    }
    // More levels than there are loops means all of them: "break 5" inside two loops leaves both.
    // Outside a loop n becomes 0, nothing is requested and the status is still 0.
    if (n > eval.loop_depth)
        n = eval.loop_depth;
    if (n > 0) {
        eval.skip_levels = n;
        eval.skip_state = argv[0][0] == 'c' ? SKIP_CONTINUE : SKIP_BREAK;
    }
    return 0;
}

// The number is returned whole and run_builtin cuts it to a byte. Without an argument the last
// command's status is passed on.
int return_builtin(int, char **argv)
{
    int status = argv[1] ? number_or_error(argv[1]) : eval.exit_status;
    // Inside a function the skip ends the function, otherwise the file being read.
    eval.skip_state = eval.function_depth ? SKIP_FUNCTION : SKIP_FILE;
    return status;
}

int exit_builtin(int, char **argv)
{
    // When the check asks for a warning about stopped jobs, the shell stays and the command counts
    // as successful.
    if (stopped_jobs_warning_check())
        return 0;
    if (argv[1])
        eval.exit_status = number_or_error(argv[1]);
    // Leaves through run_builtin's handler, which throws this kind again whatever the builtin's
    // own kind is.
    throw_exception(exit_exception);
}

int eval_builtin(int, char **argv)
{
    if (!argv[1])
        return eval.exit_status;
    // The words are joined with single blanks into one text on the shell stack. Each put returns
    // the new end, which has to be carried on in p.
    char *p = stack_string_start();
    for (char **a = argv + 1; *a; ++a) {
        if (a != argv + 1)
            p = stack_put_char(' ', p);
        p = stack_put_string(*a, p);
    }
    p = stack_put_char(0, p);
    char *text = stack_grab_string(p);
    evaluate_text(text, ~SKIP_EXIT);
    return eval.exit_status;
}

int dot_builtin(int, char **argv)
{
    // The temporary assignments become permanent.
    for (int i = 0; i < builtin_temporaries.count; ++i)
        assign_var_text(builtin_temporaries.texts[i], 0);
    // With the count at 0 the assignments just made are no longer treated as belonging to this
    // command alone.
    builtin_temporaries.count = 0;
    if (!argv[1])
        return 0;
    const char *name = argv[1];
    const char *file = nullptr;
    struct stat st;
    if (strchr(name, '/')) {
        file = name;
    } else {
        // A name without a slash is tried as a regular file in the current directory before the
        // search path.
        if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) {
            file = name;
        } else {
            const char *cursor = path_value();
            const char *option;
            const char *full;
            while ((full = path_next(&cursor, name, &option))) {
                // A path entry that carries an option is passed over: the search is for plain
                // files.
                if (option)
                    continue;
                if (stat(full, &st) == 0 && S_ISREG(st.st_mode)) {
                    // The name is copied because it must outlive the path search that produced it.
                    file = stack_copy_text(full);
                    break;
                }
            }
        }
        if (!file)
            shell_error("%s: not found", name);
    }
    // Cleared first, so that a file that runs no command gives 0 and not the status from before.
    eval.exit_status = 0;
    // Words after the file name are handed over as its parameters; null says that there are none.
    run_dot_file(file, argv[2] ? argv + 2 : nullptr);
    return eval.exit_status;
}

int exec_builtin_operation(int argc, char **argv)
{
    return exec_builtin(argc, argv);
}

// Serves export and readonly; the first letter of the name picks the attribute.
int export_builtin(int, char **argv)
{
    int attribute = argv[0][0] == 'e' ? attr_export : attr_readonly;
    char **arg = argv + 1;
    bool listing = false;
    if (*arg && !strcmp(*arg, "-p")) {
        listing = true;
        ++arg;
    } else if (*arg && !strcmp(*arg, "--")) {
        ++arg;                  // ends the options, as for every other builtin
    }
    if (listing || !*arg) {
        print_vars(argv[0], attribute, 0);
        return 0;
    }
    for (; *arg; ++arg) {
        const char *text = *arg;
        const char *end;
        // The name must end at the word's end or at "=": "a-b=1" stops at "-" and is refused.
        // Words before a bad one have already been handled by then.
        if (!is_valid_name(text, &end) || (*end && *end != '='))
            shell_error("%.*s: bad variable name", name_length(text), text);
        if (*end == '=') {
            assign_var_text(text, attribute);
        } else {
            variable *v = find_variable(text);
            if (v) {
                if (attribute == attr_readonly || !(v->flags & attr_readonly))
                    v->flags |= attribute;
                else
                    v->flags |= attribute;
            } else {
                // An unknown name is entered without a value, so that the attribute is there when
                // a value comes later.
                assign_var(text, nullptr, attribute);
            }
        }
    }
    return 0;
}

int local_builtin(int, char **argv)
{
    if (argv[1] && !strcmp(argv[1], "--"))
        ++argv;                 // save_local starts after the word it is given
    return save_local(argv);
}

int set_builtin(int, char **argv)
{
    if (!argv[1]) {
        print_vars("", 0, attr_unset);
        return 0;
    }
    // Interrupts are held so that the options and the parameters change together.
    hold_interrupts();
    char **cursor = argv + 1;
    int failed = parse_shell_options(&cursor, false, nullptr);
    if (!failed) {
        apply_option_changes();
        // Without operands left the positional parameters stay as they are, so "set -x" does not
        // clear them.
        if (*cursor)
            set_positional(cursor);
    }
    release_interrupts();
    return failed;
}

int shift_builtin(int, char **argv)
{
    int n = argv[1] ? number_or_error(argv[1]) : 1;
    // Shifting by more than there are parameters does nothing and still answers 0.
    if (n > vars.param_count)
        return 0;
    hold_interrupts();
    if (vars.params_owned) {
        for (int i = 0; i < n; ++i)
            free(vars.params[i]);
        // Moves the remaining pointers and the closing null, hence the + 1: with 5 parameters and
        // a shift of 2, 4 pointers move. The first n strings were freed just above, since the
        // array owns them.
        memmove(vars.params, vars.params + n, (vars.param_count - n + 1) * sizeof(char *));
    } else {
        // A borrowed array may be neither freed nor rearranged, so only its start moves.
        vars.params += n;
    }
    vars.param_count -= n;
    // The words have moved under getopts, so its saved position no longer fits and it starts again
    // at the first word.
    vars.opt_index = 1;
    vars.opt_offset = -1;
    release_interrupts();
    return 0;
}

// Operands are all tried even after a failure; status remembers that one failed. Of several
// options the last counts.
int unset_builtin(int, char **)
{
    int mode = 0;
    int c;
    while ((c = next_builtin_option("vf")))
        mode = c;
    int status = 0;
    for (char **arg = builtin_cursor; *arg; ++arg) {
        if (mode == 'f') {
            unset_function(*arg);
            continue;
        }
        // Result 1 is a failure. Result 2 makes a plain unset try a function of that name, while
        // -v keeps to variables.
        int r = remove_var(*arg);
        if (r == 1)
            status = 1;
        else if (r == 2 && mode != 'v')
            unset_function(*arg);
    }
    return status;
}

int echo_builtin(int argc, char **argv)
{
    return echo_main(argc, argv);
}

int printf_builtin(int argc, char **argv)
{
    return printf_main(argc, argv);
}

int test_builtin(int argc, char **argv)
{
    return test_main(argc, argv);
}

// ---- cd and pwd ----------------------------------------------------------------------

// Builds the logical path of dir relative to the current directory.
char *logical_path(const char *dir)
{
    char *p = stack_string_start();
    const char *rest = dir;
    if (dir[0] == '/') {
        p = stack_put_char('/', p);
        // Exactly two leading slashes are kept, as POSIX lets them have a meaning of their own;
        // three or more become one.
        if (dir[1] == '/' && dir[2] != '/')
            p = stack_put_char('/', p);
    } else {
        p = stack_put_string(shell.current_dir, p);
    }
    char *start = stack_string_start();
    while (*rest) {
        while (*rest == '/')
            ++rest;
        const char *end = rest;
        while (*end && *end != '/')
            ++end;
        size_t n = end - rest;
        if (!n)
            break;
        if (n == 1 && rest[0] == '.') {
            // dropped
        } else if (n == 2 && rest[0] == '.' && rest[1] == '.') {
            // The start is fetched again in case the puts since the last fetch moved the string.
            start = stack_string_start();
            char *q = p;
            while (q > start + 1 && q[-1] == '/')
                --q;
            // Drops the last component, then its slash: /a/b goes back to /a/ and then to /a. The
            // bounds at start + 1 keep the leading slash, so ".." at / stays at /.
            while (q > start + 1 && q[-1] != '/')
                --q;
            if (q > start + 1)
                --q;
            p = q > start ? q : start + 1;
        } else {
            start = stack_string_start();
            // No second slash after the root: / and usr give /usr, while /usr and bin give
            // /usr/bin.
            if (p == start || p[-1] != '/')
                p = stack_put_char('/', p);
            p = stack_put_mem(rest, n, p);
        }
        rest = end;
    }
    start = stack_string_start();
    if (p == start)
        p = stack_put_char('/', p);
    p = stack_put_char(0, p);
    return stack_grab_string(p);
}

bool is_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Picks the directory, changes to it, and then updates the shell's record of it. Errors are raised
// before any of that record changes. Of -L and -P the last one counts.
int cd_builtin(int, char **)
{
    bool physical = false;
    int c;
    while ((c = next_builtin_option("LP")))
        physical = c == 'P';
    const char *operand = *builtin_cursor;
    const char *dir = operand;
    bool print = false;
    if (!dir) {
        dir = var_lookup_with_temporaries("HOME");
        if (!dir)
            dir = "";
    } else if (!strcmp(dir, "-")) {
        dir = var_lookup_with_temporaries("OLDPWD");
        if (!dir)
            dir = "";
        print = true;
    }
    // An empty operand, or an unset or empty HOME or OLDPWD, stands for the current directory.
    if (!*dir)
        dir = ".";
    const char *cdpath = var_lookup_with_temporaries("CDPATH");
    const char *target = dir;
    // CDPATH is not searched for absolute names or for names that begin with a "." or ".."
    // component.
    bool relative = dir[0] != '/' && strcmp(dir, ".") && strcmp(dir, "..")
                    && strncmp(dir, "./", 2) && strncmp(dir, "../", 3);
    if (relative && cdpath) {
        const char *cursor = cdpath;
        const char *option;
        const char *full;
        bool found = false;
        while ((full = path_next(&cursor, dir, &option))) {
            if (is_directory(full)) {
                target = stack_copy_text(full);
                // The directory is printed when CDPATH led somewhere other than the name as typed:
                // with CDPATH=/src, "cd lib" may go to /src/lib.
                if (full != dir && strcmp(full, dir))
                    print = true;
                found = true;
                break;
            }
        }
        if (!found)
            shell_error("can't cd to %s", operand ? operand : dir);
    }
    const char *path = target;
    if (!physical && *shell.current_dir) {
        path = logical_path(target);
    } else if (!physical && target[0] == '/') {
        path = logical_path(target);
    } else {
        // A relative name cannot be resolved as text while the current directory is unknown, so
        // the system is asked for the new path afterwards.
        physical = true;
    }
    if (chdir(path) < 0)
        shell_error("can't cd to %s", operand ? operand : dir);
    // From here until the release an interrupt would leave current_dir, PWD and OLDPWD
    // disagreeing.
    hold_interrupts();
    char *old = shell.current_dir;
    if (physical) {
        char *cwd = getcwd_alloc();
        // empty_string is the mark for an unknown directory. It is a member and not an allocation,
        // so each free of these paths compares against it first.
        shell.current_dir = cwd ? shell_strdup(cwd) : &shell.empty_string;
        free(cwd);
    } else {
        shell.current_dir = shell_strdup(path);
    }
    if (shell.physical_dir != &shell.empty_string)
        free(shell.physical_dir);
    // The cached physical path belongs to the old directory; pwd_builtin fills it again on demand.
    shell.physical_dir = &shell.empty_string;
    // Must come before the free below, since old is the text being assigned.
    assign_var("OLDPWD", old, attr_export);
    if (old != &shell.empty_string)
        free(old);
    assign_var("PWD", shell.current_dir, attr_export);
    hash_mark_rehash();
    release_interrupts();
    if (print)
        out_printf("%s\n", shell.current_dir);
    return 0;
}

int pwd_builtin(int, char **)
{
    bool physical = false;
    int c;
    while ((c = next_builtin_option("LP")))
        physical = c == 'P';
    // An unknown logical path also falls back to the physical one, which is asked for once and
    // then kept until cd_builtin drops it.
    if (physical || !*shell.current_dir) {
        if (!*shell.physical_dir) {
            char *cwd = getcwd_alloc();
            if (cwd) {
                shell.physical_dir = shell_strdup(cwd);
                free(cwd);
            }
        }
        out_printf("%s\n", shell.physical_dir);
        return 0;
    }
    out_printf("%s\n", shell.current_dir);
    return 0;
}

// ---- read ----------------------------------------------------------------------

bool in_text(const char *set, int c)
{
    // strchr also finds the set's closing NUL, so a zero byte has to be excluded by hand.
    return c && strchr(set, c);
}

bool is_blank_char(int c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Reads one byte; regular files are read ahead and the rest given back,
// so that the descriptor stands just after the line like a byte-wise read.
struct read_ahead {
    int fd;
    bool seekable;
    char buffer[256];
    // Bytes from position up to length are read but not yet handed out; equal values mean that the
    // buffer is empty.
    int length, position;
};

// Answers 1 with a byte in c, or the reader's own 0 or negative result at the end or on an error.
int next_read_byte(read_ahead *r, char *c)
{
    if (r->position < r->length) {
        *c = r->buffer[r->position++];
        return 1;
    }
    // What is read from a pipe or terminal cannot be given back, so it goes byte by byte and the
    // following commands find the rest.
    if (!r->seekable)
        return static_cast<int>(read_waiting(r->fd, c, 1));
    ssize_t n = read_waiting(r->fd, r->buffer, sizeof r->buffer);
    if (n <= 0)
        return static_cast<int>(n);
    r->length = static_cast<int>(n);
    // The first byte is handed out at once, so the next call begins at the second.
    r->position = 1;
    *c = r->buffer[0];
    return 1;
}

void give_back_unread(read_ahead *r)
{
    // After 10 bytes used out of 256 the descriptor moves back by 246.
    if (r->seekable && r->position < r->length)
        lseek(r->fd, -static_cast<off_t>(r->length - r->position), SEEK_CUR);
    r->length = r->position = 0;
}

// Splits one line at IFS characters into the named variables; the last name takes the rest of the
// line. Status 1 means that the input ended or failed before a newline, but what was read is still
// assigned.
int read_builtin(int, char **)
{
    int fd = 0;
    const char *prompt = nullptr;
    bool raw = false;
    int c;
    while ((c = next_builtin_option("p:ru:"))) {
        if (c == 'p') {
            prompt = builtin_option_argument;
        } else if (c == 'r') {
            raw = true;
        } else if (!parse_decimal(builtin_option_argument, &fd)) {
            shell_error("invalid file descriptor");
        }
    }
    static char *reply_name[] = {const_cast<char *>("REPLY"), nullptr};
    char **names = *builtin_cursor ? builtin_cursor : reply_name;
    // Names are checked before any input is read, so a bad one does not cost a line.
    for (char **name = names; *name; ++name) {
        const char *end;
        if (!is_valid_name(*name, &end) || *end)
            shell_error("%s: bad variable name", *name);
    }
    if (prompt && isatty(fd))
        err_string(prompt);
    const char *ifs = var_lookup_with_temporaries("IFS");
    if (!ifs)
        ifs = " \t\n";
    // Read-ahead needs a descriptor that can seek and is not a terminal.
    read_ahead ahead{fd, lseek(fd, 0, SEEK_CUR) >= 0 && !isatty(fd), {}, 0, 0};
    int status = 0;
    int start_counter = 2;
    bool escaped = false;
    char *p = stack_string_start();
    // An offset and not a pointer, because the string may move as it grows.
    size_t kept = 0;       // length up to the last byte that must stay
    for (;;) {
        char byte;
        int n = next_read_byte(&ahead, &byte);
        if (n <= 0) {
            status = 1;
            break;
        }
        int ch = static_cast<unsigned char>(byte);
        if (!ch)
            continue;
        // A byte after a backslash is taken as it is and never splits a field; a backslash before
        // a newline joins the two lines.
        if (escaped) {
            escaped = false;
            if (ch == '\n')
                continue;
            p = stack_put_char(ch, p);
            kept = p - stack_string_start();
            continue;
        }
        if (!raw && ch == '\\') {
            escaped = true;
            continue;
        }
        if (ch == '\n')
            break;
        bool is_ifs = in_text(ifs, ch);
        if (start_counter && is_ifs) {
            if (is_blank_char(ch))
                continue;
            if (--start_counter == 1)
                continue;
        }
        // A separator ends the field only while another name follows. For the last name it falls
        // through and becomes part of the value.
        if (is_ifs && names[1]) {
            p = stack_put_char(0, p);
            assign_var(*names, stack_string_start(), 0);
            ++names;
            p = stack_string_start();
            kept = 0;
            // With IFS " :" a blank that ends a field leaves 2, so a following ":" is swallowed as
            // part of the same separator: "a : b" is two fields. A ":" leaves 1, so a second ":"
            // ends an empty field: "a::b" is a, nothing, b.
            start_counter = is_blank_char(ch) ? 2 : 1;
            continue;
        }
        p = stack_put_char(ch, p);
        // IFS blanks do not advance kept, so those at the end of the last field are cut off below,
        // while blanks followed by more text stay.
        if (!(is_ifs && is_blank_char(ch)))
            kept = p - stack_string_start();
        start_counter = 0;
    }
    give_back_unread(&ahead);
    p = stack_string_start() + kept;
    p = stack_put_char(0, p);
    assign_var(*names, stack_string_start(), 0);
    // Names left over when the line runs out become empty instead of keeping old values.
    while (*++names)
        assign_var(*names, "", 0);
    return status;
}

// ---- getopts ---------------------------------------------------------------------

void set_getopts_var(const char *name, const char *value, int flags)
{
    // An assignment may throw. In that case getopts must not stay halfway through a word, so its
    // position goes back to the start before the exception travels on. A null value removes the
    // variable.
    handler_frame frame;
    push_handler(&frame);
    if (setjmp(frame.handler.where) == 0) {
        if (value)
            assign_var(name, value, flags);
        else
            remove_var(name);
        pop_handler(&frame);
    } else {
        int kind = catch_handler(&frame);
        vars.opt_index = 1;
        vars.opt_offset = -1;
        throw_exception(kind);
    }
}

// Hands out one option a call. opt_index is the 1-based number of the next word, and opt_offset
// the place inside the word before it, or -1. For "-ab" the first call leaves index 2 and offset
// 2, so the second call finds b; the offset then reaches the word's length and the third call
// moves to the next word.
int getopts_builtin(int argc, char **argv)
{
    if (argc < 3)
        shell_error("usage: getopts optstring var [arg]");
    const char *optstring = argv[1];
    const char *name = argv[2];
    char **words = argc > 3 ? argv + 3 : vars.params;
    int count = argc > 3 ? argc - 3 : vars.param_count;
    // A position beyond the words at hand must come from a longer list, so the scan starts over.
    if (vars.opt_index > count + 1) {
        vars.opt_index = 1;
        vars.opt_offset = -1;
    }
    if (vars.opt_index < 1)
        return 1;
    const char *p = nullptr;
    if (vars.opt_index > 1 && vars.opt_offset >= 0 && vars.opt_index - 2 < count) {
        const char *word = words[vars.opt_index - 2];
        if (static_cast<size_t>(vars.opt_offset) < strlen(word))
            p = word + vars.opt_offset;
    }
    char letter[2] = {'?', 0};
    int status = 0;
    bool silent = optstring[0] == ':';
    if (!p) {
        const char *word = vars.opt_index - 1 < count ? words[vars.opt_index - 1] : nullptr;
        // A missing word, an operand or a lone "-" ends the options without being consumed; "--"
        // below ends them and is stepped over.
        if (!word || word[0] != '-' || !word[1]) {
            status = 1;
        } else {
            ++vars.opt_index;
            if (word[1] == '-' && !word[2])
                status = 1;
            else
                p = word + 1;
        }
    }
    if (!status) {
        int c = static_cast<unsigned char>(*p++);
        // A colon is syntax in optstring and never an option letter. Adding silent steps over the
        // leading colon.
        const char *q = c == ':' ? nullptr : strchr(optstring + silent, c);
        char found[2] = {static_cast<char>(c), 0};
        if (!q) {
            // With a leading colon the script reports the error itself and finds the letter in
            // OPTARG. Otherwise a message is printed and OPTARG is removed.
            if (silent) {
                set_getopts_var("OPTARG", found, 0);
            } else {
                flush_all();
                err_printf_plain(stderr, "Illegal option -%c\n", c);
                fflush(stderr);
                set_getopts_var("OPTARG", nullptr, 0);
            }
        } else if (q[1] == ':') {
            // The argument is the rest of the word, as in "-ofile", or else the whole next word,
            // which is then consumed too.
            if (*p) {
                set_getopts_var("OPTARG", p, 0);
                letter[0] = static_cast<char>(c);
            } else if (vars.opt_index - 1 < count) {
                set_getopts_var("OPTARG", words[vars.opt_index - 1], 0);
                ++vars.opt_index;
                letter[0] = static_cast<char>(c);
            } else if (silent) {
                set_getopts_var("OPTARG", found, 0);
                // ":" tells a missing argument apart from the "?" of an unknown letter.
                letter[0] = ':';
            } else {
                flush_all();
                err_printf_plain(stderr, "No arg for -%c option\n", c);
                fflush(stderr);
                set_getopts_var("OPTARG", nullptr, 0);
            }
            // The argument used up the word, so the next call must start with a fresh one.
            p = nullptr;
        } else {
            set_getopts_var("OPTARG", "", 0);
            letter[0] = static_cast<char>(c);
        }
    }
    if (p && vars.opt_index >= 2)
        vars.opt_offset = static_cast<int>(p - words[vars.opt_index - 2]);
    else
        vars.opt_offset = -1;
    // Kept aside and put back after the assignments, so that a change they make to opt_offset
    // cannot lose the place inside a word such as "-ab".
    int offset = vars.opt_offset;
    char number[16];
    snprintf(number, sizeof number, "%d", vars.opt_index);
    set_getopts_var(name, letter, 0);
    set_getopts_var("OPTIND", number, attr_no_hook);
    vars.opt_offset = offset;
    return status;
}

// ---- umask, ulimit, times, help ----------------------------------------------------

int umask_builtin(int, char **)
{
    bool symbolic = false;
    while (next_builtin_option("S"))
        symbolic = true;
    const char *arg = *builtin_cursor;
    // The mask can be read only by setting it, so it is cleared for a moment and put back.
    mode_t mask = umask(0);
    umask(mask);
    if (!arg) {
        if (!symbolic) {
            out_printf("%.4o\n", static_cast<unsigned>(mask));
            return 0;
        }
        // The symbolic form shows what is allowed, the mask's complement: 022 leaves 0755 and
        // prints u=rwx,g=rx,o=rx.
        mode_t allowed = ~mask & 0777;
        char text[32];
        char *t = text;
        static constexpr char who[] = "ugo";
        for (int g = 0; g < 3; ++g) {
            if (g)
                *t++ = ',';
            *t++ = who[g];
            *t++ = '=';
            // The shift is 6, 3 and 0 for user, group and others.
            int bits = (allowed >> (6 - 3 * g)) & 7;
            if (bits & 4) *t++ = 'r';
            if (bits & 2) *t++ = 'w';
            if (bits & 1) *t++ = 'x';
        }
        *t = 0;
        out_printf("%s\n", text);
        return 0;
    }
    if (arg[0] >= '0' && arg[0] <= '9') {
        unsigned value = 0;
        for (const char *p = arg; *p; ++p) {
            // The size is tested before the next digit is added, so value stays at or below 077777
            // and cannot overflow.
            if (*p < '0' || *p > '7' || value > 07777)
                shell_error("Illegal number: %s", arg);
            value = value * 8 + (*p - '0');
        }
        umask(static_cast<mode_t>(value & 07777));
        return 0;
    }
    // Symbolic modes change the allowed bits and not the mask: with mask 022, g+w turns 0755 into
    // 0775, and the new mask is 002.
    mode_t mode = ~mask & 0777;
    if (!parse_mode(arg, &mode))
        shell_error("illegal mode: %s", arg);
    umask(~mode & 0777);
    return 0;
}

struct limit_entry {
    char letter;
    // The unit as a power of two: 9 for blocks of 512 bytes, 10 for kilobytes, 0 for plain counts.
    unsigned char shift;
    int resource;
    const char *description;
};
// ulimit_builtin takes entry 1 as its default, so the order matters, and a new letter must also go
// into its option string.
constexpr limit_entry limit_table[] = {
    {'t', 0, RLIMIT_CPU, "time(seconds)"},
    {'f', 9, RLIMIT_FSIZE, "file(blocks)"},
    {'d', 10, RLIMIT_DATA, "data(kb)"},
    {'s', 10, RLIMIT_STACK, "stack(kb)"},
    {'c', 9, RLIMIT_CORE, "coredump(blocks)"},
    {'m', 10, RLIMIT_RSS, "memory(kb)"},
    {'l', 10, RLIMIT_MEMLOCK, "locked memory(kb)"},
    {'p', 0, RLIMIT_NPROC, "process"},
    {'n', 0, RLIMIT_NOFILE, "nofiles"},
    {'v', 10, RLIMIT_AS, "vmemory(kb)"},
    {'w', 0, RLIMIT_LOCKS, "locks"},
};

void print_limit(const limit_entry *e, bool hard)
{
    struct rlimit limit;
    getrlimit(e->resource, &limit);
    rlim_t value = hard ? limit.rlim_max : limit.rlim_cur;
    // Tested before the shift, which would turn the special value into an ordinary number.
    if (value == RLIM_INFINITY)
        out_printf("unlimited\n");
    else
        out_printf("%lld\n", static_cast<long long>(value >> e->shift));
}

int ulimit_builtin(int, char **)
{
    bool hard = false, soft = false, all = false;
    const limit_entry *chosen = &limit_table[1];
    int c;
    while ((c = next_builtin_option("HSatfdscmlpnvw"))) {
        if (c == 'H')
            hard = true;
        else if (c == 'S')
            soft = true;
        else if (c == 'a')
            all = true;
        else
            for (const limit_entry &e : limit_table)
                if (e.letter == c)
                    chosen = &e;
    }
    const char *value = *builtin_cursor;
    if ((value && builtin_cursor[1]) || (all && value))
        shell_error("too many arguments");
    // The hard limit is shown for -H alone; with both options the soft one is shown.
    bool show_hard = hard && !soft;
    if (all) {
        for (const limit_entry &e : limit_table) {
            out_printf("%-20s ", e.description);
            print_limit(&e, show_hard);
        }
        return 0;
    }
    if (!value) {
        print_limit(chosen, show_hard);
        return 0;
    }
    rlim_t v;
    if (!strncmp(value, "unlimited", 9)) {
        v = RLIM_INFINITY;
    } else {
        unsigned long long n = 0;
        if (!*value)
            shell_error("bad number");
        for (const char *p = value; *p; ++p) {
            // The bound keeps n * 10 plus a digit near 2^60 at most, so the sum cannot overflow
            // before the range check below.
            if (*p < '0' || *p > '9' || n > (~0ull >> 4) / 10)
                shell_error("bad number");
            n = n * 10 + (*p - '0');
        }
        // Refuses what would lose its top bits in the shift.
        if (n > (static_cast<unsigned long long>(RLIM_INFINITY) >> chosen->shift))
            shell_error("bad number");
        v = static_cast<rlim_t>(n) << chosen->shift;
    }
    struct rlimit limit;
    // setrlimit takes both limits at once, so the one that is not being changed has to be read
    // first.
    getrlimit(chosen->resource, &limit);
    // Without -H or -S both limits are set, with one of them only that one, with both again both.
    if (hard || !soft)
        limit.rlim_max = v;
    if (soft || !hard)
        limit.rlim_cur = v;
    if (setrlimit(chosen->resource, &limit) < 0)
        shell_error("error setting limit (%s)", strerror(errno));
    return 0;
}

// Prints user and system time, the shell's own on the first line and its waited-for children's on
// the second. At 100 ticks a second, 12345 ticks print as 2m3.450s.
int times_builtin(int, char **)
{
    struct tms t;
    times(&t);
    long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0)
        hz = 100;
    const clock_t values[4] = {t.tms_utime, t.tms_stime, t.tms_cutime, t.tms_cstime};
    for (int i = 0; i < 4; ++i) {
        long v = static_cast<long>(values[i]);
        out_printf("%ldm%ld.%.3lds%c", v / (60 * hz), (v / hz) % 60, (v % hz) * 1000 / hz,
                   i % 2 ? '\n' : ' ');
    }
    return 0;
}

// Declared ahead because the table names it, while its body walks the table.
int help_builtin(int, char **);

int type_builtin_operation(int argc, char **argv)
{
    return type_builtin(argc, argv);
}

int hash_builtin_operation(int argc, char **argv)
{
    return hash_builtin(argc, argv);
}

// Sorted by name (strcmp order) for the binary search; the first byte of
// each name holds the kind bits.
constexpr builtin_entry builtin_table[] = {
    {"3.", dot_builtin},
    {"3:", colon_builtin},
    {"2[", test_builtin},
    {"2[[", test_builtin},
    {"2bg", fg_builtin},
    {"3break", break_builtin},
    {"2cd", cd_builtin},
    {"0chdir", cd_builtin},
    {"3continue", break_builtin},
    {"2echo", echo_builtin},
    {"3eval", eval_builtin},
    {"3exec", exec_builtin_operation},
    {"3exit", exit_builtin},
    {"7export", export_builtin},
    {"2false", false_builtin},
    {"2fg", fg_builtin},
    {"2getopts", getopts_builtin},
    {"0hash", hash_builtin_operation},
    {"0help", help_builtin},
    {"2jobs", jobs_builtin},
    {"2kill", kill_builtin},
    {"4local", local_builtin},
    {"2printf", printf_builtin},
    {"0pwd", pwd_builtin},
    {"2read", read_builtin},
    {"7readonly", export_builtin},
    {"3return", return_builtin},
    {"3set", set_builtin},
    {"3shift", shift_builtin},
    {"3source", dot_builtin},
    {"2test", test_builtin},
    {"3times", times_builtin},
    {"3trap", trap_builtin},
    {"2true", colon_builtin},
    {"0type", type_builtin_operation},
    {"0ulimit", ulimit_builtin},
    {"2umask", umask_builtin},
    {"3unset", unset_builtin},
    {"2wait", wait_builtin},
};
constexpr int builtin_count = sizeof builtin_table / sizeof builtin_table[0];

// Checked by the compiler. The kind byte is skipped as in lookup_builtin, and >= refuses duplicate
// names as well as a wrong order, either of which would upset the search.
constexpr bool table_sorted()
{
    for (int i = 1; i < builtin_count; ++i)
        if (std::string_view(builtin_table[i - 1].name + 1) >= std::string_view(builtin_table[i].name + 1))
            return false;
    return true;
}
static_assert(table_sorted(), "the builtin table must stay sorted");
// Adding or removing an entry means changing this number too.
static_assert(builtin_count == 39, "the shell has 39 builtins");

// Names in table order, a tab before the first of each line; a line ends
// once it is wider than 60 columns.
int help_builtin(int, char **)
{
    out_printf("Built-in commands:\n------------------\n");
    int column = 0;
    for (const builtin_entry &b : builtin_table) {
        // The printed length is added up as the column, so the leading tab counts as one.
        column += out_printf("%c%s", column == 0 ? '\t' : ' ', b.name + 1);
        if (column > 60) {
            out_printf("\n");
            column = 0;
        }
    }
    out_printf("\n\n");
    return 0;
}
}  // namespace

// Kind 0: a failed redirection of a command without a word is status 1.
const builtin_entry pseudo_builtin = {"0", pseudo_operation};

// Answers null for a name that is not a builtin. "echo" takes two probes: entry 19 is jobs, then
// the middle of 0 to 18 is entry 9.
const builtin_entry *lookup_builtin(const char *name)
{
    int low = 0, high = builtin_count - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = strcmp(name, builtin_table[mid].name + 1);
        if (!c)
            return &builtin_table[mid];
        if (c < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return nullptr;
}

// Must run before an operation parses options, or the words and letters of the previous command
// would still be in place.
void reset_builtin_options(char **argv)
{
    builtin_cursor = argv + 1;
    option_position = nullptr;
    builtin_option_argument = nullptr;
}

// Returns the next letter, or 0 when the options end. "-rp text" gives r, then p with "text" as
// its argument. "--" is consumed, while a lone "-" stays as an operand.
int next_builtin_option(const char *optstring)
{
    if (!option_position || !*option_position) {
        char *word = *builtin_cursor;
        if (!word || word[0] != '-' || !word[1])
            return 0;
        ++builtin_cursor;
        if (word[1] == '-' && !word[2])
            return 0;
        option_position = word + 1;
    }
    int c = static_cast<unsigned char>(*option_position++);
    const char *q = strchr(optstring, c);
    // A colon would be found in optstring as the mark for an argument, so it is refused
    // separately.
    if (!q || c == ':')
        shell_error("illegal option -%c", c);
    if (q[1] == ':') {
        if (*option_position) {
            builtin_option_argument = option_position;
        } else {
            if (!*builtin_cursor)
                shell_error("no arg for -%c option", c);
            builtin_option_argument = *builtin_cursor++;
        }
        // The rest of the word, if there was one, was the argument and must not be read as further
        // letters.
        option_position = nullptr;
    }
    return c;
}

// An error in an ordinary builtin ends as status 2 and the shell carries on; in a special builtin
// it is thrown again. saved_name is not changed after setjmp, so it still holds its value when the
// handler is reached by a jump.
int run_builtin(const builtin_entry *entry, int argc, char **argv)
{
    const char *saved_name = shell.command_name;
    shell.command_name = argv[0];
    reset_builtin_options(argv);
    int status;
    handler_frame frame;
    push_handler(&frame);
    if (setjmp(frame.handler.where) == 0) {
        status = entry->operation(argc, argv);
        pop_handler(&frame);
    } else {
        int kind = catch_handler(&frame);
        shell.command_name = saved_name;
        flush_all();
        // Clears the stream's error mark, so that a failed write is not blamed on the next
        // builtin.
        clearerr(stdout);
        // These two kinds are no failure of the builtin but a request to leave, so no status is
        // made up for them.
        if (kind == exit_exception || kind == exec_exception)
            throw_exception(kind);
        if (kind == interrupt_exception) {
            // 130 is 128 plus 2, the number of SIGINT.
            eval.exit_status = 130;
            throw_exception(kind);
        }
        status = kind == signal_exception ? 128 + shell.pending_signal : 2;
        eval.exit_status = status;
        if (builtin_kind(entry) & BUILTIN_SPECIAL)
            throw_exception(kind);
        // The exception may have left the operation between a hold and its release, as in
        // cd_builtin, and interrupts would otherwise stay held.
        force_release_interrupts();
        return status;
    }
    shell.command_name = saved_name;
    flush_all();
    // Buffered output can fail as late as the flush, so the test follows it; a lost write makes
    // the status nonzero even if the operation answered 0.
    if (ferror(stdout))
        status |= 1;
    clearerr(stdout);
    // $? is a byte: echo's -1 for a failed write is 255, return 300 is 44.
    return status & 0xff;
}

// Without a command it does nothing and answers 0, so the shell goes on.
int exec_builtin(int, char **argv)
{
    if (!argv[1])
        return 0;
    // The interactive and job control settings are switched off and applied first, because the
    // program that takes over the process must not start under them.
    shell.option_flags[OPTION_interactive] = 0;
    shell.option_flags[OPTION_monitor] = 0;
    apply_option_changes();
    exec_along_path(argv + 1, path_value(), 0);
}
