// fileutils/rm.cpp: remove files and directory trees, asking where told to.
#include "framework/applet.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {
enum : uint32_t { OPT_f = 1u << 0, OPT_i = 1u << 1, OPT_R = 1u << 2, OPT_r = 1u << 3,
                  OPT_v = 1u << 4 };
enum : int { REMOVE_RECURSIVE = 4, REMOVE_FORCE = 8, REMOVE_INTERACTIVE = 16 };

struct rm_state {
    char *path = nullptr;       // the entry at hand, as the user would name it
    size_t path_length = 0;
    size_t path_size = 0;
    int flags = 0;
    signed char stdin_terminal = -1;    // -1: not asked yet
};
constinit rm_state rm{};

void set_path_length(size_t length)
{
    if (length + 1 > rm.path_size) {
        rm.path_size = length + 1 + 256;
        rm.path = static_cast<char *>(must_realloc(rm.path, rm.path_size));
    }
    rm.path_length = length;
}

// Appends "/name" to the path; answers the old length to restore afterwards.
size_t push_name(const char *name)
{
    size_t old = rm.path_length, n = strlen(name);
    bool slash = old && rm.path[old - 1] != '/';
    set_path_length(old + slash + n);
    char *p = rm.path + old;
    if (slash)
        *p++ = '/';
    memcpy(p, name, n + 1);
    return old;
}

void pop_name(size_t old)
{
    rm.path_length = old;
    rm.path[old] = 0;
}

bool stdin_is_terminal()
{
    if (rm.stdin_terminal < 0)
        rm.stdin_terminal = isatty(0) ? 1 : 0;
    return rm.stdin_terminal;
}

// Prompts go through the message writer without its line end, so they carry
// the applet name and follow flushed standard output like any message.
bool ask(const char *format)
{
    const char *line_end = message_line_end;
    message_line_end = "";
    report_error(format, rm.path);
    message_line_end = line_end;
    return ask_yes();
}

// The answer to a failed lstat of the entry at hand (errno is its error).
int stat_failed()
{
    if (errno == ENOENT) {
        if (rm.flags & REMOVE_FORCE)
            return 0;
        report_syserror("cannot remove '%s'", rm.path);
    } else {
        report_syserror("cannot stat '%s'", rm.path);
    }
    return -1;
}

int remove_at(int dir_fd, const char *name, unsigned char type);

int remove_directory(int parent_fd, const char *name)
{
    int flags = rm.flags;
    if (!(flags & REMOVE_RECURSIVE)) {
        report_error("%s: is a directory", rm.path);
        return -1;
    }
    if ((flags & REMOVE_INTERACTIVE)
        || (!(flags & REMOVE_FORCE) && stdin_is_terminal()
            && faccessat(parent_fd, name, W_OK, 0) < 0)) {
        if (!ask("descend into directory '%s'? "))
            return 0;
    }
    // O_NOFOLLOW: should the directory have been swapped for a symbolic link
    // since it was examined, the removal must not wander out of the tree.
    int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -1;
    }
    int result = 0;
    while (struct dirent *entry = readdir(dir)) {
        const char *entry_name = entry->d_name;
        if (entry_name[0] == '.'
            && (entry_name[1] == 0 || (entry_name[1] == '.' && entry_name[2] == 0)))
            continue;
        size_t old = push_name(entry_name);
        if (remove_at(fd, entry_name, entry->d_type) < 0)
            result = -1;
        pop_name(old);
    }
    if (closedir(dir) < 0) {
        report_syserror("cannot close '%s'", rm.path);
        result = -1;
    }
    if ((flags & REMOVE_INTERACTIVE) && !ask("remove directory '%s'? "))
        return result;
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) < 0) {
        report_syserror("cannot remove '%s'", rm.path);
        return -1;
    }
    return result;
}

// Removes NAME in the directory DIR_FD; TYPE is the directory entry's type
// (DT_UNKNOWN when not known). rm.path names the same object for messages.
int remove_at(int dir_fd, const char *name, unsigned char type)
{
    int flags = rm.flags;
    bool ask_always = flags & REMOVE_INTERACTIVE;
    bool ask_protected = !(flags & REMOVE_FORCE) && stdin_is_terminal();
    // A writable file or a link needs no question; a vanished one is left to
    // the unlink below, which tells the same as an examination would.
    if (type == DT_UNKNOWN || type == DT_DIR || ask_always
        || (ask_protected && type != DT_LNK && faccessat(dir_fd, name, W_OK, 0) < 0
            && errno != ENOENT)) {
        struct stat status;
        if (fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) < 0)
            return stat_failed();
        if (S_ISDIR(status.st_mode))
            return remove_directory(dir_fd, name);
        if (ask_always
            || (ask_protected && !S_ISLNK(status.st_mode)
                && faccessat(dir_fd, name, W_OK, 0) < 0)) {
            if (!ask("remove '%s'? "))
                return 0;
        }
        if (unlinkat(dir_fd, name, 0) == 0)
            return 0;
        report_syserror("cannot remove '%s'", rm.path);
        return -1;
    }
    // The common case of a tree removal: the entry is known not to be a
    // directory and nothing needs asking, so unlink it without examining it
    // first. Only a failure needs the examination, to give the same answer.
    if (unlinkat(dir_fd, name, 0) == 0)
        return 0;
    int error = errno;
    struct stat status;
    if (error != ENOENT && fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(status.st_mode))
            return remove_directory(dir_fd, name);
        errno = error;
        report_syserror("cannot remove '%s'", rm.path);
        return -1;
    }
    return stat_failed();       // errno: the unlink's ENOENT or the examination's
}

// True when PATH names the root directory itself, however it is spelt ("//",
// "/.", "a/..", a link followed by a trailing slash). Compared by identity,
// not by text; a link named without a slash is the link, which may go.
bool is_root_directory(const char *path)
{
    struct stat status, root;
    return lstat(path, &status) == 0 && S_ISDIR(status.st_mode) && stat("/", &root) == 0
        && status.st_dev == root.st_dev && status.st_ino == root.st_ino;
}

// 0 on success (also when the user declines), -1 after a message.
int remove_path(const char *path, int flags)
{
    rm.flags = flags;
    set_path_length(strlen(path));
    memcpy(rm.path, path, rm.path_length + 1);
    return remove_at(AT_FDCWD, path, DT_UNKNOWN);
}
}  // namespace

int rm_main(int, char **argv)
{
    option_rules = "f-i:i-f";
    uint32_t opts = parse_options(argv, "fiRrv");
    int flags = 0;
    if (opts & OPT_f)
        flags |= REMOVE_FORCE;
    if (opts & OPT_i)
        flags |= REMOVE_INTERACTIVE;
    if (opts & (OPT_R | OPT_r))
        flags |= REMOVE_RECURSIVE;
    char **names = argv + optind;
    if (!*names) {
        if (opts & OPT_f)
            return 0;
        show_usage_and_exit();
    }
    int status = 0;
    for (; *names; ++names) {
        // A one-character slip in a script must not empty the device.
        if (is_root_directory(*names)) {
            report_error("cannot remove '%s': it is the root directory", *names);
            status = 1;
            continue;
        }
        const char *base = last_path_component_strip(*names);
        if (!strcmp(base, ".") || !strcmp(base, "..")) {
            report_error("cannot remove '.' or '..'");
            status = 1;
        } else if (remove_path(*names, flags) < 0) {
            status = 1;
        }
    }
    return status;
}
