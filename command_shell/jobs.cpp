// command_shell/jobs.cpp: the job table, forking and waiting, job control
// with process groups and the terminal, signal dispositions and traps.
#include "command_shell/shell.h"

#include "framework/applet.h"

#include <sys/wait.h>
#include <termios.h>

// Keeps a table of jobs with a record for each forked process, and moves a job between running,
// stopped and done as child statuses come in. new_job reserves a slot, fork_for_job fills in one
// record per call in the parent and resets the shell's state in the child, and wait_one stores
// statuses that await_job, the listings and the builtins then read. Growing the table can move it,
// so a job pointer must not be kept across new_job. Signal handling is worked out afresh by
// apply_signal_disposition from the trap table, the options and the subshell depth, so it has to
// run after those change.
bool job_control_on = false;

namespace {
// The job number shown to the user is the slot index plus one, so a job keeps its slot for as long
// as it is in use.
job *job_table = nullptr;
int job_slots = 0;
job *current_job = nullptr;      // head of the current-job order
// -1 while no terminal is held. switch_job_control opens it, and a forked child closes its copy.
int tty_fd = -1;
// The shell's own process group from before job control was turned on; the terminal goes back to
// it when job control is turned off.
pid_t initial_tty_pgrp = 0;
// Children forked without a job have no record, just this count; wait_one lowers it when an
// unknown pid ends.
int unjobbed_children = 0;

void unlink_job(job *j)
{
    // Walking the links rather than the jobs lets one assignment remove the head or a middle
    // entry. With the order C, B, A, removing B stores A in C's link. A job that is not in the
    // list changes nothing.
    for (job **p = &current_job; *p; p = &(*p)->previous_job)
        if (*p == j) {
            *p = j->previous_job;
            break;
        }
    j->previous_job = nullptr;
}

void make_current(job *j)
{
    // A job already in the order has to come out first, or it would be linked twice and the chain
    // would run in a circle.
    unlink_job(j);
    j->previous_job = current_job;
    current_job = j;
}

// Running jobs go after the stopped ones at the head of the order.
void make_running_current(job *j)
{
    unlink_job(j);
    job **p = &current_job;
    // With stopped S1 and S2 ahead of running R1, the job lands between S2 and R1. With no stopped
    // job it becomes the head.
    while (*p && (*p)->state == JOB_STOPPED)
        p = &(*p)->previous_job;
    j->previous_job = *p;
    *p = j;
}

void grow_job_table()
{
    job *old = job_table;
    int slots = job_slots + 4;
    job *table = static_cast<job *>(shell_realloc(job_table, slots * sizeof(job)));
    // Just the four added slots are cleared, which gives them zero flags and so marks them free.
    // Growing from 4 to 8 clears indexes 4 to 7.
    memset(table + job_slots, 0, 4 * sizeof(job));
    if (table != old) {
        // Every pointer into the table moves with it.
        auto moved = [&](job *p) -> job * { return p ? table + (p - old) : nullptr; };
        for (int i = 0; i < job_slots; ++i) {
            job *j = &table[i];
            // A job without a separate array points at the record inside its own slot, and that
            // pointer must follow the slot. An allocated array stays where it is.
            if (j->processes == &old[i].first_process)
                j->processes = &j->first_process;
            j->previous_job = moved(j->previous_job);
        }
        current_job = moved(current_job);
    }
    job_table = table;
    job_slots = slots;
}

int wait_status_to_exit(int raw)
{
    // An exit with 3 gives 3, and death by SIGINT, signal 2, gives 130. A stop is reported the
    // same way as a death, as 128 plus the signal.
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    if (WIFSTOPPED(raw))
        return 128 + WSTOPSIG(raw);
    return 0;
}

// The status text of a process; signals_only leaves out exits, SIGINT,
// SIGPIPE and stops.
void status_text(int raw, char *buffer, size_t size, bool signals_only)
{
    // An empty text tells the caller that there is nothing to print.
    buffer[0] = 0;
    if (WIFEXITED(raw)) {
        if (signals_only)
            return;
        if (WEXITSTATUS(raw))
            snprintf(buffer, size, "Done(%d)", WEXITSTATUS(raw));
        else
            snprintf(buffer, size, "Done");
        return;
    }
    int sig = WIFSTOPPED(raw) ? WSTOPSIG(raw) : WTERMSIG(raw);
    if (signals_only && (WIFSTOPPED(raw) || sig == SIGINT || sig == SIGPIPE))
        return;
    snprintf(buffer, size, "%s%s", strsignal(sig),
             WIFSIGNALED(raw) && WCOREDUMP(raw) ? " (core dumped)" : "");
}

job *job_of_pid(pid_t pid)
{
    for (int i = 0; i < job_slots; ++i) {
        job *j = &job_table[i];
        // Finished jobs are passed over because the system may already have given their pids to
        // new processes.
        if (!(j->flags & JOB_IN_USE) || j->state == JOB_DONE)
            continue;
        for (int k = 0; k < j->process_count; ++k)
            if (j->processes[k].pid == pid)
                return j;
    }
    return nullptr;
}

void set_tty_pgrp(pid_t pgrp)
{
    if (tty_fd >= 0 && tcsetpgrp(tty_fd, pgrp) < 0)
        shell_error("can't set tty process group (%s)", strerror(errno));
}
}  // namespace

