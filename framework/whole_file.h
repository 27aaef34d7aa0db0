// framework/whole_file.h: reading a whole file, or its head, into memory.
#pragma once

#include <stddef.h>
#include <sys/types.h>

char *slurp_fd(int fd, size_t *size);              // *size in: maximum, out: count
char *slurp_file(const char *path, size_t *size);
ssize_t read_file_head(const char *path, void *buffer, size_t n);
