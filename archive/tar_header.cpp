// archive/tar_header.cpp: the archive reader: buffered input, the member
// headers (ustar with GNU long names) and the member data.
#include "archive/tar_header.h"

#include "framework/applet.h"

#include <ctype.h>
#include <sys/stat.h>

// Buffered input: headers and small members come out of one large read.
size_t tar_input_read(tar_reader *r, void *destination, size_t n)
{
    auto *to = static_cast<unsigned char *>(destination);
    size_t done = 0;
    while (done < n) {
        if (r->pos == r->end) {
            if (n - done >= tar_input_buffer_size) {
                size_t want = n - done > (1u << 30) ? (1u << 30) : n - done;
                ssize_t got = read_eintr(r->fd, to + done, want);
                if (got <= 0)
                    break;
                done += got;
                continue;
            }
            ssize_t got = read_eintr(r->fd, r->buffer, tar_input_buffer_size);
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
int tar_input_skip(tar_reader *r, uint64_t n)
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
        ssize_t got = read_eintr(r->fd, r->buffer, n > tar_input_buffer_size ? tar_input_buffer_size
                                                                         : static_cast<size_t>(n));
        if (got <= 0)
            return TAR_E_SHORT_READ;
        n -= got;
    }
    return 0;
}

void tar_copy_member_data(tar_reader *r, int fd, uint32_t n)
{
    // What the buffer holds already goes first; the rest takes the shared
    // copy loop, through the same buffer, never past the member's end.
    unsigned held = r->end - r->pos;
    if (held > n)
        held = n;
    if (held && write_all(fd, r->buffer + r->pos, held) != static_cast<ssize_t>(held))
        report_syserror_and_exit("write error");
    r->pos += held;
    n -= held;
    if (!n)
        return;
    r->pos = r->end = 0;
    long long copied = copy_fd_buffered(r->fd, fd, n, reinterpret_cast<char *>(r->buffer),
                                        tar_input_buffer_size);
    if (copied < 0)
        fatal_exit();
    if (copied != n)
        report_error_and_exit("short read");
}

bool tar_has_dotdot_component(const char *name)
{
    size_t n = strlen(name);
    return !strcmp(name, "..") || !strncmp(name, "../", 3)
           || (n >= 3 && !strcmp(name + n - 3, "/.."))
           || strstr(name, "/../");
}

namespace {
// A numeric field: octal text over the full width (a NUL ends it early).
// Trailing blanks are the other terminator archivers write.
// Read as strtoull in base 8 reads it (leading white space and a sign,
// no digits: 0 with nothing taken), by hand: it runs for five fields of
// every member. Fifteen octal digits cannot overflow.
bool octal_field(const unsigned char *field, unsigned width, unsigned long long *value)
{
    char text[16];
    memcpy(text, field, width);
    text[width] = 0;
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    const char *digits = p;
    unsigned long long v = 0;
    for (; *p >= '0' && *p <= '7'; ++p)
        v = v * 8 + static_cast<unsigned>(*p - '0');
    if (p == digits) {
        p = text;
        negative = false;
    }
    *value = negative ? 0 - v : v;
    while (*p == ' ')
        ++p;
    return *p == 0;
}

template <size_t width>
bool octal_field(const unsigned char (&field)[width], unsigned long long *value)
{
    static_assert(width < 16, "numeric fields are short");
    return octal_field(field, width, value);
}

// The checksum field, read as the checked number parser reads it (its text
// is kept for the message).
bool checksum_field(tar_reader *r, const tar_record &h, uint32_t *value)
{
    memcpy(r->error_text, h.checksum, sizeof h.checksum);
    r->error_text[sizeof h.checksum] = 0;
    unsigned long long v;
    if (parse_uint_in_range(r->error_text, 8, 0, 4294967295u, nullptr, &v) != NUMBER_OK)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// The sum of the block's bytes with the checksum field read as blanks.
uint32_t block_sum(const tar_block &block)
{
    constexpr size_t first = offsetof(tar_record, checksum);
    constexpr size_t last = first + sizeof block.header.checksum;
    uint32_t sum = ' ' * sizeof block.header.checksum;
    // Two plain runs, which the compiler turns into vector adds.
    for (size_t i = 0; i < first; ++i)
        sum += block.bytes[i];
    for (size_t i = last; i < tar_block_size; ++i)
        sum += block.bytes[i];
    return sum;
}

char *copy_field(const unsigned char *field, size_t width)
{
    return must_strndup(reinterpret_cast<const char *>(field), width);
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
        if (tar_input_read(r, text + done, chunk) != chunk) {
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


// What each typeflag stands for. '1' (hard link) and '7' (contiguous file)
// are regular files for the reader; whatever has no data gets size 0.
enum typeflag_action : unsigned char { TYPE_MEMBER, TYPE_LONG_NAME, TYPE_LONG_LINK, TYPE_SKIPPED };
struct typeflag_entry {
    unsigned char flag;
    typeflag_action action;
    mode_t file_type;              // members only
    bool has_data;
};
constexpr typeflag_entry typeflags[] = {
    {'0', TYPE_MEMBER, S_IFREG, true},
    {'1', TYPE_MEMBER, S_IFREG, true},
    {'2', TYPE_MEMBER, S_IFLNK, false},
    {'3', TYPE_MEMBER, S_IFCHR, false},
    {'4', TYPE_MEMBER, S_IFBLK, false},
    {'5', TYPE_MEMBER, S_IFDIR, false},
    {'6', TYPE_MEMBER, S_IFIFO, false},
    {'7', TYPE_MEMBER, S_IFREG, true},
    {'L', TYPE_LONG_NAME, 0, true},
    {'K', TYPE_LONG_LINK, 0, true},
    // GNU and POSIX extensions this reader does not use: skipped with a warning.
    {'D', TYPE_SKIPPED, 0, true},
    {'M', TYPE_SKIPPED, 0, true},
    {'N', TYPE_SKIPPED, 0, true},
    {'S', TYPE_SKIPPED, 0, true},
    {'V', TYPE_SKIPPED, 0, true},
    {'g', TYPE_SKIPPED, 0, true},
    {'x', TYPE_SKIPPED, 0, true},
};

const typeflag_entry *find_typeflag(unsigned char flag)
{
    for (const typeflag_entry &t : typeflags)
        if (t.flag == flag)
            return &t;
    return nullptr;
}

// The numeric fields and, for members, the names, in the order archives
// have always been checked: a bad number is found before a bad typeflag.
tar_result read_fields(tar_reader *r, const tar_record &h, bool member)
{
    tar_member &m = r->member;
    unsigned long long v;
    if (h.devmajor[0]) {
        unsigned long long minor;
        if (!octal_field(h.devmajor, &v) || !octal_field(h.devminor, &minor))
            return TAR_E_OCTAL;
        m.dev_major = static_cast<unsigned>(v);
        m.dev_minor = static_cast<unsigned>(minor);
    }
    if (!r->long_link && member && h.linkname[0])
        m.link_target = copy_field(h.linkname, sizeof h.linkname);
    if (h.mtime[0] & 0x80) {
        m.mtime = 0;                // base 256: a date this reader does not take
    } else {
        if (!octal_field(h.mtime, &v))
            return TAR_E_OCTAL;
        m.mtime = static_cast<time_t>(v);
    }
    if ((h.size[0] & 0xc0) == 0x80) {
        // Base 256, big-endian; a member's size fits in the last 32 bits.
        const unsigned char *p = h.size + 8;
        m.size = static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    } else {
        if (!octal_field(h.size, &v))
            return TAR_E_OCTAL;
        m.size = static_cast<uint32_t>(v);
    }
    if (!octal_field(h.gid, &v))
        return TAR_E_OCTAL;
    m.gid = static_cast<unsigned long>(v);
    if (!octal_field(h.uid, &v))
        return TAR_E_OCTAL;
    m.uid = static_cast<unsigned long>(v);
    if (!octal_field(h.mode, &v))
        return TAR_E_OCTAL;
    m.mode = static_cast<mode_t>(v & 07777);
    if (!r->long_name && member) {
        if (h.prefix[0]) {
            char *prefix = copy_field(h.prefix, sizeof h.prefix);
            char *name = copy_field(h.name, sizeof h.name);
            m.name = must_asprintf("%s/%s", prefix, name);
            free(prefix);
            free(name);
        } else {
            m.name = copy_field(h.name, sizeof h.name);
        }
    }
    return TAR_MEMBER;
}

void clear_member(tar_member &m)
{
    free(m.name);
    free(m.link_target);
    m = {};
}

// The pending long names, the leading slashes and the name check.
tar_result finish_member(tar_reader *r)
{
    tar_member &m = r->member;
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
    if (tar_has_dotdot_component(m.name))
        return TAR_E_DOTDOT;
    return TAR_MEMBER;
}
}  // namespace

namespace {
tar_result read_header_blocks(tar_reader *r)
{
    tar_member &m = r->member;
    clear_member(m);
    // One block per pass: long names and skipped extensions read on.
    for (;;) {
        if (uint32_t pad = (0u - r->offset) & (tar_block_size - 1)) {
            if (int e = tar_input_skip(r, pad))
                return static_cast<tar_result>(e);
            r->offset += pad;
        }
        // A block that lies whole in the buffer is read where it lies (the
        // header is done with before the buffer is read into again).
        tar_block local;
        const tar_block *block = &local;
        if (r->end - r->pos >= tar_block_size) {
            block = reinterpret_cast<const tar_block *>(r->buffer + r->pos);
            r->pos += tar_block_size;
        } else if (tar_input_read(r, local.bytes, tar_block_size) != tar_block_size) {
            return TAR_E_SHORT_READ;
        }
        r->offset += tar_block_size;
        const tar_record &h = block->header;
        if (!h.name[0] && !h.prefix[0]) {
            if (r->end_marker) {
                while (tar_input_read(r, local.bytes, tar_block_size) == tar_block_size) {
                }
                return TAR_END;
            }
            r->end_marker = true;
            return TAR_CONTINUE;
        }
        r->end_marker = false;
        if (memcmp(h.magic, "ustar", 5))
            return TAR_E_MAGIC;
        uint32_t stored;
        if (!checksum_field(r, h, &stored))
            return TAR_E_NUMBER;
        if (stored != block_sum(*block))
            return TAR_E_CHECKSUM;

        unsigned char flag = h.typeflag ? h.typeflag : '0';
        const typeflag_entry *type = find_typeflag(flag);
        if (tar_result e = read_fields(r, h, type && type->action == TYPE_MEMBER); e < 0)
            return e;
        if (!type) {
            r->error_typeflag = flag;
            return TAR_E_TYPEFLAG;
        }
        switch (type->action) {
        case TYPE_MEMBER:
            m.mode |= type->file_type;
            if (!type->has_data)
                m.size = 0;
            return finish_member(r);
        case TYPE_LONG_NAME:
        case TYPE_LONG_LINK: {
            uint32_t size = m.size;
            clear_member(m);        // nothing of this header may leak into the next
            if (int e = read_long_text(r, size, type->action == TYPE_LONG_NAME ? &r->long_name
                                                                               : &r->long_link))
                return static_cast<tar_result>(e);
            r->offset += size;
            break;
        }
        case TYPE_SKIPPED: {
            if (!r->quiet)
                report_error("warning: skipping header '%c'", flag);
            uint64_t skip = (static_cast<uint64_t>(m.size) + tar_block_size - 1)
                            & ~static_cast<uint64_t>(tar_block_size - 1);
            clear_member(m);
            if (int e = tar_input_skip(r, skip))
                return static_cast<tar_result>(e);
            break;
        }
        }
    }
}

}  // namespace

// The last member's texts are freed only after this member's have been
// taken: a small C library's allocator hands an emptied group of slots back
// to the system, and freeing first made it map and unmap a page every few
// members.
tar_result tar_read_header(tar_reader *r)
{
    char *last_name = r->member.name, *last_target = r->member.link_target;
    r->member.name = r->member.link_target = nullptr;
    tar_result result = read_header_blocks(r);
    free(last_name);
    free(last_target);
    return result;
}

int tar_read_archive(tar_reader *r, tar_member_action action, void *data)
{
    for (;;) {
        tar_result result = tar_read_header(r);
        if (result == TAR_END)
            return 0;
        if (result < 0)
            return result;
        if (result == TAR_CONTINUE)
            continue;
        if (int e = action(r, data))
            return e;
        r->offset += r->member.size;
    }
}
