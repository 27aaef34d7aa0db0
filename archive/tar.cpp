// archive/tar.cpp: list and extract ustar archives with GNU long names.
// Extraction walks each member's parent directories itself: it follows the
// symbolic links that were there before it began (a device's /var -> /tmp/var),
// never one that it made itself (a member d -> /etc, then d/passwd).
#include "archive/tar.h"

#include "framework/applet.h"

#include <ctype.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <time.h>

namespace {
enum : int {
    TAR_MEMBER = 1,        // a member header is ready
    TAR_CONTINUE = 0,      // nothing to do, read on
    TAR_END = 2,
    TAR_E_SHORT_READ = -1,
    TAR_E_SEEK = -2,
    TAR_E_MAGIC = -3,
    TAR_E_CHECKSUM = -4,
    TAR_E_NUMBER = -5,
    TAR_E_OCTAL = -6,
    TAR_E_TYPEFLAG = -7,
    TAR_E_DOTDOT = -8,
};

// Extraction flags.
enum : unsigned { EXTRACT_TIME = 1, EXTRACT_PARENTS = 2, EXTRACT_UNLINK = 4, EXTRACT_QUIET = 8,
                  EXTRACT_KEEP_MODE = 64 };

enum : uint32_t { OPT_t = 1u << 0, OPT_x = 1u << 1, OPT_C = 1u << 2, OPT_f = 1u << 3,
                  OPT_O = 1u << 4, OPT_p = 1u << 5, OPT_v = 1u << 6, OPT_k = 1u << 7 };

constexpr unsigned input_buffer_size = 65536;
constexpr unsigned max_cached_depth = 48;

struct tar_member {
    char *name;
    char *link_target;
    uint32_t size;
    unsigned long uid, gid;
    mode_t mode;
    time_t mtime;
    unsigned dev_major, dev_minor;
};

struct tar_reader {
    int fd;
    bool seekable;
    bool quiet;                    // no warnings (fuzzing)
    bool strip_slash;              // extraction: no absolute names
    bool warned_slash;
    unsigned char *buffer;
    unsigned pos, end;
    uint32_t offset;               // bytes consumed, modulo 2^32
    bool end_marker;
    char *long_name, *long_link;
    tar_member member;
    // Details of the last error.
    int error_number;
    unsigned char error_typeflag;
    char error_text[9];
};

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

// An operand. Those without wildcards are found through a hash table keyed
// by their text; only the patterns are matched one by one.
struct tar_operand {
    char *text;
    size_t length;
    bool pattern;
    bool found;                     // some accepted member matched it
};

struct tar_state {
    tar_reader reader;
    unsigned flags;
    int verbosity;
    int status;                     // 1 after a refused member
    tar_operand *operands;
    unsigned operand_count;
    unsigned *literal_slots;        // operand index + 1; 0 is a free slot
    unsigned literal_mask;
    unsigned *literal_depths;       // distinct slash counts of the literals
    unsigned literal_depth_count;
    unsigned *patterns;             // operand indexes of the patterns
    unsigned pattern_count;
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
constinit tar_state tar{};

// Buffered input: headers and small members come out of one large read.
size_t input_read(tar_reader *r, void *destination, size_t n)
{
    auto *to = static_cast<unsigned char *>(destination);
    size_t done = 0;
    while (done < n) {
        if (r->pos == r->end) {
            if (n - done >= input_buffer_size) {
                size_t want = n - done > (1u << 30) ? (1u << 30) : n - done;
                ssize_t got = read_eintr(r->fd, to + done, want);
                if (got <= 0)
                    break;
                done += got;
                continue;
            }
            ssize_t got = read_eintr(r->fd, r->buffer, input_buffer_size);
            if (got <= 0)
                break;
            r->pos = 0;
            r->end = got;
        }
        size_t m = r->end - r->pos;
        if (m > n - done)
            m = n - done;
        memcpy(to + done, r->buffer + r->pos, m);
        r->pos += m;
        done += m;
    }
    return done;
}

// The seek operation: forward over n bytes.
int input_skip(tar_reader *r, uint64_t n)
{
    unsigned m = r->end - r->pos;
    if (m > n)
        m = static_cast<unsigned>(n);
    r->pos += m;
    n -= m;
    while (n && r->seekable) {
        off_t step = n > (1u << 30) ? (1u << 30) : static_cast<off_t>(n);
        if (lseek(r->fd, step, SEEK_CUR) == static_cast<off_t>(-1)) {
            if (errno != ESPIPE) {
                r->error_number = errno;
                return TAR_E_SEEK;
            }
            r->seekable = false;
            break;
        }
        n -= step;
    }
    while (n) {
        ssize_t got = read_eintr(r->fd, r->buffer, n > input_buffer_size ? input_buffer_size
                                                                         : static_cast<size_t>(n));
        if (got <= 0)
            return TAR_E_SHORT_READ;
        n -= got;
    }
    return 0;
}

// A numeric field: octal text over the full width (a NUL ends it early).
// Trailing blanks are the other terminator archivers write.
bool octal_field(const unsigned char *field, unsigned width, unsigned long long *value)
{
    char text[16];
    memcpy(text, field, width);
    text[width] = 0;
    char *end;
    errno = 0;
    *value = strtoull(text, &end, 8);
    while (*end == ' ')
        ++end;
    return *end == 0 && errno == 0;
}

// The checksum field, read the way the checked number parser reads it.
bool checksum_field(tar_reader *r, const unsigned char *block, uint32_t *value)
{
    memcpy(r->error_text, block + 148, 8);
    r->error_text[8] = 0;
    const char *text = r->error_text;
    if (*text == '-' || *text == '+' || isspace(static_cast<unsigned char>(*text)))
        return false;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 8);
    if (errno || end == text || *end || v > 4294967295ull)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

char *copy_field(const unsigned char *field, size_t width)
{
    return must_strndup(reinterpret_cast<const char *>(field), width);
}

bool has_dotdot_component(const char *name)
{
    size_t n = strlen(name);
    return !strcmp(name, "..") || !strncmp(name, "../", 3)
           || (n >= 3 && !strcmp(name + n - 3, "/.."))
           || strstr(name, "/../");
}

void strip_leading_slashes(tar_reader *r, char *text)
{
    if (!text || *text != '/')
        return;
    if (!r->warned_slash && !r->quiet)
        report_error("removing leading '/' from member names");
    r->warned_slash = true;
    size_t skip = strspn(text, "/");
    memmove(text, text + skip, strlen(text + skip) + 1);
    if (!*text)
        strcpy(text, ".");      // room: the text held at least one '/'
}

// Reads the data of a long-name member; the buffer grows with the data that
// really arrives, so a lying size cannot claim memory up front.
int read_long_text(tar_reader *r, uint32_t size, char **out)
{
    size_t capacity = 0, done = 0;
    char *text = nullptr;
    while (done < size) {
        size_t chunk = size - done > 65536 ? 65536 : size - done;
        if (done + chunk + 1 > capacity) {
            capacity = done + chunk + 1;
            text = static_cast<char *>(must_realloc(text, capacity));
        }
        if (input_read(r, text + done, chunk) != chunk) {
            free(text);
            return TAR_E_SHORT_READ;
        }
        done += chunk;
    }
    if (!text)
        text = static_cast<char *>(must_malloc(1));
    text[done] = 0;
    free(*out);
    *out = text;
    return 0;
}

// Reads the next member header into r->member (steps up to the name check).
int read_header(tar_reader *r)
{
    unsigned char block[512];
    tar_member &m = r->member;
    free(m.name);
    free(m.link_target);
    m = {};
align:
    if (uint32_t pad = (0u - r->offset) & 511) {
        if (int e = input_skip(r, pad))
            return e;
        r->offset += pad;
    }
next_block:
    if (input_read(r, block, 512) != 512)
        return TAR_E_SHORT_READ;
    r->offset += 512;
    if (!block[0] && !block[345]) {
        if (r->end_marker) {
            while (input_read(r, block, 512) == 512) {
            }
            return TAR_END;
        }
        r->end_marker = true;
        return TAR_CONTINUE;
    }
    r->end_marker = false;
    if (memcmp(block + 257, "ustar", 5))
        return TAR_E_MAGIC;
    uint32_t sum = 256, stored;
    for (unsigned i = 0; i < 512; ++i)
        if (i < 148 || i >= 156)
            sum += block[i];
    if (!checksum_field(r, block, &stored))
        return TAR_E_NUMBER;
    if (stored != sum)
        return TAR_E_CHECKSUM;

    unsigned char type = block[156] ? block[156] : '0';
    bool regular_like = type >= '0' && type <= '7';
    unsigned long long v;
    if (block[329]) {
        unsigned long long minor;
        if (!octal_field(block + 329, 8, &v) || !octal_field(block + 337, 8, &minor))
            return TAR_E_OCTAL;
        m.dev_major = static_cast<unsigned>(v);
        m.dev_minor = static_cast<unsigned>(minor);
    }
    if (!r->long_link && regular_like && block[157])
        m.link_target = copy_field(block + 157, 100);
    if (block[136] & 0x80) {
        m.mtime = 0;
    } else {
        if (!octal_field(block + 136, 12, &v))
            return TAR_E_OCTAL;
        m.mtime = static_cast<time_t>(v);
    }
    if ((block[124] & 0xc0) == 0x80) {
        const unsigned char *p = block + 124 + 8;
        m.size = static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    } else {
        if (!octal_field(block + 124, 12, &v))
            return TAR_E_OCTAL;
        m.size = static_cast<uint32_t>(v);
    }
    if (!octal_field(block + 116, 8, &v))
        return TAR_E_OCTAL;
    m.gid = static_cast<unsigned long>(v);
    if (!octal_field(block + 108, 8, &v))
        return TAR_E_OCTAL;
    m.uid = static_cast<unsigned long>(v);
    if (!octal_field(block + 100, 8, &v))
        return TAR_E_OCTAL;
    m.mode = static_cast<mode_t>(v & 07777);
    if (!r->long_name && regular_like) {
        if (block[345]) {
            char *prefix = copy_field(block + 345, 155);
            char *name = copy_field(block, 100);
            m.name = must_asprintf("%s/%s", prefix, name);
            free(prefix);
            free(name);
        } else {
            m.name = copy_field(block, 100);
        }
    }

    switch (type) {
    case '0': case '1': case '7':
        m.mode |= S_IFREG;
        break;
    case '2':
        m.mode |= S_IFLNK;
        m.size = 0;
        break;
    case '3':
        m.mode |= S_IFCHR;
        m.size = 0;
        break;
    case '4':
        m.mode |= S_IFBLK;
        m.size = 0;
        break;
    case '5':
        m.mode |= S_IFDIR;
        m.size = 0;
        break;
    case '6':
        m.mode |= S_IFIFO;
        m.size = 0;
        break;
    case 'L':
    case 'K': {
        uint32_t size = m.size;
        free(m.link_target);
        m = {};         // nothing of this header may leak into the next
        if (int e = read_long_text(r, size, type == 'L' ? &r->long_name : &r->long_link))
            return e;
        r->offset += size;
        goto align;
    }
    case 'D': case 'M': case 'N': case 'S': case 'V': case 'g': case 'x': {
        if (!r->quiet)
            report_error("warning: skipping header '%c'", type);
        uint64_t skip = (static_cast<uint64_t>(m.size) + 511) & ~static_cast<uint64_t>(511);
        free(m.name);
        free(m.link_target);
        m = {};
        if (int e = input_skip(r, skip))
            return e;
        goto next_block;
    }
    default:
        r->error_typeflag = type;
        return TAR_E_TYPEFLAG;
    }
    if (r->long_name) {
        free(m.name);
        m.name = r->long_name;
        r->long_name = nullptr;
    }
    if (r->long_link) {
        free(m.link_target);
        m.link_target = r->long_link;
        r->long_link = nullptr;
    }
    if (!m.name)
        m.name = must_strdup("");
    if (r->strip_slash) {
        strip_leading_slashes(r, m.name);
        if (S_ISREG(m.mode))
            strip_leading_slashes(r, m.link_target);
    }
    if (has_dotdot_component(m.name))
        return TAR_E_DOTDOT;
    return TAR_MEMBER;
}

// The -tv line. localtime_r does not look at the zone again for every
// member; tar_main called tzset once.
void print_long_line(FILE *out, const tar_member &m)
{
    time_t t = m.mtime;
    struct tm result, *tm = localtime_r(&t, &result);
    if (!tm)
        tm = &(result = {});
    fprintf(out, "%s %d/%d %9lu %4u-%02u-%02u %02u:%02u:%02u %s", format_mode(m.mode),
            static_cast<int>(m.uid), static_cast<int>(m.gid), static_cast<unsigned long>(m.size),
            static_cast<unsigned>(tm->tm_year + 1900), static_cast<unsigned>(tm->tm_mon + 1),
            static_cast<unsigned>(tm->tm_mday), static_cast<unsigned>(tm->tm_hour),
            static_cast<unsigned>(tm->tm_min), static_cast<unsigned>(tm->tm_sec), m.name);
    if (m.link_target)
        fprintf(out, " -> %s", m.link_target);
    putc('\n', out);
}

void print_header(const tar_member &m)
{
    if (tar.verbosity == 1)
        printf("%s\n", m.name);
    else
        print_long_line(stdout, m);
}

[[noreturn]] void fail(int code)
{
    tar_reader &r = tar.reader;
    switch (code) {
    case TAR_E_SEEK:
        errno = r.error_number;
        report_syserror_and_exit("seek failure");
    case TAR_E_MAGIC:
        report_error_and_exit("invalid tar magic");
    case TAR_E_CHECKSUM:
        report_error_and_exit("invalid tar header checksum");
    case TAR_E_NUMBER:
        report_error_and_exit("invalid number '%s'", r.error_text);
    case TAR_E_OCTAL:
        report_error_and_exit("corrupted octal value in tar header");
    case TAR_E_TYPEFLAG:
        report_error_and_exit("unknown typeflag: 0x%x", r.error_typeflag);
    case TAR_E_DOTDOT:
        report_error_and_exit("name with '..' encountered: '%s'", r.member.name);
    default:
        report_error_and_exit("short read");
    }
}

// Copies exactly n bytes of member data to fd.
void copy_data(int fd, uint32_t n)
{
    tar_reader *r = &tar.reader;
    while (n) {
        if (r->pos == r->end) {
            ssize_t got = read_eintr(r->fd, r->buffer, input_buffer_size);
            if (got <= 0)
                fail(TAR_E_SHORT_READ);
            r->pos = 0;
            r->end = got;
        }
        unsigned m = r->end - r->pos;
        if (m > n)
            m = n;
        if (write_all(fd, r->buffer + r->pos, m) != static_cast<ssize_t>(m))
            report_syserror_and_exit("write error");
        r->pos += m;
        n -= m;
    }
}

// Operand filter: an operand matches the name cut to as many components as
// it has: up to, not including, the slash after that many slashes.
size_t cut_length(const char *name, unsigned slashes)
{
    const char *cut = name;
    for (unsigned seen = 0; *cut; ++cut)
        if (*cut == '/' && seen++ == slashes)
            break;
    size_t length = cut - name;
    return length > 4095 ? 4095 : length;
}

unsigned count_slashes(const char *text)
{
    unsigned slashes = 0;
    for (const char *p = text; *p; ++p)
        slashes += *p == '/';
    return slashes;
}

bool pattern_matches(const char *pattern, const char *name)
{
    size_t length = cut_length(name, count_slashes(pattern));
    char copy[4096];
    memcpy(copy, name, length);
    copy[length] = 0;
    return fnmatch(pattern, copy, 0) == 0;
}

uint32_t text_hash(const char *text, size_t length)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i)
        h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return h;
}

