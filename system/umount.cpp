// system/umount.cpp: unmount file systems by directory or device, or all
// of them, most recent first.
#include "framework/applet.h"

#include <limits.h>
#include <sys/mount.h>

#include "system/loop_device.h"
#include "system/mount_table.h"

namespace {
enum : uint32_t { OPT_f = 1u << 0, OPT_l = 1u << 1, OPT_d = 1u << 2, OPT_n = 1u << 3,
                  OPT_r = 1u << 4, OPT_a = 1u << 5, OPT_v = 1u << 6, OPT_t = 1u << 7,
                  OPT_i = 1u << 8 };

struct umount_state {
    uint32_t opts = 0;
    int retry_flags = 0;
    int status = 0;
    char path[PATH_MAX + 2] = {};   // the operand resolved
};
constinit umount_state unmounting{};

// Unmounts NAME; NODE is its entry in the mount list, if it has one.
void unmount_one(const char *name, mount_node *node)
{
    int result = umount(name);
    if (result && unmounting.retry_flags)
        result = umount2(name, unmounting.retry_flags);
    if (!result) {
        if ((unmounting.opts & OPT_d) && node)
            loop_release(node->device);
        return;
    }
    if ((unmounting.opts & OPT_r) && errno == EBUSY && node) {
        if (!mount(node->device, name, nullptr, MS_REMOUNT | MS_RDONLY, nullptr)) {
            report_error("%s busy - remounted read-only", node->device);
        } else {
            report_error("can't remount %s read-only", node->device);
            unmounting.status = 1;
        }
        return;
    }
    report_syserror("can't %sumount %s", unmounting.retry_flags ? "forcibly " : "", name);
    unmounting.status = 1;
}

// A mount point or a device: naming a device unmounts each of its mounts,
// most recent first.
void unmount_operand(const char *operand, mount_node *list)
{
    if (!realpath(operand, unmounting.path)) {
        if (strlen(operand) >= sizeof unmounting.path) {
            errno = ENAMETOOLONG;
            report_syserror("can't umount %s", operand);
            unmounting.status = 1;
            return;
        }
        strcpy(unmounting.path, operand);
    }
    const char *wanted = unmounting.path;
    mount_node *node = list;
    while (node && strcmp(node->directory, wanted) && strcmp(node->device, wanted))
        node = node->next;
    if (!node) {
        unmount_one(operand, nullptr);
        return;
    }
    for (;;) {
        unmount_one(node->directory, node);
        do
            node = node->next;
        while (node && strcmp(node->device, wanted));
        if (!node)
            return;
    }
}
}  // namespace

int umount_main(int, char **argv)
{
    const char *type_filter = nullptr;
    unmounting = {};
    unmounting.opts = parse_options(argv, "fldnravt:i", &type_filter);
    if (unmounting.opts & OPT_f)
        unmounting.retry_flags = MNT_FORCE;
    if (unmounting.opts & OPT_l)
        unmounting.retry_flags = MNT_DETACH;
    mount_node *list = read_mount_list(type_filter);
    char **operands = argv + optind;
    if (unmounting.opts & OPT_a) {
        // Shutdown's "umount -a -r": every mount, the most recent first, so
        // that nested mounts go before the ones they sit on.
        for (mount_node *node = list; node; node = node->next)
            unmount_one(node->directory, node);
    } else if (!operands[0]) {
        if (!type_filter)
            show_usage_and_exit();
        // "-t TYPE" alone: the most recent mount of that type.
        if (list)
            unmount_one(list->directory, list);
    }
    for (; *operands; ++operands)
        unmount_operand(*operands, list);
    return unmounting.status;
}
