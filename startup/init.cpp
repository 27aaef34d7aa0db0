// startup/init.cpp: process 1. Sets up the console and the environment, runs
// /etc/inittab (or the built-in table), keeps respawn and askfirst entries
// alive, reaps every process that ends, and reloads, pauses, restarts or
// takes the system down on signals.
#include "startup/init.h"

#include "framework/applet.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>

#include <initializer_list>

#include "version.h"

namespace {
// The virtual-console query of <linux/vt.h>, which the device's C library
// leaves to kernel headers it does not ship.
constexpr unsigned long VT_OPENQRY = 0x5600;

// Bit n is the n-th word of action_names.
enum : uint8_t {
    ACT_SYSINIT = 1, ACT_WAIT = 2, ACT_ONCE = 4, ACT_RESPAWN = 8, ACT_ASKFIRST = 16,
    ACT_CTRLALTDEL = 32, ACT_SHUTDOWN = 64, ACT_RESTART = 128,
    ACTS_STARTED = ACT_SYSINIT | ACT_WAIT | ACT_ONCE | ACT_CTRLALTDEL | ACT_SHUTDOWN,
    ACTS_WAITED = ACT_SYSINIT | ACT_WAIT | ACT_CTRLALTDEL | ACT_SHUTDOWN,
    ACTS_KEPT = ACT_RESPAWN | ACT_ASKFIRST,
    ACTS_START_UP = ACT_SYSINIT | ACT_WAIT | ACT_ONCE,
};
constexpr char action_names[] = "sysinit\0wait\0once\0respawn\0askfirst\0ctrlaltdel\0shutdown\0restart\0";

struct init_entry {
    init_entry *next;
    pid_t pid;                  // 0: not running
    uint8_t action;
    bool terminal_reported;     // "can't open" said once since the last load
    char terminal[32];
    char command[256];
};

enum : unsigned { LOG_DEVICE = 1, LOG_CONSOLE = 2, LOG_BOTH = 3 };

// A bigger file is read only up to its last whole line within the limit.
constexpr size_t inittab_limit = 64 * 1024;
constexpr unsigned grace_seconds = 1;

struct init_state {
    init_entry *entries;
    const char *log_device;     // null: log lines go to standard error
    int log_fd;
    volatile sig_atomic_t pending;  // bit n: recorded signal n not acted on yet
    bool started;               // once entries started: reloads may run now
    bool fork_failed;           // an entry to keep is not running: retry soon
    int report_pipe[2];         // children tell which terminal failed to open
    char *inittab_text;         // the sanitised copy the reader parses
    unsigned *bad_lines;        // line numbers the reader must refuse, ascending
    unsigned bad_line_count;
    unsigned cut_line;          // the line the size limit cut, 0: none
};
constinit init_state init{nullptr, "/dev/vc/5", -1, 0, false, false, {-1, -1}, nullptr, nullptr, 0, 0};

constexpr unsigned signal_bit(int number)
{
    return 1u << number;
}

void sigset_of(sigset_t *set, std::initializer_list<int> numbers)
{
    sigemptyset(set);
    for (int n : numbers)
        sigaddset(set, n);
}

void install(int number, void (*handler)(int), const sigset_t *mask, int flags = 0)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_mask = *mask;
    action.sa_flags = flags;
    sigaction_set(number, &action);
}

// Every signal init handles, back to the default for a child or a new init.
void reset_signal_dispositions()
{
    static constexpr int handled[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2,
                                      SIGTERM, SIGTSTP, SIGCONT, SIGCHLD};
    for (int n : handled)
        signal(n, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A whole second even when signals arrive meanwhile.
void pause_seconds(unsigned seconds)
{
    struct timespec left = {static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) && errno == EINTR) {
    }
}

int open_device_retrying(const char *path, int flags)
{
    int fd = -1;
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt)
        fd = open(path, flags | O_NONBLOCK, 0600);
    if (fd >= 0 && !(flags & O_NONBLOCK)) {
        int saved = errno;
        fcntl(fd, F_SETFL, flags);
        errno = saved;
    }
    return fd;
}

