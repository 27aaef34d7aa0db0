// fileutils/grep_lines.h: the literal text that every match of a basic
// regular expression must contain.
#pragma once

#include <stddef.h>

// Writes to OUT (room for strlen(pattern) bytes) the longest byte string that
// every match of the basic regular expression PATTERN contains, and returns
// its length; 0 when no such string is known (alternation, groups only...).
size_t required_literal(const char *pattern, char *out);