// Marks every literal operand equal to the first LENGTH bytes of NAME.
bool mark_literals(const char *name, size_t length)
{
    bool hit = false;
    for (uint32_t i = text_hash(name, length);; ++i) {
        unsigned slot = tar.literal_slots[i & tar.literal_mask];
        if (!slot)
            return hit;
        tar_operand &o = tar.operands[slot - 1];
        if (o.length == length && !memcmp(o.text, name, length)) {
            o.found = true;
            hit = true;
        }
    }
}

// Every operand that matches is marked, not just the first: each one must
// have matched some member by the end.
bool accepted(const char *name)
{
    if (!tar.operand_count)
        return *name != 0;
    bool hit = false;
    for (unsigned i = 0; i < tar.literal_depth_count; ++i)
        hit |= mark_literals(name, cut_length(name, tar.literal_depths[i]));
    for (unsigned i = 0; i < tar.pattern_count; ++i) {
        tar_operand &o = tar.operands[tar.patterns[i]];
        if (pattern_matches(o.text, name)) {
            o.found = true;
            hit = true;
        }
    }
    return hit;
}

// fnmatch without flags treats only these as special (a backslash escapes).
bool is_pattern(const char *text)
{
    return strpbrk(text, "*?[\\") != nullptr;
}

void add_operands(char **names)
{
    unsigned count = 0;
    while (names[count])
        ++count;
    if (!count)
        return;
    tar.operands = static_cast<tar_operand *>(must_zalloc(count * sizeof(tar_operand)));
    tar.operand_count = count;
    unsigned size = 16;
    while (size < 2 * count)
        size *= 2;
    tar.literal_slots = static_cast<unsigned *>(must_zalloc(size * sizeof(unsigned)));
    tar.literal_mask = size - 1;
    tar.literal_depths = static_cast<unsigned *>(must_malloc(count * sizeof(unsigned)));
    tar.patterns = static_cast<unsigned *>(must_malloc(count * sizeof(unsigned)));
    for (unsigned n = 0; n < count; ++n) {
        char *text = names[n];
        size_t length = strlen(text);
        if (length > 1 && text[length - 1] == '/')
            text[--length] = 0;
        tar_operand &o = tar.operands[n];
        o.text = text;
        o.length = length;
        o.pattern = is_pattern(text);
        if (o.pattern) {
            tar.patterns[tar.pattern_count++] = n;
            continue;
        }
        uint32_t i = text_hash(text, length);
        while (tar.literal_slots[i & tar.literal_mask])
            ++i;
        tar.literal_slots[i & tar.literal_mask] = n + 1;
        unsigned slashes = count_slashes(text), d = 0;
        while (d < tar.literal_depth_count && tar.literal_depths[d] != slashes)
            ++d;
        if (d == tar.literal_depth_count)
            tar.literal_depths[tar.literal_depth_count++] = slashes;
    }
}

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
    if (set_contains(tar.made_links, key_of(st)))
        return walk_refused;
    return follow_old_link(dir, part, depth);
}