job *new_job(int process_count)
{
    job *j = nullptr;
    // The lowest usable slot wins, which keeps job numbers small.
    for (int i = 0; i < job_slots; ++i) {
        job *slot = &job_table[i];
        if (!(slot->flags & JOB_IN_USE)) {
            j = slot;
            break;
        }
        // Without job control, a finished job that has been waited for may be replaced. free_job
        // runs first so that its command texts and record array are not lost when the slot is
        // cleared.
        if (slot->state == JOB_DONE && (slot->flags & JOB_WAITED) && !job_control_on) {
            free_job(slot);
            j = slot;
            break;
        }
    }
    if (!j) {
        // The old slot count is the index of the first added slot, so it is read before growing
        // changes it. The table may have moved, so the pointer is taken afterwards.
        int index = job_slots;
        grow_job_table();
        j = &job_table[index];
    }
    memset(j, 0, sizeof *j);
    // The flag records how the job was created and stays with it, even if job control is switched
    // later. That is why other code tests it separately from job_control_on.
    j->flags = JOB_IN_USE | (job_control_on ? JOB_CONTROLLED : 0);
    j->processes = &j->first_process;
    j->previous_job = current_job;
    current_job = j;
    // The argument is only the room to reserve. The job's own process_count stays 0 here and rises
    // with each fork, so no more than this many processes may be forked into the job.
    if (process_count > 1)
        j->processes = static_cast<process_record *>(
            shell_malloc(process_count * sizeof(process_record)));
    return j;
}

void free_job(job *j)
{
    // Interrupts are held so that none arrives while the job is half taken apart.
    hold_interrupts();
    // The shared empty string stands for "no command text" and was not allocated, so it must not
    // be freed.
    for (int k = 0; k < j->process_count; ++k)
        if (j->processes[k].command != &shell.empty_string)
            free(j->processes[k].command);
    if (j->processes != &j->first_process)
        free(j->processes);
    // If this was the current job, the one behind it in the order takes its place.
    unlink_job(j);
    j->processes = &j->first_process;
    j->process_count = 0;
    // Clearing the flags is what makes the slot free; the table itself does not shrink.
    j->flags = 0;
    release_interrupts();
}

