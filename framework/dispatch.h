// framework/dispatch.h: the dispatcher: from the name the binary runs under
// (or, under its own name, from the first argument) to a started applet.
#pragma once

#include <sys/types.h>

extern uid_t startup_real_uid;

[[noreturn]] int main_dispatch(int argc, char **argv);
void dispatch_name(const char *name, char **argv);
[[noreturn]] void start_applet(int number, char **argv);
