// fileutils/builtin_output.cpp: the output hook shared by echo and printf.
#include "fileutils/builtin_output.h"

constinit FILE *builtin_output_stream = nullptr;
