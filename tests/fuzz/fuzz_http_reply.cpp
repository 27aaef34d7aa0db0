// tests/fuzz/fuzz_http_reply.cpp: wget's reading of a server's reply on
// arbitrary bytes. The first byte picks the part: an odd byte takes the
// rest as a 227 reply line for the data port; an even one as an HTTP reply
// (status line, headers, body, chunks), with a Range request behind it when
// bit 1 is set.
#include "framework/applet.h"
#include "exit_to_target.h"
#include "net/wget.h"

#include <sys/mman.h>

namespace {
int sink = -1;
}  // namespace

// A refused reply leaves its buffers behind, as the applet's exit would.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    message_sinks = 0;
    if (sink < 0)
        sink = open("/dev/null", O_WRONLY);
    if (data[0] & 1) {
        char *line = static_cast<char *>(malloc(size));
        memcpy(line, data + 1, size - 1);
        line[size - 1] = 0;
        armed = true;
        if (!setjmp(escape)) {
            int port = wget_pasv_port(line);
            if (port < -1 || port > 65535)
                __builtin_trap();
        }
        armed = false;
        free(line);
        return 0;
    }
    int fd = memfd_create("reply", 0);
    if (fd < 0 || write_all(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    armed = true;
    if (!setjmp(escape)) {
        int redirected = wget_take_http_reply(fd, sink, (data[0] & 2) ? 1000 : 0);
        if (redirected != 0 && redirected != 1)
            __builtin_trap();
    }
    armed = false;
    close(fd);
    return 0;
}
