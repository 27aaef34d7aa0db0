// net/tftp.h: tftp's handling of one received packet, open to the fuzz
// target.
#pragma once

#include <stddef.h>
#include <stdint.h>

// What an answer from the server leads to.
enum tftp_answer : int {
    TFTP_IGNORE,        // not for us: keep waiting for the same packet
    TFTP_NEXT,          // the packet to send next is built
    TFTP_COMPLETE,      // the transfer is done
    TFTP_FAILED,        // reported; the transfer failed
};

// Sets up a transfer state for the fuzz target: get or put, local
// descriptor, remote name.
void tftp_start(bool get, int local_fd, const char *remote);
// Handles one received packet of LENGTH bytes in the transfer state.
tftp_answer tftp_handle_answer(const uint8_t *packet, size_t length);
