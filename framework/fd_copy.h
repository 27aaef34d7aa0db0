// framework/fd_copy.h: the one descriptor-to-descriptor copy loop.
#pragma once

#include <stddef.h>

// Copies n bytes (n < 0: to end of file) from the current positions through
// the caller's buffer; returns the bytes copied, or -1 after reporting "read
// error" or "write error". A negative destination reads and discards.
long long copy_fd_buffered(int from, int to, long long n, char *buffer, size_t size);
// The same through a shared 64 KiB buffer.
long long copy_fd_until_eof(int from, int to);
long long copy_fd_count(int from, int to, long long n);
