// tests/probe/platform_facts.cpp: prints what the black-box tests must take
// from the target rather than from the machine running them: the C
// library's error texts, the signal numbers, the widths and byte order.
// Built with the same tool chain as the binary under test; see
// tests/conftest.py.
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

namespace {
struct signal_fact {
    const char *name;
    int number;
};
constexpr signal_fact signals[] = {
    {"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}, {"ILL", SIGILL},
    {"TRAP", SIGTRAP}, {"ABRT", SIGABRT}, {"BUS", SIGBUS}, {"FPE", SIGFPE},
    {"KILL", SIGKILL}, {"USR1", SIGUSR1}, {"SEGV", SIGSEGV}, {"USR2", SIGUSR2},
    {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM},
#ifdef SIGSTKFLT
    {"STKFLT", SIGSTKFLT},
#endif
#ifdef SIGEMT
    {"EMT", SIGEMT},
#endif
    {"CHLD", SIGCHLD}, {"CONT", SIGCONT}, {"STOP", SIGSTOP}, {"TSTP", SIGTSTP},
    {"TTIN", SIGTTIN}, {"TTOU", SIGTTOU}, {"URG", SIGURG}, {"XCPU", SIGXCPU},
    {"XFSZ", SIGXFSZ}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},
    {"WINCH", SIGWINCH}, {"IO", SIGIO}, {"PWR", SIGPWR}, {"SYS", SIGSYS},
};
}  // namespace

int main()
{
    for (int e = 1; e < 134; ++e)
        printf("errno %d %s\n", e, strerror(e));
    for (const signal_fact &s : signals)
        printf("signal %s %d\n", s.name, s.number);
    const uint16_t one = 1;
    printf("width long %zu\nwidth time_t %zu\nwidth pointer %zu\n", sizeof(long),
           sizeof(time_t), sizeof(void *));
    printf("byte_order %s\n", *reinterpret_cast<const unsigned char *>(&one) ? "little" : "big");
    return 0;
}
