// fileutils/ln.cpp: make hard or symbolic links, with backup and force.
#include "framework/applet.h"

#include <sys/stat.h>

namespace {
enum : uint32_t { OPT_s = 1u << 0, OPT_f = 1u << 1, OPT_n = 1u << 2, OPT_b = 1u << 3,
                  OPT_S = 1u << 4 };

bool is_directory(const char *path, bool follow_links, struct stat *status)
{
    struct stat local;
    if (!status)
        status = &local;
    int r = follow_links ? stat(path, status) : lstat(path, status);
    return r == 0 && S_ISDIR(status->st_mode);
}

// The last component of PATH, trailing "/" ignored ("a/b/" gives "b"). New text.
char *base_name(const char *path)
{
    char *copy = must_strdup(path);
    char *base = must_strdup(last_path_component_strip(copy));
    free(copy);
    return base;
}

// The directory part of PATH as lookups would take it ("." when there is none).
char *directory_part(const char *path)
{
    char *copy = must_strdup(path);
    char *slash = strrchr(copy, '/');
    if (!slash) {
        free(copy);
        return must_strdup(".");
    }
    while (slash > copy && slash[-1] == '/')
        --slash;
    slash[slash == copy] = 0;       // "/x" keeps the root
    return copy;
}

bool same_entry(const char *a, const char *b)
{
    char *name_a = base_name(a), *name_b = base_name(b);
    bool same = !strcmp(name_a, name_b);
    free(name_a);
    free(name_b);
    if (!same)
        return false;
    char *dir_a = directory_part(a), *dir_b = directory_part(b);
    struct stat sa, sb;
    same = stat(dir_a, &sa) == 0 && stat(dir_b, &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
    free(dir_a);
    free(dir_b);
    return same;
}

// Whether removing NEW_LINK before making it would destroy what it is to
// link to: the same object under its only name, or under the same name.
// A symbolic link's text is taken relative to the directory of the link.
bool removal_loses_target(const char *target, const char *new_link, bool symbolic)
{
    struct stat link_status;
    if (lstat(new_link, &link_status) < 0)
        return false;
    char *resolved = nullptr;
    if (symbolic && target[0] != '/') {
        char *directory = directory_part(new_link);
        resolved = join_path(directory, target);
        free(directory);
    }
    const char *object = resolved ? resolved : target;
    bool same = false;
    struct stat status;
    if (stat(object, &status) == 0 && status.st_dev == link_status.st_dev
        && status.st_ino == link_status.st_ino)
        same = true;
    if (!same && lstat(object, &status) == 0 && status.st_dev == link_status.st_dev
        && status.st_ino == link_status.st_ino)
        same = true;
    if (same && link_status.st_nlink > 1 && !S_ISDIR(link_status.st_mode))
        same = same_entry(object, new_link);
    free(resolved);
    return same;
}
}  // namespace

int ln_main(int argc, char **argv)
{
    const char *suffix = "~";
    uint32_t opts = parse_options(argv, "sfnbS:", &suffix);
    char **operands = argv + optind;
    int count = argc - optind;
    if (count < 1)
        show_usage_and_exit();
    char *single_name = nullptr;
    const char *link_name;
    if (count == 1) {
        single_name = base_name(operands[0]);
        link_name = single_name;
    } else {
        link_name = operands[--count];
    }
    int status = 0;
    for (int i = 0; i < count; ++i) {
        const char *target = operands[i];
        char *joined = nullptr;
        // Asked again for each target: an earlier one may have made it.
        if (is_directory(link_name, !(opts & OPT_n), nullptr)) {
            char *base = base_name(target);
            joined = join_path(link_name, base);
            free(base);
        }
        const char *new_link = joined ? joined : link_name;
        struct stat target_status;
        if (!(opts & OPT_s) && stat(target, &target_status) < 0) {
            int error = errno;
            if (lstat(target, &target_status) < 0 || !S_ISLNK(target_status.st_mode)) {
                errno = error;
                report_syserror("%s", target);
                status = 1;
                free(joined);
                continue;
            }
        }
        // Removing the link name first would lose the only copy of the target.
        if ((opts & (OPT_b | OPT_f)) && removal_loses_target(target, new_link, opts & OPT_s)) {
            report_error("'%s' and '%s' are the same file", target, new_link);
            status = 1;
            free(joined);
            continue;
        }
        if (opts & OPT_b) {
            char *backup = must_asprintf("%s%s", new_link, suffix);
            int r = rename(new_link, backup);
            free(backup);
            if (r < 0 && errno != ENOENT) {
                report_syserror("%s", new_link);
                status = 1;
                free(joined);
                continue;
            }
            unlink(new_link);
        } else if (opts & OPT_f) {
            unlink(new_link);
        }
        if (((opts & OPT_s) ? symlink(target, new_link) : link(target, new_link)) < 0) {
            report_syserror("%s", new_link);
            status = 1;
        }
        free(joined);
    }
    free(single_name);
    return status;
}
