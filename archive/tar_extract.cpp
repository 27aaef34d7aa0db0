// archive/tar_extract.cpp: members written to the file system.
// Extraction walks each member's parent directories itself: it follows the
// symbolic links that were there before it began (a device's /var -> /tmp/var),
// never one that it made itself (a member d -> /etc, then d/passwd).
#include "archive/tar_extract.h"

#include "framework/applet.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {
constexpr unsigned max_cached_depth = 48;

// A file's identity; inode 0 marks a free slot.
struct inode_key {
    uint64_t device, inode;
};

struct inode_set {
    inode_key *slots;
    size_t mask, count;             // capacity - 1 (0: nothing allocated yet)
};

// A directory member whose mode and time are set once extraction ends, so
// that a read-only one can still be filled and its time is not touched again.
struct pending_dir {
    char *name;
    inode_key key;
    time_t mtime;
    mode_t mode;
    bool set_mode;
    unsigned depth;
    unsigned order;
};


struct extract_state {
    unsigned flags;
    int status;                     // 1 after a refused member
    inode_set made_links;           // symbolic links this extraction made
    inode_set made_dirs;            // parent directories it made on the way
    pending_dir *pending;
    unsigned pending_count;
    mode_t umask_value;
    uid_t euid;
    gid_t egid;
    bool root_setgid;
    // Parent directories of the last extracted member, verified to be real
    // directories, with descriptors for the *at calls.
    char *cached_names[max_cached_depth];
    int cached_fds[max_cached_depth];
    bool cached_setgid[max_cached_depth];   // new files take the folder's group
    unsigned cached_depth;
};
constinit extract_state extraction{};

// Splits a name into its components, leaving out empty ones and ".".
unsigned split_components(char *text, char ***out)
{
    unsigned count = 0;
    char **parts = nullptr;
    for (char *p = text;;) {
        while (*p == '/')
            ++p;
        if (!*p)
            break;
        char *start = p;
        while (*p && *p != '/')
            ++p;
        bool more = *p;
        *p = 0;
        if (strcmp(start, ".")) {
            parts = static_cast<char **>(grow_array(parts, sizeof(char *) << 8 | 4, count));
            parts[count++] = start;
        }
        if (!more)
            break;
        ++p;
    }
    *out = parts;
    return count;
}

[[noreturn]] void refuse_symlink(const char *name, bool link_target)
{
    report_error_and_exit("%s through symbolic link: '%s'", link_target ? "link target" : "name",
                          name);
}

char *joined(char **parts, unsigned count)
{
    size_t length = 1;
    for (unsigned i = 0; i < count; ++i)
        length += strlen(parts[i]) + 1;
    char *text = static_cast<char *>(must_malloc(length));
    char *p = text;
    for (unsigned i = 0; i < count; ++i) {
        if (i)
            *p++ = '/';
        p = stpcpy(p, parts[i]);
    }
    *p = 0;
    return text;
}

