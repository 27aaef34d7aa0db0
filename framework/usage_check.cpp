// framework/usage_check.cpp: run by the build; fails it unless the packed
// usage texts unpack to exactly the blob they were made from.
#include <string.h>

#include "framework/bzip2_decode.h"
#include "framework/messages.h"
#include "usage_data.h"

int main()
{
    current_applet_name = "usage_check";
    static char out[usage_blob_length + 16];
    unpack_state *state;
    if (unpack_open(&state, usage_packed, usage_packed_length) != 0)
        report_error_and_exit("packed usage texts have a bad header");
    int n = unpack_read(state, out, sizeof out);
    unpack_close(state);
    if (n != static_cast<int>(usage_blob_length) || memcmp(out, usage_blob, usage_blob_length))
        report_error_and_exit("packed usage texts do not unpack to the usage blob (%d bytes)", n);
    return 0;
}
