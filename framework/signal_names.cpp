// framework/signal_names.cpp: the signal-name table and its lookups.
#include "framework/signal_names.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <strings.h>

#include "framework/number_text.h"
#include "framework/numbers.h"

namespace {
// Signal numbers are the platform's: the table is laid out from its SIG*
// constants (on ARM and x86 the order below; MIPS, for one, differs).
struct signal_row {
    int number;
    char name[7];
};
constexpr signal_row signal_rows[] = {
    {0, "EXIT"}, {SIGHUP, "HUP"}, {SIGINT, "INT"}, {SIGQUIT, "QUIT"},
    {SIGILL, "ILL"}, {SIGTRAP, "TRAP"}, {SIGABRT, "ABRT"}, {SIGBUS, "BUS"},
    {SIGFPE, "FPE"}, {SIGKILL, "KILL"}, {SIGUSR1, "USR1"}, {SIGSEGV, "SEGV"},
    {SIGUSR2, "USR2"}, {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"}, {SIGTERM, "TERM"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "STKFLT"},
#endif
#ifdef SIGEMT
    {SIGEMT, "EMT"},
#endif
    {SIGCHLD, "CHLD"}, {SIGCONT, "CONT"}, {SIGSTOP, "STOP"}, {SIGTSTP, "TSTP"},
    {SIGTTIN, "TTIN"}, {SIGTTOU, "TTOU"}, {SIGURG, "URG"}, {SIGXCPU, "XCPU"},
    {SIGXFSZ, "XFSZ"}, {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"},
    {SIGWINCH, "WINCH"}, {SIGIO, "POLL"}, {SIGPWR, "PWR"}, {SIGSYS, "SYS"},
};

struct signal_table {
    char names[32][7];
};

constexpr signal_table lay_out_signals()
{
    signal_table t{};
    for (const signal_row &row : signal_rows)
        if (row.number >= 0 && row.number < 32)
            for (int i = 0; i < 7; ++i)
                t.names[row.number][i] = row.name[i];
    return t;
}
constexpr signal_table signal_table_laid_out = lay_out_signals();
constexpr const char (&signal_names)[32][7] = signal_table_laid_out.names;
static_assert(SIGUSR1 != 10 || (signal_names[10][0] == 'U' && signal_names[16][0] == 'S' &&
                                signal_names[29][0] == 'P'),
              "the common numbering gives the common table");
}  // namespace

int signal_number_of(const char *text)
{
    int saved = errno;
    unsigned long n = parse_uint_errno(text, nullptr, 10);
    bool clean = errno == 0;
    errno = saved;
    // A number that does not fit an int names no signal (a 64-bit long
    // would otherwise wrap it onto a real one).
    if (clean)
        return n <= 2147483647u ? static_cast<int>(n) : -1;
    if (!strncasecmp(text, "SIG", 3))
        text += 3;
    for (int i = 0; i < 32; ++i)
        if (signal_names[i][0] && !strcasecmp(text, signal_names[i]))
            return i;
    return -1;
}

const char *signal_name_of(int number)
{
    if (number >= 0 && number < 32 && signal_names[number][0])
        return signal_names[number];
    return int_to_text(number);
}

void list_signal_names()
{
    for (int i = 1; i < 32; ++i)
        puts(signal_names[i][0] ? signal_names[i] : int_to_text(i));
}
