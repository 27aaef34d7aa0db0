// Fuzz target: the bzip2 unpacker on arbitrary stored streams (the bytes
// after the "BZ" signature), read in chunks whose size the first byte sets.
#include "framework/bzip2_decode.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t chunk = 1 + (data[0] & 0x3f) * 97;
    // An exact-size copy, so that a read past the packed length is caught.
    unsigned char *packed = static_cast<unsigned char *>(malloc(size - 1 ? size - 1 : 1));
    memcpy(packed, data + 1, size - 1);
    unpack_state *state;
    if (unpack_open(&state, packed, size - 1) == 0) {
        static char buffer[8192];
        // Runs can make a few input bytes into megabytes; stop at 8 MiB.
        for (size_t total = 0; total < (8u << 20);) {
            int got = unpack_read(state, buffer, static_cast<int>(chunk));
            if (got < 0)
                break;
            if (got > static_cast<int>(chunk))
                abort();
            total += got;
            if (static_cast<size_t>(got) < chunk)
                break;
        }
        unpack_close(state);
    }
    free(packed);
    return 0;
}