// Returns 0 in the child and the pid in the parent. The processes of a pipeline must be forked in
// order, because the first one's pid becomes the group of the rest and the last one's status
// becomes the job's.
pid_t fork_for_job(job *j, node *n, int mode)
{
    // Taken before the fork, as the child raises the depth and could no longer tell whether it
    // came from the top-level shell.
    bool parent_top = shell.subshell_depth == 0;
    char *text = &shell.empty_string;
    if (j && job_control_on && n && mode != FORK_NO_JOB)
        text = shell_strdup(node_to_text(n));
    // Output still in the buffers would be copied into the child and could be written twice.
    flush_all();
    pid_t pid = fork();
    if (pid < 0) {
        if (j)
            free_job(j);
        if (text != &shell.empty_string)
            free(text);
        shell_error("can't fork");
    }
    if (pid == 0) {
        // Raised before any disposition is worked out, because apply_signal_disposition gives the
        // shell's own special treatment at depth 0.
        ++shell.subshell_depth;
        pop_all_input();
        // Traps set to commands do not survive into a child; $(trap) still
        // lists the parent's from a copy.
        bool list_traps = mode == FORK_NO_JOB && n && n->type == N_SIMPLE
                          && n->simple.arguments && !strcmp(n->simple.arguments->word.text, "trap");
        char **copy = list_traps ? static_cast<char **>(
                                       shell_zalloc((SHELL_SIGNALS + 1) * sizeof(char *)))
                                 : nullptr;
        for (int sig = 0; sig <= SHELL_SIGNALS; ++sig) {
            char *t = shell.trap_command[sig];
            if (copy)
                copy[sig] = t;
            // An empty trap means "ignore" and is kept, so a signal ignored in the parent stays
            // ignored in the child.
            if (t && *t) {
                // With a copy, the strings now belong to the copied table and must stay allocated.
                if (!copy)
                    free(t);
                // The entry is cleared before the disposition is worked out, since that is derived
                // from the entry. Slot 0 stands for no signal and has no disposition.
                shell.trap_command[sig] = nullptr;
                if (sig)
                    apply_signal_disposition(sig);
            }
        }
        // While this is set, trap_builtin lists from it instead of from the live table.
        shell.trap_table_in_use = copy;
        bool controlled = j && (j->flags & JOB_CONTROLLED);
        bool was_job_control = job_control_on;
        job_control_on = false;
        if (mode != FORK_NO_JOB && controlled && parent_top && was_job_control) {
            // The first process finds no record yet and leads a new group under its own pid; later
            // ones join it. In a pipeline of pids 501 and 502, both end up in group 501.
            pid_t pgrp = j->process_count ? j->processes[0].pid : getpid();
            setpgid(0, pgrp);
            if (mode == FORK_FOREGROUND && tty_fd >= 0)
                tcsetpgrp(tty_fd, pgrp);
            // These come after tcsetpgrp because a process outside the foreground group that makes
            // that call with SIGTTOU at its default would be stopped by it.
            apply_signal_disposition(SIGTSTP);
            apply_signal_disposition(SIGTTOU);
        } else if (mode == FORK_BACKGROUND) {
            // Without job control the child shares the shell's group, so keys such as Ctrl-C would
            // reach it too. The hard form makes the ordinary calls further down leave the signal
            // ignored.
            ignore_signal_hard(SIGINT);
            ignore_signal_hard(SIGQUIT);
            // Only the first process of a background pipeline is cut off from the shell's input;
            // the later ones have a record ahead of them. Closing 0 first makes open return 0, the
            // lowest free descriptor.
            if (j && j->process_count == 0) {
                close(0);
                if (open("/dev/null", O_RDONLY) != 0)
                    shell_error("can't open '%s'", "/dev/null");
            }
        }
        // At depth 0 the shell treats these signals specially; now that the depth is higher, the
        // same calls put the child's own treatment in place.
        if (parent_top) {
            apply_signal_disposition(SIGINT);
            apply_signal_disposition(SIGQUIT);
            if (option_on(OPTION_interactive))
                apply_signal_disposition(SIGTERM);
        }
        if (tty_fd >= 0) {
            close(tty_fd);
            tty_fd = -1;
        }
        // A child that runs "jobs" keeps the parent's table so that it has something to list, and
        // drops just the job it belongs to.
        bool keep_jobs = n && n->type == N_SIMPLE && n->simple.arguments
                         && !strcmp(n->simple.arguments->word.text, "jobs");
        if (keep_jobs) {
            if (j)
                free_job(j);
        } else {
            // The other jobs are children of the parent, not of this process, so waiting here
            // could not report on them.
            for (int i = 0; i < job_slots; ++i)
                if (job_table[i].flags & JOB_IN_USE)
                    free_job(&job_table[i]);
            unjobbed_children = 0;
        }
        if (text != &shell.empty_string)
            free(text);
        return 0;
    }
    if (!j) {
        int status;
        while (unjobbed_children > 0 && wait_any_nohang(&status) > 0)
            --unjobbed_children;
        ++unjobbed_children;
        return pid;
    }
    if (mode != FORK_NO_JOB) {
        // The child makes the same call. Whichever of the two runs first, the group exists before
        // anything relies on it.
        if (j->flags & JOB_CONTROLLED)
            setpgid(pid, j->process_count ? j->processes[0].pid : pid);
        if (mode == FORK_BACKGROUND) {
            // Each process of a background pipeline overwrites this, so it ends as the pid of the
            // last one, which is the pid wait_builtin looks for.
            shell.last_background_pid = pid;
            make_running_current(j);
        }
    }
    process_record *p = &j->processes[j->process_count++];
    p->pid = pid;
    // -1 means that no status has arrived yet, and the state of the job is worked out from this
    // mark.
    p->status = -1;
    p->command = text;
    return pid;
}

