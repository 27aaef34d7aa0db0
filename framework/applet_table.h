// framework/applet_table.h: the applet table: names in byte order, one word
// of name offset and privilege mode each, and the entry functions.
#pragma once

enum : int { PRIV_DROP = 0, PRIV_KEEP = 1, PRIV_REQUIRE_ROOT = 2 };

inline constexpr int applet_count = 0
#define APPLET(name, entry, mode, usage) +1
#include "framework/applets.def"
#undef APPLET
    ;

using applet_entry = int (*)(int argc, char **argv);

int lookup_applet(const char *name);
const char *applet_name(int number);
int applet_privilege(int number);
applet_entry applet_entry_of(int number);
