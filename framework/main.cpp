// framework/main.cpp: the process entry; the dispatcher does the rest.
#include "framework/dispatch.h"

#include <stdlib.h>

int main(int argc, char **argv)
{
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
