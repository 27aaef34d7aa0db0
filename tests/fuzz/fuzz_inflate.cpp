// tests/fuzz/fuzz_inflate.cpp: the gzip decoder on arbitrary bytes (taken as
// the stream after the magic), output discarded.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "archive/inflate.h"
#include "framework/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int sink = open("/dev/null", O_WRONLY);
    message_sinks = 0;          // bad input is the normal case here
    int in = memfd_create("fuzz", 0);
    if (in < 0)
        return 0;
    if (size && write(in, data, size) != static_cast<ssize_t>(size)) {
        close(in);
        return 0;
    }
    lseek(in, 0, SEEK_SET);
    uint32_t mtime;
    inflate_gzip_stream(in, sink, &mtime);
    close(in);
    return 0;
}
