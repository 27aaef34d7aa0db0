// command_shell/redirect.cpp: redirections with save and restore,
// here-documents through pipes, the command hash table, the PATH search
// and the exec path.
#include "command_shell/shell.h"

#include "framework/applet.h"

#include <sys/stat.h>
#include <sys/wait.h>

// ---- redirections ------------------------------------------------------------

struct redirect_pair {
    // One descriptor that a redirection took over. save_descriptor or apply_redirections fills it
    // in, and undo_redirections reads it to put things back.
    int fd;
    int saved;               // a copy, -2 not saved, -3 was closed
    // Set when is_internal_descriptor claimed fd before it was replaced. Input sources reading
    // from fd are then moved to the copy, and undo_redirections may move them back.
    bool internal;
};
// One record for each apply_redirections call with REDIR_SAVE, linked newest first from
// vars.redirect_stack. undo_redirections unlinks and frees it.
struct redirect_save {
    redirect_save *next;
    int count;
    // Allocated with as many pairs as count_redirections asks for. count says how many are filled,
    // and nothing may read beyond it.
    redirect_pair pairs[1];
};

namespace {
// Number of records on vars.redirect_stack. It changes together with the stack while interrupts
// are held.
int save_depth = 0;

// Gives the most pairs the list can need. A redirection to both outputs touches fd and 2, and a
// >&word may turn out to be one once expanded, so each reserves two: ">&$f 3<in" gives 2 + 1 = 3.
int count_redirections(node *list)
{
    int n = 0;
    for (node *r = list; r; r = r->redirect.next)
        n += (r->type == N_TO_BOTH || (r->type == N_DUP_OUT && r->redirect.target_fd == -2)) ? 2 : 1;
    return n;
}

// When creating, a missing name can only mean that a directory on the way is missing, so the text
// differs from that for reading.
const char *open_error_text(int error, bool creating)
{
    if (error == ENOENT || error == ENOTDIR)
        return creating ? "nonexistent directory" : "no such file";
    return strerror(error);
}

// Opens the target of an output redirection. Appending and N_CLOBBER pass by the noclobber option;
// a failure is reported here with the reason from errno.
int open_for_output(const char *name, int type)
{
    int fd;
    if (type == N_APPEND) {
        fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0666);
    } else if (type == N_CLOBBER || !option_on(OPTION_noclobber)) {
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    } else {
        // noclobber: only a file that is not a regular one may be opened.
        struct stat before;
        if (stat(name, &before) < 0) {
            // The file did not exist a moment ago. O_EXCL makes the open fail if another process
            // has created it since, so its content is not overwritten.
            fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        } else if (S_ISREG(before.st_mode)) {
            errno = EEXIST;
            fd = -1;
        } else {
            // Something like a terminal or /dev/null. Without O_TRUNC, nothing is lost if a
            // regular file has taken the name in the meantime; the check below then refuses it by
            // comparing device and inode with the first look.
            fd = open(name, O_WRONLY | O_CREAT, 0666);
            struct stat after;
            if (fd >= 0 && (fstat(fd, &after) < 0 || S_ISREG(after.st_mode)
                            || after.st_dev != before.st_dev || after.st_ino != before.st_ino)) {
                // close may change errno, so EEXIST is set after it.
                close(fd);
                errno = EEXIST;
                fd = -1;
            }
        }
    }
    if (fd < 0)
        shell_error("can't create %s: %s", name, open_error_text(errno, true));
    return fd;
}

// Feeds a here-document into a pipe; big or expanded bodies by a child.
int open_heredoc(node *r)
{
    int fds[2];
    if (pipe(fds) < 0)
        shell_error("pipe call failed");
    node *body = r->redirect.word;
    const char *text = body ? body->word.text : "";
    // The text is written before anyone reads the pipe, so it has to fit the pipe's buffer; a
    // longer one would block the shell in write_all for good. Longer bodies go to the child below.
    if (r->type == N_HEREDOC_QUOTED && strlen(text) <= 4096) {
        write_all(fds[1], text, strlen(text));
        close(fds[1]);
        return fds[0];
    }
    // A body without command substitutions expands here: no child is
    // needed when the text fits the pipe at once.
    if (r->type == N_HEREDOC && body && !body->word.substitutions) {
        char *expanded = expand_to_string(body, 0);
        size_t n = strlen(expanded);
        if (n <= 4096) {
            write_all(fds[1], expanded, n);
            close(fds[1]);
            return fds[0];
        }
    }
    // The child writes while the shell goes on to start the reader, so the body may be of any
    // length.
    if (fork_for_job(nullptr, nullptr, FORK_NO_JOB) == 0) {
        // While the child held a read end itself, the pipe would never count as abandoned and a
        // write after the reader's exit could block instead of raising SIGPIPE.
        close(fds[0]);
        // Signals from the keyboard or a hangup are meant for the command; they must not cut the
        // text short for a reader that handles them.
        ignore_signal_hard(SIGINT);
        ignore_signal_hard(SIGQUIT);
        ignore_signal_hard(SIGHUP);
        ignore_signal_hard(SIGTSTP);
        // A reader that stops early, as head does, ends the writer quietly.
        signal(SIGPIPE, SIG_DFL);
        handler_frame frame;
        push_handler(&frame);
        // An error during expansion comes back here and falls through to _exit, so the child never
        // runs on into the parent's code.
        if (setjmp(frame.handler.where) == 0) {
            if (r->type == N_HEREDOC_QUOTED)
                write_all(fds[1], text, strlen(text));
            else if (body)
                expand_heredoc_to_fd(body, fds[1]);
        }
        // _exit leaves out the exit handlers and the flushing of stdio buffers, which the child
        // has copied from the shell and would otherwise write twice.
        _exit(0);
    }
    // The reader sees the end of the text only when no write end is left open, the shell's own
    // included.
    close(fds[1]);
    return fds[0];
}

