// process_tools/process_scan.cpp: walk /proc one process per call, reading
// only the files the caller's fields need; the user-name cache; command-line
// display text; the search of processes by program name.
#include "process_tools/process_scan.h"

#include "framework/applet.h"

#include <pwd.h>
#include <stddef.h>
#include <sys/stat.h>

namespace {
struct name_entry {
    uint32_t id;
    char name[12];
};
struct name_cache {
    name_entry *entries;
    unsigned count;
};
struct scan_state {
    name_cache users;
    name_cache groups;      // kept for symmetry; nothing fills it
};
constinit scan_state scan{};

// The element size sits above the low byte, which holds 2: 16-byte entries give 0x1002 and 4-byte
// pids give 0x402.
constexpr unsigned name_entry_packing = sizeof(name_entry) << 8 | 2;   // 4 at a time
constexpr unsigned pid_packing = sizeof(uint32_t) << 8 | 2;

constexpr uint32_t SCAN_CMDLINE = SCAN_ARGV0 | SCAN_ARGV_ALL;

// "/proc/PID/" into PATH; returns the end, where a file name goes.
char *process_directory_path(char *path, unsigned pid)
{
    char *p = copy_return_end(path, "/proc/");
    p = uint_to_buffer(pid, p, 12);
    *p++ = '/';
    *p = 0;
    return p;
}

uint32_t saturate32(uint64_t value)
{
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// Kernel-written fields are blank-separated decimals. Reading stops at the
// text's end, so a cut line leaves the rest 0 rather than reading past it.
uint64_t next_field(char **cursor, bool *negative = nullptr)
{
    char *p = *cursor;
    // The result is the magnitude and the sign goes out apart: "-5 20" returns 5, sets NEGATIVE
    // and leaves the cursor at "20".
    bool minus = *p == '-';
    if (minus)
        ++p;
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10 + static_cast<unsigned>(*p++ - '0');
    while (*p && *p != ' ')
        ++p;
    // Just one blank is passed; at the NUL the cursor stays put, so further calls keep returning
    // 0.
    if (*p)
        ++p;
    *cursor = p;
    if (negative)
        *negative = minus && value;
    return value;
}

void skip_fields(char **cursor, int count)
{
    while (count--)
        next_field(cursor);
}

// Reads at most SIZE bytes of PATH into BUFFER and terminates them; the
// count, or -1 when the file cannot be read.
ssize_t read_small_file(const char *path, char *buffer, size_t size)
{
    ssize_t n = read_file_head(path, buffer, size);
    if (n < 0)
        return -1;
    // BUFFER needs SIZE + 1 bytes: a file that fills it puts the NUL at index SIZE.
    buffer[n] = 0;
    return n;
}

bool read_stat_file(process_record *record, char *path, char *name_slot)
{
    char text[1024];
    // NAME_SLOT points into PATH just after "/proc/PID/", so this copy changes the path opened
    // below.
    strcpy(name_slot, "stat");
    if (read_small_file(path, text, sizeof text - 1) <= 0)
        return false;
    return parse_process_stat(record, text);
}

void read_smaps_file(process_record *record, char *path, char *name_slot)
{
    strcpy(name_slot, "smaps");
    FILE *stream = fopen_read(path);
    if (!stream)
        return;
    char line[1024];
    while (fgets(line, sizeof line, stream)) {
        bool whole = strchr(line, '\n') != nullptr;
        add_smaps_line(record, line);
        // The tail of an overlong line is not a line of its own.
        if (!whole) {
            int c;
            while ((c = getc(stream)) != EOF && c != '\n') {
            }
        }
    }
    fclose(stream);
}

void read_cmdline_file(process_record *record, uint32_t mask, char *path, char *name_slot)
{
    // The record is reused for the next process and the clearing in scan_processes does not cover
    // this pointer, so the previous text is released here.
    free(record->arguments);
    record->arguments = nullptr;
    record->argument_length = 0;
    strcpy(name_slot, "cmdline");
    char text[1024];
    ssize_t n = read_small_file(path, text, sizeof text - 1);
    if (n <= 0)
        return;                 // kernel threads and zombies have none
    if (mask & SCAN_ARGV_ALL) {
        record->argument_length = static_cast<uint16_t>(n);
        record->arguments = static_cast<char *>(must_malloc(n + 1));
        memcpy(record->arguments, text, n + 1);
    } else {
        // The copy ends at the first NUL, which leaves just the first argument; argument_length
        // stays 0.
        record->arguments = must_strdup(text);
    }
}

bool same_program(const char *path, const char *name)
{
    return path && !strcmp(last_path_component(path), name);
}

bool program_matches(const process_record *record, const char *name)
{
    size_t comm_length = strlen(record->comm);
    // comm holds at most 15 characters, so a longer NAME can agree on those alone:
    // "very-long-script-name" against "very-long-scrip". Equality with a shorter comm means the
    // whole name agreed.
    bool comm_equal = !strncmp(record->comm, name, 15);
    if (comm_equal && comm_length < 15)
        return true;
    const char *arguments = record->arguments;
    if (comm_equal && arguments) {
        // The kernel cut a long name: a script run through its interpreter
        // is known by its second argument.
        size_t first = strlen(arguments);
        if (first + 1 < record->argument_length && same_program(arguments + first + 1, name))
            return true;
    }
    return same_program(arguments, name) || same_program(record->executable, name);
}
}  // namespace

bool parse_process_stat(process_record *record, char *text)
{
    // The name may hold ')' itself: the last one ends it.
    char *open = strchr(text, '(');
    char *close = strrchr(text, ')');
    // Four characters from the last ')' on, as in ") S ", guarantee that the state at close[2] and
    // the start of the fields at close + 4 lie within the text.
    if (!open || !close || close < open || strlen(close) < 4)
        return false;
    size_t length = close - open - 1;
    if (length > 15)
        length = 15;
    memcpy(record->comm, open + 1, length);
    record->comm[length] = 0;
    char state = close[2];

    // From here the calls follow the field order of the stat line, so one read too many or too few
    // shifts the later fields. "42 (a b) S 1 42 ..." gives comm "a b", state S, ppid 1, pgid 42.
    char *p = close + 4;
    record->ppid = static_cast<uint32_t>(next_field(&p));
    record->pgid = static_cast<uint32_t>(next_field(&p));
    record->sid = static_cast<uint32_t>(next_field(&p));
    uint32_t terminal = static_cast<uint32_t>(next_field(&p));
    skip_fields(&p, 6);
    record->utime = static_cast<uint32_t>(next_field(&p));
    record->stime = static_cast<uint32_t>(next_field(&p));
    skip_fields(&p, 3);
    bool negative_nice;
    uint64_t nice = next_field(&p, &negative_nice);
    skip_fields(&p, 2);
    record->start_time = static_cast<uint32_t>(next_field(&p));
    uint64_t virtual_bytes = next_field(&p);
    uint64_t resident_pages = next_field(&p);

    // The device number keeps the low minor bits in 0-7, the major in 8-19 and the high minor bits
    // from 20 up: 0x8803 is major 136, minor 3.
    record->tty_major = (terminal & 0xFFFFF) >> 8;
    record->tty_minor = ((terminal >> 12) & 0xFFF00) | (terminal & 0xFF);
    record->vsz = saturate32(virtual_bytes >> 10);
    unsigned shift = record->page_to_kib_shift;
    // The bits that the shift would push out are tested first, since saturate32 sees only what is
    // left; a zero shift is excluded because shifting by 64 is undefined. With 4 KiB pages, 250
    // pages become 1000 KiB.
    record->rss = shift && resident_pages >> (64 - shift) ? 0xFFFFFFFFu
                                                          : saturate32(resident_pages << shift);
    record->state[0] = state;
    // No virtual memory and not a zombie marks W, as for kernel threads. A sleeping one with nice
    // -5 reads "SW<".
    record->state[1] = record->vsz == 0 && state != 'Z' ? 'W' : ' ';
    record->state[2] = negative_nice ? '<' : nice ? 'N' : ' ';
    record->state[3] = 0;
    return true;
}

void add_smaps_line(process_record *record, char *line)
{
    struct named_sum {
        char name[16];
        uint32_t process_record::*field;
    };
    static constexpr named_sum sums[] = {
        {"Shared_Clean:", &process_record::shared_clean},
        {"Shared_Dirty:", &process_record::shared_dirty},
        {"Private_Clean:", &process_record::private_clean},
        {"Private_Dirty:", &process_record::private_dirty},
    };
    for (const named_sum &sum : sums) {
        size_t length = strlen(sum.name);
        if (!strncmp(line, sum.name, length)) {
            char *p = skip_blanks(line + length);
            uint32_t &field = record->*sum.field;
            // Each mapping adds its own KiB count; the 64-bit sum lets the total stop at the limit
            // instead of wrapping.
            field = saturate32(uint64_t{field} + strtoul(p, nullptr, 10));
            return;
        }
    }
    char *dash = strchr(line, '-');
    if (!dash)
        return;
    // start-end permissions offset device inode [path]
    *dash = ' ';
    char *p;
    unsigned long long start = strtoull(line, &p, 16);
    unsigned long long end = strtoull(p, &p, 16);
    p = skip_blanks(p);
    char *permissions = p;
    p = skip_nonblanks(p);
    if (p - permissions < 2)
        return;
    for (int i = 0; i < 3; ++i)
        p = skip_nonblanks(skip_blanks(p));
    while (*p == ' ' || *p == '\t')
        ++p;
    // 00400000-00452000 spans 0x52000 bytes, or 328 KiB; an end at or below the start counts as 0.
    uint32_t size = saturate32(end > start ? (end - start) >> 10 : 0);
    auto add = [size](uint32_t &field) { field = saturate32(uint64_t{field} + size); };
    // Device mappings are left out except /dev/zero. The newline kept by fgets is part of the
    // exact comparisons here and for the stack.
    if (strncmp(p, "/dev/", 5) || !strcmp(p, "/dev/zero\n")) {
        if (permissions[1] == 'w')
            add(record->mapped_writable);
        else if (permissions[1] == '-')
            add(record->mapped_readonly);
    }
    if (!strcmp(p, "[stack]\n"))
        add(record->stack);
}

process_record *scan_processes(process_record *record, uint32_t mask)
{
    // The scan owns the record and the directory. They are released when the entries run out, so a
    // caller has to keep calling until null.
    if (!record) {
        record = static_cast<process_record *>(must_zalloc(sizeof(process_record)));
        record->directory = must_opendir("/proc");
        unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
        uint8_t shift = 0;
        while (shift < 31 && (1ul << shift) < page)
            ++shift;
        record->page_shift = shift;
        record->page_to_kib_shift = shift > 10 ? shift - 10 : 0;
    }
    for (;;) {
        struct dirent *entry = readdir(record->directory);
        if (!entry) {
            closedir(record->directory);
            free(record->arguments);
            free(record->executable);
            free(record);
            return nullptr;
        }
        unsigned long pid = parse_uint_errno(entry->d_name, nullptr, 10);
        // Names that do not parse as a number are passed over. Two shifts stand for one by 32,
        // which is undefined where long has 32 bits.
        if (errno || pid >> 31 >> 1)     // past 32 bits, where long is wider
            continue;
        // Field order in process_record matters: the directory, shifts and owned pointers lie
        // before vsz and survive, while a pointer placed after it would be lost here.
        memset(&record->vsz, 0, sizeof(process_record) - offsetof(process_record, vsz));
        record->pid = static_cast<uint32_t>(pid);
        if (!(mask & ~SCAN_PID))
            return record;

        // A process may end at any point here: its files then fail to open
        // and it is skipped without a word.
        char path[48];
        char *name_slot = process_directory_path(path, record->pid);
        if (mask & SCAN_OWNER) {
            struct stat status;
            // PATH still ends at the slash here, so this looks at the process directory, whose
            // owner stands for the process.
            if (stat(path, &status))
                continue;
            record->uid = status.st_uid;
            record->gid = status.st_gid;
        }
        if ((mask & SCAN_STAT_FIELDS) && !read_stat_file(record, path, name_slot))
            continue;
        if (mask & SCAN_SMAPS)
            read_smaps_file(record, path, name_slot);
        if (mask & SCAN_EXE) {
            free(record->executable);
            strcpy(name_slot, "exe");
            record->executable = readlink_alloc(path);
        }
        if (mask & SCAN_CMDLINE)
            read_cmdline_file(record, mask, path, name_slot);
        return record;
    }
}

void read_command_text(char *buffer, size_t size, unsigned pid, const char *comm)
{
    char path[48];
    strcpy(process_directory_path(path, pid), "cmdline");
    ssize_t n = read_file_head(path, buffer, size);
    if (n <= 0) {
        // A process without arguments shows its comm in brackets, such as "[kthreadd]". The length
        // then comes from strlen because snprintf returns the uncut length.
        snprintf(buffer, size + 1, "[%s]", comm);
        n = static_cast<ssize_t>(strlen(buffer));
    }
    buffer[n] = 0;
    // Separators, the final NUL and any control byte a process put in its
    // name or arguments show as blanks: one process, one line.
    for (char *p = buffer; p < buffer + n; ++p)
        if (static_cast<unsigned char>(*p) < 0x20)
            *p = ' ';
}

const char *user_name_of(uint32_t uid)
{
    name_cache &cache = scan.users;
    for (unsigned i = 0; i < cache.count; ++i)
        if (cache.entries[i].id == uid)
            return cache.entries[i].name;
    // Growth may move the entries, so the reference below is taken after it, and names handed out
    // earlier stop being valid.
    cache.entries = static_cast<name_entry *>(grow_array(cache.entries, name_entry_packing, cache.count));
    name_entry &entry = cache.entries[cache.count++];
    entry.id = uid;
    const struct passwd *account = getpwuid(uid);
    // A uid with no account is cached under its number, so it is looked up just once until the
    // caches are cleared.
    copy_bounded(entry.name, account ? account->pw_name : uint_to_text(uid), sizeof entry.name);
    return entry.name;
}

void clear_name_caches()
{
    free(scan.users.entries);
    free(scan.groups.entries);
    scan.users = {};
    scan.groups = {};
}

uint32_t *pids_of_program(const char *name)
{
    uint32_t *pids = nullptr;
    unsigned count = 0;
    process_record *record = nullptr;
    // Running until null lets the scanner release its record and directory.
    while ((record = scan_processes(record, SCAN_PID | SCAN_COMM | SCAN_EXE | SCAN_ARGV_ALL))) {
        if (!program_matches(record, name))
            continue;
        // Room is made before each store. With no match the final growth still yields an array,
        // its first entry 0.
        pids = static_cast<uint32_t *>(grow_array(pids, pid_packing, count));
        pids[count++] = record->pid;
    }
    // Growth zero-fills ahead, so the entry after the last is the end mark.
    return static_cast<uint32_t *>(grow_array(pids, pid_packing, count));
}
