// command_shell/shell.h: the shell's shared records, node types and the
// interfaces between its modules (runtime, variables, parser, expansion,
// evaluation, jobs, builtins, redirection).
#pragma once

#include <setjmp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

// ---- runtime: errors, memory, interrupts -------------------------------

enum : int {
    interrupt_exception = 0,
    error_exception = 1,
    exec_exception = 3,
    exit_exception = 4,
    signal_exception = 5,
};

struct shell_handler {
    jmp_buf where;
};

struct stack_mark;
// A frame that cleans up on the way out registers one of these:
//     handler_frame frame;
//     push_handler(&frame);
//     if (setjmp(frame.handler.where) == 0) { ...; pop_handler(&frame); }
//     else { int kind = catch_handler(&frame); ... }
// catch_handler restores the outer handler, the suppression count and the
// stack's mark chain as they were when the frame was registered.
struct handler_frame {
    shell_handler handler;
    shell_handler *outer;
    int saved_suppress;
    stack_mark *saved_mark;
};
void push_handler(handler_frame *frame);
void pop_handler(handler_frame *frame);
int catch_handler(handler_frame *frame);

// Signal modes (signal_state).
enum : char { SIG_MODE_UNKNOWN = 0, SIG_MODE_DEFAULT = 1, SIG_MODE_CAUGHT = 2,
              SIG_MODE_IGNORED = 3, SIG_MODE_HARD_IGNORED = 4 };

enum : int { SHELL_OPTION_COUNT = 14, SHELL_SIGNALS = 64 };
enum : int {
    OPTION_errexit, OPTION_noglob, OPTION_ignoreeof, OPTION_interactive, OPTION_monitor,
    OPTION_noexec, OPTION_stdin, OPTION_xtrace, OPTION_verbose, OPTION_noclobber,
    OPTION_allexport, OPTION_notify, OPTION_nounset, OPTION_vi,
};

struct shell_state {
    pid_t shell_pid;
    int subshell_depth;
    const char *command_string;
    char *current_dir;
    char *physical_dir;
    const char *dollar_zero;
    shell_handler *active_handler;
    int interrupt_suppress_count;
    volatile sig_atomic_t interrupt_pending;
    volatile sig_atomic_t pending_signal;
    int exception_kind;
    int is_login_shell;
    char empty_string;
    char option_flags[SHELL_OPTION_COUNT];
    char signal_state[SHELL_SIGNALS];
    volatile char signal_caught[SHELL_SIGNALS];
    char *trap_command[SHELL_SIGNALS + 1];
    char **trap_table_in_use;
    pid_t last_background_pid;
    int stopped_jobs_warning;
    // The name every message starts with: how the shell was started.
    const char *message_name;
    // The builtin's name while one runs, else the script's; null at a prompt.
    const char *command_name;
    // The deepest address the C stack may reach (recursion guard).
    char *stack_limit;
    // Set when the commands come from a script file named on the command line.
    int reads_script;
};
extern shell_state shell;

inline bool option_on(int index)
{
    return shell.option_flags[index] != 0;
}

[[noreturn]] void throw_exception(int kind);
[[noreturn, gnu::format(printf, 1, 2)]] void shell_error(const char *format, ...);
[[noreturn, gnu::format(printf, 2, 3)]] void shell_error_kind(int kind, const char *format, ...);
[[gnu::format(printf, 1, 2)]] void shell_warning(const char *format, ...);
[[noreturn]] void syntax_error(const char *text);
// Raises "recursion too deep" before the C stack can overflow.
void check_stack_depth();
void init_stack_limit();

void hold_interrupts();
void release_interrupts();
void force_release_interrupts();
[[noreturn]] void deliver_interrupt();
void shell_signal_handler(int signo);

void *shell_malloc(size_t size);
void *shell_realloc(void *pointer, size_t size);
void *shell_zalloc(size_t size);
char *shell_strdup(const char *text);