// Notes in the record what fd refers to now, before the caller replaces it. It must run before the
// dup2 or close on fd.
void save_descriptor(redirect_save *record, int fd, int flags)
{
    // Without REDIR_SAVE there is no record, and the redirection is permanent.
    if (!record)
        return;
    // The first save holds the original. In ">a >b" the second redirection finds 1 already saved;
    // saving again would keep a descriptor for a.
    for (int i = 0; i < record->count; ++i)
        if (record->pairs[i].fd == fd)
            return;
    redirect_pair *pair = &record->pairs[record->count];
    pair->fd = fd;
    pair->internal = is_internal_descriptor(fd);
    // Copies start at 10 to leave the low numbers to the script, and close on exec so that
    // programs do not inherit them.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (copy < 0) {
        // EBADF says fd was not open, which is a state to restore like any other:
        // undo_redirections closes it again.
        if (errno != EBADF)
            shell_error("%d: %s", fd, strerror(errno));
        pair->saved = -3;
    } else {
        pair->saved = copy;
        if (pair->internal) {
            // The shell reads its script there: let it read from the copy.
            for (input_source *s = current_input; s; s = s->previous)
                if (s->fd == fd)
                    s->fd = copy;
        }
        // Trace output stays on the old error output through the copy, rather than following 2
        // into the command's file.
        if (fd == 2 && (flags & (REDIR_SAVE | REDIR_TRACE)))
            vars.trace_fd = copy;
    }
    // Counted last, so that an error above leaves no half-filled pair for undo_redirections to act
    // on.
    ++record->count;
}

// dup2 clears close-on-exec on the new number, so programs started later inherit it.
void dup_to(int from, int to)
{
    if (dup2(from, to) < 0)
        shell_error("%d: %s", from, strerror(errno));
}
}  // namespace

// The shell's own copies of replaced descriptors count as internal: no
// redirection may reach the saved descriptors through them.
bool is_saved_copy(int fd)
{
    // The whole stack is searched because the copies of outer commands are still open too.
    for (redirect_save *r = vars.redirect_stack; r; r = r->next)
        for (int i = 0; i < r->count; ++i)
            if (r->pairs[i].saved == fd)
                return true;
    return false;
}

// Taken before a command runs, this value can later go to undo_redirections_to to unwind whatever
// was pushed since.
int redirection_depth()
{
    return save_depth;
}

// Has to run before apply_redirections, which reads the expanded names and runtime targets stored
// here. Here-documents are left out, as open_heredoc expands them.
void expand_redirections(node *list)
{
    for (node *r = list; r; r = r->redirect.next) {
        switch (r->type) {
        case N_TO: case N_TO_BOTH: case N_CLOBBER: case N_FROM: case N_FROMTO: case N_APPEND:
            r->redirect.expanded = expand_to_string(r->redirect.word, xf_tilde | xf_redirect_target);
            break;
        case N_DUP_OUT:
        case N_DUP_IN:
            // A target_fd of -2 says the target is a word known only at run time, as in "2>&$n".
            if (r->redirect.target_fd == -2) {
                expansion_result result{nullptr, nullptr, 0};
                result.last = &result.first;
                expand_word(r->redirect.word, &result, xf_split_glob | xf_tilde);
                if (!result.first)
                    shell_error("redir error");
                const char *text = result.first->text;
                size_t n = strlen(text);
                // Nine digits at most keep atoi within an int: 999999999 fits, while ten digits
                // might not.
                bool digits = n > 0 && n <= 9;
                for (size_t i = 0; i < n && digits; ++i)
                    digits = text[i] >= '0' && text[i] <= '9';
                if (!n)
                    syntax_error("bad fd number");
                if (digits) {
                    // target_fd keeps its -2, so the same node expands afresh when a loop runs it
                    // again.
                    r->redirect.runtime_target = atoi(text);
                } else if (r->type == N_DUP_OUT && r->redirect.fd == 1) {
                    // ">&log" on descriptor 1 names a file. The mark -3 makes apply_redirections
                    // treat it as N_TO_BOTH, sending 1 and 2 to log.
                    r->redirect.runtime_target = -3;
                    r->redirect.expanded = result.first->text;
                } else {
                    shell_error("redir error");
                }
            }
            break;
        default:
            break;
        }
    }
}

