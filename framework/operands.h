// framework/operands.h: "the operands, or standard input when there are none".
#pragma once

// Name under which "-" means standard input for the input openers.
inline constexpr char standard_input_name[] = "-";

// The operands from OPERANDS on (a null-terminated list, usually
// argv + optind), or a list holding only standard_input_name when there are
// none.
char **input_operands(char **operands);
