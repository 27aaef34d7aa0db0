// system/mount_table.cpp: the mount option table, the mount-table reader,
// type filters, absolute paths and umount's mount list.
#include "system/mount_table.h"

#include "framework/applet.h"

#include <strings.h>
#include <sys/mount.h>

namespace {
// Compared case-insensitively, first match wins. A value with bit 31 set is
// an AND mask; any other is ORed in.
constexpr char option_names[] =
    "loop\0defaults\0noauto\0sw\0swap\0_netdev\0nosuid\0suid\0dev\0nodev\0exec\0noexec\0"
    "sync\0dirsync\0async\0atime\0noatime\0diratime\0nodiratime\0mand\0nomand\0"
    "relatime\0norelatime\0loud\0bind\0move\0shared\0slave\0private\0unbindable\0"
    "rshared\0rslave\0rprivate\0runbindable\0ro\0rw\0remount\0";
// Paired with option_names by position, so a new option needs its entry at the same index in both.
// A zero value, as for "defaults", changes no flag but still keeps the word out of the data
// string.
constexpr uint32_t option_values[] = {
    0, 0, MOUNT_NOAUTO, MOUNT_SWAP, MOUNT_SWAP, 0,
    MS_NOSUID, ~uint32_t(MS_NOSUID), ~uint32_t(MS_NODEV), MS_NODEV, ~uint32_t(MS_NOEXEC), MS_NOEXEC,
    MS_SYNCHRONOUS, MS_DIRSYNC, ~uint32_t(MS_SYNCHRONOUS), ~uint32_t(MS_NOATIME), MS_NOATIME,
    ~uint32_t(MS_NODIRATIME), MS_NODIRATIME, MS_MANDLOCK, ~uint32_t(MS_MANDLOCK),
    MS_RELATIME, ~uint32_t(MS_RELATIME), ~uint32_t(MS_SILENT), MS_BIND, MS_MOVE,
    MS_SHARED, MS_SLAVE, MS_PRIVATE, MS_UNBINDABLE,
    MS_SHARED | MS_REC, MS_SLAVE | MS_REC, MS_PRIVATE | MS_REC, MS_UNBINDABLE | MS_REC,
    MS_RDONLY, ~uint32_t(MS_RDONLY), MS_REMOUNT,
};
// Counts words at compile time: the inner loop eats one word with its NUL, and the literal's own
// final NUL ends the list. "ro\0rw\0" gives 2.
constexpr int count_words(const char *p)
{
    int n = 0;
    for (; *p; ++n)
        while (*p++) {
        }
    return n;
}
// Catches a word added to only one of the two arrays; it compares counts, so swapped entries still
// pass.
static_assert(count_words(option_names) == sizeof option_values / sizeof option_values[0]);
static_assert(sizeof option_values / sizeof option_values[0] == 37);

int option_value_index(const char *word, size_t length)
{
    int index = 0;
    for (const char *name = option_names; *name; name += strlen(name) + 1, ++index)
        if (strlen(name) == length && !strncasecmp(name, word, length))
            return index;
    return -1;
}

}  // namespace

uint32_t parse_mount_options(const char *text, char **data)
{
    uint32_t flags = MS_SILENT;
    size_t data_length = 0;
    if (data)
        *data = nullptr;
    for (const char *p = text ? text : ""; *p;) {
        const char *end = strchrnul(p, ',');
        size_t length = end - p;
        if (length) {
            int index = option_value_index(p, length);
            if (index >= 0) {
                uint32_t value = option_values[index];
                // Words apply in text order, so the later of two opposites wins: "nosuid,suid"
                // goes from 0x8000 (MS_SILENT) to 0x8002 and back to 0x8000.
                flags = value & 0x80000000u ? flags & value : flags | value;
            } else if (data) {
                *data = static_cast<char *>(must_realloc(*data, data_length + length + 2));
                // The two extra bytes allocated are for this comma and the NUL. "uid=5,ro,gid=6"
                // leaves "uid=5,gid=6": 5 + 5 + 2 = 12 bytes, all used.
                if (data_length)
                    (*data)[data_length++] = ',';
                memcpy(*data + data_length, p, length);
                data_length += length;
                (*data)[data_length] = 0;
            }
        }
        // Steps over a comma but stays on the final NUL, which ends the loop.
        p = *end ? end + 1 : end;
    }
    return flags;
}

bool has_word(const char *list, const char *word, size_t length)
{
    for (const char *p = list ? list : "";;) {
        const char *end = strchrnul(p, ',');
        // The length must agree first, so "exec" is not found inside "noexec". Case matters here,
        // unlike in the option table.
        if (static_cast<size_t>(end - p) == length && !strncmp(p, word, length))
            return true;
        if (!*end)
            return false;
        p = end + 1;
    }
}

