// system/mount.cpp: list mounts, mount one file system from the command
// line or from /etc/fstab, or every /etc/fstab entry.
#include "framework/applet.h"

#include <ctype.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "system/loop_device.h"
#include "system/mount_table.h"

namespace {
// Gathers options from long words, -o, -r and -w into one comma list, then lists mounts, mounts
// two operands, changes propagation or looks entries up in a table. The direct and the table route
// both end in single_mount, which splits the list into flags and data, binds a regular file to a
// loop device and reaches the kernel through mount_attempt. Later words override earlier ones, so
// the order in which mount_main merges its sources matters. The types to try are read once per
// process and kept in a shared static.
constexpr uint32_t propagation_flags = MS_SHARED | MS_SLAVE | MS_PRIVATE | MS_UNBINDABLE;
// The kernel copies one page of file-system data; a longer string would be
// cut there, so it is refused instead.
constexpr size_t max_data_length = 4095;

constexpr const char *setuid_unsafe_variables[] = {
    "ENV", "BASH_ENV", "HOME", "IFS", "SHELL", "LD_LIBRARY_PATH", "LD_PRELOAD",
    "LD_TRACE_LOADED_OBJECTS", "LD_BIND_NOW", "LD_AOUT_LIBRARY_PATH", "LD_AOUT_PRELOAD",
    "LD_NOWARN", "LD_KEEPDIR",
};

// The bits follow the order of the letters given to parse_options in mount_main, so a letter added
// before "a" there shifts them.
enum : uint32_t { OPT_o = 1u << 0, OPT_t = 1u << 1, OPT_r = 1u << 2, OPT_w = 1u << 3,
                  OPT_a = 1u << 4 };

struct mount_state {
    string_list *filesystem_types = nullptr;
    bool types_read = false;
};
constinit mount_state mounting{};

void read_type_file(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    while (char *line = read_line(f)) {
        char *p = line;
        // "nodev\tproc" is dropped, since such a type takes no block device; p[5] is read only
        // after five characters matched, so it lies within the string.
        if (!strncmp(p, "nodev", 5) && isspace(static_cast<unsigned char>(p[5]))) {
            free(line);
            continue;
        }
        p = skip_blanks(p);
        if (*p && *p != '#' && *p != '*')
            list_append(&mounting.filesystem_types, must_strdup(p));
        free(line);
    }
    fclose(f);
}

string_list *filesystem_types()
{
    if (!mounting.types_read) {
        // Set before reading, so missing files leave an empty list that is not looked for again.
        mounting.types_read = true;
        read_type_file("/etc/filesystems");
        read_type_file("/proc/filesystems");
    }
    return mounting.filesystem_types;
}

// Returns 0, or -1 with errno set. A write-protected device gets one more try with MS_RDONLY; the
// flag stays set in *FLAGS, which ends the retrying and makes the caller's next type start
// read-only.
int mount_attempt(const char *device, const char *directory, const char *type,
                  uint32_t *flags, const char *data)
{
    for (;;) {
        errno = 0;
        if (!mount(device, directory, type, *flags & ~MOUNT_OWN_BITS, data))
            return 0;
        if ((errno == EACCES || errno == EROFS) && !(*flags & MS_RDONLY)) {
            // Parsing starts from MS_SILENT, so this message appears only when the option "loud"
            // has cleared it.
            if (!(*flags & MS_SILENT))
                report_error("%s is write-protected, mounting read-only", device);
            *flags |= MS_RDONLY;
            continue;
        }
        return -1;
    }
}

// Returns 0 on success, -1 when the mount fails or the data is too long, and an errno value when
// the loop device cannot be set up. EPERM from the mount itself ends the program.
int single_mount(const char *device, const char *directory, const char *type,
                 const char *options, bool ignore_busy)
{
    char *data;
    uint32_t flags = parse_mount_options(options, &data);
    if (data && strlen(data) > max_data_length) {
        report_error("mounting %s on %s failed: options too long", device, directory);
        return -1;
    }
    if (type && (!*type || !strcmp(type, "auto")))
        type = nullptr;
    char *loop_device = nullptr;
    bool bound_here = false;
    struct stat status;
    // A source that stat cannot find, such as "proc", is passed on as it stands.
    if (!stat(device, &status) && !(flags & (MS_BIND | MS_MOVE | MS_REMOUNT))) {
        if (S_ISREG(status.st_mode)) {
            char *file = absolute_path(device);
            int r = loop_setup(file, 0, &loop_device, &bound_here);
            free(file);
            if (r) {
                // A result of -2 means the cause is in errno; other nonzero results are negated
                // error numbers, so -13 becomes 13, EACCES.
                int error = r == -2 ? errno : -r;
                if (error == EPERM || error == EACCES) {
                    report_error("permission denied. (are you root?)");
                } else {
                    errno = error;
                    report_syserror("cannot setup loop device");
                }
                return error;
            }
            device = loop_device;
        } else if (S_ISDIR(status.st_mode) && !type) {
            // With a directory /a and no type, "mount /a /b" becomes a bind mount, which also
            // skips the search through the types below.
            flags |= MS_BIND;
        }
    }
    int result;
    if (!type && !(flags & (MS_BIND | MS_MOVE | MS_REMOUNT))) {
        result = -1;
        errno = ENODEV;
        for (string_list *t = filesystem_types(); t; t = t->next) {
            result = mount_attempt(device, directory, t->text, &flags, data);
            // EPERM ends the search because another type would meet the same refusal. After other
            // errors the next type is tried, and the last error is the one reported.
            if (!result || errno == EPERM)
                break;
        }
    } else {
        result = mount_attempt(device, directory, type, &flags, data);
    }
    // Kept because loop_release may change errno; it is put back below for report_syserror.
    int error = errno;
    // Only a device bound for this mount is freed: one that was bound
    // before (and may be mounted elsewhere) stays as it was.
    if (result && bound_here)
        loop_release(loop_device);
    if (result && error == EPERM)
        report_error_and_exit("permission denied. (are you root?)");
    errno = error;
    // With "-a", an entry that is already mounted answers EBUSY and counts as done.
    if (error == EBUSY && ignore_busy)
        result = 0;
    else if (result < 0)
        report_syserror("mounting %s on %s failed", device, directory);
    free(loop_device);
    free(data);
    return result;
}

void list_mounts(const char *type)
{
    mount_table_reader *reader = mount_table_open("/proc/mounts");
    if (!reader)
        report_error_and_exit("no %s", "/proc/mounts");
    // The kernel's lines for mount points near PATH_MAX fit here.
    static char line[4096];
    struct mntent entry;
    while (mount_table_read(reader, &entry, line, sizeof line)) {
        const char *entry_type = entry.mnt_type ? entry.mnt_type : "";
        // This compares whole strings, unlike type_matches: "ext4,xfs" or "noext4" is one name
        // here, neither a list nor a negation.
        if (type && strcmp(entry_type, type))
            continue;
        printf("%s on %s type %s (%s)\n", entry.mnt_fsname, entry.mnt_dir, entry_type,
               entry.mnt_opts ? entry.mnt_opts : "");
    }
    mount_table_close(reader);
}

// With OPERAND, mounts the last entry whose device or directory matches it, without applying the
// filters. Without it, mounts each entry that passes the filters and returns the number of
// failures.
int mount_from_table(const char *operand, const char *command_options, uint32_t flags,
                     const char *type_filter, const char *option_filter)
{
    const char *table = flags & MS_REMOUNT ? "/proc/mounts" : "/etc/fstab";
    mount_table_reader *reader = mount_table_open(table);
    if (!reader)
        report_syserror_and_exit("cannot read %s", table);
    char *storage_path = operand ? absolute_path(operand) : nullptr;
    // Two line buffers, used in turn, so the last match survives reading on.
    static char lines[2][2046];
    int current = 0, failures = 0;
    struct mntent entry, found{};
    bool have_found = false;
    while (mount_table_read(reader, &entry, lines[current], sizeof lines[0])) {
        if (operand) {
            if (!strcmp(entry.mnt_fsname, operand) || !strcmp(entry.mnt_dir, operand)
                || !strcmp(entry.mnt_fsname, storage_path) || !strcmp(entry.mnt_dir, storage_path)) {
                found = entry;
                have_found = true;
                // FOUND points into the buffer just filled, so the next read must go to the other
                // one; a later match flips back and gives up the older line.
                current ^= 1;
            }
            continue;
        }
        if (!type_matches(entry.mnt_type, type_filter))
            continue;
        if (parse_mount_options(entry.mnt_opts, nullptr) & MOUNT_OWN_BITS)
            continue;
        if (entry.mnt_type && !strcasecmp(entry.mnt_type, "swap"))
            continue;
        if (!options_match(entry.mnt_opts, option_filter))
            continue;
        if (single_mount(entry.mnt_fsname, entry.mnt_dir, entry.mnt_type, entry.mnt_opts, true))
            ++failures;
    }
    failures += reader->refused;
    mount_table_close(reader);
    // An exit status keeps eight bits, so 256 failures would otherwise read as 0.
    if (!operand)
        return failures > 255 ? 255 : failures;
    if (!have_found)
        report_error_and_exit("can't find %s in %s", operand, table);
    char *options = must_strdup(found.mnt_opts ? found.mnt_opts : "");
    // Command words go behind the table's and so win: "rw" with "ro" gives "rw,ro", which parses
    // to MS_RDONLY set.
    if (command_options)
        merge_options(&options, command_options);
    return single_mount(found.mnt_fsname, found.mnt_dir, found.mnt_type, options, false);
}
}  // namespace

