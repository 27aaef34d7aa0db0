// framework/tree_walk.cpp: the directory tree walker.
#include "framework/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "framework/messages.h"
#include "framework/paths.h"

// Walks a file or directory tree, calling one action for directories and another for everything
// else. Each call examines one path, then recurses into the entries with depth + 1. The result is
// 0 if anything failed and nonzero otherwise; a failing entry does not stop its siblings. A null
// action counts as success.
int walk_directory_tree(const char *path, int flags, walk_action file_action,
                        walk_action directory_action, void *data, int depth)
{
    struct stat status;
    // WALK_FOLLOW_TOP follows a link only if it is the starting path.
    bool follow = (flags & WALK_FOLLOW_LINKS) || (depth == 0 && (flags & WALK_FOLLOW_TOP));
    if ((follow ? stat(path, &status) : lstat(path, &status)) < 0) {
        int error = errno;
        // stat fails with ENOENT on a dangling link while lstat succeeds; the action then gets the
        // link's own status.
        if ((flags & WALK_DANGLING_AS_FILE) && error == ENOENT && lstat(path, &status) == 0)
            return file_action ? file_action(path, &status, data, depth) : 1;
        // The lstat above may have changed errno, which the report needs.
        errno = error;
        if (!(flags & WALK_QUIET))
            report_syserror("%s", path);
        return 0;
    }
    if (!S_ISDIR(status.st_mode))
        return file_action ? file_action(path, &status, data, depth) : 1;
    if (!(flags & WALK_RECURSE))
        return directory_action ? directory_action(path, &status, data, depth) : 1;
    if (!(flags & WALK_DEPTH_FIRST) && directory_action) {
        // Before the descent, 0 gives up this directory as failed and 2 skips its entries but
        // counts as success.
        int answer = directory_action(path, &status, data, depth);
        if (answer == 0)
            return 0;
        if (answer == 2)
            return 1;
    }
    // A directory examined without following links is opened the same way,
    // so one swapped for a link in between is not walked into.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    // fdopendir takes over the descriptor on success, so closedir releases it; on failure it is
    // still ours to close.
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            close(fd);
        if (!(flags & WALK_QUIET))
            report_syserror("%s", path);
        return 0;
    }
    int answer = 1;
    while (struct dirent *entry = readdir(dir)) {
        // Null marks an entry to skip.
        char *child = join_path_skip_dots(path, entry->d_name);
        if (!child)
            continue;
        if (!walk_directory_tree(child, flags, file_action, directory_action, data, depth + 1))
            answer = 0;
        free(child);
    }
    closedir(dir);
    // Runs after the entries are done, as removing a directory would need; an answer of 2 has no
    // effect here.
    if ((flags & WALK_DEPTH_FIRST) && directory_action
        && !directory_action(path, &status, data, depth))
        return 0;
    return answer;
}
