// framework/make_dir.cpp: directory creation, with missing parents on
// request.
#include "framework/make_dir.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "framework/checked.h"
#include "framework/messages.h"

int make_dir(const char *path, long mode, int flags)
{
    mode_t saved = umask(0);
    umask(saved & ~0300);       // parents must stay writable and searchable
    char *copy = must_strdup(path);
    char *p = copy;
    int result = 0;
    for (;;) {
        char *cut = nullptr;
        if (flags & MAKE_DIR_PARENTS) {
            while (*p == '/')
                ++p;
            char *slash = strchr(p, '/');
            if (slash) {
                char *after = slash;
                while (*after == '/')
                    ++after;
                if (*after)     // a trailing "/" ends the walk
                    cut = slash;
            }
        }
        if (cut)
            *cut = 0;
        else
            umask(saved);
        // The final directory never exists with a wider mode than asked,
        // not even until the chmod below.
        mode_t create_mode = cut || mode == -1 ? 0777 : static_cast<mode_t>(mode) & 0777;
        if (mkdir(copy, create_mode) < 0) {
            int error = errno;
            struct stat st;
            if (error != EEXIST || !(flags & MAKE_DIR_PARENTS) || stat(copy, &st) < 0
                || !S_ISDIR(st.st_mode)) {
                errno = error;
                report_syserror("cannot %s directory '%s'", "create", copy);
                result = -1;
                break;
            }
            if (!cut)
                break;          // the whole path exists already
        } else if (!cut) {
            if (mode != -1 && chmod(copy, static_cast<mode_t>(mode)) < 0) {
                report_syserror("cannot %s directory '%s'", "set permissions of", copy);
                result = -1;
            }
            break;
        }
        *cut = '/';
        p = cut + 1;
    }
    umask(saved);
    free(copy);
    return result;
}
