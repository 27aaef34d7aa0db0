// framework/paths.cpp: path components, joined paths, the working directory
// and link texts.
#include "framework/paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/checked.h"
#include "framework/messages.h"
#include "framework/text.h"

const char *last_path_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const char *last_path_component_keep_root(const char *path)
{
    if (!strcmp(path, "/"))
        return path;
    return last_path_component(path);
}

char *last_path_component_strip(char *path)
{
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/')
        path[--length] = 0;
    return const_cast<char *>(last_path_component_keep_root(path));
}

char *join_path(const char *directory, const char *name)
{
    while (*name == '/')
        ++name;
    if (!directory || !*directory)
        return must_asprintf("/%s", name);
    return must_asprintf("%s%s%s", directory, ends_with_char(directory, '/') ? "" : "/", name);
}

char *join_path_skip_dots(const char *directory, const char *name)
{
    if (!strcmp(name, ".") || !strcmp(name, ".."))
        return nullptr;
    return join_path(directory, name);
}

namespace {
// The name of directory HERE (of device and inode as given) among the
// entries of the directory open at PARENT (of device UP); null with errno
// set when it is not there. Copied into a static buffer.
const char *name_in_parent(int parent, const struct stat &here, dev_t up)
{
    static char name[256];
    int listing = dup(parent);
    DIR *dir = listing < 0 ? nullptr : fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            close(listing);
        return nullptr;
    }
    const char *found = nullptr;
    while (struct dirent *entry = readdir(dir)) {
        const char *n = entry->d_name;
        if (!strcmp(n, ".") || !strcmp(n, ".."))
            continue;
        // Below a mount point the entry's inode is the covered directory's.
        if (up == here.st_dev && entry->d_ino != here.st_ino)
            continue;
        struct stat st;
        if (!fstatat(parent, n, &st, AT_SYMLINK_NOFOLLOW) && st.st_dev == here.st_dev &&
            st.st_ino == here.st_ino) {
            copy_bounded(name, n, sizeof name);
            found = name;
            break;
        }
    }
    closedir(dir);
    if (!found)
        errno = ENOENT;
    return found;
}

// The kernel builds the current directory's name in one page, and not every
// C library goes on beyond that: past it the name is found by walking up
// through "..", built from its end.
char *getcwd_by_walking()
{
    struct stat root, here, up;
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || stat("/", &root) < 0 || fstat(fd, &here) < 0) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    size_t capacity = 512, start = capacity - 1;    // the name is [start, capacity)
    char *path = static_cast<char *>(must_malloc(capacity));
    path[start] = 0;
    bool complete = false;
    for (;;) {
        if (here.st_dev == root.st_dev && here.st_ino == root.st_ino) {
            complete = true;
            break;
        }
        int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = parent;
        if (parent < 0 || fstat(parent, &up) < 0)
            break;
        if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) {
            complete = true;    // a root of its own
            break;
        }
        const char *name = name_in_parent(parent, here, up.st_dev);
        if (!name)
            break;
        size_t n = strlen(name) + 1;
        if (n > start) {
            size_t used = capacity - start;
            capacity = 2 * capacity + n;
            char *grown = static_cast<char *>(must_malloc(capacity));
            memcpy(grown + capacity - used, path + start, used);
            free(path);
            path = grown;
            start = capacity - used;
        }
        start -= n;
        path[start] = '/';
        memcpy(path + start + 1, name, n - 1);
        here = up;
    }
    int saved = errno;
    if (fd >= 0)
        close(fd);
    if (!complete) {
        free(path);
        errno = saved;
        return nullptr;
    }
    if (path[start] == 0)
        path[--start] = '/';
    memmove(path, path + start, capacity - start);
    return path;
}
}  // namespace

char *getcwd_alloc()
{
    for (size_t size = 192;; size += 64) {
        char *buffer = static_cast<char *>(must_malloc(size));
        if (getcwd(buffer, size))
            return static_cast<char *>(must_realloc(buffer, strlen(buffer) + 1));
        free(buffer);
        if (errno == ENAMETOOLONG) {
            if (char *walked = getcwd_by_walking())
                return walked;
            errno = ENAMETOOLONG;
        }
        if (errno != ERANGE) {
            report_syserror("getcwd");
            return nullptr;
        }
    }
}

char *readlink_alloc(const char *path)
{
    for (size_t size = 80;; size += 80) {
        char *buffer = static_cast<char *>(must_malloc(size));
        ssize_t r = readlink(path, buffer, size);
        if (r < 0) {
            free(buffer);
            return nullptr;
        }
        if (static_cast<size_t>(r) < size - 1) {
            buffer[r] = 0;
            return buffer;
        }
        free(buffer);
    }
}

char *readlink_or_warn(const char *path)
{
    char *text = readlink_alloc(path);
    if (!text)
        report_error("%s: cannot read link: %s", path,
                     errno == EINVAL ? "not a symlink" : strerror(errno));
    return text;
}