// Collects one child and updates the job it belongs to. Returns its pid, 0 if nohang found nothing
// new, or -1 with errno set. A non-null waited job gets its fatal signal printed.
pid_t wait_one(bool nohang, job *waited)
{
    int raw;
    pid_t pid;
    // An interrupted wait is taken up again unless a signal is pending; then the caller sees EINTR
    // and can act on it. Stops are asked for only under job control.
    do {
        pid = waitpid(-1, &raw, (nohang ? WNOHANG : 0) | (job_control_on ? WUNTRACED : 0));
    } while (pid < 0 && errno == EINTR && !shell.pending_signal);
    if (pid <= 0)
        return pid;
    hold_interrupts();
    job *j = job_of_pid(pid);
    if (j) {
        bool running = false, stopped = false;
        // The state is worked out from all the records each time. Any process without a status
        // makes the job running, otherwise any stopped one makes it stopped, otherwise it is done.
        // One exited and one stopped process give a stopped job.
        for (int k = 0; k < j->process_count; ++k) {
            process_record *p = &j->processes[k];
            if (p->pid == pid)
                p->status = raw;
            if (p->status == -1)
                running = true;
            else if (WIFSTOPPED(p->status)) {
                stopped = true;
                j->stop_status = p->status;
            }
        }
        // Remembered for await_job, which passes the interrupt on to the shell itself.
        if (WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT)
            j->flags |= JOB_SIGINT;
        int before = j->state;
        j->state = running ? JOB_RUNNING : stopped ? JOB_STOPPED : JOB_DONE;
        if (j->state != JOB_RUNNING)
            j->flags |= JOB_CHANGED;
        // Tested against the earlier state so that the order changes only when the job enters the
        // stopped state, not on each further report.
        if (j->state == JOB_STOPPED && before != JOB_STOPPED)
            make_current(j);
        if (j == waited && !running) {
            char text[128];
            status_text(j->processes[j->process_count - 1].status, text, sizeof text, true);
            // The last process may have been killed while another is merely stopped, and then the
            // job is not over and nothing is printed.
            if (stopped)
                text[0] = 0;
            if (text[0]) {
                fprintf(stderr, "%s\n", text);
                fflush(stderr);
            }
        }
    } else if (!WIFSTOPPED(raw)) {
        --unjobbed_children;
    }
    release_interrupts();
    return pid;
}

// Runs a foreground job to its end or to a stop and returns its exit status. A finished job is
// freed here, so the pointer is dead afterwards.
int await_job(job *j)
{
    hold_interrupts();
    while (j->state == JOB_RUNNING) {
        // ECHILD means that no child is left to report, and waiting on would loop forever. The
        // status may then still be -1, which counts as 0 below.
        if (wait_one(false, j) < 0 && errno == ECHILD)
            break;
    }
    // The last process decides for the whole pipeline, so "false | true" gives 0.
    int raw = j->process_count ? j->processes[j->process_count - 1].status : 0;
    if (j->state == JOB_STOPPED)
        raw = j->stop_status;
    int status = raw == -1 ? 0 : wait_status_to_exit(raw);
    // The job had the terminal as its own process group, and the shell must take it back before it
    // reads again.
    if ((j->flags & JOB_CONTROLLED) && job_control_on)
        set_tty_pgrp(shell.shell_pid);
    // Read before free_job clears the flags.
    bool interrupted = j->flags & JOB_SIGINT;
    if (j->state == JOB_DONE)
        free_job(j);
    // A job in its own group receives Ctrl-C without the shell seeing it, so the shell signals
    // itself. The exit status, normally 130, is stored first for whatever the signal sets off.
    if (interrupted) {
        eval.exit_status = status;
        raise(SIGINT);
    }
    release_interrupts();
    return status;
}

int job_status_of_process(int raw_status)
{
    return wait_status_to_exit(raw_status);
}

// ---- listings ------------------------------------------------------------------

namespace {
// Mode 1 prints just the first pid, 2 adds the pids to the line, and 0 leaves them out. Outside
// mode 1 a finished job is freed once shown, so callers must not use the pointer again.
void list_job(FILE *stream, job *j, int mode)
{
    if (mode & 1) {
        fprintf(stream, "%d\n", static_cast<int>(j->processes[0].pid));
        fflush(stream);
        return;
    }
    char line[256];
    int number = static_cast<int>(j - job_table) + 1;
    int n = snprintf(line, sizeof line, "[%d]   ", number);
    int prefix_width = n;
    // The prefix "[1]   " is six long, so n - 3 is the blank right after the bracket and the
    // result reads "[1]+  ".
    if (j == current_job)
        line[n - 3] = '+';
    else if (current_job && j == current_job->previous_job)
        line[n - 3] = '-';
    if (mode & 2)
        n += snprintf(line + n, sizeof line - n, "%d ", static_cast<int>(j->processes[0].pid));
    if (j->state == JOB_RUNNING) {
        n += snprintf(line + n, sizeof line - n, "Running");
    } else {
        char text[128];
        int raw = j->state == JOB_STOPPED ? j->stop_status
                                          : j->processes[j->process_count - 1].status;
        status_text(raw, text, sizeof text, false);
        n += snprintf(line + n, sizeof line - n, "%s", text);
    }
    fprintf(stream, "%-*s %s", n < 32 ? 32 : n, line, j->processes[0].command);
    for (int k = 1; k < j->process_count; ++k) {
        // Each further pid goes on a line of its own, indented by the prefix so that it stands
        // under the first pid.
        if (mode & 2)
            fprintf(stream, "\n%*s%-*d | %s", prefix_width, "", 32 - prefix_width,
                    static_cast<int>(j->processes[k].pid), j->processes[k].command);
        else
            fprintf(stream, " | %s", j->processes[k].command);
    }
    fputc('\n', stream);
    fflush(stream);
    // Cleared so that report_changed_jobs does not announce the same change again.
    j->flags &= ~JOB_CHANGED;
    if (j->state == JOB_DONE)
        free_job(j);
}
}  // namespace

