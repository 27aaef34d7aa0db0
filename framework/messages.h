// framework/messages.h: message lines (applet name, message, system error
// text) and the fatal exit.
#pragma once

#include <stdarg.h>

extern const char *current_applet_name;
extern unsigned message_sinks;          // bit 0: standard error
extern const char *message_line_end;
extern int fatal_exit_code;
extern unsigned fatal_exit_delay;       // seconds slept before a fatal exit

[[noreturn]] void fatal_exit();

[[gnu::format(printf, 1, 2)]] void report_error(const char *format, ...);
[[gnu::format(printf, 1, 2), noreturn]] void report_error_and_exit(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void report_syserror(const char *format, ...);
[[gnu::format(printf, 1, 2), noreturn]] void report_syserror_and_exit(const char *format, ...);
[[gnu::format(printf, 1, 2), noreturn]] void report_resolver_error_and_exit(const char *format, ...);
[[noreturn]] void fatal_syserror();
// The core writer: applet name, ": ", message, [": " suffix], line end.
void message_write(const char *format, va_list args, const char *suffix);
