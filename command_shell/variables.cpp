// command_shell/variables.cpp: the variable table, the environment,
// positional parameters, function-local variables and the shell options.
#include "command_shell/shell.h"

#include "framework/applet.h"
#include "version.h"

#include <ctype.h>
#include <sys/stat.h>

// Keeps shell variables as single "NAME=value" texts in a hash table and holds the positional
// parameters, function locals and option flags. init_variables must run first: it links the
// built-in records, then lays the environment over them. Assignments, including those made by name
// and value, end in assign_var_text, which applies the read-only rule, runs change hooks and
// settles who owns the text. Locals stack up on vars.locals and are undone newest first. Option
// parsing only writes flags in shell.option_flags; apply_option_changes makes signals and job
// control follow them.
constinit variable_state vars{};
constinit temporary_assignments builtin_temporaries{};

namespace {
void optind_changed(const char *value);

// The test against 128 keeps bytes above ASCII out of names whatever the locale makes of them.
bool is_name_start(int c)
{
    return c == '_' || (c < 128 && isalpha(c));
}

bool is_name_char(int c)
{
    return c == '_' || (c < 128 && isalnum(c));
}

// Hashing stops at "=", so a bare name and a full assignment land in the same bucket. For "A" and
// "A=1" alike: 65 * 16 + 65 = 1105, and 1105 % 39 = 13.
unsigned bucket_of(const char *name)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    unsigned h = static_cast<unsigned>(*p) << 4;
    while (*p && *p != '=')
        h += *p++;
    return h % VAR_BUCKETS;
}

// Names compare up to "=" on both sides.
bool same_name(const char *a, const char *b)
{
    while (*a == *b && *a && *a != '=') {
        ++a;
        ++b;
    }
    // Both sides must end together, so "AB" does not match "A=1" although the loop passed their
    // common start.
    return (*a == 0 || *a == '=') && (*b == 0 || *b == '=');
}

// Returns the link that points at the record, not the record, so a caller can unlink it by storing
// through the result. When the name is absent the result is the chain's final link, which holds
// null.
variable **find_slot(const char *name)
{
    variable **slot = &vars.buckets[bucket_of(name)];
    while (*slot && !same_name((*slot)->text, name))
        slot = &(*slot)->next;
    return slot;
}

// Tells whether the record's text is heap memory that the table must free. Fixed text and stack
// text belong to someone else.
bool owns_text(int flags)
{
    return !(flags & (attr_fixed_text | attr_stack_text));
}
}  // namespace

int name_length(const char *text)
{
    const char *p = text;
    while (*p && *p != '=')
        ++p;
    return static_cast<int>(p - text);
}

// Accepts text that begins with a valid name; what follows is the caller's concern, so callers
// check that *end is "=" or the terminator. *end is written only on success, and an empty text
// fails.
bool is_valid_name(const char *text, const char **end)
{
    const char *p = text;
    if (!is_name_start(static_cast<unsigned char>(*p)))
        return false;
    while (is_name_char(static_cast<unsigned char>(*p)))
        ++p;
    if (end)
        *end = p;
    return true;
}

variable *find_variable(const char *name)
{
    return *find_slot(name);
}

// The result points into the record's own text, so it lasts only until the variable is next
// assigned or removed. Null means absent or unset, while a variable set to nothing gives "".
const char *variable_value(const char *name)
{
    variable *v = find_variable(name);
    if (!v || (v->flags & attr_unset))
        return nullptr;
    const char *eq = strchr(v->text, '=');
    return eq ? eq + 1 : nullptr;
}

const char *var_lookup_with_temporaries(const char *name)
{
    // Searching from the end lets the last of several assignments to one name win: with X=1 X=2
    // before a builtin, X reads as 2.
    for (int i = builtin_temporaries.count; i-- > 0;)
        if (same_name(builtin_temporaries.texts[i], name)) {
            const char *eq = strchr(builtin_temporaries.texts[i], '=');
            return eq ? eq + 1 : nullptr;
        }
    return variable_value(name);
}