void report_changed_jobs()
{
    // Takes in every status that is ready before the table is walked. Listing may free slots but
    // does not move them, so the index loop holds.
    while (wait_one(true, nullptr) > 0)
        ;
    for (int i = 0; i < job_slots; ++i) {
        job *j = &job_table[i];
        if ((j->flags & JOB_IN_USE) && (j->flags & JOB_CHANGED))
            list_job(stderr, j, 0);
    }
}

bool stopped_jobs_warning_check()
{
    // While the counter is not zero the check returns false, so the warning does not hold up a
    // repeated attempt.
    if (shell.stopped_jobs_warning == 0 && current_job && current_job->state == JOB_STOPPED) {
        err_string("You have stopped jobs.\n");
        shell.stopped_jobs_warning = 2;
        return true;
    }
    return false;
}

// ---- job control --------------------------------------------------------------------

void switch_job_control(bool on)
{
    if (on == job_control_on || shell.subshell_depth)
        return;
    if (on) {
        int fd = open("/dev/tty", O_RDWR);
        if (fd < 0) {
            static constexpr int candidates[] = {2, 1, 0};
            for (int candidate : candidates)
                if (isatty(candidate)) {
                    fd = dup(candidate);
                    break;
                }
        }
        // The descriptor is moved to 10 or higher to leave the low numbers to redirections. If
        // that fails, -1 is handled below like a missing terminal.
        if (fd >= 0 && fd < 10) {
            int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
            close(fd);
            fd = moved;
        }
        if (fd >= 0)
            set_close_on_exec(fd);
        // A shell started in the background must not seize the terminal. SIGTTIN to its own group
        // normally stops it until it is brought forward, and then the test is made again.
        for (;;) {
            pid_t pgrp = fd >= 0 ? tcgetpgrp(fd) : -1;
            if (pgrp < 0) {
                shell_warning("can't access tty; job control turned off");
                // The option is cleared as well, so that it agrees with job control being off.
                shell.option_flags[OPTION_monitor] = 0;
                if (fd >= 0)
                    close(fd);
                return;
            }
            if (pgrp == getpgrp())
                break;
            killpg(0, SIGTTIN);
        }
        tty_fd = fd;
        initial_tty_pgrp = getpgrp();
        job_control_on = true;
        // SIGTTOU has to be ignored before the shell moves to a group of its own. From there it is
        // in the background until tcsetpgrp succeeds, and the default action would stop it.
        apply_signal_disposition(SIGTSTP);
        apply_signal_disposition(SIGTTOU);
        apply_signal_disposition(SIGTTIN);
        setpgid(0, shell.shell_pid);
        set_tty_pgrp(shell.shell_pid);
    } else {
        // The terminal is handed back while SIGTTOU is still ignored, and the shell then joins the
        // group that received it.
        if (tty_fd >= 0) {
            tcsetpgrp(tty_fd, initial_tty_pgrp);
            setpgid(0, initial_tty_pgrp);
        }
        job_control_on = false;
        apply_signal_disposition(SIGTSTP);
        apply_signal_disposition(SIGTTOU);
        apply_signal_disposition(SIGTTIN);
        if (tty_fd >= 0)
            close(tty_fd);
        tty_fd = -1;
    }
}

// ---- signals and traps --------------------------------------------------------------

