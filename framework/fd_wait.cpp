// framework/fd_wait.cpp: poll that survives signals, and a read that waits
// out a non-blocking descriptor.
#include "framework/fd_wait.h"

#include <errno.h>

#include "framework/fd_io.h"
#include "framework/messages.h"

// Waits for data by turning "try again" from a non-blocking read into an unlimited poll, with
// interruptions retried inside both calls.
ssize_t read_waiting(int fd, void *buffer, size_t n)
{
    ssize_t r;
    while ((r = read_eintr(fd, buffer, n)) < 0 && errno == EAGAIN) {
        struct pollfd p = {fd, POLLIN, 0};
        poll_retry(&p, 1, -1);
    }
    return r;
}

int poll_retry(struct pollfd *set, nfds_t count, int timeout_ms)
{
    for (;;) {
        int r = poll(set, count, timeout_ms);
        if (r >= 0)
            return r;
        if (errno != EINTR && errno != ENOMEM) {
            report_syserror("poll");
            return -1;
        }
        // Shortening a positive timeout on each retry keeps repeated signals from renewing it
        // endlessly; a negative one still waits without limit.
        if (timeout_ms > 0)
            --timeout_ms;
    }
}
