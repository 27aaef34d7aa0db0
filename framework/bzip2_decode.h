// framework/bzip2_decode.h: the bzip2 unpacker for the packed usage texts.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : int {
    UNPACK_END = -1,          // end of stream, or a block CRC mismatch
    UNPACK_NOT_BZIP2 = -2,
    UNPACK_TRUNCATED = -3,
    UNPACK_CORRUPT = -5,
    UNPACK_RANDOMISED = -7,
};

struct unpack_state;

int unpack_open(unpack_state **out, const unsigned char *packed, size_t length);
int unpack_read(unpack_state *state, char *buffer, int length);
void unpack_close(unpack_state *state);
