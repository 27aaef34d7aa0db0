// framework/operands.cpp: the operands, or standard input when there are none.
#include "framework/operands.h"

#include <unistd.h>

namespace {
constinit char standard_input_copy[] = "-";
constinit char *only_standard_input[] = {standard_input_copy, nullptr};
}  // namespace

char **input_operands(char **argv)
{
    return argv[optind] ? argv + optind : only_standard_input;
}
