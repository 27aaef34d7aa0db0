// framework/builtin_output.cpp: the output hook shared by echo and printf.
#include "framework/builtin_output.h"

#include <fcntl.h>

constinit FILE *builtin_output_stream = nullptr;

FILE *builtin_output_begin()
{
    FILE *out = builtin_output();
    if (fcntl(fileno(out), F_GETFL) < 0)
        return nullptr;
    clearerr(out);
    return out;
}

bool builtin_output_end(FILE *out)
{
    return !fflush(out) && !ferror(out);
}