// Builds the text on the heap and hands it to assign_var_text, which then keeps it without another
// copy. A null value makes the variable unset. The name may carry a "=" tail, which is ignored.
void assign_var(const char *name, const char *value, int flags)
{
    const char *end;
    if (!is_valid_name(name, &end) || (*end && *end != '='))
        shell_error("%.*s: bad variable name", name_length(name), name);
    size_t n = end - name;
    size_t v = value ? strlen(value) : 0;
    if (!value)
        flags |= attr_unset;
    // Until the handover nothing else refers to the new buffer, so an interrupt in between would
    // leak it.
    hold_interrupts();
    // The two extra bytes are for "=" and the terminator: FOO and bar need 3 + 3 + 2 = 8.
    char *text = static_cast<char *>(shell_malloc(n + v + 2));
    memcpy(text, name, n);
    if (value) {
        text[n] = '=';
        memcpy(text + n + 1, value, v + 1);
    } else {
        text[n] = 0;
    }
    assign_var_text(text, flags | attr_text_handed_over);
    release_interrupts();
}

// Central assignment path. The flags say who owns the text: fixed and stack text is stored as
// given and must outlive its use, handed-over text becomes the table's, and anything else is
// copied. attr_check_only stops after the read-only test without storing.
void assign_var_text(const char *text, int flags)
{
    if (option_on(OPTION_allexport))
        flags |= attr_export;
    hold_interrupts();
    variable **slot = find_slot(text);
    variable *v = *slot;
    if (!v) {
        if (flags & attr_check_only) {
            release_interrupts();
            return;
        }
        v = static_cast<variable *>(shell_zalloc(sizeof(variable)));
        // Marking the placeholder as fixed keeps the later release step from freeing the caller's
        // text, which the new record already points to.
        v->flags = attr_unset | attr_fixed_text;
        v->next = vars.buckets[bucket_of(text)];
        vars.buckets[bucket_of(text)] = v;
        v->text = text;
        v->flags = attr_fixed_text | attr_unset;
        // A fresh record takes the text below as its own.
        v->flags |= (flags & attr_fixed_record);
    } else {
        if (v->flags & attr_readonly) {
            int n = name_length(text);
            if (flags & attr_text_handed_over)
                free(const_cast<char *>(text));
            release_interrupts();
            // The message takes the name from the record, because the caller's text may just have
            // been freed. Both names match up to n, so the length still fits.
            shell_error("%.*s: is read only", n, v->text);
        }
        if (flags & attr_check_only) {
            release_interrupts();
            return;
        }
    }
    // The hook runs while the old text is still in place. One that throws, as optind_changed does
    // on a bad number, therefore leaves the variable's old value standing.
    if (v->change_hook && !(flags & attr_no_hook)) {
        const char *eq = (flags & attr_unset) ? nullptr : strchr(text, '=');
        v->change_hook(eq ? eq + 1 : "");
    }
    if (owns_text(v->flags) && v->text != text)
        free(const_cast<char *>(v->text));
    // Export and fixed-record marks survive an assignment. Ownership marks describe the old text
    // and are dropped, and so is attr_unset, which makes a plain assignment set the variable
    // again.
    int kept = v->flags & ~(attr_fixed_text | attr_stack_text | attr_unset | attr_text_handed_over);
    flags = (flags & ~(attr_check_only | attr_no_hook)) | kept;
    if (!(flags & (attr_fixed_text | attr_stack_text | attr_text_handed_over)))
        text = shell_strdup(text);
    v->text = text;
    v->flags = flags & ~attr_text_handed_over;
    release_interrupts();
}

// Assigns in order, so a later duplicate wins. If one name is read-only the error leaves the
// earlier ones assigned.
void assign_var_list(char **list, int count, int flags)
{
    hold_interrupts();
    for (int i = 0; i < count; ++i)
        assign_var_text(list[i], flags);
    release_interrupts();
}

// Returns 0 when the variable is gone or was already unset, 1 when it is read-only and 2 when no
// record exists.
int remove_var(const char *name)
{
    variable **slot = find_slot(name);
    variable *v = *slot;
    if (!v)
        return 2;
    if (v->flags & attr_readonly)
        return 1;
    if ((v->flags & attr_unset) && !(v->flags & attr_export))
        return 0;
    hold_interrupts();
    // A fixed record cannot be freed: it lives inside vars.fixed, or a local_entry still points to
    // it. It is turned into an unset one instead. Export is cleared first because assignment would
    // otherwise carry it over.
    if (v->flags & attr_fixed_record) {
        char *copy = shell_strdup(v->text);
        copy[name_length(copy)] = 0;
        v->flags &= ~attr_export;
        assign_var(copy, nullptr, 0);
        free(copy);
    } else {
        *slot = v->next;
        if (owns_text(v->flags))
            free(const_cast<char *>(v->text));
        free(v);
    }
    release_interrupts();
    return 0;
}

