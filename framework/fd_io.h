// framework/fd_io.h: descriptor read and write loops that survive
// interrupted system calls and short transfers.
#pragma once

#include <stddef.h>
#include <sys/types.h>

ssize_t read_eintr(int fd, void *buffer, size_t n);
ssize_t write_eintr(int fd, const void *buffer, size_t n);
ssize_t read_all(int fd, void *buffer, size_t n);
ssize_t write_all(int fd, const void *buffer, size_t n);
