// framework/fd_io.cpp: descriptor read and write loops that survive
// interrupted system calls and short transfers.
#include "framework/fd_io.h"

#include <errno.h>
#include <unistd.h>

// Wraps read and write in two layers: the _eintr functions repeat an interrupted call, and the
// _all functions call them until n bytes are moved. read_all also stops at end of file.
ssize_t read_eintr(int fd, void *buffer, size_t n)
{
    ssize_t r;
    do
        r = read(fd, buffer, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t write_eintr(int fd, const void *buffer, size_t n)
{
    ssize_t r;
    do
        r = write(fd, buffer, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t read_all(int fd, void *buffer, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = read_eintr(fd, static_cast<char *>(buffer) + done, n - done);
        // An error after some data returns the partial count, so callers must compare the result
        // with n; -1 means nothing was transferred.
        if (r < 0)
            return done ? static_cast<ssize_t>(done) : -1;
        if (r == 0)
            break;
        done += r;
    }
    return done;
}

ssize_t write_all(int fd, const void *buffer, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = write_eintr(fd, static_cast<const char *>(buffer) + done, n - done);
        if (r < 0)
            return done ? static_cast<ssize_t>(done) : -1;
        done += r;
    }
    return done;
}

