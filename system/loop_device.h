// system/loop_device.h: binding image files to /dev/loop/N devices.
#pragma once

#include <stdint.h>

// Finds a loop device for FILE at OFFSET: one already bound to the same
// file (same device and inode) at that offset is reused, otherwise the
// first free one is bound. Returns 0 with *DEVICE set (allocated) and
// *BOUND_HERE telling whether this call bound it; -errno when the file
// cannot be opened; -2 when no device is left (errno set).
int loop_setup(const char *file, uint64_t offset, char **device, bool *bound_here);
// Detaches the file from DEVICE; failures are ignored.
void loop_release(const char *device);
