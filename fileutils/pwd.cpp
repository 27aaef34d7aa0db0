// fileutils/pwd.cpp: print the current directory.
#include "framework/applet.h"

int pwd_main(int, char **)
{
    char *directory = getcwd_alloc();     // has reported "getcwd" on failure
    if (!directory)
        return 1;
    // On a terminal puts writes at once, so its own failure counts too.
    int status = puts(directory) < 0 ? -1 : 0;
    return fflush(stdout) ? -1 : status;
}