void apply_signal_disposition(int signo)
{
    // The system does not allow SIGKILL and SIGSTOP to be caught or ignored.
    if (signo < 1 || signo > SHELL_SIGNALS || signo == SIGKILL || signo == SIGSTOP)
        return;
    char desired;
    const char *t = shell.trap_command[signo];
    // An empty trap means ignore, a text means catch, and no trap at all leaves the default.
    if (t)
        desired = *t ? SIG_MODE_CAUGHT : SIG_MODE_IGNORED;
    else
        desired = SIG_MODE_DEFAULT;
    // The shell's own needs count only at the top level and only where the user has set no trap.
    if (!t && shell.subshell_depth == 0) {
        switch (signo) {
        case SIGINT:
            if (option_on(OPTION_interactive) || shell.command_string || shell.reads_script)
                desired = SIG_MODE_CAUGHT;
            break;
        case SIGQUIT:
            desired = SIG_MODE_IGNORED;
            break;
        case SIGTERM:
            if (option_on(OPTION_interactive))
                desired = SIG_MODE_IGNORED;
            break;
        case SIGTSTP:
        case SIGTTOU:
            if (option_on(OPTION_monitor))
                desired = SIG_MODE_IGNORED;
            break;
        default:
            break;
        }
    }
    char &mode = shell.signal_state[signo - 1];
    // The first time a signal is handled, the system is asked what the shell inherited. A signal
    // ignored from the start stays that way, even against a trap, except for the terminal signals
    // under the monitor option.
    if (mode == SIG_MODE_UNKNOWN) {
        struct sigaction current;
        if (sigaction(signo, nullptr, &current) < 0)
            return;
        if (current.sa_handler == SIG_IGN) {
            if (option_on(OPTION_monitor)
                && (signo == SIGTSTP || signo == SIGTTIN || signo == SIGTTOU))
                mode = SIG_MODE_IGNORED;
            else
                return;   // ignored at start: left alone
        } else {
            mode = SIG_MODE_DEFAULT;
        }
    }
    // The stored mode saves a system call when nothing changes, and a hard ignore is final.
    if (mode == SIG_MODE_HARD_IGNORED || mode == desired)
        return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    // All other signals are blocked while the handler runs.
    sigfillset(&action.sa_mask);
    action.sa_handler = desired == SIG_MODE_CAUGHT ? shell_signal_handler
                        : desired == SIG_MODE_IGNORED ? SIG_IGN : SIG_DFL;
    sigaction(signo, &action, nullptr);
    mode = desired;
}

// Ignores the signal for good: apply_signal_disposition returns early on this mode, so a later
// trap does not bring the signal back.
void ignore_signal_hard(int signo)
{
    char &mode = shell.signal_state[signo - 1];
    if (mode != SIG_MODE_IGNORED && mode != SIG_MODE_HARD_IGNORED)
        signal(signo, SIG_IGN);
    mode = SIG_MODE_HARD_IGNORED;
}

void run_pending_traps()
{
    if (!shell.pending_signal)
        return;
    // Cleared before the scan, so that a mark set while a trap is running is not wiped out.
    shell.pending_signal = 0;
    int saved = eval.exit_status;
    for (int sig = 1; sig <= SHELL_SIGNALS; ++sig) {
        if (!shell.signal_caught[sig - 1])
            continue;
        // An interrupt without a trap keeps its mark, as it is not for this function to consume.
        if (sig == SIGINT && !shell.trap_command[SIGINT])
            continue;
        // Cleared before the action runs, so that the same signal arriving meanwhile is noted
        // again.
        shell.signal_caught[sig - 1] = 0;
        const char *t = shell.trap_command[sig];
        if (!t || !*t)
            continue;
        // The action may itself call trap and so free the stored text while it is being evaluated.
        char *copy = stack_copy_text(t);
        int skip = evaluate_text(copy, SKIP_EXIT);
        // A trap must not change the exit status that the interrupted commands see.
        eval.exit_status = saved;
        if (skip & SKIP_EXIT)
            throw_exception(exit_exception);
    }
}

// ---- job specifications and the job builtins --------------------------------

job *resolve_job_spec(const char *text, bool require_job_control)
{
    job *found = nullptr;
    if (!text || !strcmp(text, "%") || !strcmp(text, "%%") || !strcmp(text, "%+")) {
        found = current_job;
        if (!found)
            shell_error("No current job");
    } else if (!strcmp(text, "%-")) {
        found = current_job ? current_job->previous_job : nullptr;
        if (!found)
            shell_error("No previous job");
    } else if (text[0] != '%') {
        shell_error("%s: no such job", text);
    } else {
        const char *rest = text + 1;
        char *end;
        errno = 0;
        long n = strtol(rest, &end, 10);
        // The whole text must be digits, so %2 is slot 1 while %2x is looked up as a command name.
        // The digit test also keeps out the blanks and signs that strtol would accept.
        if (*rest >= '0' && *rest <= '9' && !*end && !errno && n >= 1 && n <= job_slots) {
            found = &job_table[n - 1];
            if (!(found->flags & JOB_IN_USE))
                shell_error("%s: no such job", text);
        } else {
            bool contains = *rest == '?';
            if (contains)
                ++rest;
            for (int i = 0; i < job_slots; ++i) {
                job *j = &job_table[i];
                if (!(j->flags & JOB_IN_USE) || !j->process_count)
                    continue;
                const char *command = j->processes[0].command;
                bool match = contains ? strstr(command, rest) != nullptr
                                      : !strncmp(command, rest, strlen(rest));
                if (!match)
                    continue;
                // A second match is an error rather than a silent choice of the first one.
                if (found)
                    shell_error("%s: ambiguous", text);
                found = j;
            }
            if (!found)
                shell_error("%s: no such job", text);
        }
    }
    if (require_job_control && !(found->flags & JOB_CONTROLLED))
        shell_error("job %s not created under job control", text ? text : "%%");
    return found;
}

