// fileutils/copy_engine.cpp: copy one path to another: files by content
// (holes kept), trees recursively, links and special files by re-creation.
#include "fileutils/copy_engine.h"

#include "framework/applet.h"

#include <dirent.h>

namespace {
struct visited_dir {
    visited_dir *next;
    uint64_t inode;
    uint64_t device;
};

// The source directories on the way down to the one being copied: one frame
// per level, on the stack, so a link back up the tree is seen at once.
struct active_dir {
    const active_dir *up;
    uint64_t inode;
    uint64_t device;
    bool fresh;                 // its copy was made here: it starts empty
};

constexpr unsigned visited_buckets = 311;
constexpr size_t copy_buffer_size = 128 * 1024;
constexpr size_t copy_range_chunk = 1u << 30;

struct copy_engine_state {
    visited_dir **visited = nullptr;   // destination directories made or entered
    char *buffer = nullptr;            // allocated on the first copy by read/write
    bool no_copy_range = false;        // the kernel lacks copy_file_range
};
constinit copy_engine_state copy_engine{};

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_visited(const struct stat &status)
{
    if (!copy_engine.visited)
        return false;
    uint64_t inode = status.st_ino;
    for (visited_dir *v = copy_engine.visited[inode % visited_buckets]; v; v = v->next)
        if (v->inode == inode && v->device == static_cast<uint64_t>(status.st_dev))
            return true;
    return false;
}

void remember_visited(const struct stat &status)
{
    if (!copy_engine.visited)
        copy_engine.visited = static_cast<visited_dir **>(
            must_zalloc(visited_buckets * sizeof(visited_dir *)));
    uint64_t inode = status.st_ino;
    auto *v = static_cast<visited_dir *>(must_malloc(sizeof(visited_dir)));
    v->inode = inode;
    v->device = static_cast<uint64_t>(status.st_dev);
    v->next = copy_engine.visited[inode % visited_buckets];
    copy_engine.visited[inode % visited_buckets] = v;
}

bool is_active(const active_dir *active, const struct stat &status)
{
    for (; active; active = active->up)
        if (active->inode == static_cast<uint64_t>(status.st_ino) &&
            active->device == static_cast<uint64_t>(status.st_dev))
            return true;
    return false;
}

// copy_file_range reports both sides' errors; tell the writer's apart.
void report_copy_error(int error)
{
    errno = error;
    bool write_side = error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
    report_syserror(write_side ? "write error" : "read error");
}

// Errors meaning "not between these two files": read and write instead.
bool copy_range_unsupported(int error)
{
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
           error == EBADF || error == ETXTBSY || error == EPERM;
}

char *copy_buffer()
{
    if (!copy_engine.buffer)
        copy_engine.buffer = static_cast<char *>(must_malloc(copy_buffer_size));
    return copy_engine.buffer;
}

// Read and write from the current positions to end of input.
int copy_stream(int in, int out)
{
    return copy_fd_buffered(in, out, -1, copy_buffer(), copy_buffer_size) < 0 ? -1 : 0;
}

// Whole regular file from the current positions; the kernel moves the data
// where it can. 'size' is what the source's status promised: a pseudo-file
// that says 0 or ends early is finished by read().
int copy_regular(int in, int out, off_t size)
{
    if (size > 0 && !copy_engine.no_copy_range) {
        long long total = 0;
        for (;;) {
            ssize_t r = copy_file_range(in, nullptr, out, nullptr, copy_range_chunk, 0);
            if (r > 0) {
                total += r;
                continue;
            }
            if (r == 0) {
                if (total >= size)
                    return 0;
                break;
            }
            if (errno == EINTR)
                continue;
            if (total == 0 && copy_range_unsupported(errno)) {
                if (errno == ENOSYS)
                    copy_engine.no_copy_range = true;
                break;
            }
            report_copy_error(errno);
            return -1;
        }
    }
    return copy_stream(in, out);
}

// One data extent at the same offset in both files.
int copy_extent(int in, int out, off_t offset, off_t length)
{
    off_t end = offset + length;
    if (!copy_engine.no_copy_range) {
        off_t in_offset = offset, out_offset = offset;
        while (in_offset < end) {
            off_t want = end - in_offset;
            if (want > static_cast<off_t>(copy_range_chunk))
                want = copy_range_chunk;
            ssize_t r = copy_file_range(in, &in_offset, out, &out_offset, want, 0);
            if (r > 0)
                continue;
            if (r == 0)
                return 0;                  // the source shrank meanwhile
            if (errno == EINTR)
                continue;
            if (copy_range_unsupported(errno)) {
                if (errno == ENOSYS)
                    copy_engine.no_copy_range = true;
                offset = in_offset;
                break;
            }
            report_copy_error(errno);
            return -1;
        }
        if (in_offset >= end)
            return 0;
    }
    char *buffer = copy_buffer();
    while (offset < end) {
        size_t want = copy_buffer_size;
        if (end - offset < static_cast<off_t>(want))
            want = end - offset;
        ssize_t r = pread(in, buffer, want, offset);
        if (r == 0)
            return 0;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            report_syserror("read error");
            return -1;
        }
        for (ssize_t done = 0; done < r;) {
            ssize_t w = pwrite(out, buffer + done, r - done, offset + done);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                report_syserror("write error");
                return -1;
            }
            done += w;
        }
        offset += r;
    }
    return 0;
}

