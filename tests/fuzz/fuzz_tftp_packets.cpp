// tests/fuzz/fuzz_tftp_packets.cpp: tftp's handling of received packets on
// arbitrary bytes. The first byte picks get (even) or put (odd); then
// packets follow, each as a length byte and that many bytes (the last one
// takes what is left). A get writes to /dev/null, a put reads 1500 bytes.
// A put may send no more blocks than its file has.
#include "framework/applet.h"
#include "net/tftp.h"

#include <sys/mman.h>

namespace {
int sink = -1, source = -1;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    message_sinks = 0;
    if (sink < 0) {
        sink = open("/dev/null", O_WRONLY);
        source = memfd_create("put", 0);
        char block[1500];
        memset(block, 'x', sizeof block);
        write_all(source, block, sizeof block);
    }
    bool get = !(data[0] & 1);
    lseek(source, 0, SEEK_SET);
    tftp_start(get, get ? sink : source, "remote");
    size_t at = 1, taken = 0;
    while (at < size) {
        size_t length = data[at++];
        if (length > size - at)
            length = size - at;
        tftp_answer answer = tftp_handle_answer(data + at, length);
        at += length;
        if (answer == TFTP_NEXT && ++taken > 3 && !get)
            __builtin_trap();       // 1500 bytes go in three blocks
        if (answer == TFTP_COMPLETE || answer == TFTP_FAILED)
            break;
    }
    return 0;
}