// Picks records with every bit of on set and every bit of off clear. With on 0x01 (export) and off
// 0x20 (unset), flags 0x09 give 0x01 and match, while 0x29 gives 0x21 and does not. The
// null-terminated array comes from the stack allocator, and its strings are the live texts, not
// copies.
char **collect_vars(int on, int off, int *count)
{
    int n = 0;
    for (auto *bucket : vars.buckets)
        for (variable *v = bucket; v; v = v->next)
            if ((v->flags & (on | off)) == on)
                ++n;
    char **list = static_cast<char **>(stack_alloc((n + 1) * sizeof(char *)));
    int i = 0;
    for (auto *bucket : vars.buckets)
        for (variable *v = bucket; v; v = v->next)
            if ((v->flags & (on | off)) == on)
                list[i++] = const_cast<char *>(v->text);
    list[i] = nullptr;
    if (count)
        *count = n;
    return list;
}

namespace {
int compare_by_name(const void *a, const void *b)
{
    const unsigned char *p = *static_cast<const unsigned char *const *>(a);
    const unsigned char *q = *static_cast<const unsigned char *const *>(b);
    for (;; ++p, ++q) {
        // Treating "=" as the end sorts by name alone. By raw bytes "A1=x" would come before
        // "A=1", since "1" is below "=".
        int c = *p == '=' ? 0 : *p;
        int d = *q == '=' ? 0 : *q;
        if (c != d || !c)
            return c - d;
    }
}
}  // namespace

void print_vars(const char *prefix, int on, int off)
{
    int count;
    char **list = collect_vars(on, off, &count);
    qsort(list, count, sizeof(char *), compare_by_name);
    for (int i = 0; i < count; ++i) {
        const char *text = list[i];
        const char *eq = strchr(text, '=');
        // The length includes the "=", so only the value goes through quoting. A text without "="
        // prints as a bare name.
        int n = eq ? static_cast<int>(eq - text) + 1 : static_cast<int>(strlen(text));
        out_printf("%s%s%.*s%s\n", prefix, *prefix ? " " : "", n, text,
                   eq ? shell_quote(eq + 1) : "");
    }
}

// Produces text the shell reads back as one word. Runs of single quotes go inside double quotes
// and everything else inside single quotes, so it's becomes 'it'"'"'s', and an empty text becomes
// ''. The result lives on the stack allocator.
char *shell_quote(const char *text)
{
    char *start = stack_string_start();
    char *p = start;
    if (!*text)
        p = stack_put_string("''", p);
    while (*text) {
        if (*text == '\'') {
            p = stack_put_char('"', p);
            while (*text == '\'')
                p = stack_put_char(*text++, p);
            p = stack_put_char('"', p);
        } else {
            p = stack_put_char('\'', p);
            while (*text && *text != '\'')
                p = stack_put_char(*text++, p);
            p = stack_put_char('\'', p);
        }
    }
    p = stack_put_char(0, p);
    return stack_grab_string(p);
}

// ---- positional parameters ------------------------------------------------------

void free_positional()
{
    // A list that is not owned is only forgotten, since its strings belong to another holder.
    if (vars.params_owned && vars.params) {
        for (char **p = vars.params; *p; ++p)
            free(*p);
        free(vars.params);
    }
    vars.params = nullptr;
    vars.param_count = 0;
    vars.params_owned = 0;
}

void set_positional(char **argv)
{
    int n = 0;
    while (argv[n])
        ++n;
    // The new list is complete before the old one is freed, so argv may point at strings of the
    // current parameters.
    hold_interrupts();
    char **list = static_cast<char **>(shell_malloc((n + 1) * sizeof(char *)));
    for (int i = 0; i < n; ++i)
        list[i] = shell_strdup(argv[i]);
    list[n] = nullptr;
    free_positional();
    vars.params = list;
    vars.param_count = n;
    vars.params_owned = 1;
    // New parameters restart option scanning from the first one.
    vars.opt_index = 1;
    vars.opt_offset = -1;
    release_interrupts();
}