// The stack allocator.
struct stack_block {
    stack_block *previous;
    size_t size;             // usable bytes after the header
};
struct stack_mark {
    stack_block *top_block;
    char *next_free;
    size_t bytes_left;
    stack_mark *previous;
};
struct stack_state {
    stack_block *top_block;
    stack_mark *innermost_mark;
    char *next_free;
    char *block_end;
    size_t bytes_left;
    int flush_fd;
    struct {
        stack_block header;
        alignas(8) char space[504];
    } base_block;
};
extern stack_state shell_stack;

void *stack_alloc(size_t n);
void *stack_zalloc(size_t n);
void stack_give_back(void *p);
char *stack_copy_text(const char *text);
char *stack_copy_mem(const char *text, size_t length);
void mark_stack(stack_mark *mark);
void release_to_mark(stack_mark *mark);
void enlarge_stack_block();

// String building at next_free: the writer keeps its own position p.
inline char *stack_string_start()
{
    return shell_stack.next_free;
}
char *grow_stack_string(char *p);
char *reserve_string_room(size_t n, char *p);
inline char *stack_put_char(int c, char *p)
{
    if (p == shell_stack.block_end)
        p = grow_stack_string(p);
    *p++ = static_cast<char>(c);
    return p;
}
char *stack_put_mem(const void *data, size_t length, char *p);
char *stack_put_string(const char *text, char *p);
// Makes the string from next_free to p (already NUL-terminated by the
// caller if wanted) an allocation of its own and returns its start.
char *stack_grab_string(char *p);

// Output.
[[gnu::format(printf, 1, 2)]] int out_printf(const char *format, ...);
[[gnu::format(printf, 2, 3)]] int err_printf_plain(FILE *stream, const char *format, ...);
[[gnu::format(printf, 3, 4)]] int format_to_buffer(char *buffer, size_t size, const char *format, ...);
void write_text(const char *text, FILE *stream);
void err_string(const char *text);
void out_char_flush(int c, FILE *stream);
void flush_all();

// ---- variables and options ---------------------------------------------

enum : int {
    attr_export = 0x001,
    attr_readonly = 0x002,
    attr_fixed_record = 0x004,
    attr_fixed_text = 0x008,
    attr_stack_text = 0x010,
    attr_unset = 0x020,
    attr_no_hook = 0x040,
    attr_check_only = 0x080,
    attr_text_handed_over = 0x100,
};

struct variable {
    variable *next;
    int flags;
    const char *text;
    void (*change_hook)(const char *value);
};

struct local_entry {
    local_entry *next;
    variable *var;           // null for "local -"
    int saved_flags;
    const char *saved_text;
};

struct redirect_save;

enum : int { VAR_BUCKETS = 39 };
enum : int { FIXED_IFS, FIXED_PATH, FIXED_PS1, FIXED_PS2, FIXED_PS4, FIXED_OPTIND, FIXED_COUNT };

struct variable_state {
    int param_count;
    int opt_index;
    int opt_offset;
    char params_owned;
    char **params;
    redirect_save *redirect_stack;
    int null_redirect_depth;
    int trace_fd;            // copy of descriptor 2 for xtrace, or 2
    local_entry *locals;
    variable *buckets[VAR_BUCKETS];
    variable fixed[FIXED_COUNT];
};
extern variable_state vars;

inline const char *ifs_value()
{
    return (vars.fixed[FIXED_IFS].flags & attr_unset) ? nullptr : vars.fixed[FIXED_IFS].text + 4;
}
inline const char *path_value()
{
    return (vars.fixed[FIXED_PATH].flags & attr_unset) ? "" : vars.fixed[FIXED_PATH].text + 5;
}