inode_key key_of(const struct stat &st)
{
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool same_key(inode_key a, inode_key b)
{
    return a.device == b.device && a.inode == b.inode;
}

size_t key_hash(inode_key key)
{
    uint64_t h = (key.inode ^ key.device * 0x9e3779b97f4a7c15ull) * 0xff51afd7ed558ccdull;
    return static_cast<size_t>(h ^ h >> 32);
}

bool set_contains(const inode_set &set, inode_key key)
{
    if (!set.mask)
        return false;
    for (size_t i = key_hash(key);; ++i) {
        const inode_key &slot = set.slots[i & set.mask];
        if (!slot.inode)
            return false;
        if (same_key(slot, key))
            return true;
    }
}

void set_insert(inode_set &set, inode_key key)
{
    if (!key.inode || set_contains(set, key))
        return;
    if (2 * (set.count + 1) > set.mask) {
        size_t size = set.mask ? 2 * (set.mask + 1) : 64;
        auto *slots = static_cast<inode_key *>(must_zalloc(size * sizeof(inode_key)));
        for (size_t j = 0; set.mask && j <= set.mask; ++j) {
            if (!set.slots[j].inode)
                continue;
            size_t i = key_hash(set.slots[j]);
            while (slots[i & (size - 1)].inode)
                ++i;
            slots[i & (size - 1)] = set.slots[j];
        }
        free(set.slots);
        set.slots = slots;
        set.mask = size - 1;
    }
    size_t i = key_hash(key);
    while (set.slots[i & set.mask].inode)
        ++i;
    set.slots[i & set.mask] = key;
    ++set.count;
}

constexpr int walk_refused = -2;
constexpr unsigned max_link_depth = 40;

int open_directory(int dir, const char *part, unsigned depth);

// Follows DIR/PART, a symbolic link that was there before this extraction,
// to the directory it names. Its text is walked one component at a time, so
// that a link this extraction made is not crossed on the way either.
int follow_old_link(int dir, const char *part, unsigned depth)
{
    if (depth >= max_link_depth) {
        errno = ELOOP;
        return -1;
    }
    char text[4096];
    ssize_t n = readlinkat(dir, part, text, sizeof text);
    if (n < 0)
        return -1;
    if (n == 0 || n == sizeof text) {
        errno = n ? ENAMETOOLONG : ENOENT;
        return -1;
    }
    text[n] = 0;
    bool absolute = text[0] == '/';
    int at = openat(absolute ? AT_FDCWD : dir, absolute ? "/" : ".",
                    O_PATH | O_DIRECTORY | O_CLOEXEC);
    char *rest;
    for (char *p = strtok_r(text, "/", &rest); p && at >= 0; p = strtok_r(nullptr, "/", &rest)) {
        if (!strcmp(p, "."))
            continue;
        // ".." is the directory's own parent entry, never a link.
        int next = strcmp(p, "..") ? open_directory(at, p, depth + 1)
                                   : openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        int error = errno;
        close(at);
        errno = error;
        at = next;
    }
    return at;
}

// Opens directory PART of DIR: -1 with errno, or walk_refused at a symbolic
// link that this extraction made. O_PATH: a directory we may write and
// search but not read is still one we can extract into.
int open_directory(int dir, const char *part, unsigned depth)
{
    int fd = openat(dir, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR))
        return fd;
    int error = errno;
    struct stat st;
    if (fstatat(dir, part, &st, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISLNK(st.st_mode)) {
        errno = error;
        return -1;
    }
    if (set_contains(extraction.made_links, key_of(st)))
        return walk_refused;
    return follow_old_link(dir, part, depth);
}

// Remembers the symbolic link just made at DIR/NAME: no later member may
// go through it.
void remember_made_link(int dir, const char *name)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        set_insert(extraction.made_links, key_of(st));
}

// Opens component `part` of directory `dir` as above; creates it first when
// allowed. Returns -1 with errno on other failures.
int open_component(int dir, char **parts, unsigned index, unsigned count, bool create,
                   const char *name, bool link_target)
{
    const char *part = parts[index];
    bool made = false;
    for (int attempt = 0;; ++attempt) {
        int fd = open_directory(dir, part, 0);
        if (fd == walk_refused)
            refuse_symlink(name, link_target);
        struct stat st;
        if (fd >= 0 && made && fstat(fd, &st) == 0)
            set_insert(extraction.made_dirs, key_of(st));
        if (fd >= 0)
            return fd;
        int error = errno;
        if (error != ENOENT || !create || attempt) {
            if (create && error != ENOENT) {
                // What the parent-directory maker says of a non-directory.
                char *path = joined(parts, index + 1);
                errno = error == ENOTDIR ? EEXIST : error;
                report_syserror("cannot %s directory '%s'", "create", path);
                free(path);
            }
            errno = error;
            return -1;
        }
        // Leading directories stay writable and searchable for us.
        bool last = index + 1 == count;
        if (!last)
            umask(extraction.umask_value & ~0300);
        int r = mkdirat(dir, part, 0777);
        error = errno;
        if (!last)
            umask(extraction.umask_value);
        if (r < 0 && error != EEXIST) {
            char *path = joined(parts, index + 1);
            errno = error;
            report_syserror("cannot %s directory '%s'", "create", path);
            free(path);
            errno = error;
            return -1;
        }
        made = r == 0;
    }
}

void drop_cache_from(unsigned depth)
{
    while (extraction.cached_depth > depth) {
        --extraction.cached_depth;
        close(extraction.cached_fds[extraction.cached_depth]);
        free(extraction.cached_names[extraction.cached_depth]);
    }
}

bool is_setgid_directory(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && (st.st_mode & S_ISGID);
}