// A source with fewer blocks than its size has holes: copy only its data
// extents and let the final size leave the holes unwritten in the copy.
int copy_sparse(int in, int out, off_t size)
{
    off_t position = 0;
    for (;;) {
        off_t data = lseek(in, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break;
            if (position == 0)
                return copy_regular(in, out, size);
            report_syserror("read error");
            return -1;
        }
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0) {
            report_syserror("read error");
            return -1;
        }
        if (copy_extent(in, out, data, hole - data) < 0)
            return -1;
        position = hole;
    }
    off_t end = lseek(in, 0, SEEK_END);
    if (end < position)
        end = position;
    if (ftruncate(out, end)) {
        report_syserror("write error");
        return -1;
    }
    return 0;
}

// Times, then owner, then mode; through the descriptor when there is one.
// A failure is reported but does not fail the copy.
void preserve_attributes(const char *destination, int fd, const struct stat &source,
                         const struct stat *current)
{
    struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (fd >= 0 ? futimens(fd, times) : utimensat(AT_FDCWD, destination, times, 0))
        report_syserror("cannot preserve %s of '%s'", "times", destination);
    mode_t mode = source.st_mode & 07777;
    bool owned = current && current->st_uid == source.st_uid && current->st_gid == source.st_gid;
    if (!owned && (fd >= 0 ? fchown(fd, source.st_uid, source.st_gid)
                           : chown(destination, source.st_uid, source.st_gid))) {
        mode &= ~static_cast<mode_t>(06000);
        report_syserror("cannot preserve %s of '%s'", "ownership", destination);
    }
    // A file made with its mode already right needs no change, unless it
    // has set-ID bits, which a write or chown may have cleared since.
    if (current && (current->st_mode & 07777) == mode && !(mode & 06000))
        return;
    if (fd >= 0 ? fchmod(fd, mode) : chmod(destination, mode))
        report_syserror("cannot preserve %s of '%s'", "permissions", destination);
}

// Before removing a destination: a source link that resolves to that very
// destination would leave only a link to a removed file.
int confirm_replace_by_link(const char *source, const char *destination,
                            const struct stat &destination_status, uint32_t flags)
{
    int error = errno;
    struct stat target;
    if ((flags & (COPY_FORCE | COPY_INTERACTIVE)) && !stat(source, &target) &&
        same_file(target, destination_status)) {
        report_error("'%s' and '%s' are the same file", source, destination);
        return -1;
    }
    errno = error;
    return confirm_replace(destination, flags);
}

int make_link(const char *source, const char *destination, uint32_t flags,
              const struct stat *destination_status)
{
    auto make = [&] {
        return flags & COPY_SYMLINK ? symlink(source, destination) : link(source, destination);
    };
    if (!make())
        return 0;
    int r = destination_status
                ? confirm_replace_by_link(source, destination, *destination_status, flags)
                : confirm_replace(destination, flags);
    if (r <= 0)
        return r;
    if (make()) {
        report_syserror("cannot create link '%s'", destination);
        return -1;
    }
    return 0;
}

int copy_entry(const char *source, const char *destination, uint32_t flags,
               const active_dir *active, int depth);

// The directory examined, not whatever has taken its name since (a link
// swapped in would lead the copy out of the tree).
DIR *open_source_directory(const char *source, const struct stat &source_status, uint32_t flags)
{
    int no_follow = flags & COPY_DEREFERENCE ? 0 : O_NOFOLLOW;
    int fd = open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow);
    if (fd < 0)
        return nullptr;
    struct stat opened;
    DIR *directory = nullptr;
    if (!fstat(fd, &opened) && same_file(opened, source_status))
        directory = fdopendir(fd);
    if (!directory)
        close(fd);
    return directory;
}

