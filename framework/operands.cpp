// framework/operands.cpp: the operands, or standard input when there are none.
#include "framework/operands.h"

namespace {
constinit char standard_input_copy[] = "-";
constinit char *only_standard_input[] = {standard_input_copy, nullptr};
}  // namespace

char **input_operands(char **operands)
{
    return *operands ? operands : only_standard_input;
}
