// system/lsmod.cpp: the kernel's module list, as /proc/modules has it,
// after one empty line.
#include "framework/applet.h"

int lsmod_main(int, char **)
{
    must_write_all(1, "\n", 1);
    int fd = must_open("/proc/modules", O_RDONLY);
    if (copy_fd_until_eof(fd, 1) < 0)
        fatal_exit();
    return 0;
}