// Carries out the list from left to right, so ">f 2>&1" sends both to f, while "2>&1 >f" leaves 2
// on the old output. An error leaves the earlier redirections in force, and with REDIR_SAVE their
// record stays on the stack for undo_redirections.
void apply_redirections(node *list, int flags)
{
    redirect_save *record = nullptr;
    // The record goes on the stack before anything is opened, so a failure halfway can still be
    // undone. Holding interrupts keeps the stack and save_depth in step.
    if (flags & REDIR_SAVE) {
        hold_interrupts();
        int n = count_redirections(list);
        record = static_cast<redirect_save *>(
            shell_malloc(sizeof(redirect_save) + n * sizeof(redirect_pair)));
        record->count = 0;
        record->next = vars.redirect_stack;
        vars.redirect_stack = record;
        ++save_depth;
        release_interrupts();
    }
    for (node *r = list; r; r = r->redirect.next) {
        int fd = r->redirect.fd;
        int type = r->type;
        int target = r->redirect.target_fd;
        const char *name = r->redirect.expanded;
        if ((type == N_DUP_OUT || type == N_DUP_IN) && target == -2) {
            // The type is changed in a local variable; the node itself stays as parsed.
            target = r->redirect.runtime_target;
            if (target == -3)
                type = N_TO_BOTH;
        }
        int new_fd = -1;
        // Files are opened before fd is saved or replaced, so a failed open leaves fd as it was.
        switch (type) {
        case N_FROM:
            new_fd = open(name, O_RDONLY);
            if (new_fd < 0)
                shell_error("can't open %s: %s", name, open_error_text(errno, false));
            break;
        case N_FROMTO:
            new_fd = open(name, O_RDWR | O_CREAT, 0666);
            if (new_fd < 0)
                shell_error("can't create %s: %s", name, open_error_text(errno, true));
            break;
        case N_TO:
        case N_TO_BOTH:
        case N_CLOBBER:
        case N_APPEND:
            new_fd = open_for_output(name, type);
            break;
        case N_HEREDOC:
        case N_HEREDOC_QUOTED:
            new_fd = open_heredoc(r);
            break;
        case N_DUP_OUT:
        case N_DUP_IN:
            // "1>&1" changes nothing, so there is nothing to save either.
            if (target == fd)
                continue;
            // Descriptors the shell keeps for itself are reported as bad, just as closed ones are,
            // so a script can neither read nor write through them.
            if (target >= 0 && (is_internal_descriptor(target) || is_saved_copy(target)
                                || fcntl(target, F_GETFD) < 0)) {
                errno = EBADF;
                shell_error("%d: %s", target, strerror(EBADF));
            }
            break;
        default:
            continue;
        }
        // open and pipe hand out the lowest free number. With 0 closed, "<in" lands on 0 directly,
        // and no dup2 is needed.
        if (new_fd == fd && type != N_TO_BOTH) {
            // Opened right onto the descriptor: it was closed before.
            if (record) {
                redirect_pair *pair = &record->pairs[record->count++];
                pair->fd = fd;
                // Nothing was there before, so undoing means closing.
                pair->saved = -3;
                pair->internal = false;
            }
            continue;
        }
        if (new_fd >= 0 && new_fd == fd)
            ;   // &> onto 1 itself: only 2 follows below
        else
            save_descriptor(record, fd, flags);
        if (type == N_DUP_OUT || type == N_DUP_IN) {
            // A negative target asks for fd to be closed; save_descriptor has already kept a copy
            // if one is wanted.
            if (target < 0)
                close(fd);
            else
                dup_to(target, fd);
            continue;
        }
        if (new_fd != fd) {
            if (dup2(new_fd, fd) < 0) {
                // Kept aside because close may overwrite errno before the message is made.
                int error = errno;
                close(new_fd);
                shell_error("%d: %s", fd, strerror(error));
            }
            // The file is now reachable through fd; the temporary number must not stay open for
            // the commands that follow.
            close(new_fd);
        }
        // 2 becomes a duplicate of fd rather than a second open of the file, so both share one
        // offset and do not overwrite each other's output.
        if (type == N_TO_BOTH) {
            save_descriptor(record, 2, flags);
            dup_to(fd, 2);
        }
    }
}

