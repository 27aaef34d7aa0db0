// framework/dir_reader.cpp: directory records from getdents64, 32 KiB a call.
#include "framework/dir_reader.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "framework/checked.h"

namespace {
constexpr size_t buffer_size = 32 * 1024;
// The kernel's record: 64-bit inode and offset, 16-bit length, type byte,
// then the terminated name.
constexpr size_t length_at = 16, type_at = 18, name_at = 19;
}  // namespace

bool dir_reader_open(dir_reader *d, const char *path)
{
    d->fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (d->fd < 0)
        return false;
    d->buffer = static_cast<char *>(must_malloc(buffer_size));
    d->pos = d->end = 0;
    return true;
}

const char *dir_reader_next(dir_reader *d, unsigned char *type)
{
    if (d->pos >= d->end) {
        long got = syscall(SYS_getdents64, d->fd, d->buffer, buffer_size);
        if (got <= 0)
            return nullptr;
        d->pos = 0;
        d->end = static_cast<size_t>(got);
    }
    const char *record = d->buffer + d->pos;
    uint16_t length;
    memcpy(&length, record + length_at, sizeof length);
    if (length < name_at + 1 || length > d->end - d->pos)
        return nullptr;             // not a record the kernel writes
    d->pos += length;
    *type = static_cast<unsigned char>(record[type_at]);
    return record + name_at;
}

void dir_reader_close(dir_reader *d)
{
    if (d->fd >= 0)
        close(d->fd);
    free(d->buffer);
    d->fd = -1;
    d->buffer = nullptr;
}
