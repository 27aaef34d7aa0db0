// archive/tar.cpp: the tar applet: list ustar archives with GNU long names,
// or extract them (tar_extract.cpp), member by member as the reader
// (tar_header.cpp) finds them.
#include "archive/tar.h"
#include "archive/tar_extract.h"
#include "archive/tar_header.h"

#include "framework/applet.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <time.h>

namespace {
enum : uint32_t { OPT_t = 1u << 0, OPT_x = 1u << 1, OPT_C = 1u << 2, OPT_f = 1u << 3,
                  OPT_O = 1u << 4, OPT_p = 1u << 5, OPT_v = 1u << 6, OPT_k = 1u << 7 };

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
    int verbosity;
    tar_operand *operands;
    unsigned operand_count;
    unsigned *literal_slots;        // operand index + 1; 0 is a free slot
    unsigned literal_mask;
    unsigned *literal_depths;       // distinct slash counts of the literals
    unsigned literal_depth_count;
    unsigned *patterns;             // operand indexes of the patterns
    unsigned pattern_count;
};
constinit tar_state tar{};

// Decimal VALUE right-aligned in WIDTH columns, padded with PAD.
char *put_number(char *w, unsigned long long value, int width, char pad)
{
    char digits[24];
    int n = 0;
    do
        digits[n++] = static_cast<char>('0' + value % 10);
    while (value /= 10);
    for (; width > n; --width)
        *w++ = pad;
    while (n)
        *w++ = digits[--n];
    return w;
}

char *put_signed(char *w, int value)
{
    if (value < 0) {
        *w++ = '-';
        return put_number(w, 0ull - static_cast<unsigned>(value), 0, ' ');
    }
    return put_number(w, static_cast<unsigned>(value), 0, ' ');
}

// The -tv line, "MODE UID/GID SIZE YYYY-MM-DD HH:MM:SS NAME[ -> TARGET]",
// put together here: through printf its dozen pieces cost more than the
// rest of the listing on a small C library. localtime_r does not look at
// the zone again for every member; tar_main called tzset once.
void print_long_line(FILE *out, const tar_member &m)
{
    // Members of one archive mostly share a few times: the last one's
    // broken-down form is kept.
    static constinit struct tm last_tm{};
    static constinit time_t last_time = 0;
    static constinit bool have_last = false;
    time_t t = m.mtime;
    if (!have_last || t != last_time) {
        if (!localtime_r(&t, &last_tm))
            last_tm = {};
        last_time = t;
        have_last = true;
    }
    const struct tm *tm = &last_tm;
    char line[160];
    const char *mode = format_mode(m.mode);
    size_t mode_length = strlen(mode);
    if (mode_length > 32)
        mode_length = 32;
    memcpy(line, mode, mode_length);
    char *w = line + mode_length;
    *w++ = ' ';
    w = put_signed(w, static_cast<int>(m.uid));
    *w++ = '/';
    w = put_signed(w, static_cast<int>(m.gid));
    *w++ = ' ';
    w = put_number(w, static_cast<unsigned long>(m.size), 9, ' ');
    *w++ = ' ';
    w = put_number(w, static_cast<unsigned>(tm->tm_year + 1900), 4, ' ');
    const unsigned rest[] = {static_cast<unsigned>(tm->tm_mon + 1), static_cast<unsigned>(tm->tm_mday),
                             static_cast<unsigned>(tm->tm_hour), static_cast<unsigned>(tm->tm_min),
                             static_cast<unsigned>(tm->tm_sec)};
    for (int i = 0; i < 5; ++i) {
        *w++ = "-- ::"[i];
        w = put_number(w, rest[i], 2, '0');
    }
    *w++ = ' ';
    fwrite(line, 1, static_cast<size_t>(w - line), out);
    fputs(m.name, out);
    if (m.link_target) {
        fputs(" -> ", out);
        fputs(m.link_target, out);
    }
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

void handle_member(tar_member &m, uint32_t opts)
{
    tar_reader *r = &tar.reader;
    if (!accepted(m.name)) {
        if (int e = tar_input_skip(r, m.size))
            fail(e);
        return;
    }
    if (tar.verbosity)
        print_header(m);
    size_t length = strlen(m.name);
    if (length > 1 && m.name[length - 1] == '/')
        m.name[length - 1] = 0;
    if (opts & OPT_O) {
        if (S_ISREG(m.mode)) {
            fflush(stdout);
            tar_copy_member_data(r, 1, m.size);
        } else if (int e = tar_input_skip(r, m.size)) {
            fail(e);
        }
    } else if (opts & OPT_x) {
        tar_extract_member(m, r);
    } else if (int e = tar_input_skip(r, m.size)) {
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
    r.buffer = static_cast<unsigned char *>(must_malloc(tar_input_buffer_size));
    int result = tar_read_archive(&r, [](tar_reader *reader, void *) {
        static FILE *sink = fopen("/dev/null", "w");
        if (sink)
            print_long_line(sink, reader->member);
        return tar_input_skip(reader, reader->member.size);
    }, nullptr);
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
    unsigned flags = EXTRACT_TIME | EXTRACT_PARENTS | EXTRACT_UNLINK;
    if (getuid() != 0)
        flags |= EXTRACT_KEEP_MODE;
    if (opts & OPT_k)
        flags &= ~EXTRACT_UNLINK;
    add_operands(argv + optind);

    tar_reader *r = &tar.reader;
    r->buffer = static_cast<unsigned char *>(must_malloc(tar_input_buffer_size));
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
    tar_extract_start(flags);

    if (int e = tar_read_archive(r, [](tar_reader *reader, void *data) {
            handle_member(reader->member, *static_cast<uint32_t *>(data));
            return 0;
        }, &opts))
        fail(e);
    int status = tar_extract_finish();

    for (unsigned i = 0; i < tar.operand_count; ++i)
        if (!tar.operands[i].found)
            report_error_and_exit("%s: not found in archive", tar.operands[i].text);
    // A listing that could not be written is a failure like any other.
    flush_stdout_and_exit(status);
}