// The log may be written from inside the shutdown handlers, so it allocates
// nothing: one stack line, cut to 125 characters of text.
[[gnu::format(printf, 2, 3)]] void init_log(unsigned where, const char *format, ...)
{
    char line[128];
    line[0] = '\r';
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line + 1, 126, format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    if (n > 125)
        n = 125;
    line[1 + n] = '\n';
    size_t length = n + 2;
    if (init.log_fd < 0) {
        if (!init.log_device) {
            init.log_fd = 2;
        } else {
            int fd = open_device_retrying(init.log_device, O_WRONLY | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0) {
                set_close_on_exec(fd);
                init.log_fd = fd;
            } else {
                char message[96];
                int m = snprintf(message, sizeof message, "%s: can't log to %s\n",
                                 current_applet_name, init.log_device);
                if (m > 0)
                    write_all(2, message, m < static_cast<int>(sizeof message) ? m : sizeof message - 1);
                where = LOG_CONSOLE;
            }
        }
    }
    if ((where & LOG_DEVICE) && init.log_fd >= 0) {
        write_all(init.log_fd, line, length);
        if (init.log_fd == 2)
            return;
    }
    if (where & LOG_CONSOLE)
        write_all(2, line, length);
}

void set_sane_terminal()
{
    struct termios t;
    if (tcgetattr(0, &t))
        return;
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VQUIT] = 0x1c;
    t.c_cc[VERASE] = 0x7f;
    t.c_cc[VKILL] = 0x15;
    t.c_cc[VEOF] = 0x04;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    t.c_cc[VSUSP] = 0x1a;
    t.c_line = 0;
    t.c_cflag &= CBAUD | CBAUDEX | CIBAUD | CSIZE | CSTOPB | CREAD | PARENB | PARODD;
    t.c_cflag |= CREAD | HUPCL | CLOCAL;
    t.c_iflag = ICRNL | IXON | IXOFF;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    tcsetattr(0, TCSANOW, &t);
}

// Descriptors 0-2 become the terminal (or stay the console for ""); it is
// the child's controlling terminal, as the child has none after setsid.
bool open_entry_terminal(const char *terminal, bool report)
{
    if (*terminal) {
        close(0);
        int fd = open_device_retrying(terminal, O_RDWR);
        if (fd != 0) {
            if (report)
                init_log(LOG_BOTH, "can't open %s: %s", terminal, strerror(errno));
            if (fd > 0)
                close(fd);
            return false;
        }
    }
    dup2(0, 1);
    dup2(0, 2);
    set_sane_terminal();
    return true;
}

// Runs the command, through the shell when it needs one; returns only when
// it cannot be run. Uses no heap: the restart handler calls it too.
void exec_command(const char *command)
{
    bool login = command[0] == '-';
    char text[262];
    char *argv[132];
    if (strpbrk(command, "~`!$^&*()=|\\{}[];\"'<>?")) {
        snprintf(text, sizeof text, "exec %s", command + login);
        argv[0] = const_cast<char *>(login ? "-/bin/sh" : "/bin/sh");
        argv[1] = const_cast<char *>("-c");
        argv[2] = text;
        argv[3] = nullptr;
    } else {
        copy_bounded(text, command, sizeof text);
        int n = 0;
        for (char *p = text; *p && n < 131;) {
            while (*p == ' ' || *p == '\t')
                *p++ = 0;
            if (!*p)
                break;
            argv[n++] = p;
            while (*p && *p != ' ' && *p != '\t')
                ++p;
        }
        argv[n] = nullptr;
        if (!n) {
            argv[0] = text;
            argv[1] = nullptr;
        }
    }
    execvp(argv[0] + (login && argv[0][0] == '-'), argv);
    init_log(LOG_BOTH, "cannot run '%s': %s", argv[0], strerror(errno));
}

[[noreturn]] void run_child(init_entry *entry)
{
    reset_signal_dispositions();
    setsid();
    if (!open_entry_terminal(entry->terminal, !entry->terminal_reported)) {
        // Tell init, so that a terminal that is not there is reported once.
        pid_t self = getpid();
        if (write(init.report_pipe[1], &self, sizeof self) < 0) {
        }
        _exit(1);
    }
    if (entry->action & ACT_ASKFIRST) {
        static constexpr char prompt[] = "\nPlease press Enter to activate this console. ";
        write_all(1, prompt, sizeof prompt - 1);
        char c;
        for (;;) {
            ssize_t r = read(0, &c, 1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r != 1 || c == '\n')
                break;
        }
    }
    init_log(LOG_DEVICE, "starting pid %d, tty '%s': '%s'", static_cast<int>(getpid()),
             entry->terminal, entry->command);
    exec_command(entry->command);
    _exit(255);
}

