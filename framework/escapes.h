// framework/escapes.h: the backslash-escape decoder of echo, printf and the
// shell's $'...' quoting.
#pragma once

int decode_escape(const char **text);
