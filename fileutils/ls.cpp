// fileutils/ls.cpp: list files and directory contents, unsorted, in columns
// for a terminal or one record per line.
#include "framework/applet.h"
#include "framework/dir_reader.h"

#include <dirent.h>
#include <sys/sysmacros.h>

namespace {
// What a record shows; the layout is kept apart (ls_layout).
enum : uint32_t {
    LS_INODE = 0x1,
    LS_BLOCKS = 0x2,
    LS_MODE = 0x4,
    LS_LINKS = 0x8,
    LS_IDS = 0x20,
    LS_SIZE = 0x80,
    LS_NAME = 0x800,
    LS_LINK_TARGET = 0x1000,
    LS_HEADINGS = 0x8000,
    LS_DOTFILES = 0x10000,
    LS_DOTDIRS = 0x20000,
    LS_DIRS_AS_FILES = 0x40000,
    LS_ACROSS = 0x100000,
    // Fields that need the file's status; a bare name listing needs none.
    LS_STATUS_FIELDS = LS_INODE | LS_BLOCKS | LS_MODE | LS_LINKS | LS_IDS | LS_SIZE |
                       LS_LINK_TARGET,
};

// Short records in columns, one long record per line, or one record per
// line without the owner column (-1, and any listing that is not for a
// terminal).
enum ls_layout : unsigned char { LAYOUT_UNSET, LAYOUT_COLUMNS, LAYOUT_LONG, LAYOUT_ONE_PER_LINE };

// Bit n is the n-th letter of "Cadil1gnsxQAk".
enum : uint32_t {
    OPT_C = 1u << 0, OPT_a = 1u << 1, OPT_d = 1u << 2, OPT_i = 1u << 3,
    OPT_l = 1u << 4, OPT_1 = 1u << 5, OPT_g = 1u << 6, OPT_n = 1u << 7,
    OPT_s = 1u << 8, OPT_x = 1u << 9, OPT_Q = 1u << 10, OPT_A = 1u << 11,
    OPT_k = 1u << 12,
};
// What each option adds, in option-letter order (-g, -Q and -k act
// elsewhere or not at all).
struct option_effect {
    uint32_t flags;
    ls_layout layout;          // LAYOUT_UNSET: the option leaves it alone
};
constexpr option_effect option_effects[] = {
    {LS_NAME, LAYOUT_COLUMNS},                                                   // -C
    {LS_DOTFILES | LS_DOTDIRS, LAYOUT_UNSET},                                    // -a
    {LS_DIRS_AS_FILES, LAYOUT_UNSET},                                            // -d
    {LS_INODE, LAYOUT_UNSET},                                                    // -i
    {LS_MODE | LS_LINKS | LS_SIZE | LS_NAME | LS_LINK_TARGET, LAYOUT_LONG},      // -l
    {LS_NAME, LAYOUT_ONE_PER_LINE},                                              // -1
    {0, LAYOUT_UNSET},                                                           // -g
    {LS_IDS, LAYOUT_UNSET},                                                      // -n
    {LS_BLOCKS, LAYOUT_UNSET},                                                   // -s
    {LS_ACROSS, LAYOUT_UNSET},                                                   // -x
    {0, LAYOUT_UNSET},                                                           // -Q
    {LS_DOTFILES, LAYOUT_UNSET},                                                 // -A
    {0, LAYOUT_UNSET},                                                           // -k
};
constexpr unsigned screen_width = 80;

struct ls_record {
    const char *name;          // as typed, or the entry name
    const char *directory;     // null for operands; else the listed directory
    struct stat status;        // valid when has_status
    bool has_status;
};

struct ls_state {
    uint32_t flags;
    ls_layout layout;
    uint32_t options;
    int status;
    bool printed;              // anything written yet (for the heading gap)
    ls_record *records;
    unsigned count, capacity;
};
constinit ls_state ls{};

ls_record *new_record()
{
    if (ls.count == ls.capacity) {
        ls.capacity = ls.capacity ? ls.capacity * 2 : 64;
        ls.records = static_cast<ls_record *>(
            must_realloc(ls.records, static_cast<size_t>(ls.capacity) * sizeof(ls_record)));
    }
    ls_record *r = &ls.records[ls.count++];
    r->has_status = false;
    return r;
}

char *record_path(const ls_record &r)
{
    return r.directory ? join_path(r.directory, r.name) : must_strdup(r.name);
}

// The names met last come first.
void reverse_records(ls_record *array, unsigned n)
{
    for (unsigned i = 0, j = n; i + 1 < j; ++i, --j) {
        ls_record t = array[i];
        array[i] = array[j - 1];
        array[j - 1] = t;
    }
}

int print_text(const char *text)
{
    if (!(ls.options & OPT_Q)) {
        fputs(text, stdout);
        return static_cast<int>(strlen(text));
    }
    int n = 2;
    putchar('"');
    for (const char *p = text; *p; ++p, ++n) {
        if (*p == '"') {
            putchar('\\');
            ++n;
        }
        putchar(*p);
    }
    putchar('"');
    return n;
}

// Columns of a name as print_text shows it: with -Q the quotes and the
// backslashes count too, or quoted names would run into each other.
size_t shown_length(const char *text)
{
    size_t n = strlen(text);
    if (ls.options & OPT_Q) {
        n += 2;
        for (const char *p = text; (p = strchr(p, '"')); ++p)
            ++n;
    }
    return n;
}

// One record's fields; the count of characters printed.
int print_fields(const ls_record &r)
{
    uint32_t flags = ls.flags;
    const struct stat &st = r.status;
    int n = 0;
    if (r.has_status) {
        if (flags & LS_INODE)
            n += printf("%7llu ", static_cast<unsigned long long>(st.st_ino));
        if (flags & LS_BLOCKS)
            n += printf("%4llu ", static_cast<unsigned long long>(st.st_blocks) / 2);
        if (flags & LS_MODE)
            n += printf("%-10s ", format_mode(st.st_mode));
        if (flags & LS_LINKS)
            n += printf("%4lu ", static_cast<unsigned long>(st.st_nlink));
        if (flags & LS_IDS) {
            if (ls.options & OPT_g)
                n += printf("%-8u", static_cast<unsigned>(st.st_uid));
            else
                n += printf("%-8u %-8u", static_cast<unsigned>(st.st_uid),
                            static_cast<unsigned>(st.st_gid));
        }
        if (flags & LS_SIZE) {
            if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
                n += printf("%4u, %3u ", static_cast<unsigned>(major(st.st_rdev)),
                            static_cast<unsigned>(minor(st.st_rdev)));
            else
                n += printf("%9llu ", static_cast<unsigned long long>(st.st_size));
        }
    }
    if (flags & LS_NAME)
        n += print_text(r.name);
    if ((flags & LS_LINK_TARGET) && r.has_status && S_ISLNK(st.st_mode)) {
        char *path = record_path(r);
        if (char *text = readlink_or_warn(path)) {
            fputs(" -> ", stdout);
            n += 4 + print_text(text);
            free(text);
        }
        free(path);
    }
    return n;
}

void print_records(ls_record *array, unsigned n)
{
    if (!n)
        return;
    ls.printed = true;
    unsigned columns = 1, rows = n;
    unsigned width = 0;
    if (ls.layout == LAYOUT_COLUMNS) {
        size_t longest = 0;
        for (unsigned i = 0; i < n; ++i) {
            size_t length = shown_length(array[i].name);
            if (length > longest)
                longest = length;
        }
        size_t wide = longest + 2 + (ls.flags & LS_INODE ? 8 : 0) + (ls.flags & LS_BLOCKS ? 5 : 0);
        if (wide <= screen_width / 2) {
            width = static_cast<unsigned>(wide);
            columns = screen_width / width;
            rows = (n + columns - 1) / columns;
        }
    }
    for (unsigned row = 0; row < rows; ++row) {
        int position = 0, start = 0;
        for (unsigned column = 0; column < columns; ++column) {
            unsigned index = ls.flags & LS_ACROSS ? row * columns + column : row + column * rows;
            if (index >= n)
                continue;
            if (column) {
                start += width;
                for (; position < start; ++position)
                    putchar(' ');
            }
            position += print_fields(array[index]);
        }
        putchar('\n');
    }
}

// stat or lstat for an operand (path) or an entry (at the directory's fd).
bool examine(ls_record &r, int directory_fd, bool follow)
{
    int done = directory_fd >= 0
                   ? fstatat(directory_fd, r.name, &r.status, AT_SYMLINK_NOFOLLOW)
                   : (follow ? stat : lstat)(r.name, &r.status);
    if (done) {
        char *path = record_path(r);
        report_syserror("%s", path);
        free(path);
        ls.status = 1;
        return false;
    }
    r.has_status = true;
    return true;
}

bool listed(const char *name)
{
    if (name[0] != '.')
        return true;
    if (!(ls.flags & LS_DOTFILES))
        return false;
    bool dot_or_dotdot = !name[1] || (name[1] == '.' && !name[2]);
    return !dot_or_dotdot || (ls.flags & LS_DOTDIRS);
}

void list_directory(const char *path)
{
    dir_reader directory;
    if (!dir_reader_open(&directory, path)) {
        report_syserror("can't open '%s'", path);
        ls.status = 1;
        return;
    }
    // A name-only listing skips the per-entry status, unless the entries
    // cannot be examined at all: then each is reported, as with a status.
    bool need_status = (ls.flags & LS_STATUS_FIELDS) || access(path, X_OK);
    int fd = directory.fd;
    unsigned first = ls.count;
    unsigned char type;
    while (const char *name = dir_reader_next(&directory, &type)) {
        if (!listed(name))
            continue;
        ls_record *r = new_record();
        r->name = must_strdup(name);
        r->directory = path;
        if (need_status && !examine(*r, fd, false)) {
            free(const_cast<char *>(r->name));
            --ls.count;
        }
    }
    dir_reader_close(&directory);
    reverse_records(ls.records + first, ls.count - first);
    print_records(ls.records + first, ls.count - first);
    for (unsigned i = first; i < ls.count; ++i)
        free(const_cast<char *>(ls.records[i].name));
    ls.count = first;
}
}  // namespace