// Returns 0 on success and 1 after an ordinary error, so the caller can go on; other exceptions
// are passed up. After a 1 the caller still has to undo the record, as this function does not.
int apply_redirections_checked(node *list, int flags)
{
    handler_frame frame;
    push_handler(&frame);
    if (setjmp(frame.handler.where) == 0) {
        apply_redirections(list, flags);
        // The frame lives in this function, so it must be off the handler chain before the return.
        pop_handler(&frame);
        return 0;
    }
    int kind = catch_handler(&frame);
    if (kind != error_exception)
        throw_exception(kind);
    return 1;
}

// Takes the newest record off the stack. With drop false the old descriptors come back; with drop
// true the redirections stay and the copies are closed, except that restore_internal still puts
// the shell's own descriptors back. An empty stack is left alone.
void undo_redirections(bool drop, bool restore_internal)
{
    redirect_save *record = vars.redirect_stack;
    if (!record)
        return;
    hold_interrupts();
    vars.redirect_stack = record->next;
    --save_depth;
    // Goes backwards because a number can appear twice. For "3>&- 3<in" the pairs may be {3, copy
    // 10} and {3, was closed}: 3 is closed first and then restored from 10. Forwards, the restored
    // 3 would be closed.
    for (int i = record->count; i-- > 0;) {
        redirect_pair *pair = &record->pairs[i];
        if (pair->saved == -3) {
            if (!drop)
                close(pair->fd);
            continue;
        }
        if (pair->saved < 0)
            continue;
        if (!drop || (restore_internal && pair->internal)) {
            dup2(pair->saved, pair->fd);
            // Input sources were moved to the copy, which is about to be closed, so they return to
            // the original number.
            if (pair->internal)
                for (input_source *s = current_input; s; s = s->previous)
                    if (s->fd == pair->saved)
                        s->fd = pair->fd;
            // The copy goes away and 2 is the original error output again, so tracing returns to
            // it.
            if (vars.trace_fd == pair->saved)
                vars.trace_fd = 2;
            close(pair->saved);
        } else if (pair->internal) {
            // The script goes on reading from the copy.
        } else {
            // The redirection of 2 is now permanent, and tracing follows it.
            if (vars.trace_fd == pair->saved)
                vars.trace_fd = 2;
            close(pair->saved);
        }
    }
    free(record);
    release_interrupts();
}

// Restores records until the stack is as deep as it was when redirection_depth gave the value.
void undo_redirections_to(int depth)
{
    while (save_depth > depth && vars.redirect_stack)
        undo_redirections(false, false);
}

// Empties the whole stack, with drop choosing between keeping and undoing the redirections. The
// shell's own descriptors are put back either way.
void drop_redirections(bool drop)
{
    while (vars.redirect_stack)
        undo_redirections(drop, true);
}

// With dup2_mode the copy lands exactly on to; otherwise it takes the lowest free number from to
// upwards. Running out of descriptors returns -2 for the caller to handle, and other failures are
// errors.
int dup_descriptor(int from, int to, bool dup2_mode)
{
    int fd = dup2_mode ? dup2(from, to) : fcntl(from, F_DUPFD, to);
    if (fd < 0) {
        if (errno == EMFILE)
            return -2;
        shell_error("%d: %s", from, strerror(errno));
    }
    return fd;
}

// ---- the command hash table --------------------------------------------------------

namespace {
constexpr int hash_buckets = 31;
command_entry *command_table[hash_buckets];
// Position of the %builtin entry in PATH, counted from 0, or -1 without one. path_change_hook
// keeps it up to date.
int builtin_path_index = -1;
// The link that led to the last hash_lookup result. hash_delete unlinks through it, so no other
// lookup or change to the table may come between.
command_entry **last_lookup_slot;

// The first character is weighted by 16 more, so swapped letters usually part: "cd" gives 1584 +
// 99 + 100 = 1783, bucket 16, and "dc" gives 1799, bucket 1. Unsigned bytes keep characters above
// 127 from counting as negative.
unsigned command_bucket(const char *name)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    unsigned h = static_cast<unsigned>(*p) << 4;
    while (*p)
        h += *p++;
    return (h & 0x7fff) % hash_buckets;
}

// The entry must be unlinked already. Only function entries own something beyond themselves.
void free_entry(command_entry *entry)
{
    if (entry->type == CMD_FUNCTION)
        release_function(entry->param.function);
    free(entry);
}

// Candidate path buffer for the search (reused).
char *candidate = nullptr;
// The buffer grows and is never shrunk. Each path_next call overwrites it, so a result that has to
// last must be copied.
size_t candidate_room = 0;
}  // namespace