// ---- start-up ---------------------------------------------------------------------

namespace {
// The order must follow the FIXED_ constants, which index it. ifs_value and path_value skip 4 and
// 5 bytes, the lengths of "IFS=" and "PATH=".
constexpr const char *fixed_texts[FIXED_COUNT] = {
    "IFS= \t\n", "PATH=/sbin:/usr/sbin:/bin:/usr/bin", "PS1=$ ", "PS2=> ", "PS4=+ ", "OPTIND=1",
};

void optind_changed(const char *value)
{
    char *end;
    // strtol reports overflow only through errno, so it is cleared first. All checks come before
    // opt_index changes: "3" is stored, "3x" raises the error.
    errno = 0;
    long n = strtol(value, &end, 10);
    if (!*value || *end || errno || n < 0 || n > 0x7fffffff)
        shell_error("Illegal number: %s", value);
    vars.opt_index = static_cast<int>(n);
    vars.opt_offset = -1;
}

void establish_pwd()
{
    const char *inherited = variable_value("PWD");
    struct stat here, there;
    // An inherited PWD is kept only if it is absolute and names the same device and inode as ".".
    // This preserves a path that runs through symbolic links, which getcwd would resolve.
    if (inherited && inherited[0] == '/' && stat(".", &here) == 0 && stat(inherited, &there) == 0
        && here.st_dev == there.st_dev && here.st_ino == there.st_ino) {
        shell.current_dir = shell_strdup(inherited);
    } else {
        char *cwd = getcwd_alloc();
        // If the directory cannot be found, current_dir points at a member of shell rather than
        // heap memory, and PWD is left unassigned below.
        shell.current_dir = cwd ? shell_strdup(cwd) : &shell.empty_string;
        free(cwd);
    }
    shell.physical_dir = &shell.empty_string;
    if (*shell.current_dir)
        assign_var("PWD", shell.current_dir, attr_export);
}
}  // namespace

void init_variables(char **environment)
{
    // The built-in records are linked before the environment is read, so that inherited values
    // land in them and trigger their hooks.
    for (int i = 0; i < FIXED_COUNT; ++i) {
        variable *v = &vars.fixed[i];
        v->text = fixed_texts[i];
        if (i == FIXED_PS1 && geteuid() == 0)
            v->text = "PS1=# ";
        v->flags = attr_fixed_record | attr_fixed_text;
        v->change_hook = i == FIXED_PATH ? path_change_hook : i == FIXED_OPTIND ? optind_changed
                                                                                 : nullptr;
        unsigned b = bucket_of(v->text);
        v->next = vars.buckets[b];
        vars.buckets[b] = v;
    }
    // Set before the import, so that an inherited OPTIND can still replace it through its hook.
    vars.opt_index = 1;
    vars.opt_offset = -1;
    vars.trace_fd = 2;
    for (char **e = environment; e && *e; ++e) {
        const char *end;
        if (!strchr(*e, '=') || !is_valid_name(*e, &end) || *end != '=')
            continue;
        // The environment strings are used in place, so they must stay valid as long as the
        // variables refer to them.
        assign_var_text(*e, attr_export | attr_fixed_text);
    }
    char number[16];
    snprintf(number, sizeof number, "%u", static_cast<unsigned>(getppid()));
    assign_var("PPID", number, 0);
    establish_pwd();
}

// ---- options -------------------------------------------------------------------------

// First byte the letter, then the name; the last entry has no letter.
constexpr char option_names[] =
    "eerrexit\0fnoglob\0Iignoreeof\0iinteractive\0mmonitor\0nnoexec\0sstdin\0xxtrace\0"
    "vverbose\0Cnoclobber\0aallexport\0bnotify\0unounset\0\0vi\0";

