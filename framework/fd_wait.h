// framework/fd_wait.h: waiting on descriptors: poll that survives signals,
// and a read that waits out a non-blocking descriptor.
#pragma once

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

ssize_t read_waiting(int fd, void *buffer, size_t n);
int poll_retry(struct pollfd *set, nfds_t count, int timeout_ms);
