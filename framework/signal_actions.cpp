// framework/signal_actions.cpp: handlers installed by signal mask, and the
// whole signal mask blocked or unblocked.
#include "framework/signal_actions.h"

#include <string.h>

// Installs one handler for a set of signals, or changes the blocked set. Bit n of a mask stands
// for signal n, so numbers from 32 up cannot be asked for.
void install_handler_mask(uint32_t mask, void (*handler)(int))
{
    for (int n = 0; n < 32; ++n)
        if (mask & (1u << n))
            signal(n, handler);
}

void install_sigaction_mask(uint32_t mask, void (*handler)(int))
{
    struct sigaction action;
    // Zeroed flags leave out SA_RESTART, so a caught signal can end a blocking call with EINTR.
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    for (int n = 0; n < 32; ++n)
        if (mask & (1u << n))
            sigaction(n, &action, nullptr);
}

int sigaction_set(int number, const struct sigaction *action)
{
    return sigaction(number, action, nullptr);
}

int block_all_signals(int how)
{
    sigset_t all;
    sigfillset(&all);
    return sigprocmask(how, &all, nullptr);
}
