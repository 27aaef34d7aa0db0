// framework/whole_file.cpp: a whole file, or its head, read into memory.
#include "framework/whole_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/checked.h"
#include "framework/fd_io.h"
#include "framework/messages.h"

// Reads a descriptor or a named file into a NUL-terminated buffer that the caller frees, or a
// file's head into the caller's own buffer. The file size is only a first guess: reading goes on
// until a short read or the limit.
char *slurp_fd(int fd, size_t *size)
{
    size_t maximum = size ? *size : 2147479552u;
    struct stat st;
    // The size is clamped before it is rounded: a 32-bit size_t cannot hold
    // every file size.
    unsigned long long file_size = fstat(fd, &st) == 0 && st.st_size > 0 ? st.st_size : 0;
    // Rounds up to the next 1024 above the size: 5000 gives 5120, and 0, as for a pipe, gives
    // 1024.
    size_t want = file_size >= maximum ? maximum : (static_cast<size_t>(file_size) | 1023) + 1;
    char *buffer = nullptr;
    size_t total = 0;
    for (;;) {
        if (want > maximum)
            want = maximum;
        // The extra byte is for the terminator.
        buffer = static_cast<char *>(must_realloc(buffer, total + want + 1));
        ssize_t r = read_all(fd, buffer + total, want);
        if (r < 0) {
            free(buffer);
            return nullptr;
        }
        total += r;
        // A short read means end of input; the other test means the limit is used up.
        if (static_cast<size_t>(r) < want || static_cast<size_t>(r) >= maximum)
            break;
        // From here on maximum is what may still be read.
        maximum -= r;
        // Chunks grow with the data, between 1024 and 65536 bytes: after 80000 bytes the next is
        // 10240.
        want = ((total / 8) | 1023) + 1;
        if (want > 65536)
            want = 65536;
    }
    buffer = static_cast<char *>(must_realloc(buffer, total + 1));
    buffer[total] = 0;
    if (size)
        *size = total;
    return buffer;
}

char *slurp_file(const char *path, size_t *size)
{
    int fd = open(path, O_RDONLY);
    // A failed open is silent, unlike a failed read; both return null.
    if (fd < 0)
        return nullptr;
    char *buffer = slurp_fd(fd, size);
    if (!buffer)
        report_syserror("read error from '%s'", path);
    close(fd);
    return buffer;
}

ssize_t read_file_head(const char *path, void *buffer, size_t n)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return fd;
    // No terminator is added, and a shorter file gives a count below n.
    ssize_t r = read_all(fd, buffer, n);
    close(fd);
    return r;
}
