// framework/builtin_output.h: the stream that echo and printf write to, and
// its set-up and finish for one call.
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

// The stream for one call of a builtin, its error flag cleared so that a
// failure is this call's own; null when its descriptor is not open.
FILE *builtin_output_begin();
// Flushes; false when a write of this call failed (a write that failed
// before the flush leaves only the error flag).
bool builtin_output_end(FILE *out);
