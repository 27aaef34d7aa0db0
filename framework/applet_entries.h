// framework/applet_entries.h: the entry function of every applet.
#pragma once

// The entry of every applet, NAME_main(argc, argv) -> exit status.
#define APPLET(name, entry, mode, usage) int entry(int argc, char **argv);
#include "framework/applets.def"
#undef APPLET

// printf has no applet of its own; the shell's builtin runs it in-process.
int printf_main(int argc, char **argv);

// Entries not built yet say so; see framework/pending.cpp.
int applet_not_available();
