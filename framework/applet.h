// framework/applet.h: what every applet includes: the applet table's entry
// points, messages and checked wrappers, options, numbers and helpers.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <getopt.h>

#include "framework/messages.h"
#include "framework/options.h"
#include "framework/numbers.h"
#include "framework/helpers.h"
#include "framework/builtin_output.h"

enum : int { PRIV_DROP = 0, PRIV_KEEP = 1, PRIV_REQUIRE_ROOT = 2 };

extern uid_t startup_real_uid;

[[noreturn]] int main_dispatch(int argc, char **argv);
int lookup_applet(const char *name);
[[noreturn]] void start_applet(int number, char **argv);
void dispatch_name(const char *name, char **argv);
[[noreturn]] void show_usage_and_exit();
void put_stderr(const char *text);

// The entry of every applet, NAME_main(argc, argv) -> exit status.
#define APPLET(name, entry, mode, usage) int entry(int argc, char **argv);
#include "framework/applets.def"
#undef APPLET

// printf has no applet of its own; the shell's builtin runs it in-process.
int printf_main(int argc, char **argv);

// Entries not built yet say so; see framework/pending.cpp.
int applet_not_available();