// Finds the entry for name, or returns null unless create is set. A created entry has type -1,
// meaning nothing is known yet, and the caller has to fill it in.
command_entry *hash_lookup(const char *name, bool create)
{
    command_entry **slot = &command_table[command_bucket(name)];
    for (; *slot; slot = &(*slot)->next)
        if (!strcmp((*slot)->name, name))
            break;
    last_lookup_slot = slot;
    if (!*slot && create) {
        size_t n = strlen(name);
        // The next link is not set here; the new entry ends its chain because the memory comes
        // zeroed.
        command_entry *entry = static_cast<command_entry *>(shell_zalloc(sizeof(command_entry) + n));
        memcpy(entry->name, name, n + 1);
        entry->type = -1;
        *slot = entry;
    }
    return *slot;
}

void hash_delete(const char *name)
{
    // A signal handler must not change the chain between the lookup and the unlinking.
    hold_interrupts();
    command_entry *entry = hash_lookup(name, false);
    if (entry) {
        *last_lookup_slot = entry->next;
        free_entry(entry);
    }
    release_interrupts();
}

namespace {
// Deletes the entries the predicate picks.
template <typename Predicate> void hash_delete_if(Predicate pick)
{
    hold_interrupts();
    for (auto &bucket : command_table) {
        command_entry **slot = &bucket;
        while (*slot) {
            command_entry *entry = *slot;
            if (pick(entry)) {
                *slot = entry->next;
                free_entry(entry);
            } else {
                // Moves on only past an entry that stays. After a deletion, slot already leads to
                // the following one.
                slot = &entry->next;
            }
        }
    }
    release_interrupts();
}
}  // namespace

// Functions stay, since the table is where their definitions live; programs and builtins can be
// found again by locate_command.
void hash_clear_all()
{
    hash_delete_if([](command_entry *e) { return e->type != CMD_FUNCTION; });
}

// Marked entries stay in the table, but locate_command checks them again before use. Builtins are
// affected only if %builtin comes after the first PATH entry, where an earlier directory may offer
// a program of that name; standard ones do not depend on PATH.
void hash_mark_rehash()
{
    for (auto *bucket : command_table)
        for (command_entry *e = bucket; e; e = e->next)
            if (e->type == CMD_PROGRAM
                || (e->type == CMD_BUILTIN && builtin_path_index > 0
                    && !(builtin_kind(e->param.builtin) & BUILTIN_STANDARD)))
                e->rehash = 1;
}

// The table takes over the function passed in and releases the one it replaces. An entry for a
// program or builtin of the same name is simply overwritten.
void define_function(const char *name, function_block *function)
{
    hold_interrupts();
    command_entry *entry = hash_lookup(name, true);
    if (entry->type == CMD_FUNCTION)
        release_function(entry->param.function);
    entry->type = CMD_FUNCTION;
    entry->param.function = function;
    entry->rehash = 0;
    release_interrupts();
}

int unset_function(const char *name)
{
    command_entry *entry = hash_lookup(name, false);
    if (entry && entry->type == CMD_FUNCTION) {
        hash_delete(name);
        return 1;
    }
    return 0;
}

// Joins name to the next entry of the path and moves the cursor. For "ls" and "/bin:/usr/lib%func"
// it gives "/bin/ls", then "/usr/lib/ls" with option "func", then null. An empty entry gives the
// bare name, that is the current directory, and a trailing colon counts as one. The result and the
// option text last until the next call.
const char *path_next(const char **cursor, const char *name, const char **option)
{
    const char *start = *cursor;
    if (!start)
        return nullptr;
    const char *end = start;
    while (*end && *end != ':')
        ++end;
    *cursor = *end ? end + 1 : nullptr;
    const char *percent = static_cast<const char *>(memchr(start, '%', end - start));
    const char *dir_end = percent ? percent : end;
    size_t dir_length = dir_end - start;
    size_t n = strlen(name);
    // The 2 are for the slash and the closing zero.
    if (dir_length + n + 2 > candidate_room) {
        size_t room = dir_length + n + 64;
        candidate = static_cast<char *>(shell_realloc(candidate, room));
        candidate_room = room;
    }
    char *p = candidate;
    if (dir_length) {
        memcpy(p, start, dir_length);
        p += dir_length;
        *p++ = '/';
    }
    memcpy(p, name, n + 1);
    static char option_text[32];
    if (option) {
        *option = nullptr;
        if (percent) {
            size_t k = end - percent - 1;
            if (k >= sizeof option_text)
                k = sizeof option_text - 1;
            memcpy(option_text, percent + 1, k);
            option_text[k] = 0;
            *option = option_text;
        }
    }
    return candidate;
}

