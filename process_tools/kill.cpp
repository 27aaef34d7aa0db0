// process_tools/kill.cpp: kill and killall, one entry told apart by its name.
// The shell runs kill in-process, so ordinary errors return a status and
// nothing here keeps state between calls.
#include "process_tools/process_scan.h"

#include "framework/applet.h"

#include <limits.h>
#include <signal.h>

namespace {
int list_signals(char **arg)
{
    int status = 0;
    if (!*arg)
        list_signal_names();
    for (; *arg; ++arg) {
        const char *text = *arg;
        if (*text >= '0' && *text <= '9') {
            unsigned long number = parse_uint_errno(text, nullptr, 10);
            if (!errno) {
                // An exit status of 128 + n names signal n as well.
                puts(signal_name_of(static_cast<int>(number & 127)));
                continue;
            }
        } else {
            int number = signal_number_of(text);
            if (number >= 0) {
                printf("%d\n", number);
                continue;
            }
        }
        report_error("unknown signal '%s'", text);
        status = 1;
    }
    // Checked here, not at exit: the shell runs this in-process.
    if (fflush(stdout)) {
        report_syserror("standard output");
        status = 1;
    }
    return status;
}

unsigned kill_by_number(char **arg, int signal_number)
{
    unsigned failures = 0;
    for (; *arg; ++arg) {
        // The shell puts a blank before a negative group id so that it is
        // not taken for an option.
        const char *text = *arg;
        if (*text == ' ')
            ++text;
        long pid = parse_int_errno(text, nullptr, 10);
        if (errno || pid < INT_MIN || pid > INT_MAX) {
            report_error("bad pid '%s'", text);
            ++failures;
            continue;
        }
        if (kill(static_cast<pid_t>(pid), signal_number)) {
            report_syserror("cannot kill pid %d", static_cast<int>(pid));
            ++failures;
        }
    }
    return failures;
}

unsigned kill_by_name(char **arg, int signal_number, bool quiet)
{
    unsigned failures = 0;
    uint32_t self = static_cast<uint32_t>(getpid());
    for (; *arg; ++arg) {
        uint32_t *pids = pids_of_program(*arg);
        if (!pids[0]) {
            if (!quiet)
                report_error("%s: no process killed", *arg);
            ++failures;
        }
        for (uint32_t *pid = pids; *pid; ++pid) {
            if (*pid == self)
                continue;
            if (kill(static_cast<pid_t>(*pid), signal_number)) {
                if (!quiet)
                    report_syserror("cannot kill pid %u", static_cast<unsigned>(*pid));
                ++failures;
            }
        }
        free(pids);
    }
    return failures;
}
}  // namespace

int kill_main(int, char **argv)
{
    size_t name_length = strlen(argv[0]);
    bool by_name = name_length >= 3 && argv[0][name_length - 3] == 'a';
    char **arg = argv + 1;
    if (*arg && !strcmp(*arg, "-l"))
        return list_signals(arg + 1);

    bool quiet = false;
    if (by_name && *arg && !strcmp(*arg, "-q")) {
        quiet = true;
        if (!*++arg)
            show_usage_and_exit();
    }
    int signal_number = SIGTERM;
    if (*arg && **arg == '-') {
        const char *name = *arg + 1;
        if (!strcmp(*arg, "-s") && arg[1])
            name = *++arg;
        ++arg;
        signal_number = signal_number_of(name);
        if (signal_number < 0) {
            report_error("bad signal name '%s'", name);
            return 1;
        }
    }
    if (!*arg) {
        report_error("you need to specify whom to kill");
        return 1;
    }
    unsigned failures = by_name ? kill_by_name(arg, signal_number, quiet)
                                : kill_by_number(arg, signal_number);
    // The status counts failures; past 255 it would wrap round to success.
    return failures > 255 ? 255 : static_cast<int>(failures);
}
