// framework/builtin_output.h: the stream that echo and printf write to.
#pragma once

#include <stdio.h>

// echo and printf also run inside the shell process as builtins. They write
// only through builtin_output(): standard output unless the shell points
// builtin_output_stream at a stream of its own (null means stdout again).
// "Descriptor 1 is not open" is tested on that stream's descriptor, so the
// stream must have one (a file or pipe, not a memory stream).
extern FILE *builtin_output_stream;

inline FILE *builtin_output()
{
    return builtin_output_stream ? builtin_output_stream : stdout;
}
