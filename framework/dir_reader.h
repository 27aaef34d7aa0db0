// framework/dir_reader.h: the names of a directory, read in large pieces
// straight from the kernel. A small C library's readdir fetches 2 KiB a
// call: a listing of 10,000 names took 198 system calls instead of 14.
#pragma once

#include <stddef.h>

struct dir_reader {
    int fd;
    char *buffer;
    size_t pos, end;
};

// False when the directory cannot be opened (errno set, as for opendir).
bool dir_reader_open(dir_reader *d, const char *path);
// The next name (type in *TYPE, DT_UNKNOWN where the file system gives
// none), or null at the end or on a read error, like readdir.
const char *dir_reader_next(dir_reader *d, unsigned char *type);
void dir_reader_close(dir_reader *d);
