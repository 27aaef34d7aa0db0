// framework/modes.h: permission modes: the symbolic and octal parser and the
// ten-character mode string.
#pragma once

#include <sys/types.h>

int parse_mode(const char *text, mode_t *mode);
const char *format_mode(mode_t mode);