namespace {
// Counts entries as locate_command does, so the numbers can be compared: "/bin:%builtin" gives 1.
// A null path gives -1.
int path_builtin_position(const char *path)
{
    int index = 0;
    const char *cursor = path;
    const char *option;
    while (path_next(&cursor, "", &option)) {
        if (option && !strcmp(option, "builtin"))
            return index;
        ++index;
    }
    return -1;
}

// Reads a file found at a %func entry: it must define the function.
bool load_function_file(const char *name, const char *file)
{
    // file lies in path_next's buffer, which commands run from the file may overwrite by searches
    // of their own.
    char *copy = shell_strdup(file);
    if (push_input_file(copy, 1 | 2) < 0) {
        free(copy);
        return false;
    }
    // Runs in this shell, so a function defined by the file ends up in the table checked below.
    read_eval_loop(false);
    pop_input();
    command_entry *entry = hash_lookup(name, false);
    if (!entry || entry->type != CMD_FUNCTION) {
        // The message needs the name after the heap copy is gone, so it gets a copy on the shell's
        // stack.
        char *text = stack_copy_text(copy);
        free(copy);
        shell_error("%s not defined in %s", name, text);
    }
    free(copy);
    return true;
}
}  // namespace

// Finds what name stands for: first a usable table entry, then a builtin, then the path entry by
// entry. For programs the result is an index into the path, which program_path and exec_along_path
// turn into a file again. Finds made along PATH itself are stored in the table; those along
// another path are not.
void locate_command(const char *name, command_result *result, int mode, const char *path)
{
    result->type = CMD_UNKNOWN;
    if (strchr(name, '/')) {
        struct stat st;
        if ((mode & SEARCH_STAT) && stat(name, &st) < 0)
            return;
        result->type = CMD_PROGRAM;
        // A name with a slash is not searched for; -1 tells program_path to use it as it is.
        result->param.index = -1;
        return;
    }
    // Compares pointers, not text: any string other than the variable's own value counts as
    // another path.
    if (path != path_value()) {
        mode |= SEARCH_OTHER_PATH;
        if (strstr(path, "%builtin"))
            mode |= SEARCH_PATH_BUILTIN;
    }
    command_entry *entry = hash_lookup(name, false);
    int previous = -1;
    bool stale = false;
    if (entry) {
        bool excluded = (entry->type == CMD_FUNCTION && (mode & SEARCH_NO_FUNCTIONS))
                        || (entry->type == CMD_BUILTIN && (mode & SEARCH_PATH_BUILTIN))
                        || (entry->type == CMD_PROGRAM && (mode & SEARCH_OTHER_PATH));
        // A type below 0 belongs to an entry that was created but never filled in.
        if (!excluded && entry->type >= 0 && !entry->rehash) {
            result->type = entry->type;
            result->param.index = entry->param.index;
            if (entry->type == CMD_FUNCTION)
                result->param.function = entry->param.function;
            else if (entry->type == CMD_BUILTIN)
                result->param.builtin = entry->param.builtin;
            return;
        }
        // The search below can use where the program was last found, and if it fails the entry is
        // deleted.
        if (entry->type == CMD_PROGRAM && entry->rehash && !(mode & SEARCH_OTHER_PATH)) {
            previous = entry->param.index;
            stale = true;
        } else if (entry->type == CMD_BUILTIN && entry->rehash) {
            previous = builtin_path_index;
            stale = true;
        }
    }
    const builtin_entry *builtin = lookup_builtin(name);
    bool builtin_waits = false;
    if (builtin) {
        // Standard builtins win over any program. Others win at once too, unless %builtin stands
        // later in the path; they then wait for their turn in the loop.
        bool standard = builtin_kind(builtin) & BUILTIN_STANDARD;
        if (standard || !((mode & SEARCH_PATH_BUILTIN)
                          || (!(mode & SEARCH_OTHER_PATH) && builtin_path_index > 0))) {
            result->type = CMD_BUILTIN;
            result->param.builtin = builtin;
            goto found;
        }
        builtin_waits = true;
    }
    {
        int error = ENOENT;
        int index = 0;
        const char *cursor = path;
        const char *option;
        const char *full;
        for (; (full = path_next(&cursor, name, &option)); ++index) {
            if (option) {
                if (!strcmp(option, "builtin")) {
                    if (builtin_waits) {
                        result->type = CMD_BUILTIN;
                        result->param.builtin = builtin;
                        goto found;
                    }
                    continue;
                }
                if (!strcmp(option, "func") && !(mode & SEARCH_NO_FUNCTIONS)) {
                    struct stat st;
                    if (stat(full, &st) < 0 || !S_ISREG(st.st_mode))
                        continue;
                    if (load_function_file(name, full)) {
                        command_entry *fe = hash_lookup(name, false);
                        result->type = CMD_FUNCTION;
                        result->param.function = fe->param.function;
                        // Loading the file has already put the function in the table, so the
                        // storing step is skipped.
                        return;
                    }
                }
                continue;
            }
            // Absolute directories before the old place did not have the program then, and the old
            // place did, so neither is looked at again. Relative ones are, as the current
            // directory may have changed. With "/bin:.:/usr/bin" and previous 2, entry 0 is
            // skipped, 1 is checked and 2 is taken.
            if (full[0] == '/' && index <= previous) {
                if (index < previous)
                    continue;
                result->type = CMD_PROGRAM;
                result->param.index = index;
                goto found;
            }
            struct stat st;
            if (stat(full, &st) < 0) {
                // A file that is merely missing tells little; another error is kept for the
                // message even if later entries lack the name.
                if (errno != ENOENT && errno != ENOTDIR)
                    error = errno;
                continue;
            }
            if (!S_ISREG(st.st_mode)) {
                error = EACCES;
                continue;
            }
            result->type = CMD_PROGRAM;
            result->param.index = index;
            goto found;
        }
        if (stale)
            hash_delete(name);
        if (mode & SEARCH_REPORT)
            shell_warning("%s: %s", name,
                          error == ENOENT || error == ENOTDIR ? "not found" : strerror(error));
        result->type = CMD_UNKNOWN;
        return;
    }
found:
    // A stored index is only meaningful for PATH itself, so a find along another path is not kept.
    if (mode & SEARCH_OTHER_PATH)
        return;
    hold_interrupts();
    entry = hash_lookup(name, true);
    if (entry->type == CMD_FUNCTION)
        release_function(entry->param.function);
    entry->type = static_cast<signed char>(result->type);
    if (result->type == CMD_BUILTIN)
        entry->param.builtin = result->param.builtin;
    else
        entry->param.index = result->param.index;
    entry->rehash = 0;
    release_interrupts();
}