// The directory PARTS[0]/.../PARTS[COUNT-1] opened one component at a time
// from the target directory, without the cache (AT_FDCWD when COUNT is 0);
// -1 with errno.
int walk_components(char **parts, unsigned count, bool create, const char *name,
                    bool link_target)
{
    int dir = AT_FDCWD;
    for (unsigned i = 0; i < count; ++i) {
        int fd = open_component(dir, parts, i, count, create, name, link_target);
        if (dir != AT_FDCWD)
            close(dir);
        if (fd < 0)
            return -1;
        dir = fd;
    }
    return dir;
}

// Descriptor of the directory holding a member (AT_FDCWD for the target
// directory itself), or -1 with errno; *setgid tells whether new files there
// take the directory's group. The chain of the last member's directories is
// kept open: extraction never removes a directory, so a verified one stays
// what it was.
int member_parent(char **parts, unsigned count, const char *name, bool *setgid)
{
    *setgid = extraction.root_setgid;
    if (count > max_cached_depth) {
        drop_cache_from(0);
        int dir = walk_components(parts, count, true, name, false);
        if (dir >= 0)
            *setgid = is_setgid_directory(dir);
        return dir;         // the caller closes it: deeper than the cache
    }
    unsigned same = 0;
    while (same < extraction.cached_depth && same < count
           && !strcmp(extraction.cached_names[same], parts[same]))
        ++same;
    drop_cache_from(same);
    for (unsigned i = same; i < count; ++i) {
        int dir = i ? extraction.cached_fds[i - 1] : AT_FDCWD;
        int fd = open_component(dir, parts, i, count, true, name, false);
        if (fd < 0)
            return -1;
        extraction.cached_fds[i] = fd;
        extraction.cached_setgid[i] = is_setgid_directory(fd);
        extraction.cached_names[i] = must_strdup(parts[i]);
        extraction.cached_depth = i + 1;
    }
    if (!count)
        return AT_FDCWD;
    *setgid = extraction.cached_setgid[count - 1];
    return extraction.cached_fds[count - 1];
}

// The hard-link target's directory, without creating anything.
int link_target_parent(char **parts, unsigned count, const char *target)
{
    return walk_components(parts, count, false, target, true);
}

void set_times(struct timespec *times, time_t t)
{
    times[0].tv_sec = times[1].tv_sec = t;
    times[0].tv_nsec = times[1].tv_nsec = 0;
}

// Checks a hard-link target and opens its directory; -1 when that is
// missing (the link then fails silently). *last is the final component.
int open_link_target(const char *target, char **copy, char ***parts, const char **last)
{
    if (tar_has_dotdot_component(target))
        report_error_and_exit("link target with '..' encountered: '%s'", target);
    *copy = must_strdup(target);
    unsigned count = split_components(*copy, parts);
    *last = count ? (*parts)[count - 1] : ".";
    return link_target_parent(*parts, count ? count - 1 : 0, target);
}

// Whether removing DIR/BASE to make it a hard link to TARGET_DIR/TARGET
// would remove the target itself: its only name, or the very same entry.
bool link_removes_target(int target_dir, const char *target, int dir, const char *base)
{
    struct stat t, n;
    if (fstatat(target_dir, target, &t, AT_SYMLINK_NOFOLLOW) < 0
        || fstatat(dir, base, &n, AT_SYMLINK_NOFOLLOW) < 0 || !same_key(key_of(t), key_of(n)))
        return false;
    if (n.st_nlink <= 1)
        return true;
    struct stat td, nd;
    return !strcmp(target, base) && fstatat(target_dir, ".", &td, 0) == 0
           && fstatat(dir, ".", &nd, 0) == 0 && same_key(key_of(td), key_of(nd));
}

int deeper_first(const void *a, const void *b)
{
    auto *x = static_cast<const pending_dir *>(a), *y = static_cast<const pending_dir *>(b);
    if (x->depth != y->depth)
        return x->depth > y->depth ? -1 : 1;
    return x->order < y->order ? -1 : 1;
}

