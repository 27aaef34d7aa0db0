// framework/processes.cpp: waiting for children, detaching from the
// terminal, descriptors kept from exec'd programs.
#include "framework/processes.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/checked.h"

// Waits for children, detaches the process from its terminal and marks descriptors to be closed on
// exec.
void set_close_on_exec(int fd)
{
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

pid_t wait_retry(pid_t pid, int *status, int options)
{
    pid_t r;
    // A caught signal can end waitpid with EINTR before any child has changed, so only that error
    // is retried; 0 under WNOHANG and other errors go back to the caller.
    do
        r = waitpid(pid, status, options);
    while (r < 0 && errno == EINTR);
    return r;
}

pid_t wait_any_nohang(int *status)
{
    return wait_retry(-1, status, WNOHANG);
}

void detach(int flags)
{
    if (flags & DETACH_CHDIR)
        must_chdir("/");
    if (flags & DETACH_CLOSE_STDIO) {
        close(0);
        close(1);
        close(2);
    }
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        fd = must_open("/", O_RDONLY);
    // With 0, 1 and 2 closed, open gives 0 and the dups give 1 and 2, so all three end on the null
    // device.
    while (fd == 0 || fd == 1)
        fd = dup(fd);
    if (!(flags & DETACH_NO_FORK)) {
        if (must_fork())
            exit(0);
        // setsid fails for a process group leader, which the forked child is not.
        setsid();
        must_dup2(fd, 0);
        must_dup2(fd, 1);
        must_dup2(fd, 2);
    }
    if (fd > 2) {
        if (flags & DETACH_CLOSE_ALL)
            for (int i = fd; i > 2; --i)
                close(i);
        else
            close(fd);
    }
}