void init_variables(char **environment);
const char *variable_value(const char *name);
const char *var_lookup_with_temporaries(const char *name);
variable *find_variable(const char *name);
void assign_var(const char *name, const char *value, int flags);
void assign_var_text(const char *text, int flags);
void assign_var_list(char **list, int count, int flags);
int remove_var(const char *name);
char **collect_vars(int on, int off, int *count);
void print_vars(const char *prefix, int on, int off);
char *shell_quote(const char *text);
void set_positional(char **argv);
void free_positional();
int parse_shell_options(char ***cursor, bool for_command_line, bool *command_flag);
void apply_option_changes();
const char *option_letters();
int save_local(char **argv);
void restore_locals(local_entry *until);
bool is_valid_name(const char *text, const char **end);
int name_length(const char *text);   // up to "=" or the end
extern const char option_names[];    // "eerrexit\0..." table
const char *option_name(int index);

// Temporary assignments visible to a regular builtin.
struct temporary_assignments {
    char **texts;
    int count;
};
extern temporary_assignments builtin_temporaries;

// ---- parser ---------------------------------------------------------------

enum : int {
    enc_escape = 0x81,
    enc_var = 0x82,
    enc_endvar = 0x83,
    enc_cmdsubst = 0x84,
    enc_cmdsubst_quoted = 0x85,
    enc_quotemark = 0x88,
};

inline bool is_ctl_byte(int c)
{
    return c >= enc_escape && c <= enc_quotemark;
}

// Characters that need enc_escape when quoted: glob and control bytes.
inline bool is_glob_or_ctl(int c)
{
    switch (c) {
    case '!': case '*': case '-': case '/': case ':': case '=': case '?': case '[': case ']':
    case '~': case '\\':
        return true;
    default:
        return is_ctl_byte(c);
    }
}
enum : int {
    VSTYPE = 0x0f, VSCOLON = 0x10, VSQUOTED = 0x80,
    VS_NORMAL = 1, VS_MINUS, VS_PLUS, VS_QUESTION, VS_ASSIGN, VS_TRIM_RIGHT,
    VS_TRIM_RIGHT_MAX, VS_TRIM_LEFT, VS_TRIM_LEFT_MAX, VS_LENGTH, VS_SUBSTRING = 12,
    VS_REPLACE, VS_REPLACE_ALL,
};

enum node_type : int {
    N_SIMPLE = 0, N_PIPELINE, N_REDIRECTED, N_BACKGROUND, N_SUBSHELL, N_AND, N_OR,
    N_SEQUENCE, N_IF, N_WHILE, N_UNTIL, N_FOR, N_CASE, N_CASE_ITEM, N_FUNCTION, N_WORD,
    N_TO, N_TO_BOTH, N_CLOBBER, N_FROM, N_FROMTO, N_APPEND, N_DUP_OUT, N_DUP_IN,
    N_HEREDOC_QUOTED, N_HEREDOC, N_NOT, N_TYPE_COUNT,
};

union node;
struct node_list {
    node_list *next;
    node *command;
};
struct simple_node {
    int type;
    node *assignments, *arguments, *redirections;
};
struct pipeline_node {
    int type;
    int background;
    node_list *commands;
};
struct redirected_node {     // redirected, background, subshell
    int type;
    node *command, *redirections;
};
struct binary_node {         // and, or, sequence, while, until
    int type;
    node *left, *right;
};
struct if_node {
    int type;
    node *condition, *then_part, *else_part;
};
struct for_node {
    int type;
    node *words, *body;
    char *variable;
};
struct case_node {
    int type;
    node *subject, *items;
};
struct case_item_node {
    int type;
    node *next, *patterns, *body;
};
struct function_node {
    int type;
    node *body;
    char *name;
};
struct word_node {
    int type;
    node *next;
    char *text;
    node_list *substitutions;
};
struct redirect_node {       // every redirection kind
    int type;
    node *next;
    int fd;
    int target_fd;           // dup forms: -1 close, -2 a word to expand
    int runtime_target;      // a word target as expanded: a descriptor, or -3 a file
    char *expanded;          // file forms (and word targets naming a file): the name
    node *word;              // name, dup target word or here-document body
};
struct not_node {
    int type;
    node *command;
};
union node {
    int type;
    simple_node simple;
    pipeline_node pipeline;
    redirected_node redirected;
    binary_node binary;
    if_node if_;
    for_node for_;
    case_node case_;
    case_item_node item;
    function_node function;
    word_node word;
    redirect_node redirect;
    not_node not_;
};