int ls_main(int, char **argv)
{
    ls = {};
    ls.flags = LS_NAME;
    uint32_t options = parse_options(argv, "Cadil1gnsxQAk");
    ls.options = options;
    // Table order, not command-line order: -l beats -C, -1 beats -l.
    for (unsigned i = 0; i < sizeof option_effects / sizeof option_effects[0]; ++i) {
        if (!(options & (1u << i)))
            continue;
        if (option_effects[i].layout != LAYOUT_UNSET)
            ls.layout = option_effects[i].layout;
        ls.flags |= option_effects[i].flags;
    }
    // The owner column belongs to the long listing alone.
    if (ls.layout != LAYOUT_LONG)
        ls.flags &= ~static_cast<uint32_t>(LS_IDS);
    bool terminal = isatty(1);
    if (ls.layout == LAYOUT_UNSET)
        ls.layout = terminal ? LAYOUT_COLUMNS : LAYOUT_ONE_PER_LINE;
    if (!terminal) {
        // Kept to the exit's flush; the C library would pick only 4 KiB.
        constexpr size_t output_buffer_size = 64 * 1024;
        setvbuf(stdout, static_cast<char *>(must_malloc(output_buffer_size)), _IOFBF,
                output_buffer_size);
    }

    char *current[] = {const_cast<char *>("."), nullptr};
    char **operands = argv[optind] ? argv + optind : current;
    if (operands[1])
        ls.flags |= LS_HEADINGS;

    bool follow = ls.layout == LAYOUT_COLUMNS && !(ls.flags & LS_BLOCKS);
    for (char **p = operands; *p; ++p) {
        ls_record *r = new_record();
        r->name = *p;
        r->directory = nullptr;
        if (!examine(*r, -1, follow))
            --ls.count;
    }
    unsigned operand_count = ls.count;
    reverse_records(ls.records, operand_count);
    if (ls.flags & LS_DIRS_AS_FILES) {
        print_records(ls.records, operand_count);
        flush_stdout_and_exit(ls.status);
    }
    // Plain files first, then the directories, each in the same order; the
    // directory listings reuse the record array from its start.
    ls_record *operand_records = static_cast<ls_record *>(
        must_malloc((operand_count + 1) * sizeof(ls_record)));
    unsigned files = 0;
    for (unsigned i = 0; i < operand_count; ++i)
        if (!S_ISDIR(ls.records[i].status.st_mode))
            operand_records[files++] = ls.records[i];
    unsigned directories = files;
    for (unsigned i = 0; i < operand_count; ++i)
        if (S_ISDIR(ls.records[i].status.st_mode))
            operand_records[directories++] = ls.records[i];
    ls.count = 0;
    print_records(operand_records, files);
    for (unsigned i = files; i < directories; ++i) {
        const char *name = operand_records[i].name;
        if (ls.flags & LS_HEADINGS) {
            if (ls.printed)
                putchar('\n');
            printf("%s:\n", name);
            ls.printed = true;
        }
        list_directory(name);
    }
    // A listing that could not be written is a failure, not a success.
    flush_stdout_and_exit(ls.status);
}
