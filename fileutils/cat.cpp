// fileutils/cat.cpp: copy files to standard output.
#include "framework/applet.h"

namespace {
// Large reads and writes keep the system calls few; the buffer is allocated
// once for all operands.
constexpr size_t cat_buffer_size = 128 * 1024;

struct cat_state {
    char *buffer = nullptr;
};
constinit cat_state cat{};

// The shared copy loop, in large blocks.
bool copy_to_stdout(int fd)
{
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return copy_fd_buffered(fd, 1, -1, cat.buffer, cat_buffer_size) >= 0;
}
}  // namespace

int cat_main(int, char **argv)
{
    parse_options(argv, "u");                  // -u is accepted and ignored
    char **names = input_operands(argv + optind);
    cat.buffer = page_aligned_buffer(cat_buffer_size);
    int status = 0;
    for (; *names; ++names) {
        int fd = open_input_fd(*names);        // reports a failure itself
        if (fd < 0 || !copy_to_stdout(fd))
            status = 1;
        if (fd > 0)
            close(fd);
    }
    return status;
}