// Always fork: the child logs, may open the log device and changes its
// signal state, none of which may touch init's own memory.
pid_t spawn_entry(init_entry *entry)
{
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    pid_t pid = fork();
    if (pid == 0)
        run_child(entry);
    if (pid < 0) {
        init_log(LOG_BOTH, "can't fork");
        init.fork_failed = true;
    }
    // Stored before any handler may run and reap it. A failed fork leaves 0,
    // so the main loop tries again at the next pass.
    if (entry->action & ACTS_KEPT)
        entry->pid = pid > 0 ? pid : 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

void note_terminal_failures()
{
    pid_t pid;
    while (read(init.report_pipe[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid))
        for (init_entry *e = init.entries; e; e = e->next)
            if (e->pid == pid && pid > 0)
                e->terminal_reported = true;
}

init_entry *clear_entry_of_pid(pid_t pid)
{
    if (pid <= 0)
        return nullptr;
    note_terminal_failures();
    for (init_entry *e = init.entries; e; e = e->next)
        if (e->pid == pid) {
            e->pid = 0;
            return e;
        }
    return nullptr;
}

// Waits for a started entry to end, reaping whatever else ends meanwhile.
void wait_for_process(pid_t pid)
{
    while (kill(pid, 0) == 0) {
        int status;
        pid_t reaped = waitpid(-1, &status, 0);
        if (reaped > 0) {
            clear_entry_of_pid(reaped);
            if (reaped == pid)
                break;
        } else if (errno == ECHILD) {
            break;
        }
    }
}

void run_entries(unsigned set)
{
    for (init_entry *e = init.entries; e; e = e->next) {
        if (!(e->action & set))
            continue;
        if (e->action & ACTS_STARTED) {
            pid_t pid = spawn_entry(e);
            if ((e->action & ACTS_WAITED) && pid > 0)
                wait_for_process(pid);
        }
        if ((e->action & ACTS_KEPT) && e->pid == 0)
            spawn_entry(e);
    }
}

void add_action(uint8_t action, const char *command, const char *terminal)
{
    init_entry *entry = nullptr;
    init_entry **link = &init.entries;
    for (; *link; link = &(*link)->next)
        if (!strcmp((*link)->command, command) && !strcmp((*link)->terminal, terminal)) {
            entry = *link;
            *link = entry->next;
            break;
        }
    if (!entry)
        entry = static_cast<init_entry *>(must_zalloc(sizeof *entry));
    entry->next = nullptr;
    for (link = &init.entries; *link; link = &(*link)->next) {
    }
    *link = entry;
    entry->action = action;
    copy_bounded(entry->command, command, sizeof entry->command);
    copy_bounded(entry->terminal, terminal, sizeof entry->terminal);
}

// The opener the configuration reader is given: a memory copy of the file,
// so that a NUL byte cannot cut a line into a shorter command. Lines holding
// one are recorded in bad_lines (at the reader's line count) and refused.
FILE *open_inittab(const char *path)
{
    // Only a regular file: a FIFO would hang process 1 in open or read.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    char *text = nullptr;
    size_t size = inittab_limit + 1;
    if (!fstat(fd, &status) && S_ISREG(status.st_mode))
        text = slurp_fd(fd, &size);
    close(fd);
    if (!text)
        return nullptr;
    unsigned line = 0;
    if (size > inittab_limit) {
        // Keep the whole lines within the limit; the cut one is refused.
        char *end = static_cast<char *>(memrchr(text, '\n', inittab_limit));
        size = end ? end + 1 - text : 0;
        init.cut_line = 1;
    }
    bool has_nul = false;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == 0) {
            text[i] = 1;
            has_nul = true;
        } else if (text[i] == '\n') {
            ++line;
            if (has_nul && !(i > 0 && text[i - 1] == '\\')) {
                init.bad_lines = static_cast<unsigned *>(
                    grow_array(init.bad_lines, sizeof(unsigned) << 8 | 3, init.bad_line_count));
                init.bad_lines[init.bad_line_count++] = line;
                has_nul = false;
            }
        }
    }
    if (has_nul) {
        init.bad_lines = static_cast<unsigned *>(
            grow_array(init.bad_lines, sizeof(unsigned) << 8 | 3, init.bad_line_count));
        init.bad_lines[init.bad_line_count++] = line;
    }
    if (init.cut_line)
        init.cut_line = line + 1;
    init.inittab_text = text;
    // An empty memory stream is not allowed everywhere: read /dev/null then.
    FILE *stream = size ? fmemopen(text, size, "r") : fopen("/dev/null", "re");
    if (!stream) {
        free(text);
        init.inittab_text = nullptr;
    }
    return stream;
}