// Opens the directory that holds NAME, following only old links, without
// creating or reporting anything; BASE (NAME_MAX + 1 bytes) gets the last
// component. Runs at exit too, so it allocates nothing.
int open_parent_quietly(const char *name, char *base)
{
    int dir = AT_FDCWD;
    strcpy(base, ".");
    for (const char *p = name; *p;) {
        while (*p == '/')
            ++p;
        size_t length = strcspn(p, "/");
        if (!length)
            break;
        if (length > NAME_MAX) {
            if (dir >= 0)
                close(dir);
            return -1;
        }
        if (strcmp(base, ".")) {
            int fd = open_directory(dir, base, 0);
            if (dir >= 0)
                close(dir);
            if (fd < 0)
                return -1;
            dir = fd;
        }
        memcpy(base, p, length);
        base[length] = 0;
        p += length;
    }
    return dir;
}

// Gives the directory members their modes and times, deepest first, so
// that a directory closed to its owner is the last thing changed below it.
// Called at the end, and at exit after a fatal error.
void finish_directories()
{
    unsigned n = extraction.pending_count;
    extraction.pending_count = 0;
    if (!n)
        return;
    qsort(extraction.pending, n, sizeof(pending_dir), deeper_first);
    for (unsigned i = 0; i < n; ++i) {
        const pending_dir &d = extraction.pending[i];
        char base[NAME_MAX + 1];
        int dir = open_parent_quietly(d.name, base);
        struct stat st;
        if ((dir >= 0 || dir == AT_FDCWD) && fstatat(dir, base, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(st.st_mode) && same_key(key_of(st), d.key)) {
            if (d.set_mode)
                fchmodat(dir, base, d.mode, 0);
            if (extraction.flags & EXTRACT_TIME) {
                struct timespec times[2];
                set_times(times, d.mtime);
                utimensat(dir, base, times, AT_SYMLINK_NOFOLLOW);
            }
        }
        if (dir >= 0)
            close(dir);
    }
}

// A directory member that stands as directory ST (made now when CREATED):
// its mode and time wait for the end. Without the right to change modes
// it gets what creating it with its mode would have given.
void delay_directory(const tar_member &m, const struct stat &st, bool created, unsigned depth)
{
    mode_t mode = m.mode & 07777;
    bool set_mode = true;
    if (extraction.flags & EXTRACT_KEEP_MODE) {
        created = created || set_contains(extraction.made_dirs, key_of(st));
        mode = (st.st_mode & S_ISGID) | (mode & 01777 & ~extraction.umask_value);
        set_mode = created && mode != (st.st_mode & 07777);
    }
    if (!set_mode && !(extraction.flags & EXTRACT_TIME))
        return;
    if (!extraction.pending && atexit(finish_directories))
        report_error_and_exit("memory exhausted");
    extraction.pending = static_cast<pending_dir *>(
        grow_array(extraction.pending, sizeof(pending_dir) << 8 | 6, extraction.pending_count));
    extraction.pending[extraction.pending_count] = {must_strdup(m.name), key_of(st), m.mtime,
                                                    mode, set_mode, depth,
                                                    extraction.pending_count};
    ++extraction.pending_count;
}
}  // namespace

void tar_extract_start(unsigned flags)
{
    extraction = {};
    extraction.flags = flags;
    extraction.euid = geteuid();
    extraction.egid = getegid();
    extraction.umask_value = umask(0);
    umask(extraction.umask_value);
    struct stat st;
    extraction.root_setgid = stat(".", &st) == 0 && (st.st_mode & S_ISGID);
}

