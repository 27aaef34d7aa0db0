// command_shell/arith.h: arithmetic expansion, $((expression)), built only
// with -DVARNELT_SHELL_ARITH=ON (the device build leaves it out for size).
#pragma once

#ifdef VARNELT_SHELL_ARITH
#include <stddef.h>

// The word encoding's arithmetic marks: the expression's encoded text
// (parameters, command substitutions, quote marks) stands between them.
enum : int { enc_arith = 0x86, enc_endarith = 0x87 };

// Evaluates an expanded expression (length bytes, no NUL needed) in the
// width of long; assignments go to the shell's variables. Errors are shell
// errors: "arithmetic syntax error", "divide by zero", and "Illegal number:
// VALUE" for a variable whose value is not an integer.
long evaluate_arithmetic(const char *text, size_t length);
#endif
