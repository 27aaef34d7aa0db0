// startup/halt.cpp: halt, poweroff and reboot: ask init to take the system
// down by a signal, or with -f make the reboot call here and now.
#include "framework/applet.h"

#include <signal.h>
#include <sys/reboot.h>

namespace {
// Indexed by the position of the applet name's first letter in "hpr"; the
// signals are the ones init's handler turns into halt, power-off, reboot.
constexpr char applet_letters[] = "hpr";
constexpr int init_signals[] = {SIGUSR1, SIGUSR2, SIGTERM};
constexpr unsigned reboot_commands[] = {RB_HALT_SYSTEM, RB_POWER_OFF, RB_AUTOBOOT};

enum : uint32_t { OPT_d = 1u << 0, OPT_n = 1u << 1, OPT_f = 1u << 2, OPT_w = 1u << 3, OPT_i = 1u << 4 };
}  // namespace

int halt_main(int, char **argv)
{
    const char *letter = strchr(applet_letters, current_applet_name[0]);
    int which = letter && *letter ? static_cast<int>(letter - applet_letters) : 0;
    int delay = 0;
    option_rules = "d+";
    // Operands are ignored, as they always were.
    uint32_t opts = parse_options(argv, "d:nfwi", &delay);
    if (delay)
        sleep(static_cast<unsigned>(delay));
    if (opts & OPT_w)
        return 0;
    if (!(opts & OPT_n))
        sync();
    int failed = opts & OPT_f ? reboot(static_cast<int>(reboot_commands[which])) : kill(1, init_signals[which]);
    if (failed)
        fatal_syserror();
    return 0;
}
