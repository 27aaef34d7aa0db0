// system/loop_device.cpp: the loop device search and release.
#include "system/loop_device.h"

#include "framework/applet.h"

#include <sys/ioctl.h>

namespace {
// The loop driver's requests and its status record, as the kernel defines
// them (the device's C library ships no kernel headers).
enum : unsigned long { LOOP_SET_FD = 0x4C00, LOOP_CLR_FD = 0x4C01, LOOP_SET_STATUS64 = 0x4C04,
                       LOOP_GET_STATUS64 = 0x4C05 };
struct loop_info64 {
    uint64_t lo_device, lo_inode, lo_rdevice, lo_offset, lo_sizelimit;
    uint32_t lo_number, lo_encrypt_type, lo_encrypt_key_size, lo_flags;
    uint8_t lo_file_name[64], lo_crypt_name[64], lo_encrypt_key[32];
    uint64_t lo_init[2];
};
static_assert(sizeof(loop_info64) == 232);

struct fd_closer {
    int fd;
    ~fd_closer() { if (fd >= 0) close(fd); }
};
}  // namespace

int loop_setup(const char *file, uint64_t offset, char **device, bool *bound_here)
{
    int mode = O_RDWR;
    fd_closer backing{open(file, O_RDWR)};
    if (backing.fd < 0) {
        mode = O_RDONLY;
        backing.fd = open(file, O_RDONLY);
        if (backing.fd < 0)
            return -errno;
    }
    struct stat file_status;
    if (fstat(backing.fd, &file_status))
        return -errno;
    char name[sizeof "/dev/loop/" + 11];
    int refused = 0;                // why a device could not be opened
    for (unsigned n = 0;; ++n) {
        snprintf(name, sizeof name, "/dev/loop/%u", n);
        struct stat device_status;
        if (stat(name, &device_status)) {
            // Devices that exist but are closed to us say more than the end
            // of the list does.
            if (refused == EACCES || refused == EPERM)
                errno = refused;
            return -2;
        }
        if (!S_ISBLK(device_status.st_mode)) {
            errno = ENOTBLK;
            return -2;
        }
        fd_closer dev{open(name, mode)};
        if (dev.fd < 0 && errno == EROFS) {
            mode = O_RDONLY;
            dev.fd = open(name, mode);
        }
        if (dev.fd < 0) {
            refused = errno;
            continue;
        }
        struct loop_info64 info;
        memset(&info, 0, sizeof info);
        if (ioctl(dev.fd, LOOP_GET_STATUS64, &info) == 0) {
            // A bound device is the same image only if it is the same file:
            // its recorded name is cut at 64 bytes and outlives renames.
            if (info.lo_device == static_cast<uint64_t>(file_status.st_dev)
                && info.lo_inode == static_cast<uint64_t>(file_status.st_ino)
                && info.lo_offset == offset) {
                *device = must_strdup(name);
                *bound_here = false;
                return 0;
            }
            continue;
        }
        if (errno != ENXIO)
            continue;
        memset(&info, 0, sizeof info);
        copy_bounded(reinterpret_cast<char *>(info.lo_file_name), file, sizeof info.lo_file_name);
        info.lo_offset = offset;
        if (ioctl(dev.fd, LOOP_SET_FD, backing.fd))
            continue;
        if (ioctl(dev.fd, LOOP_SET_STATUS64, &info)) {
            ioctl(dev.fd, LOOP_CLR_FD, 0);
            continue;
        }
        *device = must_strdup(name);
        *bound_here = true;
        return 0;
    }
}

void loop_release(const char *device)
{
    int fd = open(device, O_RDONLY);
    if (fd < 0)
        return;
    ioctl(fd, LOOP_CLR_FD, 0);
    close(fd);
}