// All entry names but "." and "..", NUL-separated, and the directory closed
// again: a deep tree then holds no descriptor per level.
char *read_entry_names(const char *source, const struct stat &source_status, uint32_t flags,
                       size_t *length)
{
    DIR *directory = open_source_directory(source, source_status, flags);
    if (!directory)
        return nullptr;
    size_t used = 0, size = 256;
    char *names = static_cast<char *>(must_malloc(size));
    while (struct dirent *entry = readdir(directory)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
            continue;
        size_t n = strlen(name) + 1;
        if (used + n > size) {
            while (used + n > size)
                size *= 2;
            names = static_cast<char *>(must_realloc(names, size));
        }
        memcpy(names + used, name, n);
        used += n;
    }
    closedir(directory);
    *length = used;
    return names;
}

int copy_directory(const char *source, const char *destination, uint32_t flags,
                   const struct stat &source_status, struct stat &destination_status,
                   bool destination_exists, const active_dir *active, int depth)
{
    if (!(flags & COPY_RECURSIVE)) {
        report_error("omitting directory '%s'", source);
        return -1;
    }
    if (is_visited(source_status) || is_active(active, source_status)) {
        report_error("recursion detected, omitting directory '%s'", source);
        return -1;
    }
    if (destination_exists && !S_ISDIR(destination_status.st_mode)) {
        report_error("target '%s' is not a directory", destination);
        return -1;
    }
    mode_t mask = 0;
    if (!destination_exists) {
        // Private while it fills: nobody else can plant names in it. Its own
        // mode is set once the contents are in.
        mask = umask(0);
        int r = mkdir(destination, 0700);
        int error = errno;
        umask(mask);
        if (r) {
            errno = error;
            report_syserror("cannot create directory '%s'", destination);
            return -1;
        }
        if (lstat(destination, &destination_status)) {
            report_syserror("cannot stat '%s'", destination);
            return -1;
        }
    }
    remember_visited(destination_status);

    const active_dir here{active, static_cast<uint64_t>(source_status.st_ino),
                          static_cast<uint64_t>(source_status.st_dev), !destination_exists};
    int result = 0;
    size_t names_length = 0;
    if (char *names = read_entry_names(source, source_status, flags, &names_length)) {
        for (size_t at = 0; at < names_length; at += strlen(names + at) + 1) {
            char *from = join_path(source, names + at);
            char *to = join_path(destination, names + at);
            if (copy_entry(from, to, flags, &here, depth + 1) < 0)
                result = -1;
            free(from);
            free(to);
        }
        free(names);
    } else {
        result = -1;
    }

    if (!destination_exists && chmod(destination, source_status.st_mode & 07777 & ~mask))
        report_syserror("cannot preserve %s of '%s'", "permissions", destination);
    if (flags & COPY_PRESERVE)
        preserve_attributes(destination, -1, source_status, nullptr);
    return result;
}