int mount_main(int argc, char **argv)
{
    // The IDs differ when the program runs set-user-ID; the environment then comes from the
    // invoking user, so it is reduced before anything else runs.
    if (getuid() != geteuid()) {
        for (const char *name : setuid_unsafe_variables)
            unsetenv(name);
        must_setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin");
    }
    // "--bind" and the like are options in long form: move them into the
    // option text before the parser sees them.
    char *options = nullptr;
    // KEPT never passes I, so the gaps close in place: "mount --bind /a /b" leaves "mount /a /b"
    // and the option text "bind".
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] == '-')
            merge_options(&options, argv[i] + 2);
        else
            argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;

    string_list *option_lists = nullptr;
    const char *type = nullptr, *option_filter = nullptr;
    option_rules = "?2o::";
    uint32_t opts = parse_options(argv, "o:t:rwanfvsiO:", &option_lists, &type, &option_filter);
    for (string_list *l = option_lists; l; l = l->next)
        merge_options(&options, l->text);
    if (opts & OPT_r)
        merge_options(&options, "ro");
    // Merged after "ro", so "-r -w" alone gives "ro,rw" and the mount is writable.
    if (opts & OPT_w)
        merge_options(&options, "rw");

    char **operands = argv + optind;
    if (!operands[0] && !(opts & OPT_a)) {
        list_mounts(type);
        return 0;
    }
    if (operands[0] && operands[1])
        return single_mount(operands[0], operands[1], type, options, false);

    uint32_t flags = parse_mount_options(options, nullptr);
    // A propagation change names its mount point; "-a" has none, so there
    // it has nothing to act on and the entries are mounted as usual.
    if ((flags & propagation_flags) && operands[0]) {
        if (mount("", operands[0], "", flags & ~MOUNT_OWN_BITS, ""))
            report_syserror_and_exit("%s", operands[0]);
        return 0;
    }
    return mount_from_table(operands[0], options, flags, type, option_filter);
}