// Must be called while path_value still gives the old PATH, which is compared with the new one.
// From "/bin:/usr/bin" to "/bin:/opt/bin" the first change is 1, so programs found at 0 stay in
// the table and the rest go.
void path_change_hook(const char *value)
{
    const char *old = path_value();
    int first_changed = 0;
    const char *a = old, *b = value;
    // The index of the first entry that differs.
    for (;;) {
        const char *ea = a ? strchr(a, ':') : nullptr;
        const char *eb = b ? strchr(b, ':') : nullptr;
        size_t la = a ? (ea ? static_cast<size_t>(ea - a) : strlen(a)) : 0;
        size_t lb = b ? (eb ? static_cast<size_t>(eb - b) : strlen(b)) : 0;
        if (!a || !b || la != lb || memcmp(a, b, la))
            break;
        ++first_changed;
        a = ea ? ea + 1 : nullptr;
        b = eb ? eb + 1 : nullptr;
        if (!a && !b) {
            // Both values are the same; the number is larger than any index, so nothing is
            // dropped.
            first_changed = 1 << 30;
            break;
        }
    }
    int new_builtin = path_builtin_position(value);
    // A %builtin appearing where there was none counts as a change at 0.
    bool drop_builtins = (builtin_path_index < 0 && new_builtin >= 0)
                         || (builtin_path_index >= 0 && builtin_path_index >= first_changed);
    hash_delete_if([&](command_entry *e) {
        if (e->type == CMD_PROGRAM)
            return e->param.index >= first_changed;
        return e->type == CMD_BUILTIN && drop_builtins;
    });
    // Stored last, since the decision about builtins above needs the old position.
    builtin_path_index = new_builtin;
}

// ---- exec ---------------------------------------------------------------------------

namespace {
// Returns only if the program could not be started, with the reason in errno.
void try_exec(const char *file, char **argv, char **environment)
{
    execve(file, argv, environment);
    if (errno != ENOEXEC)
        return;
    // A script without "#!": run it with /bin/sh.
    int n = 0;
    while (argv[n])
        ++n;
    // Room for /bin/sh, the file, the n - 1 arguments and the closing null. For "run a b", n is 3
    // and 5 slots are used.
    char **shell_argv = static_cast<char **>(stack_alloc((n + 2) * sizeof(char *)));
    shell_argv[0] = const_cast<char *>("/bin/sh");
    shell_argv[1] = const_cast<char *>(file);
    // Runs up to n itself so that the closing null is copied as well.
    for (int i = 1; i <= n; ++i)
        shell_argv[i + 1] = argv[i];
    execve("/bin/sh", shell_argv, environment);
    // The failure is reported for the file asked for, not for /bin/sh.
    errno = ENOEXEC;
}
}  // namespace