// Adds each word of ADDITION to *TEXT unless it is already there.
void merge_options(char **text, const char *addition)
{
    // The first text is copied as it is, repeated words included. ADDITION must not point into
    // *TEXT, which is freed here and may move below.
    if (!*text || !**text) {
        free(*text);
        *text = must_strdup(addition);
        return;
    }
    for (const char *p = addition; *p;) {
        const char *end = strchrnul(p, ',');
        size_t length = end - p;
        // Checks against the text as it grows, so repeats within ADDITION are dropped too: "ro"
        // with "rw,rw" gives "ro,rw".
        if (length && !has_word(*text, p, length)) {
            size_t old = strlen(*text);
            *text = static_cast<char *>(must_realloc(*text, old + length + 2));
            (*text)[old] = ',';
            memcpy(*text + old + 1, p, length);
            (*text)[old + 1 + length] = 0;
        }
        p = *end ? end + 1 : end;
    }
}

namespace {
bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The kernel writes space, tab, line feed and backslash in mount paths as
// three octal digits, and fstab writers do the same (a doubled backslash
// stands for one as well). Only those are decoded: the kernel escapes a
// comma in an option value as \054 too, and decoding that would split one
// option into two.
void decode_octal_escapes(char *text)
{
    static constexpr struct { char code[4]; char value; } escapes[] = {
        {"040", ' '}, {"011", '\t'}, {"012", '\n'}, {"134", '\\'}};
    char *out = text;
    for (char *in = text; *in; ++in) {
        // Must come before the octal codes: in "\\040" the pair becomes one backslash and "040"
        // stays as plain digits instead of turning into a space.
        if (in[0] == '\\' && in[1] == '\\') {
            *out++ = '\\';
            ++in;
            continue;
        }
        if (*in == '\\') {
            bool decoded = false;
            for (const auto &e : escapes) {
                // The comparison stops at a NUL, so a backslash near the end of the text is simply
                // copied. On a match, 3 here plus the loop's own step pass the four characters.
                if (!strncmp(in + 1, e.code, 3)) {
                    *out++ = e.value;
                    in += 3;
                    decoded = true;
                    break;
                }
            }
            if (decoded)
                continue;
        }
        *out++ = *in;
    }
    *out = 0;
}

// Cuts the next blank-separated field out of the line in place and moves *CURSOR behind it. At the
// end it returns null and leaves the cursor on the NUL, so further calls return null as well.
char *next_field(char **cursor)
{
    char *p = *cursor;
    while (is_blank(*p))
        ++p;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char *start = p;
    while (*p && !is_blank(*p))
        ++p;
    if (*p)
        *p++ = 0;
    *cursor = p;
    // Decoded only after the field is cut, so "/mnt/my\040disk" stays one field although it then
    // holds a space.
    decode_octal_escapes(start);
    return start;
}

// One physical line into BUFFER: 1 read, 0 end of file, -1 too long or
// holding a NUL byte (the rest of the line is consumed).
int read_bounded_line(FILE *stream, char *buffer, int size)
{
    int used = 0, c = 0;
    bool bad = false;
    while ((c = getc_unlocked(stream)) != EOF && c != '\n') {
        // One byte is kept for the NUL, so a size of 4096 takes 4095 characters. Reading goes on
        // after that, so the next call starts on a fresh line.
        if (c == 0 || used >= size - 1)
            bad = true;
        else
            buffer[used++] = static_cast<char>(c);
    }
    // A last line without a line feed still counts as read; the end is reported only when nothing
    // came before it.
    if (c == EOF && used == 0 && !bad)
        return 0;
    buffer[used] = 0;
    return bad ? -1 : 1;
}
}  // namespace

mount_table_reader *mount_table_open(const char *path)
{
    FILE *stream = fopen(path, "r");
    if (!stream)
        return nullptr;
    auto *reader = static_cast<mount_table_reader *>(must_zalloc(sizeof(mount_table_reader)));
    reader->stream = stream;
    // Only the pointer is kept, so PATH must outlive the reader.
    reader->name = path;
    return reader;
}

bool mount_table_read(mount_table_reader *reader, struct mntent *entry, char *buffer, int size)
{
    for (;;) {
        int got = read_bounded_line(reader->stream, buffer, size);
        if (!got)
            return false;
        // Blank and comment lines count too, so the number in a message is the line's place in the
        // file.
        ++reader->line_number;
        if (got < 0) {
            report_error("%s: line %u too long or not text, ignored", reader->name,
                         reader->line_number);
            ++reader->refused;
            continue;
        }
        char *cursor = buffer;
        while (is_blank(*cursor))
            ++cursor;
        if (!*cursor || *cursor == '#')
            continue;
        entry->mnt_fsname = next_field(&cursor);
        entry->mnt_dir = next_field(&cursor);
        entry->mnt_type = next_field(&cursor);
        entry->mnt_opts = next_field(&cursor);
        // The calls must stay in field order, since each one moves the cursor; fields missing at
        // the end of the line come back null.
        char *freq = next_field(&cursor), *pass = freq ? next_field(&cursor) : nullptr;
        entry->mnt_freq = freq ? atoi(freq) : 0;
        entry->mnt_passno = pass ? atoi(pass) : 0;
        // Callers use the device and the directory without a null test; a directory that is
        // present means the device before it is too.
        if (!entry->mnt_dir) {
            report_error("%s: line %u has no mount point, ignored", reader->name,
                         reader->line_number);
            ++reader->refused;
            continue;
        }
        return true;
    }
}

