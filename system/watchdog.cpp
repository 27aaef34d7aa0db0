// system/watchdog.cpp: keep a hardware watchdog fed from the background.
#include "framework/applet.h"

#include <sys/ioctl.h>
#include <time.h>

namespace {
// The watchdog interface's requests (encoded per architecture by _IOR and
// _IOWR: 0x80045704 and 0xC0045706 on most machines).
const unsigned long WDIOC_SETOPTIONS = _IOR('W', 4, int);
const unsigned long WDIOC_SETTIMEOUT = _IOWR('W', 6, int);
enum : int { WDIOS_ENABLECARD = 2 };
enum : uint32_t { OPT_F = 1u << 0, OPT_t = 1u << 1, OPT_T = 1u << 2 };
constexpr int device_fd = 3;

// The magic close: the driver disarms only after it has seen 'V'.
void disarm_and_exit(int)
{
    (void)!write(device_fd, "V", 1);
    _exit(0);
}

constexpr uint32_t bit(int n)
{
    return 1u << n;
}
constexpr uint32_t terminating_signals =
    bit(SIGHUP) | bit(SIGINT) | bit(SIGQUIT) | bit(SIGABRT) | bit(SIGUSR1) | bit(SIGUSR2)
    | bit(SIGPIPE) | bit(SIGALRM) | bit(SIGTERM) | bit(SIGXCPU) | bit(SIGXFSZ) | bit(SIGVTALRM);

void sleep_ms(uint64_t ms)
{
    struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&left, &left) && errno == EINTR) {
    }
}
}  // namespace

int watchdog_main(int, char **argv)
{
    const char *period_text = nullptr, *timeout_text = nullptr;
    option_rules = "=1";
    uint32_t opts = parse_options(argv, "Ft:T:", &period_text, &timeout_text);
    // Everything that can fail is done while the caller still sees the
    // message and the status; only then does the feeder go to the background.
    uint64_t timeout_ms = timeout_text
        ? must_parse_uint(timeout_text, 10, 0, 4294967295u, time_suffixes) : 60000;
    uint64_t period_ms = period_text
        ? must_parse_uint(period_text, 10, 0, 4294967295u, time_suffixes) : timeout_ms / 2;
    const char *device = argv[optind];
    int fd = open(device, O_WRONLY);
    if (fd < 0)
        report_syserror_and_exit("can't open '%s'", device);
    must_move_fd(fd, device_fd);
    install_handler_mask(terminating_signals, disarm_and_exit);
    int enable = WDIOS_ENABLECARD;
    try_ioctl(device_fd, WDIOC_SETOPTIONS, &enable, "WDIOC_SETOPTIONS");
    int seconds = static_cast<int>(timeout_ms / 1000);
    try_ioctl(device_fd, WDIOC_SETTIMEOUT, &seconds, "WDIOC_SETTIMEOUT");
    if (!(opts & OPT_F))
        detach(DETACH_CHDIR);
    for (;;) {
        (void)!write(device_fd, "", 1);
        sleep_ms(period_ms);
    }
}
