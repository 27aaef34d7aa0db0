// framework/tree_walk.h: the directory tree walker.
#pragma once

#include <sys/stat.h>

enum : int {
    WALK_RECURSE = 0x1,
    WALK_FOLLOW_LINKS = 0x2,
    WALK_FOLLOW_TOP = 0x4,
    WALK_DEPTH_FIRST = 0x8,
    WALK_QUIET = 0x20,
    WALK_DANGLING_AS_FILE = 0x40,
};
// Actions answer 0 (failure), 1 (go on) or 2 (do not descend).
using walk_action = int (*)(const char *path, struct stat *status, void *data, int depth);
int walk_directory_tree(const char *path, int flags, walk_action file_action,
                        walk_action directory_action, void *data, int depth);