// Remembers the symbolic link just made at DIR/NAME: no later member may
// go through it.
void remember_made_link(int dir, const char *name)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        set_insert(tar.made_links, key_of(st));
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
            set_insert(tar.made_dirs, key_of(st));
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
            umask(tar.umask_value & ~0300);
        int r = mkdirat(dir, part, 0777);
        error = errno;
        if (!last)
            umask(tar.umask_value);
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
    while (tar.cached_depth > depth) {
        --tar.cached_depth;
        close(tar.cached_fds[tar.cached_depth]);
        free(tar.cached_names[tar.cached_depth]);
    }
}

bool is_setgid_directory(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && (st.st_mode & S_ISGID);
}

// Descriptor of the directory holding a member (AT_FDCWD for the target
// directory itself), or -1 with errno; *setgid tells whether new files there
// take the directory's group. The chain of the last member's directories is
// kept open: extraction never removes a directory, so a verified one stays
// what it was.
int member_parent(char **parts, unsigned count, const char *name, bool *setgid)
{
    *setgid = tar.root_setgid;
    if (count > max_cached_depth) {
        drop_cache_from(0);
        int dir = AT_FDCWD;
        for (unsigned i = 0; i < count; ++i) {
            int fd = open_component(dir, parts, i, count, true, name, false);
            if (dir != AT_FDCWD)
                close(dir);
            if (fd < 0)
                return -1;
            dir = fd;
        }
        *setgid = is_setgid_directory(dir);
        return dir;         // the caller closes it: deeper than the cache
    }
    unsigned same = 0;
    while (same < tar.cached_depth && same < count && !strcmp(tar.cached_names[same], parts[same]))
        ++same;
    drop_cache_from(same);
    for (unsigned i = same; i < count; ++i) {
        int dir = i ? tar.cached_fds[i - 1] : AT_FDCWD;
        int fd = open_component(dir, parts, i, count, true, name, false);
        if (fd < 0)
            return -1;
        tar.cached_fds[i] = fd;
        tar.cached_setgid[i] = is_setgid_directory(fd);
        tar.cached_names[i] = must_strdup(parts[i]);
        tar.cached_depth = i + 1;
    }
    if (!count)
        return AT_FDCWD;
    *setgid = tar.cached_setgid[count - 1];
    return tar.cached_fds[count - 1];
}

