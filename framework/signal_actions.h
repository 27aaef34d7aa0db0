// framework/signal_actions.h: handlers installed by signal mask, and the
// whole signal mask blocked or unblocked.
#pragma once

#include <signal.h>
#include <stdint.h>

void install_handler_mask(uint32_t mask, void (*handler)(int));
void install_sigaction_mask(uint32_t mask, void (*handler)(int));
int sigaction_set(int number, const struct sigaction *action);
int block_all_signals(int how);
