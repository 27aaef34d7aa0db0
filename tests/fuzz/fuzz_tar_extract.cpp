// tests/fuzz/fuzz_tar_extract.cpp: tar extraction of arbitrary archives, as
// `tar -x` (the first byte's low bit: `tar -xk`) run by root in an empty
// directory. The target works in a mount namespace of its own where every
// file system is read-only except a tmpfs holding the extraction and the
// directories libFuzzer writes to, so that a member escaping its directory
// cannot touch the machine; an escape into the tmpfs around the extraction
// directory stops the run. Without the right to make the namespace every
// input is ignored.
#include "archive/tar_extract.h"
#include "archive/tar_header.h"
#include "framework/applet.h"
#include "exit_to_target.h"

#include <dirent.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {
bool sandboxed;
char *kept[64];                 // the directories bound writable
int kept_count;
constexpr char outer[] = "/mnt/fuzz-tar";          // on the private tmpfs
constexpr char inner[] = "/mnt/fuzz-tar/box";      // the extraction directory

bool write_text(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    bool done = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
    close(fd);
    return done;
}

// Binds PATH (or, for a file, its directory) onto itself, so that it stays
// writable when the file system under it is made read-only.
void keep_writable(const char *path)
{
    char directory[4096];
    if (!*path || strlen(path) >= sizeof directory)
        return;
    strcpy(directory, path);
    struct stat st;
    if (stat(directory, &st) || !S_ISDIR(st.st_mode)) {
        char *slash = strrchr(directory, '/');
        if (!slash)
            strcpy(directory, ".");
        else if (slash == directory)
            directory[1] = 0;
        else
            *slash = 0;
    }
    char resolved[4096];
    if (!realpath(directory, resolved) || !strcmp(resolved, "/")
        || kept_count == static_cast<int>(sizeof kept / sizeof *kept))
        return;
    for (int i = 0; i < kept_count; ++i)
        if (!strcmp(kept[i], resolved))
            return;
    if (!mount(resolved, resolved, nullptr, MS_BIND, nullptr))
        kept[kept_count++] = strdup(resolved);
}

// Every mount point but the tmpfs and the directories kept writable goes
// read-only (a bind remount changes only the mount's own flag).
void make_read_only()
{
    FILE *info = fopen("/proc/self/mountinfo", "r");
    if (!info)
        return;
    char line[8192];
    while (fgets(line, sizeof line, info)) {
        char point[4096];
        if (sscanf(line, "%*s %*s %*s %*s %4095s", point) != 1)
            continue;
        bool keep = !strncmp(point, "/proc", 5) || !strncmp(point, "/sys", 4)
                    || !strcmp(point, "/mnt");
        for (int i = 0; i < kept_count; ++i)
            keep |= !strcmp(point, kept[i]);
        if (!keep)
            mount(nullptr, point, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
    }
    fclose(info);
}

bool make_sandbox(int argc, char **argv)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWNS)) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS))
            return false;
        char map[64];
        snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
        write_text("/proc/self/setgroups", "deny");
        if (!write_text("/proc/self/uid_map", map))
            return false;
        snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
        write_text("/proc/self/gid_map", map);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        return false;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd))
        keep_writable(cwd);
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (*arg == '-') {
            const char *value = strchr(arg, '=');
            if (!value)
                continue;
            arg = value + 1;
        }
        keep_writable(arg);
    }
    if (mount("fuzz-tar", "/mnt", "tmpfs", MS_NOSUID, "size=256m"))
        return false;
    make_read_only();
    return mkdir(outer, 0755) == 0 && mkdir(inner, 0755) == 0;
}

// The descriptors open before a run; the ones a refused member leaves open
// are closed after it, as its exit would.
constexpr int tracked_fds = 1024;
bool open_before[tracked_fds];

void note_open_fds()
{
    for (int fd = 0; fd < tracked_fds; ++fd)
        open_before[fd] = fcntl(fd, F_GETFD) >= 0;
}

void close_new_fds()
{
    for (int fd = 0; fd < tracked_fds; ++fd)
        if (!open_before[fd] && fcntl(fd, F_GETFD) >= 0)
            close(fd);
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

// Empties the extraction directory; a directory closed to its owner is
// opened first, which root may do anyway.
void clear_box()
{
    nftw(inner, [](const char *path, const struct stat *st, int type, struct FTW *) {
        if (type == FTW_D || type == FTW_DNR)
            chmod(path, (st->st_mode & 07777) | 0700);
        return 0;
    }, 64, FTW_PHYS);
    nftw(inner, remove_entry, 64, FTW_DEPTH | FTW_PHYS);
    mkdir(inner, 0755);
}

// Only the extraction directory stands in the tmpfs around it.
void check_no_escape()
{
    DIR *dir = opendir(outer);
    if (!dir)
        __builtin_trap();
    while (struct dirent *entry = readdir(dir))
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")
            && strcmp(entry->d_name, "box"))
            __builtin_trap();
    closedir(dir);
}
}  // namespace

// A refused member leaves its names behind, as the applet's exit would.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    sandboxed = make_sandbox(*argc, *argv);
    if (!sandboxed)
        fprintf(stderr, "fuzz_tar_extract: no private mount namespace; inputs ignored\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!sandboxed || size < 1)
        return 0;
    message_sinks = 0;
    int fd = memfd_create("archive", 0);
    if (fd < 0)
        return 0;
    if (size > 1 && write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    note_open_fds();
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(inner)) {
        close(fd);
        return 0;
    }
    umask(022);

    static tar_reader r;
    free(r.buffer);
    free(r.member.name);
    free(r.member.link_target);
    free(r.long_name);
    free(r.long_link);
    r = {};
    r.fd = fd;
    r.seekable = true;
    r.quiet = true;
    r.strip_slash = true;
    r.buffer = static_cast<unsigned char *>(malloc(tar_input_buffer_size));
    unsigned flags = EXTRACT_TIME | EXTRACT_PARENTS;
    if (!(data[0] & 1))
        flags |= EXTRACT_UNLINK;
    armed = true;
    if (!setjmp(escape)) {
        tar_extract_start(flags);
        tar_read_archive(&r, [](tar_reader *reader, void *) {
            tar_member &m = reader->member;
            size_t length = strlen(m.name);
            if (length > 1 && m.name[length - 1] == '/')
                m.name[length - 1] = 0;
            tar_extract_member(m, reader);
            return 0;
        }, nullptr);
    }
    armed = false;
    tar_extract_finish();       // closes the directories a fatal error left open
    close_new_fds();
    close(fd);
    if (chdir(cwd))
        __builtin_trap();
    check_no_escape();
    clear_box();
    return 0;
}
