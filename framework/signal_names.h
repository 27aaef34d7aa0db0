// framework/signal_names.h: the signal-name table (index = signal number,
// 0 is "EXIT") and its lookups.
#pragma once

int signal_number_of(const char *text);
const char *signal_name_of(int number);
void list_signal_names();
