// framework/builtin_output.cpp: the output hook shared by echo and printf.
#include "framework/builtin_output.h"

constinit FILE *builtin_output_stream = nullptr;
