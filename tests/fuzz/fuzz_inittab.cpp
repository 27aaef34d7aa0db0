// tests/fuzz/fuzz_inittab.cpp: init's inittab reader on arbitrary bytes.
// Every entry must be whole: one action bit, a command that is not blank,
// fits its field and, when the input has no continuation lines, stands in
// the input up to a line end, a comment or the end (so nothing was cut at
// a NUL byte or at the field's length); a terminal that fits and is either
// the console or under /dev.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string_view>

#include "framework/messages.h"
#include "startup/init.h"

namespace {
std::string_view input;
bool continued;

bool stands_whole(std::string_view command)
{
    for (size_t at = input.find(command); at != input.npos; at = input.find(command, at + 1)) {
        size_t end = at + command.size();
        if (end == input.size() || input[end] == '\n' || input[end] == '#')
            return true;
    }
    return false;
}

void check(unsigned action, const char *command, const char *terminal)
{
    if (!action || (action & (action - 1)) || action > 128)
        abort();
    size_t length = strlen(command);
    if (!length || length > 255 || command[strspn(command, " \t")] == 0)
        abort();
    if (!continued && !stands_whole(command))
        abort();
    if (strlen(terminal) > 31 || (*terminal && strncmp(terminal, "/dev/", 5)))
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    message_sinks = 0;
    static int null_fd = open("/dev/null", O_WRONLY);
    int fd = memfd_create("inittab", 0);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    input = std::string_view(reinterpret_cast<const char *>(data), size);
    continued = input.find("\\\n") != input.npos;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    inittab_visit(path, null_fd, check);
    close(fd);
    return 0;
}
