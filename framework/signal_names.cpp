// framework/signal_names.cpp: the signal-name table and its lookups.
#include "framework/signal_names.h"

#include <errno.h>
#include <stdio.h>
#include <strings.h>

#include "framework/number_text.h"
#include "framework/numbers.h"

namespace {
constexpr char signal_names[32][7] = {
    "EXIT", "HUP", "INT", "QUIT", "ILL", "TRAP", "ABRT", "BUS",
    "FPE", "KILL", "USR1", "SEGV", "USR2", "PIPE", "ALRM", "TERM",
    "STKFLT", "CHLD", "CONT", "STOP", "TSTP", "TTIN", "TTOU", "URG",
    "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH", "POLL", "PWR", "SYS"};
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
        if (!strcasecmp(text, signal_names[i]))
            return i;
    return -1;
}

const char *signal_name_of(int number)
{
    if (number >= 0 && number < 32)
        return signal_names[number];
    return int_to_text(number);
}

void list_signal_names()
{
    for (int i = 1; i < 32; ++i)
        puts(signal_names[i]);
}