namespace {
// Entries follow each other; the last one begins with its (empty) letter.
const char *option_entry(int index)
{
    // Steps over index terminators. Index 9 yields "Cnoclobber", letter C and name noclobber;
    // index 13 stops on the empty letter before "vi", so the name still starts one byte on.
    const char *p = option_names;
    for (int i = 0; i < index; ++i)
        p += strlen(p) + 1;
    return p;
}

char option_letter(int index)
{
    return *option_entry(index);
}

void set_option_letter(int letter, int value)
{
    // The last entry is left out because it has no letter. An unknown letter throws, whereas an
    // unknown name in set_option_name only warns and returns false.
    for (int i = 0; i < SHELL_OPTION_COUNT - 1; ++i)
        if (option_letter(i) == letter) {
            shell.option_flags[i] = static_cast<char>(value);
            return;
        }
    shell_error("illegal option %c%c", value ? '-' : '+', letter);
}

bool set_option_name(const char *name, int value, int sign)
{
    for (int i = 0; i < SHELL_OPTION_COUNT; ++i)
        if (!strcmp(option_name(i), name)) {
            shell.option_flags[i] = static_cast<char>(value);
            return true;
        }
    shell_warning("illegal option %co %s", sign, name);
    return false;
}
}  // namespace

const char *option_name(int index)
{
    return option_entry(index) + 1;
}

// Reads leading option words and leaves *cursor at the first word not consumed. Flags are written
// as they are met, so those before a bad name stay changed when 1 is returned. The caller still
// has to apply their effects.
int parse_shell_options(char ***cursor, bool for_command_line, bool *command_flag)
{
    char **word = *cursor;
    int status = 0;
    for (; *word; ++word) {
        const char *w = *word;
        int sign = w[0];
        if (sign != '-' && sign != '+')
            break;
        if (!w[1]) {
            ++word;
            // For set, a lone sign also switches tracing and verbose echo off.
            if (!for_command_line) {
                shell.option_flags[OPTION_xtrace] = 0;
                shell.option_flags[OPTION_verbose] = 0;
            }
            break;
        }
        if (sign == '-' && w[1] == '-') {
            if (!w[2]) {
                ++word;
                // "set --" with nothing after it clears the positional parameters; word now points
                // at the null end, which serves as an empty list. Otherwise the remaining words
                // are left for the caller.
                if (!for_command_line && !*word)
                    set_positional(word);
                break;
            }
            if (for_command_line) {
                if (!strcmp(w + 2, "login"))
                    shell.is_login_shell = 1;
                continue;
            }
        }
        int value = sign == '-';
        for (const char *p = w + 1; *p; ++p) {
            if (*p == 'o') {
                // Without a following word, -o lists the settings as a table and +o prints them as
                // set commands that can be run again.
                if (!word[1]) {
                    for (int i = 0; i < SHELL_OPTION_COUNT; ++i) {
                        if (value)
                            out_printf("%-16s%s\n", option_name(i),
                                       shell.option_flags[i] == 1 ? "on" : "off");
                        else
                            out_printf("set %co %s\n", shell.option_flags[i] == 1 ? '-' : '+',
                                       option_name(i));
                    }
                    continue;
                }
                // The name comes from the next word while p stays in the current one. In "-oe
                // noclobber" the o takes noclobber and the e is then handled as usual.
                ++word;
                if (!set_option_name(*word, value, sign)) {
                    *cursor = word + 1;
                    return 1;
                }
                continue;
            }
            if (for_command_line && *p == 'c') {
                if (command_flag)
                    *command_flag = value;
                continue;
            }
            if (for_command_line && *p == 'l') {
                shell.is_login_shell = 1;
                continue;
            }
            set_option_letter(*p, value);
        }
        if (!*word)
            break;
    }
    *cursor = word;
    return status;
}

void apply_option_changes()
{
    static char last_interactive = 0;
    static bool banner_printed = false;
    // Signal dispositions are redone only when the interactive flag differs from the last call,
    // and the banner appears at most once per process.
    if (shell.option_flags[OPTION_interactive] != last_interactive) {
        last_interactive = shell.option_flags[OPTION_interactive];
        apply_signal_disposition(SIGINT);
        apply_signal_disposition(SIGQUIT);
        apply_signal_disposition(SIGTERM);
        if (last_interactive && !banner_printed) {
            banner_printed = true;
            out_printf("\n\n%s built-in shell (ash)\n"
                       "Enter 'help' for a list of built-in commands.\n\n",
                       version_banner);
            fflush(stdout);
        }
    }
    switch_job_control(option_on(OPTION_monitor));
    // The vi option is accepted by name but never stays on.
    shell.option_flags[OPTION_vi] = 0;
}

