// framework/paths.cpp: path components, joined paths, the working directory
// and link texts.
#include "framework/paths.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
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

char *getcwd_alloc()
{
    for (size_t size = 192;; size += 64) {
        char *buffer = static_cast<char *>(must_malloc(size));
        if (getcwd(buffer, size))
            return static_cast<char *>(must_realloc(buffer, strlen(buffer) + 1));
        free(buffer);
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
