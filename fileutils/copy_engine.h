// fileutils/copy_engine.h: the recursive copy engine behind cp.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

// The engine tests only these bits of the flag word.
enum : uint32_t {
    COPY_PRESERVE = 1,        // times, owner, group and mode
    COPY_DEREFERENCE = 2,     // follow symbolic links when examining the source
    COPY_RECURSIVE = 4,       // copy directories; re-create non-regular files
    COPY_FORCE = 8,           // remove a destination that cannot be opened, retry
    COPY_INTERACTIVE = 16,    // ask before removing such a destination
    COPY_HARDLINK = 32,       // make hard links instead of copies
    COPY_SYMLINK = 64,        // make symbolic links instead of copies
};

// 0 on success (also when the user declines an overwrite), -1 after a message.
int copy_path(const char *source, const char *destination, uint32_t flags);

// 1: the old destination was removed; 0: the user said no; -1: failure.
int confirm_replace(const char *destination, uint32_t flags);

using stat_function = int (*)(const char *, struct stat *);
enum stat_result : int {
    STAT_FAILED = -1,         // for another reason than ENOENT; reported
    STAT_MISSING = 0,
    STAT_OTHER = 1,           // exists, not a directory
    STAT_DIRECTORY = 3,
};
stat_result stat_kind(const char *path, struct stat *status, stat_function how);