// Replaces the shell with the program and does not come back: failure ends in an exec_exception.
// index is the place locate_command found, and earlier entries are skipped; it plays no part for a
// name with a slash.
void exec_along_path(char **argv, const char *path, int index)
{
    // The redirections are to hold for the new program, so they are kept and just the saved copies
    // go.
    drop_redirections(true);
    char **environment = collect_vars(attr_export, attr_unset, nullptr);
    int error = ENOENT;
    if (strchr(argv[0], '/')) {
        try_exec(argv[0], argv, environment);
        error = errno;
    } else {
        const char *cursor = path;
        const char *option;
        const char *full;
        for (int i = 0; (full = path_next(&cursor, argv[0], &option)); ++i) {
            if (i < index || option)
                continue;
            char *copy = stack_copy_text(full);
            try_exec(copy, argv, environment);
            // An entry that has the file but cannot run it decides the message, even if later
            // directories lack it.
            if (errno != ENOENT && errno != ENOTDIR)
                error = errno;
        }
    }
    // With no file anywhere the status is 127; a directory or a file without execute permission
    // gives EACCES and 126.
    eval.exit_status = error == ENOENT ? 127 : error == EACCES ? 126 : 2;
    shell_error_kind(exec_exception, "%s: %s", argv[0],
                     error == ENOENT || error == ENOTDIR ? "not found" : strerror(error));
}

// ---- type, hash ---------------------------------------------------------------------

namespace {
// Turns an index from locate_command back into a file name by walking PATH the same way: index 1
// in "/bin:/usr/bin" gives "/usr/bin/ls" for ls. The result may lie in path_next's buffer, so use
// it before the next search.
const char *program_path(const char *name, int index)
{
    if (index < 0)
        return name;
    const char *cursor = path_value();
    const char *option;
    const char *full = nullptr;
    for (int i = 0; i <= index && (full = path_next(&cursor, name, &option)); ++i)
        ;
    return full ? full : name;
}
}  // namespace

int type_builtin(int, char **argv)
{
    char **arg = argv + 1;
    bool verbose = true;
    // Any first argument starting with "-" selects the short output, which leaves out the
    // descriptions.
    if (*arg && **arg == '-') {
        verbose = false;
        ++arg;
    }
    int status = 0;
    for (; *arg; ++arg) {
        const char *name = *arg;
        if (lookup_keyword(name) >= 0) {
            if (verbose)
                out_printf("%s is a shell keyword\n", name);
            else
                out_printf("%s\n", name);
            continue;
        }
        command_entry *entry = hash_lookup(name, false);
        // Asked before locate_command, which stores what it finds and would make every program
        // look tracked.
        bool tracked = entry && entry->type == CMD_PROGRAM && !entry->rehash;
        command_result r;
        locate_command(name, &r, SEARCH_STAT, path_value());
        switch (r.type) {
        case CMD_PROGRAM: {
            const char *full = program_path(name, r.param.index);
            if (verbose)
                out_printf("%s is%s %s\n", name, tracked ? " a tracked alias for" : "", full);
            else
                out_printf("%s\n", full);
            break;
        }
        case CMD_FUNCTION:
            out_printf(verbose ? "%s is a shell function\n" : "%s\n", name);
            break;
        case CMD_BUILTIN:
            if (verbose)
                out_printf("%s is a %sshell builtin\n", name,
                           builtin_kind(r.param.builtin) & BUILTIN_SPECIAL ? "special " : "");
            else
                out_printf("%s\n", name);
            break;
        default:
            if (verbose)
                out_printf("%s: not found\n", name);
            // One unknown name decides the status, even if later ones are found.
            status = 127;
            break;
        }
    }
    return status;
}

// With "-r" the table is cleared first; without names the remembered programs are listed, a "*"
// marking those due for another check; with names each is searched and stored.
int hash_builtin(int, char **argv)
{
    char **arg = argv + 1;
    if (*arg && !strcmp(*arg, "-r")) {
        hash_clear_all();
        ++arg;
        if (!*arg)
            return 0;
    }
    if (!*arg) {
        for (auto *bucket : command_table)
            for (command_entry *e = bucket; e; e = e->next)
                if (e->type == CMD_PROGRAM)
                    out_printf("%s%s\n", program_path(e->name, e->param.index), e->rehash ? "*" : "");
        return 0;
    }
    int status = 0;
    for (; *arg; ++arg) {
        command_entry *entry = hash_lookup(*arg, false);
        // Without the deletion locate_command would answer from the table instead of searching.
        // Functions are left in place.
        if (entry && (entry->type == CMD_PROGRAM
                      || (entry->type == CMD_BUILTIN && builtin_path_index >= 0)))
            hash_delete(*arg);
        command_result r;
        // SEARCH_REPORT makes locate_command print the warning itself, so only the status is left
        // to set here.
        locate_command(*arg, &r, SEARCH_REPORT, path_value());
        if (r.type == CMD_UNKNOWN)
            status = 1;
    }
    return status;
}