const char *option_letters()
{
    static char letters[SHELL_OPTION_COUNT + 1];
    char *p = letters;
    // Letters come out from the highest index down, so errexit with noclobber gives "Ce". The
    // static buffer is overwritten by the next call.
    for (int i = SHELL_OPTION_COUNT - 1; i >= 0; --i)
        if (shell.option_flags[i] == 1 && option_letter(i))
            *p++ = option_letter(i);
    *p = 0;
    return letters;
}

// ---- local variables --------------------------------------------------------------

int save_local(char **argv)
{
    for (char **arg = argv + 1; *arg; ++arg) {
        const char *text = *arg;
        hold_interrupts();
        local_entry *entry = static_cast<local_entry *>(shell_zalloc(sizeof(local_entry)));
        // "local -" saves the whole set of option flags; the entry's null var tells restore_locals
        // so.
        if (!strcmp(text, "-")) {
            char *copy = static_cast<char *>(shell_malloc(SHELL_OPTION_COUNT));
            memcpy(copy, shell.option_flags, SHELL_OPTION_COUNT);
            entry->saved_text = copy;
        } else {
            const char *end;
            if (!is_valid_name(text, &end) || (*end && *end != '=')) {
                free(entry);
                release_interrupts();
                shell_error("%.*s: bad variable name", name_length(text), text);
            }
            variable *v = find_variable(text);
            bool has_value = strchr(text, '=') != nullptr;
            if (!v) {
                if (has_value)
                    assign_var_text(text, attr_fixed_record);
                else
                    assign_var(text, nullptr, attr_fixed_record);
                v = find_variable(text);
                // Unset without attr_fixed_record marks a variable that local created, which
                // restore_locals then removes.
                entry->saved_flags = attr_unset;
            } else {
                entry->saved_text = v->text;
                entry->saved_flags = v->flags;
                // The marks keep the old text from being freed on assignment and the record from
                // being freed by unset. For x=1 and "local x=2", the entry holds "x=1" while the
                // record gets its own copy of "x=2". Without a value, the local keeps showing the
                // outer one.
                v->flags |= attr_fixed_record | attr_fixed_text;
                if (has_value)
                    assign_var_text(text, 0);
            }
            entry->var = v;
        }
        entry->next = vars.locals;
        vars.locals = entry;
        release_interrupts();
    }
    return 0;
}

// Undoes entries newest first down to until, or all of them when it is null. The order matters
// when one name was made local twice: the oldest saved value must be put back last.
void restore_locals(local_entry *until)
{
    hold_interrupts();
    while (vars.locals && vars.locals != until) {
        local_entry *entry = vars.locals;
        vars.locals = entry->next;
        variable *v = entry->var;
        if (!v) {
            memcpy(shell.option_flags, entry->saved_text, SHELL_OPTION_COUNT);
            free(const_cast<char *>(entry->saved_text));
            // Copying the flags back changes no signal or job-control state, so it is brought in
            // line here.
            apply_option_changes();
        } else if ((entry->saved_flags & attr_unset) && !(entry->saved_flags & attr_fixed_record)) {
            // Created by local: remove it again.
            v->flags &= ~(attr_readonly | attr_fixed_record);
            variable **slot = find_slot(v->text);
            if (*slot == v) {
                *slot = v->next;
                if (owns_text(v->flags))
                    free(const_cast<char *>(v->text));
                free(v);
            }
        } else {
            // Restoring bypasses assign_var_text, so a local made read-only can still be put back;
            // the hook therefore has to be called here with the saved value.
            if (v->change_hook) {
                const char *eq = (entry->saved_flags & attr_unset) ? nullptr
                                                                    : strchr(entry->saved_text, '=');
                v->change_hook(eq ? eq + 1 : "");
            }
            // Frees the text the local was given, such as "x=2", but not the saved text, which the
            // record takes back together with its old ownership flags.
            if (owns_text(v->flags) && v->text != entry->saved_text)
                free(const_cast<char *>(v->text));
            v->flags = entry->saved_flags;
            v->text = entry->saved_text;
        }
        free(entry);
    }
    release_interrupts();
}