// "tty1" and "/dev/tty1" name the same terminal; false when it does not fit.
bool terminal_path(const char *name, char *path, size_t size)
{
    if (!*name) {
        *path = 0;
        return true;
    }
    int n;
    if (!strncmp(name, "/dev/", 5)) {
        n = snprintf(path, size, "%s", name);
    } else {
        while (*name == '/')
            ++name;
        n = snprintf(path, size, "/dev/%s", name);
    }
    return n >= 0 && static_cast<size_t>(n) < size;
}

bool is_blank(const char *text)
{
    return text[strspn(text, " \t")] == 0;
}

void load_inittab(const char *path = "/etc/inittab")
{
    cfg_reader *reader = cfg_open(path, open_inittab);
    if (!reader) {
        add_action(ACT_CTRLALTDEL, "reboot", "");
        add_action(ACT_SHUTDOWN, "umount -a -r", "");
        add_action(ACT_RESTART, "init", "");
        add_action(ACT_ASKFIRST, "-/bin/sh", "");
        add_action(ACT_ASKFIRST, "-/bin/sh", "/dev/vc/2");
        add_action(ACT_ASKFIRST, "-/bin/sh", "/dev/vc/3");
        add_action(ACT_ASKFIRST, "-/bin/sh", "/dev/vc/4");
        add_action(ACT_SYSINIT, "/etc/init.d/rcS", "");
        return;
    }
    char *token[4];
    unsigned next_bad = 0;
    while (cfg_read(reader, token, CFG_REST | cfg_counts(4, 0), "#:")) {
        unsigned line = reader->line_number;
        while (next_bad < init.bad_line_count && init.bad_lines[next_bad] < line)
            ++next_bad;
        bool cut = next_bad < init.bad_line_count && init.bad_lines[next_bad] == line;
        int action = token[2] ? word_index(action_names, token[2]) : -1;
        const char *command = token[3];
        char terminal[sizeof init_entry::terminal];
        // A command or terminal longer than its field is refused, not cut:
        // the cut text could name another program or device.
        if (cut || action < 0 || !command || is_blank(command)
            || strlen(command) >= sizeof init_entry::command
            || !terminal_path(token[0], terminal, sizeof terminal)) {
            init_log(LOG_BOTH, "Bad inittab entry at line %u", line);
            continue;
        }
        add_action(static_cast<uint8_t>(1u << action), command, terminal);
    }
    if (init.cut_line)
        init_log(LOG_BOTH, "Bad inittab entry at line %u", init.cut_line);
    cfg_close(reader);
    free(init.inittab_text);
    init.inittab_text = nullptr;
    free(init.bad_lines);
    init.bad_lines = nullptr;
    init.bad_line_count = 0;
    init.cut_line = 0;
}

// The table may be relinked and freed only while no handler can walk it.
void block_table_handlers(int how)
{
    sigset_t set;
    sigset_of(&set, {SIGUSR1, SIGUSR2, SIGTERM, SIGQUIT, SIGTSTP});
    sigprocmask(how, &set, nullptr);
}

void reload()
{
    init_log(LOG_DEVICE, "reloading /etc/inittab");
    block_table_handlers(SIG_BLOCK);
    for (init_entry *e = init.entries; e; e = e->next) {
        e->action = ACT_ONCE;
        e->terminal_reported = false;
    }
    load_inittab();
    for (init_entry *e = init.entries; e; e = e->next)
        if (e->action == ACT_ONCE && e->pid)
            kill(e->pid, SIGTERM);
    for (init_entry **link = &init.entries; *link;) {
        init_entry *e = *link;
        if (e->action & ACTS_START_UP) {
            *link = e->next;
            free(e);
        } else {
            link = &e->next;
        }
    }
    block_table_handlers(SIG_UNBLOCK);
}

