// framework/processes.h: waiting for children, detaching from the terminal,
// descriptors kept from exec'd programs.
#pragma once

#include <sys/types.h>

void set_close_on_exec(int fd);
pid_t wait_retry(pid_t pid, int *status, int options);
pid_t wait_any_nohang(int *status);
enum : int { DETACH_CHDIR = 1, DETACH_CLOSE_STDIO = 2, DETACH_CLOSE_ALL = 4, DETACH_NO_FORK = 8 };
void detach(int flags);
