// framework/main.cpp: the process entry; the dispatcher does the rest.
#include "framework/dispatch.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
char stdout_buffer[4096];
}

int main(int argc, char **argv)
{
    // Output to a file or pipe is fully buffered from the first byte, in
    // page-sized writes. Left to itself, a small C library flushes the first
    // line early and drops it when that write fails, so that the error is
    // gone by the time the applet checks its output.
    if (!isatty(1))
        setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    main_dispatch(argc, argv);
}

// The C++ runtime's default terminate handler prints a demangled exception
// name, which drags the whole demangler into the binary; nothing here needs
// more than stopping.
namespace __gnu_cxx {
[[noreturn]] void __verbose_terminate_handler()
{
    abort();
}
}  // namespace __gnu_cxx