namespace {
int job_exit_status(job *j)
{
    int raw = j->state == JOB_STOPPED ? j->stop_status
                                      : j->processes[j->process_count - 1].status;
    return raw == -1 ? 0 : wait_status_to_exit(raw);
}

bool any_job_running()
{
    for (int i = 0; i < job_slots; ++i)
        if ((job_table[i].flags & JOB_IN_USE) && job_table[i].state == JOB_RUNNING)
            return true;
    return false;
}

// Blocks for one child; a trapped signal cuts the wait short.
void wait_for_change()
{
    // Checked before blocking, since a signal that has already been noted would not interrupt the
    // wait.
    if (shell.pending_signal)
        throw_exception(signal_exception);
    pid_t pid = wait_one(false, nullptr);
    if (pid < 0 && errno == EINTR && shell.pending_signal)
        throw_exception(signal_exception);
    if (pid < 0 && errno == ECHILD) {
        // Nothing left to wait for: whatever still counts as running is gone.
        for (int i = 0; i < job_slots; ++i)
            if ((job_table[i].flags & JOB_IN_USE) && job_table[i].state == JOB_RUNNING)
                job_table[i].state = JOB_DONE;
    }
}
}  // namespace

int wait_builtin(int, char **argv)
{
    if (shell.pending_signal)
        throw_exception(signal_exception);
    if (!argv[1]) {
        while (any_job_running())
            wait_for_change();
        for (int i = 0; i < job_slots; ++i) {
            job *j = &job_table[i];
            if ((j->flags & JOB_IN_USE) && j->state == JOB_DONE) {
                j->flags |= JOB_WAITED;
                // Under job control the finished job stays in the table, marked as waited for, so
                // that it can still be reported.
                if (!job_control_on)
                    free_job(j);
            }
        }
        return 0;
    }
    // The answer when no operand names a known job.
    int status = 127;
    for (char **arg = argv + 1; *arg; ++arg) {
        job *j = nullptr;
        if (**arg == '%') {
            j = resolve_job_spec(*arg, false);
        } else {
            char *end;
            errno = 0;
            long pid = strtol(*arg, &end, 10);
            if (!**arg || *end || errno || pid < 0 || **arg == '-' || **arg == '+')
                shell_error("Illegal number: %s", *arg);
            for (int i = 0; i < job_slots && !j; ++i) {
                job *k = &job_table[i];
                // Only the pid of the last process identifies a job, the same one that
                // last_background_pid holds after a background fork.
                if ((k->flags & JOB_IN_USE) && k->process_count
                    && k->processes[k->process_count - 1].pid == pid)
                    j = k;
            }
            if (!j)
                continue;
        }
        while (j->state == JOB_RUNNING)
            wait_for_change();
        j->flags |= JOB_WAITED;
        status = job_exit_status(j);
        if (j->state == JOB_DONE && !job_control_on)
            free_job(j);
    }
    return status;
}

int trap_builtin(int, char **argv)
{
    char **arg = argv + 1;
    if (*arg && !strcmp(*arg, "--"))
        ++arg;                  // as the listing writes it, so that it reads back
    char **table = shell.trap_table_in_use ? shell.trap_table_in_use : shell.trap_command;
    if (!*arg) {
        for (int sig = 0; sig <= SHELL_SIGNALS; ++sig)
            if (table[sig])
                out_printf("trap -- %s %s\n", shell_quote(table[sig]), signal_name_of(sig));
        return 0;
    }
    const char *action = nullptr;
    // A single operand is a signal to reset, not an action: "trap INT" clears the trap, while
    // "trap cmd INT TERM" sets cmd for both.
    if (arg[1])
        action = *arg++;
    for (; *arg; ++arg) {
        int sig = signal_number_of(*arg);
        if (sig < 0 || sig > SHELL_SIGNALS)
            shell_error("%s: bad trap", *arg);
        hold_interrupts();
        // "-" and a missing action both store null, which restores the default, whereas an empty
        // action is stored and means ignore.
        char *copy = action && strcmp(action, "-") ? shell_strdup(action) : nullptr;
        free(shell.trap_command[sig]);
        shell.trap_command[sig] = copy;
        if (sig)
            apply_signal_disposition(sig);
        release_interrupts();
    }
    return 0;
}