// Entries point into the caller's buffer, not into the reader, so mount_from_table can still use
// its match after this.
void mount_table_close(mount_table_reader *reader)
{
    fclose(reader->stream);
    free(reader);
}

bool type_matches(const char *type, const char *filter)
{
    if (!filter)
        return true;
    // The prefix covers the whole list: "noext4,xfs" accepts any type but ext4 and xfs.
    bool negated = filter[0] == 'n' && filter[1] == 'o';
    if (negated)
        filter += 2;
    if (!type)
        type = "";
    size_t length = strlen(type);
    bool found = false;
    for (const char *p = filter;; ++p) {
        const char *end = strchrnul(p, ',');
        if (static_cast<size_t>(end - p) == length && !strncmp(p, type, length)) {
            found = true;
            break;
        }
        if (!*end)
            break;
        // Lands on the comma, and the loop's ++p steps past it; the test above leaves first at the
        // final NUL.
        p = end;
    }
    return found != negated;
}

// Works on the text alone: symbolic links are not resolved and the path need not exist. The caller
// frees the result.
char *absolute_path(const char *path)
{
    char *joined;
    if (path[0] == '/') {
        joined = must_strdup(path);
    } else {
        char *cwd = getcwd_alloc();
        if (!cwd)
            fatal_exit();
        joined = must_asprintf("%s/%s", cwd, path);
        free(cwd);
    }
    // Simplify in place: OUT never passes IN, and ".." backs up to the
    // slash before the previous element (never above the root).
    char *out = joined;
    // Traced: "/a/./b//../c" grows to "/a", skips ".", grows to "/a/b", backs up to "/a" and ends
    // as "/a/c".
    for (const char *in = joined; *in;) {
        while (*in == '/')
            ++in;
        const char *end = strchrnul(in, '/');
        size_t length = end - in;
        if (length == 1 && in[0] == '.') {
        } else if (length == 2 && in[0] == '.' && in[1] == '.') {
            while (out > joined && *--out != '/') {
            }
        } else if (length) {
            *out++ = '/';
            // The ranges may overlap, hence memmove. At least one slash was skipped before the
            // element, so the slash written above cannot overwrite its first character.
            memmove(out, in, length);
            out += length;
        }
        in = end;
    }
    // Input such as "/" or "/.." leaves nothing behind, and the result is then the root.
    if (out == joined)
        *out++ = '/';
    *out = 0;
    return joined;
}

// Returns null both when the table cannot be opened and when no entry matches.
mount_node *read_mount_list(const char *type_filter)
{
    mount_node *head = nullptr;
    mount_table_reader *reader = mount_table_open("/proc/mounts");
    if (!reader)
        return nullptr;
    // The kernel's lines for paths near PATH_MAX fit; longer ones are refused.
    static char line[4096];
    struct mntent entry;
    while (mount_table_read(reader, &entry, line, sizeof line)) {
        if (!type_matches(entry.mnt_type, type_filter))
            continue;
        auto *node = static_cast<mount_node *>(must_malloc(sizeof(mount_node)));
        // Copies are needed because the next read overwrites the line buffer.
        node->directory = must_strdup(entry.mnt_dir);
        node->device = must_strdup(entry.mnt_fsname);
        // /proc/mounts normally lists older mounts first, so adding at the head puts a nested
        // mount before the one it sits on.
        node->next = head;
        head = node;
    }
    mount_table_close(reader);
    return head;
}

// "-O": every word must be among the entry's options, every "noWORD" absent.
bool options_match(const char *options, const char *filter)
{
    if (!filter)
        return true;
    for (const char *p = filter; *p;) {
        const char *end = strchrnul(p, ',');
        size_t length = end - p;
        if (length) {
            // The bare word "no" is too short to be a negation and is looked up as it is.
            bool negated = length > 2 && p[0] == 'n' && p[1] == 'o';
            bool present = negated ? has_word(options, p + 2, length - 2)
                                   : has_word(options, p, length);
            // With the filter "ro,nosuid", "ro,nodev" passes because "suid" is absent, and
            // "ro,suid" fails.
            if (present == negated)
                return false;
        }
        p = *end ? end + 1 : end;
    }
    return true;
}