int copy_content(const char *source, const char *destination, uint32_t flags,
                 const struct stat &source_status, int depth)
{
    // Not following links, the source was seen as a file: if a link has
    // taken its place since, refuse it rather than copy what it points to.
    int in = try_open(source, O_RDONLY | (flags & COPY_DEREFERENCE ? 0 : O_NOFOLLOW));
    if (in < 0)
        return -1;
    bool regular = S_ISREG(source_status.st_mode);
    mode_t mode = regular ? source_status.st_mode & 07777 : 0666;
    // Inside a tree a link in the destination is not written through: it
    // could point anywhere outside the tree being copied.
    int no_follow = depth > 0 ? O_NOFOLLOW : 0;
    // No O_TRUNC: the destination may turn out to be the source itself.
    int out = open(destination, O_WRONLY | O_CREAT | no_follow, mode);
    if (out < 0) {
        int r = confirm_replace(destination, flags);
        if (r <= 0) {
            close(in);
            return r;
        }
        out = try_open_mode(destination, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (out < 0) {
            close(in);
            return -1;
        }
    }
    int result = 0;
    struct stat out_status;
    bool examined = !fstat(out, &out_status);
    if (!examined) {
        report_syserror("cannot stat '%s'", destination);
        result = -1;
    } else if (same_file(source_status, out_status)) {
        report_error("'%s' and '%s' are the same file", source, destination);
        close(out);
        close(in);
        return -1;
    } else if (S_ISREG(out_status.st_mode) && out_status.st_size && ftruncate(out, 0)) {
        report_syserror("cannot create '%s'", destination);
        result = -1;
    }
    if (!result) {
        bool both_regular = regular && S_ISREG(out_status.st_mode);
        if (both_regular && source_status.st_blocks * 512 < source_status.st_size)
            result = copy_sparse(in, out, source_status.st_size);
        else if (both_regular)
            result = copy_regular(in, out, source_status.st_size);
        else
            result = copy_stream(in, out);
    }
    if (regular && (flags & COPY_PRESERVE))
        preserve_attributes(destination, out, source_status, examined ? &out_status : nullptr);
    if (close(out)) {
        report_syserror("cannot close '%s'", destination);
        result = -1;
    }
    close(in);
    return result;
}

int recreate(const char *source, const char *destination, uint32_t flags,
             const struct stat &source_status, const struct stat *destination_status)
{
    mode_t type = source_status.st_mode & S_IFMT;
    if (type != S_IFLNK && type != S_IFBLK && type != S_IFCHR && type != S_IFIFO &&
        type != S_IFSOCK) {
        report_error("unrecognized file '%s' with mode %x", source,
                     static_cast<unsigned>(source_status.st_mode));
        return -1;
    }
    char *text = nullptr;
    // Read the link first: a link that cannot be read must not cost the
    // destination it was to replace.
    if (type == S_IFLNK && !(text = readlink_or_warn(source)))
        return -1;
    if (destination_status) {
        errno = EEXIST;
        int r = type == S_IFLNK
                    ? confirm_replace_by_link(source, destination, *destination_status, flags)
                    : confirm_replace(destination, flags);
        if (r <= 0) {
            free(text);
            return r;
        }
    }
    if (type == S_IFLNK) {
        int r = symlink(text, destination);
        free(text);
        if (r) {
            report_syserror("cannot create symlink '%s'", destination);
            return -1;
        }
        if ((flags & COPY_PRESERVE) &&
            lchown(destination, source_status.st_uid, source_status.st_gid))
            report_syserror("cannot preserve %s of '%s'", "ownership", destination);
        return 0;
    }
    if (mknod(destination, source_status.st_mode, source_status.st_rdev)) {
        report_syserror("cannot create '%s'", destination);
        return -1;
    }
    if (flags & COPY_PRESERVE)
        preserve_attributes(destination, -1, source_status, nullptr);
    return 0;
}

int copy_entry(const char *source, const char *destination, uint32_t flags,
               const active_dir *active, int depth)
{
    struct stat source_status, destination_status;
    if ((flags & COPY_DEREFERENCE ? stat : lstat)(source, &source_status)) {
        if (flags & (COPY_HARDLINK | COPY_SYMLINK))
            return make_link(source, destination, flags, nullptr);  // may dangle
        report_syserror("cannot stat '%s'", source);
        return -1;
    }
    // Names in a directory made by this copy (private, see copy_directory)
    // cannot exist yet: no need to look.
    bool destination_exists = !(active && active->fresh);
    if (destination_exists) {
        if (lstat(destination, &destination_status)) {
            if (errno != ENOENT) {
                report_syserror("cannot stat '%s'", destination);
                return -1;
            }
            destination_exists = false;
        } else if (same_file(source_status, destination_status)) {
            report_error("'%s' and '%s' are the same file", source, destination);
            return -1;
        }
    }
    const struct stat *existing = destination_exists ? &destination_status : nullptr;

    if (S_ISDIR(source_status.st_mode))
        return copy_directory(source, destination, flags, source_status, destination_status,
                              destination_exists, active, depth);
    if (flags & (COPY_HARDLINK | COPY_SYMLINK))
        return make_link(source, destination, flags,
                         S_ISLNK(source_status.st_mode) ? existing : nullptr);
    if (((flags & COPY_RECURSIVE) && !S_ISREG(source_status.st_mode)) ||
        (!(flags & COPY_DEREFERENCE) && S_ISLNK(source_status.st_mode)))
        return recreate(source, destination, flags, source_status, existing);
    return copy_content(source, destination, flags, source_status, depth);
}
}  // namespace

stat_result stat_kind(const char *path, struct stat *status, stat_function how)
{
    if (how(path, status)) {
        if (errno == ENOENT)
            return STAT_MISSING;
        report_syserror("cannot stat '%s'", path);
        return STAT_FAILED;
    }
    return S_ISDIR(status->st_mode) ? STAT_DIRECTORY : STAT_OTHER;
}

int confirm_replace(const char *destination, uint32_t flags)
{
    int error = errno;
    if (!(flags & (COPY_FORCE | COPY_INTERACTIVE))) {
        errno = error;
        report_syserror("cannot create '%s'", destination);
        return -1;
    }
    if (flags & COPY_INTERACTIVE) {
        // The question has no line end: the answer follows on the same line.
        const char *line_end = message_line_end;
        message_line_end = "";
        report_error("overwrite '%s'? ", destination);
        message_line_end = line_end;
        if (!ask_yes())
            return 0;
    }
    if (unlink(destination)) {
        errno = error;
        report_syserror("cannot create '%s'", destination);
        return -1;
    }
    return 1;
}

int copy_path(const char *source, const char *destination, uint32_t flags)
{
    return copy_entry(source, destination, flags, nullptr, 0);
}
