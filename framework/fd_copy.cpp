// framework/fd_copy.cpp: the one descriptor-to-descriptor copy loop.
#include "framework/fd_copy.h"

#include "framework/fd_io.h"
#include "framework/messages.h"

long long copy_fd_buffered(int from, int to, long long n, char *buffer, size_t size)
{
    long long total = 0;
    if (from < 0)
        return -1;
    while (n < 0 || total < n) {
        size_t want = size;
        if (n >= 0 && n - total < static_cast<long long>(want))
            want = n - total;
        ssize_t r = read_eintr(from, buffer, want);
        if (r == 0)
            break;
        if (r < 0) {
            report_syserror("read error");
            return -1;
        }
        if (to >= 0 && write_all(to, buffer, r) != r) {
            report_syserror("write error");
            return -1;
        }
        total += r;
    }
    return total;
}

namespace {
// Bulk copies go through here, so the buffer is large (and static, to spare
// small stacks).
char shared_buffer[64 * 1024];
}  // namespace

long long copy_fd_until_eof(int from, int to)
{
    return copy_fd_buffered(from, to, -1, shared_buffer, sizeof shared_buffer);
}

long long copy_fd_count(int from, int to, long long n)
{
    if (n <= 0)
        return 0;
    return copy_fd_buffered(from, to, n, shared_buffer, sizeof shared_buffer);
}