// Takes the recorded signals; a reload waits until the once entries have
// started, so that it cannot drop wait and once entries not run yet.
bool check_pending_signals()
{
    bool took = false;
    for (;;) {
        sigset_t recorded, old;
        sigset_of(&recorded, {SIGHUP, SIGINT});
        sigprocmask(SIG_BLOCK, &recorded, &old);
        unsigned wanted = signal_bit(SIGINT) | (init.started ? signal_bit(SIGHUP) : 0);
        unsigned bits = init.pending & wanted;
        init.pending = init.pending & ~bits;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (!bits)
            return took;
        took = true;
        if (bits & signal_bit(SIGHUP))
            reload();
        if (bits & signal_bit(SIGINT))
            run_entries(ACT_CTRLALTDEL);
    }
}

void record_signal(int number)
{
    init.pending = init.pending | signal_bit(number);
}

void child_ended(int)
{
    // Only wakes the main loop's sigsuspend; the loop reaps.
}

void shutdown_processes()
{
    run_entries(ACT_SHUTDOWN);
    init_log(LOG_BOTH, "The system is going down NOW!");
    kill(-1, SIGTERM);
    init_log(LOG_BOTH, "Sent SIG%s to all processes", "TERM");
    sync();
    pause_seconds(grace_seconds);
    kill(-1, SIGKILL);
    init_log(LOG_CONSOLE, "Sent SIG%s to all processes", "KILL");
    sync();
}

// The reboot call is made by a child: process 1 itself never returns from
// here, and never exits.
[[noreturn]] void request_reboot(int command)
{
    pause_seconds(1);
    if (vfork() == 0) {
        reboot(command);
        _exit(0);
    }
    for (;;)
        pause_seconds(1);
}

void halt_reboot_handler(int number)
{
    shutdown_processes();
    const char *word = "halt";
    int command = RB_HALT_SYSTEM;
    if (number == SIGTERM) {
        word = "reboot";
        command = RB_AUTOBOOT;
    } else if (number == SIGUSR2) {
        word = "poweroff";
        command = RB_POWER_OFF;
    }
    init_log(LOG_CONSOLE, "Requesting system %s", word);
    request_reboot(command);
}

void restart_handler(int)
{
    init_entry *entry = init.entries;
    while (entry && entry->action != ACT_RESTART)
        entry = entry->next;
    if (!entry)
        return;
    shutdown_processes();
    reboot(RB_ENABLE_CAD);
    if (open_entry_terminal(entry->terminal, true)) {
        // The new process 1 starts with no signal blocked and nothing of ours.
        reset_signal_dispositions();
        exec_command(entry->command);
    }
    request_reboot(RB_HALT_SYSTEM);
}

void stop_handler(int)
{
    int saved_errno = errno;
    sigset_t recorded;
    sigset_of(&recorded, {SIGHUP, SIGINT, SIGCONT});
    install(SIGCONT, record_signal, &recorded);
    while (!(init.pending & signal_bit(SIGCONT))) {
        int status;
        clear_entry_of_pid(wait_any_nohang(&status));
        sleep(1);
    }
    signal(SIGCONT, SIG_DFL);
    init.pending = init.pending & ~signal_bit(SIGCONT);
    errno = saved_errno;
}

void install_handlers()
{
    sigset_t mask;
    // A shutdown or restart runs whole: a second request waits until it ends
    // (that is, forever).
    sigset_of(&mask, {SIGUSR1, SIGUSR2, SIGTERM, SIGQUIT, SIGTSTP});
    install(SIGUSR1, halt_reboot_handler, &mask);
    install(SIGUSR2, halt_reboot_handler, &mask);
    install(SIGTERM, halt_reboot_handler, &mask);
    install(SIGQUIT, restart_handler, &mask);
    sigfillset(&mask);
    sigdelset(&mask, SIGCONT);
    install(SIGTSTP, stop_handler, &mask);
    // SIGHUP is recorded from the start, so that a reload asked for during
    // sysinit or wait is not lost; it is acted on once they are done.
    sigset_of(&mask, {SIGHUP, SIGINT, SIGCONT});
    install(SIGINT, record_signal, &mask);
    install(SIGHUP, record_signal, &mask);
    // SIGCHLD stays blocked but in the main loop's wait, so that the
    // one-second pace of restarts is never cut short by a child's end.
    sigemptyset(&mask);
    install(SIGCHLD, child_ended, &mask, SA_NOCLDSTOP);
    sigset_of(&mask, {SIGCHLD});
    sigprocmask(SIG_BLOCK, &mask, nullptr);
}

