// tests/fuzz/fuzz_tar_header.cpp: the tar header reader on arbitrary bytes,
// listing every member as "tar -tvv" would, data skipped.
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "archive/tar.h"
#include "framework/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    message_sinks = 0;
    int fd = memfd_create("fuzz", 0);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    tar_scan_archive(fd);
    close(fd);
    return 0;
}
