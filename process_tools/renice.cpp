// process_tools/renice.cpp: set or shift the scheduling priority of processes,
// process groups or users.
#include "framework/applet.h"

#include <pwd.h>
#include <sys/resource.h>

namespace {
// Resolves one id of the current kind; false after reporting a bad one.
bool resolve_id(int which, const char *text, id_t *id)
{
    if (which == PRIO_USER) {
        const struct passwd *account = getpwnam(text);
        if (!account) {
            report_error("unknown user %s", text);
            return false;
        }
        *id = account->pw_uid;
        return true;
    }
    unsigned long value = parse_uint_errno(text, nullptr, 10);
    // Where long is wider, a value past 32 bits would wrap to another id
    // (0 is renice itself).
    if (errno || value >> 31 >> 1) {
        report_error("bad value: %s", text);
        return false;
    }
    *id = static_cast<id_t>(value);
    return true;
}
}  // namespace

int renice_main(int, char **argv)
{
    char **arg = argv + 1;
    if (!*arg)
        show_usage_and_exit();
    bool relative = !strncmp(*arg, "-n", 2);
    const char *value = *arg;
    if (relative) {
        value += 2;
        if (!*value && !(value = *++arg))
            show_usage_and_exit();
    }
    int amount = must_parse_int_range(value, -1073741824, 1073741823);

    int which = PRIO_PROCESS;
    int status = 0;
    while (*++arg) {
        const char *text = *arg;
        if (text[0] == '-' && (text[1] == 'p' || text[1] == 'g' || text[1] == 'u')) {
            which = text[1] == 'p' ? PRIO_PROCESS : text[1] == 'g' ? PRIO_PGRP : PRIO_USER;
            text += 2;
            if (!*text)
                continue;
        }
        id_t id;
        if (!resolve_id(which, text, &id)) {
            status = 1;
            continue;
        }
        int priority = amount;
        if (relative) {
            errno = 0;
            int current = getpriority(which, id);
            if (errno) {
                report_syserror("%cetpriority", 'g');
                status = 1;
                continue;
            }
            priority = current + amount;
        }
        if (setpriority(which, id, priority)) {
            report_syserror("%cetpriority", 's');
            status = 1;
        }
    }
    return status;
}
