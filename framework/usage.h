// framework/usage.h: the usage text of the current applet, unpacked and
// printed, and the raw standard-error writer it uses.
#pragma once

[[noreturn]] void show_usage_and_exit();
void put_stderr(const char *text);
