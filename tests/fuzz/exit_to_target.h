// tests/fuzz/exit_to_target.h: applets end through exit() on refused
// input. A target that runs one in-process sets `armed` and calls setjmp on
// `escape`; while armed, exit() returns there instead, so that one process
// takes many inputs. Unarmed, exit() is the C library's.
#pragma once

#include <dlfcn.h>
#include <setjmp.h>

namespace {
jmp_buf escape;
bool armed;
}  // namespace

extern "C" void exit(int status) noexcept
{
    if (armed) {
        armed = false;
        longjmp(escape, 1);
    }
    reinterpret_cast<void (*)(int)>(dlsym(RTLD_NEXT, "exit"))(status);
    __builtin_trap();
}