// kill with job operands: a job under job control is signalled as its
// process group; a job without one (its processes share the shell's group)
// through each of its live processes, so that no other group is hit.
int kill_builtin(int argc, char **argv)
{
    if (argc < 2 || !strcmp(argv[1], "-l"))
        return kill_main(argc, argv);
    // The first pass finds an upper limit for the array. The second may add fewer entries, because
    // it leaves out finished processes.
    int count = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && argv[i][0] == '%') {
            job *j = resolve_job_spec(argv[i], false);
            count += (j->flags & JOB_CONTROLLED) ? 1 : j->process_count;
        } else {
            ++count;
        }
    }
    char **args = static_cast<char **>(stack_alloc((count + 1) * sizeof(char *)));
    int n = 0;
    for (int i = 0; i < argc; ++i) {
        if (!(i > 0 && argv[i][0] == '%')) {
            args[n++] = argv[i];
            continue;
        }
        job *j = resolve_job_spec(argv[i], false);
        char text[24];
        if (j->flags & JOB_CONTROLLED) {
            // A negative number addresses a process group, and the leading blank keeps the operand
            // from starting with a dash like an option.
            snprintf(text, sizeof text, " -%u", static_cast<unsigned>(j->processes[0].pid));
            args[n++] = stack_copy_text(text);
            continue;
        }
        for (int k = 0; k < j->process_count; ++k) {
            int status = j->processes[k].status;
            // The pid of a finished process may belong to something else by now, so only running
            // and stopped ones are passed on.
            if (status != -1 && !WIFSTOPPED(status))
                continue;
            snprintf(text, sizeof text, "%u", static_cast<unsigned>(j->processes[k].pid));
            args[n++] = stack_copy_text(text);
        }
    }
    args[n] = nullptr;
    return kill_main(n, args);
}

int jobs_builtin(int, char **)
{
    int mode = 0;
    int c;
    // The last option wins, so "-lp" lists pids alone.
    while ((c = next_builtin_option("lp")))
        mode = c == 'l' ? 2 : 1;
    if (!*builtin_cursor) {
        while (wait_one(true, nullptr) > 0)
            ;
        for (int i = 0; i < job_slots; ++i)
            if (job_table[i].flags & JOB_IN_USE)
                list_job(stdout, &job_table[i], mode);
        return 0;
    }
    for (char **arg = builtin_cursor; *arg; ++arg)
        list_job(stdout, resolve_job_spec(*arg, false), mode);
    return 0;
}

int fg_builtin(int, char **argv)
{
    // Serves both fg and bg, told apart by the first letter of the name it was called by.
    bool foreground = argv[0][0] == 'f';
    // Without operands a single null entry makes resolve_job_spec choose the current job, and it
    // also ends the loop after one round.
    static char *current[] = {nullptr, nullptr};
    char **operands = argv[1] ? argv + 1 : current;
    int status = 0;
    char **arg = operands;
    do {
        job *j = resolve_job_spec(*arg, true);
        if (!foreground) {
            make_running_current(j);
            out_printf("[%d] ", static_cast<int>(j - job_table) + 1);
        }
        for (int k = 0; k < j->process_count; ++k)
            out_printf(k ? " | %s" : "%s", j->processes[k].command);
        out_printf("\n");
        fflush(stdout);
        if (j->state != JOB_DONE) {
            pid_t pgrp = j->processes[0].pid;
            // Set before await_job is called, which would otherwise return at once for a stopped
            // job.
            j->state = JOB_RUNNING;
            // The terminal is handed over before SIGCONT, or the job could stop again as soon as
            // it reads.
            if (foreground)
                set_tty_pgrp(pgrp);
            killpg(pgrp, SIGCONT);
            // A stopped status left in place would make wait_one count the process as still
            // stopped. Finished processes keep theirs.
            for (int k = 0; k < j->process_count; ++k)
                if (j->processes[k].status != -1 && WIFSTOPPED(j->processes[k].status))
                    j->processes[k].status = -1;
        }
        if (foreground)
            status = await_job(j);
    } while (*arg && *++arg);
    return status;
}