void tar_extract_member(const tar_member &m, tar_reader *r)
{
    // From the first accepted member on, failed creation of directories,
    // nodes and links is quiet.
    extraction.flags |= EXTRACT_QUIET;
    char *copy = must_strdup(m.name);
    char **parts;
    unsigned count = split_components(copy, &parts);
    const char *base = count ? parts[count - 1] : ".";
    unsigned parent_count = count ? count - 1 : 0;
    bool setgid_parent;
    int dir = member_parent(parts, parent_count, m.name, &setgid_parent);
    bool own_dir = parent_count > max_cached_depth;
    if (dir < 0 && dir != AT_FDCWD) {
        // The parent could not be made: creation below fails as it would.
        if (S_ISREG(m.mode) && !(m.link_target && !m.size))
            report_syserror_and_exit("can't open '%s'", m.name);
        free(parts);
        free(copy);
        return;         // only members without data get here

    }
    if ((extraction.flags & EXTRACT_UNLINK) && !S_ISDIR(m.mode) && !S_ISREG(m.mode)) {
        if (unlinkat(dir, base, 0) < 0 && errno != ENOENT)
            report_syserror_and_exit("cannot remove old file %s", m.name);
    }
    struct timespec times[2];
    set_times(times, m.mtime);
    if (S_ISREG(m.mode) && !(m.link_target && !m.size)) {
        int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        int fd = openat(dir, base, flags, m.mode & 07777);
        // Removing the old file only when there is one saves a call per
        // member; the outcome is the same as removing it first.
        if (fd < 0 && errno == EEXIST && (extraction.flags & EXTRACT_UNLINK)) {
            if (unlinkat(dir, base, 0) < 0 && errno != ENOENT)
                report_syserror_and_exit("cannot remove old file %s", m.name);
            fd = openat(dir, base, flags, m.mode & 07777);
        }
        if (fd < 0)
            report_syserror_and_exit("can't open '%s'", m.name);
        tar_copy_member_data(r, fd, m.size);
        // A new file already belongs to us and our group, unless the
        // folder hands down its own group.
        bool owned = m.uid == extraction.euid && m.gid == extraction.egid && !setgid_parent;
        if (!owned && fchown(fd, m.uid, m.gid) < 0) {
            // ignored, as for every member
        }
        mode_t mode = m.mode & 07777;
        if (!(extraction.flags & EXTRACT_KEEP_MODE)
            && ((mode & 07000) || (mode & extraction.umask_value)))
            fchmod(fd, mode);
        if (extraction.flags & EXTRACT_TIME)
            futimens(fd, times);
        close(fd);
    } else {
        bool made_dir = false, refused = false;
        if (S_ISREG(m.mode)) {
            // The target is checked before anything is removed.
            char *target_copy, **target_parts;
            const char *target_last;
            int target_dir = open_link_target(m.link_target, &target_copy, &target_parts,
                                              &target_last);
            refused = (extraction.flags & EXTRACT_UNLINK) && target_dir != -1
                      && link_removes_target(target_dir, target_last, dir, base);
            if (refused) {
                report_error("'%s' and '%s' are the same file", m.link_target, m.name);
                extraction.status = 1;
            } else {
                if ((extraction.flags & EXTRACT_UNLINK) && unlinkat(dir, base, 0) < 0
                    && errno != ENOENT)
                    report_syserror_and_exit("cannot remove old file %s", m.name);
                if (target_dir != -1)
                    linkat(target_dir, target_last, dir, base, 0);
            }
            if (target_dir >= 0)
                close(target_dir);
            free(target_parts);
            free(target_copy);
        } else if (S_ISDIR(m.mode)) {
            // Writable for us until the end, whatever the member's mode.
            made_dir = mkdirat(dir, base, (m.mode & 07777) | S_IRWXU) == 0;
        } else if (S_ISLNK(m.mode)) {
            if (symlinkat(m.link_target ? m.link_target : "", dir, base) == 0)
                remember_made_link(dir, base);
        } else {
            mknodat(dir, base, m.mode, makedev(m.dev_major, m.dev_minor));
        }
        // Whatever now stands there, a symbolic link is never followed: a
        // directory member standing on an old link keeps the link as it is.
        struct stat st;
        bool found = !refused && fstatat(dir, base, &st, AT_SYMLINK_NOFOLLOW) == 0;
        bool kept_link = found && S_ISLNK(st.st_mode) && !S_ISLNK(m.mode);
        if (found && !kept_link && fchownat(dir, base, m.uid, m.gid, AT_SYMLINK_NOFOLLOW) < 0) {
            // ignored
        }
        if (found && !kept_link && !S_ISLNK(m.mode)) {
            if (S_ISDIR(m.mode)) {
                if (S_ISDIR(st.st_mode))
                    delay_directory(m, st, made_dir, count);
            } else {
                if (!(extraction.flags & EXTRACT_KEEP_MODE))
                    fchmodat(dir, base, m.mode & 07777, 0);
                if (extraction.flags & EXTRACT_TIME)
                    utimensat(dir, base, times, AT_SYMLINK_NOFOLLOW);
            }
        }
    }
    if (own_dir)
        close(dir);
    free(parts);
    free(copy);
}

int tar_extract_finish()
{
    drop_cache_from(0);
    finish_directories();
    return extraction.status;
}