// The hard-link target's directory, without creating anything.
int link_target_parent(char **parts, unsigned count, const char *target)
{
    int dir = AT_FDCWD;
    for (unsigned i = 0; i < count; ++i) {
        int fd = open_component(dir, parts, i, count, false, target, true);
        if (dir != AT_FDCWD)
            close(dir);
        if (fd < 0)
            return -1;
        dir = fd;
    }
    return dir;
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
    if (has_dotdot_component(target))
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
    unsigned n = tar.pending_count;
    tar.pending_count = 0;
    if (!n)
        return;
    qsort(tar.pending, n, sizeof(pending_dir), deeper_first);
    for (unsigned i = 0; i < n; ++i) {
        const pending_dir &d = tar.pending[i];
        char base[NAME_MAX + 1];
        int dir = open_parent_quietly(d.name, base);
        struct stat st;
        if ((dir >= 0 || dir == AT_FDCWD) && fstatat(dir, base, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(st.st_mode) && same_key(key_of(st), d.key)) {
            if (d.set_mode)
                fchmodat(dir, base, d.mode, 0);
            if (tar.flags & EXTRACT_TIME) {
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
    if (tar.flags & EXTRACT_KEEP_MODE) {
        created = created || set_contains(tar.made_dirs, key_of(st));
        mode = (st.st_mode & S_ISGID) | (mode & 01777 & ~tar.umask_value);
        set_mode = created && mode != (st.st_mode & 07777);
    }
    if (!set_mode && !(tar.flags & EXTRACT_TIME))
        return;
    if (!tar.pending && atexit(finish_directories))
        report_error_and_exit("memory exhausted");
    tar.pending = static_cast<pending_dir *>(
        grow_array(tar.pending, sizeof(pending_dir) << 8 | 6, tar.pending_count));
    tar.pending[tar.pending_count] = {must_strdup(m.name), key_of(st), m.mtime, mode, set_mode,
                                      depth, tar.pending_count};
    ++tar.pending_count;
}

void extract_member(const tar_member &m)
{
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
    if ((tar.flags & EXTRACT_UNLINK) && !S_ISDIR(m.mode) && !S_ISREG(m.mode)) {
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
        if (fd < 0 && errno == EEXIST && (tar.flags & EXTRACT_UNLINK)) {
            if (unlinkat(dir, base, 0) < 0 && errno != ENOENT)
                report_syserror_and_exit("cannot remove old file %s", m.name);
            fd = openat(dir, base, flags, m.mode & 07777);
        }
        if (fd < 0)
            report_syserror_and_exit("can't open '%s'", m.name);
        copy_data(fd, m.size);
        // A new file already belongs to us and our group, unless the
        // folder hands down its own group.
        bool owned = m.uid == tar.euid && m.gid == tar.egid && !setgid_parent;
        if (!owned && fchown(fd, m.uid, m.gid) < 0) {
            // ignored, as for every member
        }
        mode_t mode = m.mode & 07777;
        if (!(tar.flags & EXTRACT_KEEP_MODE) && ((mode & 07000) || (mode & tar.umask_value)))
            fchmod(fd, mode);
        if (tar.flags & EXTRACT_TIME)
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
            refused = (tar.flags & EXTRACT_UNLINK) && target_dir != -1
                      && link_removes_target(target_dir, target_last, dir, base);
            if (refused) {
                report_error("'%s' and '%s' are the same file", m.link_target, m.name);
                tar.status = 1;
            } else {
                if ((tar.flags & EXTRACT_UNLINK) && unlinkat(dir, base, 0) < 0 && errno != ENOENT)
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
                if (!(tar.flags & EXTRACT_KEEP_MODE))
                    fchmodat(dir, base, m.mode & 07777, 0);
                if (tar.flags & EXTRACT_TIME)
                    utimensat(dir, base, times, AT_SYMLINK_NOFOLLOW);
            }
        }
    }
    if (own_dir)
        close(dir);
    free(parts);
    free(copy);
}

void handle_member(tar_member &m, uint32_t opts)
{
    tar_reader *r = &tar.reader;
    if (!accepted(m.name)) {
        if (int e = input_skip(r, m.size))
            fail(e);
        return;
    }
    if (tar.verbosity)
        print_header(m);
    size_t length = strlen(m.name);
    if (length > 1 && m.name[length - 1] == '/')
        m.name[length - 1] = 0;
    tar.flags |= EXTRACT_QUIET;
    if (opts & OPT_O) {
        if (S_ISREG(m.mode)) {
            fflush(stdout);
            copy_data(1, m.size);
        } else if (int e = input_skip(r, m.size)) {
            fail(e);
        }
    } else if (opts & OPT_x) {
        extract_member(m);
    } else if (int e = input_skip(r, m.size)) {
        fail(e);
    }
}
}  // namespace

int tar_scan_archive(int fd)
{
    tar_reader r = {};
    r.fd = fd;
    r.seekable = true;
    r.quiet = true;
    r.buffer = static_cast<unsigned char *>(must_malloc(input_buffer_size));
    int result;
    for (;;) {
        result = read_header(&r);
        if (result == TAR_END) {
            result = 0;
            break;
        }
        if (result < 0)
            break;
        if (result == TAR_MEMBER) {
            static FILE *sink = fopen("/dev/null", "w");
            if (sink)
                print_long_line(sink, r.member);
            if ((result = input_skip(&r, r.member.size)) < 0)
                break;
            r.offset += r.member.size;
        }
    }
    free(r.member.name);
    free(r.member.link_target);
    free(r.long_name);
    free(r.long_link);
    free(r.buffer);
    return result;
}

int tar_main(int, char **argv)
{
    tar = {};
    const char *directory = nullptr, *archive = "-";
    int verbosity = 0;
    option_rules = "--:tt:vv:?:X::T::t:x:t--x:x--t";
    uint32_t opts = parse_options(argv, "txC:f:Opvk", &directory, &archive, &verbosity, &verbosity);
    tar.verbosity = verbosity;
    if (verbosity > 1)
        tzset();
    tar.flags = EXTRACT_TIME | EXTRACT_PARENTS | EXTRACT_UNLINK;
    if (getuid() != 0)
        tar.flags |= EXTRACT_KEEP_MODE;
    if (opts & OPT_k)
        tar.flags &= ~EXTRACT_UNLINK;
    tar.euid = geteuid();
    tar.egid = getegid();
    tar.umask_value = umask(0);
    umask(tar.umask_value);
    add_operands(argv + optind);

    tar_reader *r = &tar.reader;
    r->buffer = static_cast<unsigned char *>(must_malloc(input_buffer_size));
    r->strip_slash = (opts & OPT_x) != 0;
    if (!strcmp(archive, "-")) {
        r->fd = 0;
        r->seekable = false;
    } else {
        r->fd = must_open(archive, O_RDONLY);
        r->seekable = true;
    }
    if (directory)
        must_chdir(directory);
    struct stat st;
    tar.root_setgid = stat(".", &st) == 0 && (st.st_mode & S_ISGID);

    for (;;) {
        int result = read_header(r);
        if (result == TAR_END)
            break;
        if (result < 0)
            fail(result);
        if (result == TAR_CONTINUE)
            continue;
        tar_member &m = r->member;
        handle_member(m, opts);
        r->offset += m.size;
    }
    drop_cache_from(0);
    finish_directories();

    for (unsigned i = 0; i < tar.operand_count; ++i)
        if (!tar.operands[i].found)
            report_error_and_exit("%s: not found in archive", tar.operands[i].text);
    // A listing that could not be written is a failure like any other.
    flush_stdout_and_exit(tar.status);
}