inline bool is_redirect_type(int type)
{
    return type >= N_TO && type <= N_HEREDOC;
}

// The end-of-file marker parse_one_command returns.
extern node end_of_file_node;
#define NODE_EOF (&end_of_file_node)

enum : int { end_of_input = -129 };

struct pushed_string {
    pushed_string *previous;
    const char *next_char;
    int chars_left_in_line;
};
struct input_source {
    input_source *previous;
    int line_number;
    int fd;
    int chars_left_in_line;
    int chars_left_in_buffer;
    const char *next_char;
    char *buffer;
    pushed_string *pushed;
    pushed_string first_pushed;
    bool ended;
    bool byte_at_a_time;     // descriptor 0 on a pipe: never read past a line
    bool seek_back;          // descriptor 0 seekable: give back unread bytes
};
extern input_source *current_input;
extern int error_line;       // where the last token began

int push_input_file(const char *name, int flags);
void push_input_string(const char *text);
void pop_input();
void pop_all_input();
void set_base_input_fd(int fd);
void discard_input_line();
void resume_after_end_of_input();
int input_getc();
void input_ungetc();
void sync_command_input();
const char *choose_prompt(int which);
node *parse_one_command(bool interactive);
node *parse_text_for_test(const char *text);
void reset_parser();
char *node_to_text(node *n);
void node_to_text_append(node *n, char **p);
int lookup_keyword(const char *word);

// ---- expansion ------------------------------------------------------------

enum : int {
    xf_split_glob = 0x001,
    xf_tilde = 0x002,
    xf_assign_tilde = 0x004,
    xf_redirect_target = 0x008,
    xf_case_pattern = 0x010,
    xf_for_list = 0x020,
    xf_operand_word = 0x080,
    xf_operand_quoted = 0x100,
};
struct field_list {
    field_list *next;
    char *text;
};
struct expansion_result {
    field_list *first;
    field_list **last;
    int count;
};
void expand_word(node *word, expansion_result *result, int flags);
char *expand_to_string(node *word, int flags);
void expand_heredoc_to_fd(node *word, int fd);
bool pattern_match(const char *pattern, const char *text);
char *prepare_pattern(const char *text);
void remove_quotes_in_place(char *text);
// Set while a simple command's assignments expand: earlier ones are seen.
extern char **expanding_assignments;
extern int expanding_assignment_count;
// Set by expansion for the test harness: command substitution disabled.
extern bool command_substitution_disabled;

// ---- evaluation ---------------------------------------------------------------

// EV_IN_CHILD: a subshell or background node whose fork has been made.
enum : int { EV_EXIT_AFTER = 1, EV_TESTED = 2, EV_IN_CHILD = 4 };
enum : int { SKIP_BREAK = 1, SKIP_CONTINUE = 2, SKIP_FUNCTION = 4, SKIP_FILE = 8, SKIP_EXIT = 16 };

struct eval_state {
    int exit_status;
    int subst_exit_status;
    int skip_state;
    int skip_levels;
    int loop_depth;
    int function_depth;
    int startup_step;
};
extern eval_state eval;

struct function_block {
    int reference_count;
    node *body;
};

int shell_main(int argc, char **argv);
int read_eval_loop(bool top);
void evaluate_node(node *n, int flags);
int evaluate_text(const char *text, int mask);
void call_function(function_block *function, int argc, char **argv, int flags);
[[noreturn]] void leave_shell();
// Evaluates n in a forked child and ends it, whatever exception comes.
[[noreturn]] void run_in_child(node *n, int flags);
function_block *copy_function(node *body);
void release_function(function_block *function);
void run_dot_file(const char *file, char **args);

// ---- builtins ---------------------------------------------------------------