// Waits for children to end (or a recorded signal) and reaps all that did.
void reap_children(bool may_block)
{
    sigset_t recorded, old;
    sigset_of(&recorded, {SIGHUP, SIGINT});
    sigprocmask(SIG_BLOCK, &recorded, &old);
    for (;;) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (init_entry *e = clear_entry_of_pid(pid))
                init_log(LOG_DEVICE, "process '%s' (pid %d) exited. Scheduling for restart.",
                         e->command, static_cast<int>(pid));
            may_block = false;
            continue;
        }
        if (pid == 0 && may_block && !(init.pending & (signal_bit(SIGHUP) | signal_bit(SIGINT)))) {
            sigset_t during = old;
            sigdelset(&during, SIGCHLD);
            sigdelset(&during, SIGHUP);
            sigdelset(&during, SIGINT);
            sigsuspend(&during);
            may_block = false;
            continue;
        }
        break;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void set_up_console()
{
    const char *console = getenv("CONSOLE");
    if (!console)
        console = getenv("console");
    if (console) {
        int fd = open(console, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            // Non-blocking only for the open (a missing carrier must not
            // hang init); its children read it blocking.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            if (fd > 2)
                close(fd);
        }
    }
    // Whatever happened, descriptors 0-2 are open from here on.
    detach(DETACH_NO_FORK);
}

void hide_arguments(char **argv)
{
    size_t length = strlen(argv[0]);
    strncpy(argv[0], "init", length);
    for (char **arg = argv + 1; *arg; ++arg)
        memset(*arg, 0, strlen(*arg));
}
}  // namespace

void inittab_visit(const char *path, int log_fd,
                   void (*visit)(unsigned action, const char *command, const char *terminal))
{
    init.log_device = nullptr;
    init.log_fd = log_fd;
    load_inittab(path);
    while (init_entry *e = init.entries) {
        visit(e->action, e->command, e->terminal);
        init.entries = e->next;
        free(e);
    }
}

int init_main(int, char **argv)
{
    fatal_exit_delay = 30 * 24 * 60 * 60;
    if (argv[1] && !strcmp(argv[1], "-q"))
        return kill(1, SIGHUP) ? 255 : 0;
    if (getpid() != 1)
        show_usage_and_exit();
    reboot(RB_DISABLE_CAD);

    set_up_console();
    const char *term = getenv("TERM");
    int vt;
    if (ioctl(0, VT_OPENQRY, &vt) == 0) {
        if (!term)
            term = "linux";
    } else {
        if (!term || !strcmp(term, "linux"))
            term = "vt102";
        init.log_device = nullptr;
    }
    set_sane_terminal();
    must_chdir("/");
    setsid();

    must_setenv("HOME", "/");
    must_setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin" ":/gw/bin");
    must_setenv("LD_LIBRARY_PATH", "/lib:/gw/lib");
    must_setenv("SHELL", "/bin/sh");
    must_setenv("USER", "root");
    must_setenv("TERM", term);
    if (argv[1])
        must_setenv("RUNLEVEL", argv[1]);

    if (pipe2(init.report_pipe, O_NONBLOCK | O_CLOEXEC)) {
        init.report_pipe[0] = init.report_pipe[1] = -1;
    }
    init_log(LOG_BOTH, "init started: %s", version_banner);
    if (argv[1] && (!strcmp(argv[1], "single") || !strcmp(argv[1], "-s") || !strcmp(argv[1], "1")))
        add_action(ACT_RESPAWN, "-/bin/sh", "");
    else
        load_inittab();
    hide_arguments(argv);

    install_handlers();
    run_entries(ACT_SYSINIT);
    check_pending_signals();
    run_entries(ACT_WAIT);
    check_pending_signals();
    run_entries(ACT_ONCE);
    init.started = true;

    // From here on init must not end: every failure is reported and the
    // loop goes on.
    for (;;) {
        bool taken = check_pending_signals();
        init.fork_failed = false;
        run_entries(ACTS_KEPT);
        taken |= check_pending_signals();
        sleep(1);
        taken |= check_pending_signals();
        // An entry that could not be forked is tried again next pass,
        // without waiting for some other child to end first.
        reap_children(!taken && !init.fork_failed);
    }
}
