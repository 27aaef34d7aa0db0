// tests/fuzz/fuzz_mount_table.cpp: the mount-table reader and the mount
// option helpers on arbitrary bytes. The input is read as an fstab with a
// small line buffer (the first byte picks its size); every entry's options
// are parsed, merged and filtered, its type filtered and its directory made
// absolute, and the results are checked for their invariants.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framework/messages.h"
#include "system/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    message_sinks = 0;
    if (size < 1)
        return 0;
    int line_size = 2 + data[0];
    FILE *stream = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
    if (!stream)
        return 0;
    mount_table_reader reader{stream, "fuzz", 0, 0};
    char *buffer = static_cast<char *>(malloc(line_size));
    struct mntent entry;
    while (mount_table_read(&reader, &entry, buffer, line_size)) {
        if (!entry.mnt_fsname || !entry.mnt_dir)
            abort();
        if (strlen(entry.mnt_dir) >= static_cast<size_t>(line_size))
            abort();
        char *extra;
        parse_mount_options(entry.mnt_opts, &extra);
        if (extra && (extra[0] == ',' || strstr(extra, ",,")))
            abort();
        char *merged = nullptr;
        merge_options(&merged, entry.mnt_opts ? entry.mnt_opts : "");
        merge_options(&merged, entry.mnt_fsname);
        size_t before = strlen(merged);
        merge_options(&merged, entry.mnt_fsname);      // nothing new the second time
        if (strlen(merged) != before)
            abort();
        options_match(entry.mnt_opts, entry.mnt_fsname);
        type_matches(entry.mnt_type, entry.mnt_fsname);
        if (entry.mnt_dir[0] == '/') {
            char *path = absolute_path(entry.mnt_dir);
            size_t n = strlen(path);
            if (path[0] != '/' || strstr(path, "//") || strstr(path, "/./")
                || (n > 1 && path[n - 1] == '/') || !strcmp(path + (n > 1 ? n - 2 : 0), "/.")
                || strstr(path, "/../") || (n >= 3 && !strcmp(path + n - 3, "/..")))
                abort();
            free(path);
        }
        free(merged);
        free(extra);
    }
    free(buffer);
    fclose(stream);
    return 0;
}