enum : int { BUILTIN_SPECIAL = 1, BUILTIN_STANDARD = 2, BUILTIN_DECLARATION = 4 };
struct builtin_entry {
    const char *name;        // the kind digit, then the command name
    int (*operation)(int argc, char **argv);
};
inline int builtin_kind(const builtin_entry *entry)
{
    return entry->name[0] - '0';
}
const builtin_entry *lookup_builtin(const char *name);
extern const builtin_entry pseudo_builtin;
int run_builtin(const builtin_entry *entry, int argc, char **argv);
int next_builtin_option(const char *optstring);
extern char **builtin_cursor;
extern char *builtin_option_argument;
void reset_builtin_options(char **argv);

// ---- jobs and signals ---------------------------------------------------------

struct process_record {
    pid_t pid;
    int status;
    char *command;
};
struct job {
    process_record first_process;
    process_record *processes;
    int stop_status;
    uint16_t process_count;
    uint8_t state;
    uint8_t flags;
    job *previous_job;
};
enum : int { JOB_RUNNING = 0, JOB_STOPPED = 1, JOB_DONE = 2 };
enum : int { JOB_CHANGED = 0x08, JOB_IN_USE = 0x10, JOB_WAITED = 0x20, JOB_CONTROLLED = 0x40,
             JOB_SIGINT = 0x80 };
enum : int { FORK_FOREGROUND = 0, FORK_BACKGROUND = 1, FORK_NO_JOB = 2 };

job *new_job(int process_count);
pid_t fork_for_job(job *j, node *n, int mode);
int await_job(job *j);
pid_t wait_one(bool nohang, job *j);
void free_job(job *j);
void apply_signal_disposition(int signo);
void ignore_signal_hard(int signo);
void switch_job_control(bool on);
bool stopped_jobs_warning_check();
void report_changed_jobs();
void run_pending_traps();
int job_status_of_process(int raw_status);
extern bool job_control_on;
job *resolve_job_spec(const char *text, bool require_job_control);
int wait_builtin(int argc, char **argv);
int trap_builtin(int argc, char **argv);
int kill_builtin(int argc, char **argv);
int jobs_builtin(int argc, char **argv);
int fg_builtin(int argc, char **argv);

// ---- redirection and command search ---------------------------------------

enum : int { REDIR_SAVE = 1, REDIR_TRACE = 2 };
void apply_redirections(node *list, int flags);
int apply_redirections_checked(node *list, int flags);
void undo_redirections(bool drop, bool restore_internal);
void drop_redirections(bool drop);
int redirection_depth();
void undo_redirections_to(int depth);
void expand_redirections(node *list);
int dup_descriptor(int from, int to, bool dup2_mode);
bool is_internal_descriptor(int fd);

enum : int { CMD_PROGRAM = 0, CMD_FUNCTION = 1, CMD_BUILTIN = 2, CMD_UNKNOWN = -1 };
enum : int { SEARCH_REPORT = 1, SEARCH_STAT = 2, SEARCH_NO_FUNCTIONS = 4, SEARCH_OTHER_PATH = 8,
             SEARCH_PATH_BUILTIN = 32 };
struct command_entry {
    command_entry *next;
    union {
        int index;
        function_block *function;
        const builtin_entry *builtin;
    } param;
    signed char type;
    char rehash;
    char name[1];
};
struct command_result {
    int type;
    union {
        int index;
        function_block *function;
        const builtin_entry *builtin;
    } param;
};
void locate_command(const char *name, command_result *result, int mode, const char *path);
command_entry *hash_lookup(const char *name, bool create);
void hash_delete(const char *name);
void hash_clear_all();
void hash_mark_rehash();
void path_change_hook(const char *value);
void define_function(const char *name, function_block *function);
int unset_function(const char *name);
const char *path_next(const char **cursor, const char *name, const char **option);
[[noreturn]] void exec_along_path(char **argv, const char *path, int index);
int type_builtin(int argc, char **argv);
int hash_builtin(int argc, char **argv);
int exec_builtin(int argc, char **argv);
