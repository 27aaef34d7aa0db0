// fileutils/pwd.cpp: print the current directory.
#include "framework/applet.h"

#include <limits.h>

int pwd_main(int, char **)
{
    // A directory that fits the stack buffer needs no heap at all (pwd runs
    // often in scripts, and setting up the allocator costs system calls and
    // page faults); a longer one, or a failure, goes through the helper,
    // which has reported "getcwd" when it returns null.
    char buffer[PATH_MAX];
    char *directory = getcwd(buffer, sizeof buffer);
    if (!directory)
        directory = getcwd_alloc();
    if (!directory)
        return 1;
    // On a terminal puts writes at once, so its own failure counts too.
    int status = puts(directory) < 0 ? -1 : 0;
    return fflush(stdout) ? -1 : status;
}
