// fileutils/dump_format.cpp: the dump format engine: parsing format strings
// into print units, reading the input in blocks, suppressing repeated blocks
// and formatting every field into one output buffer.
#include "fileutils/dump_format.h"

#include "framework/applet.h"

namespace {
// PU_PAD does not come from parsing: make_padding turns other kinds into it while the last block
// is shown. PU_TEXT carries literal text alone and reads no data.
enum : uint8_t {
    PU_ADDRESS, PU_PAD, PU_ESCAPED, PU_CHAR, PU_FLOAT, PU_INT,
    PU_PRINTABLE, PU_STRING, PU_CONTROL, PU_UINT, PU_TEXT,
};
// Bit i stands for character i of "-+ #0"; parse_conversion and put_float both rely on this order.
enum : uint8_t { FLAG_MINUS = 1, FLAG_PLUS = 2, FLAG_SPACE = 4, FLAG_HASH = 8, FLAG_ZERO = 16 };
// Repetition starts at REP_FIRST, moves to REP_WAITING when a block is shown and to
// REP_SUPPRESSING once the "*" line is out; a differing block leads back to REP_WAITING.
// REP_SHOW_ALL stays put.
enum : uint8_t { REP_SHOW_ALL, REP_FIRST, REP_WAITING, REP_SUPPRESSING };

// Counts and sizes stay within 31 bits, field widths and precisions within
// 16: larger ones are refused as bad formats rather than overflowing.
constexpr uint64_t max_count = 0x7fffffff;
constexpr uint32_t max_field = 65535;
constexpr size_t input_size = 64 * 1024;
constexpr size_t output_size = 64 * 1024;

// Flags, width and precision as checked at parse time: the only thing ever
// handed to the C library's printf is a format built from these.
struct conversion {
    uint8_t flags;
    char letter;
    // 0 means no minimum width.
    uint32_t width;
    int32_t precision;              // -1: none
};

// One conversion plus the text that trails it, in a list owned by its format_unit.
struct print_unit {
    print_unit *next;
    uint8_t kind;
    conversion conv;
    // Input bytes consumed; 0 for addresses and literal text, which leave the data position alone.
    uint32_t bytes;
    char *text;                     // literal text after the conversion (all of it for PU_TEXT)
    size_t text_length;
};

// One iterations/bytes "text" group of a format string.
struct format_unit {
    format_unit *next;
    print_unit *units;
    uint32_t iterations;
    // Bytes consumed per iteration. 0 after parsing means no count was given, and rewrite_unit
    // then fills in the sum of its conversions.
    uint32_t bytes;
    // Set when the format named a count; prepare stretches a last unit only while this is false.
    bool explicit_iterations;
    bool at_end;                    // holds "_A": shown once, after the data
};

struct format_string {
    format_string *next;
    format_unit *units;
    // Sum of iterations times bytes over the units; the largest size among the formats becomes the
    // block size.
    uint64_t size;
};

// Backslash forms of "_c", and of format text: the letters and their bytes.
constexpr char escape_letters[] = "0abfnrtv";
// Index i belongs to escape_letters[i]. Entry 0, the NUL byte, serves output only: unescape starts
// its search at entry 1.
constexpr char escape_bytes[] = {0, '\a', '\b', '\f', '\n', '\r', '\t', '\v'};

// Indexed by byte value for 0 to 31; entry 32 is DEL, byte 127.
constexpr char control_names[33][4] = {
    "nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel", "bs", "ht", "lf",
    "vt", "ff", "cr", "so", "si", "dle", "dc1", "dc2", "dc3", "dc4", "nak",
    "syn", "etb", "can", "em", "sub", "esc", "fs", "gs", "rs", "us", "del"};

bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// ASCII only, whatever the locale: bytes from 0x80 up count as unprintable.
bool is_printable(unsigned char c)
{
    return c >= 0x20 && c < 0x7f;
}
}  // namespace

// State for one run: set skip, length and formats first, then call dump_run or dump_run_memory
// once, then dump_free. A run changes iteration counts and may turn print units into padding, so
// the parsed formats do not survive it unchanged.
struct dumper {
    format_string *formats, *last_format;
    // Points into a unit owned by the formats list, so it is not freed on its own.
    format_unit *end_unit;
    // Bytes still to be skipped; open_next counts it down across files.
    uint32_t skip;
    // Bytes that may still be read from the input; negative means no limit.
    int64_t length;
    uint8_t repetition;
    // address is the offset of the current block, skipped bytes included. end_address stays 0
    // until a short last block is shown, then holds the offset just past the data.
    uint64_t address, end_address;
    uint32_t block_size;
    int status;
    // Two block buffers that dump_all swaps, so previous holds the last block shown.
    unsigned char *current, *previous;
    // Input: the operands in order, or standard input, or bytes in memory.
    char **files;
    bool use_stdin, stdin_used, is_open;
    int fd;
    const char *name;
    bool memory_input, memory_used;
    const unsigned char *memory;
    size_t memory_left;
    unsigned char *input;
    // Unread bytes are input[input_position, input_end); read more only when the two are equal.
    size_t input_position, input_end;
    // Output, flushed to standard output or, in memory, grown.
    char *output;
    size_t output_used, output_capacity;
    bool output_memory;
};

namespace {
// ---- Parsing ----

void free_units(format_unit *u)
{
    // Each next pointer is saved before its node is freed. Half-built lists are fine too, since
    // nodes come zeroed and a missing text is null.
    while (u) {
        for (print_unit *p = u->units; p;) {
            print_unit *next = p->next;
            free(p->text);
            free(p);
            p = next;
        }
        format_unit *next = u->next;
        free(u);
        u = next;
    }
}

bool parse_count(const char **text, uint32_t *value)
{
    // Without digits this succeeds with 0, so callers test for a digit first. On failure neither
    // *text nor *value changes.
    uint64_t v = 0;
    const char *p = *text;
    for (; is_digit(*p); ++p) {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        // Testing after each digit keeps v far below the 64-bit limit, however long the number is.
        if (v > max_count)
            return false;
    }
    *value = static_cast<uint32_t>(v);
    *text = p;
    return true;
}

// [P, END) must read as printf's flags, width and precision, in that order.
bool parse_conversion(const char *p, const char *end, conversion *c)
{
    c->flags = 0;
    c->width = 0;
    c->precision = -1;
    for (; p < end; ++p) {
        // strchr also matches the terminating NUL, hence the separate test of *p.
        const char *flag = strchr("-+ #0", *p);
        if (!*p || !flag)
            break;
        // The position in the string gives the bit: '-' at 0 becomes 1, '0' at 4 becomes 16.
        c->flags |= static_cast<uint8_t>(1u << (flag - "-+ #0"));
    }
    // Leading zeros were already taken as flags, so "010.3" reads as FLAG_ZERO, width 10,
    // precision 3.
    uint32_t value = 0;
    for (; p < end && is_digit(*p); ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > max_field)
            return false;
    }
    c->width = value;
    if (p < end && *p == '.') {
        // A '.' without digits means precision 0, as in printf, which differs from -1 for none.
        value = 0;
        for (++p; p < end && is_digit(*p); ++p) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            if (value > max_field)
                return false;
        }
        c->precision = static_cast<int32_t>(value);
    }
    // Anything left over, such as a flag after the width in "5-", makes the field invalid.
    return p == end;
}

char *copy_text(const char *text, size_t length)
{
    // The source need not end at length, so the copy gets its own NUL. The print unit owns it and
    // free_units releases it.
    char *copy = static_cast<char *>(must_malloc(length + 1));
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

print_unit *append_unit(print_unit ***tail, uint8_t kind)
{
    // tail points at the link to fill next: first the list head, afterwards the next field of the
    // newest unit. That keeps the order without walking the list.
    print_unit *pu = static_cast<print_unit *>(must_zalloc(sizeof(print_unit)));
    pu->kind = kind;
    // Zeroed memory would mean precision 0, which cuts strings to nothing.
    pu->conv.precision = -1;
    **tail = pu;
    *tail = &pu->next;
    return pu;
}

void set_detail(dump_error *error, const char *from, size_t length)
{
    // Stops at a NUL as well as at the length or the buffer's end, so callers may pass a length
    // that runs past the end of the text.
    size_t n = 0;
    for (; n < length && n < sizeof error->detail - 1 && from[n]; ++n)
        error->detail[n] = from[n];
    error->detail[n] = 0;
}

// One unit's text into print units: a conversion with the literal text that
// follows it up to the next '%'; text before the first '%' stands alone.
int rewrite_unit(format_unit *u, const char *text, dump_error *error)
{
    print_unit **tail = &u->units;
    const char *percent = strchr(text, '%');
    // With no '%' at all, percent is null and the whole text, even an empty one, becomes a single
    // PU_TEXT unit.
    if (percent != text) {
        size_t n = percent ? static_cast<size_t>(percent - text) : strlen(text);
        print_unit *pu = append_unit(&tail, PU_TEXT);
        pu->text = copy_text(text, n);
        pu->text_length = n;
    }
    int conversions = 0;
    uint64_t sum = 0;
    for (const char *p = percent; p; p = strchr(p, '%')) {
        // The unit joins the list before it is checked, so an error return leaves it where the
        // caller's free_units finds it.
        print_unit *pu = append_unit(&tail, PU_TEXT);
        const char *field = p + 1, *q = field;
        // With a byte count, every flag, digit and dot is taken in any order and parse_conversion
        // judges the order. Without one, a single '.' and its digits are taken after the rest, as
        // the precision may supply the byte count of %s.
        if (u->bytes) {
            while (*q && strchr(".#-+ 0123456789", *q))
                ++q;
        } else {
            while (*q && strchr("#-+ 0123456789", *q))
                ++q;
            if (*q == '.')
                for (++q; is_digit(*q); ++q) {
                }
        }
        if (!parse_conversion(field, q, &pu->conv))
            return DUMP_BAD_FORMAT;
        // An 'l' is accepted and dropped: the byte count sets the size, so "%ld" reads 4 bytes
        // just as "%d" does. The test of q[1] keeps strchr from matching the NUL.
        if (*q == 'l' && q[1] && strchr("diouxX", q[1]))
            ++q;
        // May point past the end of the text if the letter is missing, but those cases return
        // before it is used.
        const char *after = q + 1;
        uint8_t kind;
        unsigned allowed = 0;       // bit n: a byte count of n is allowed
        uint32_t natural = 1;
        switch (*q) {
        case 'c':
            kind = PU_CHAR;
            allowed = 1u << 1;
            break;
        case 'd': case 'i':
            kind = PU_INT;
            allowed = 1u << 1 | 1u << 2 | 1u << 4;
            natural = 4;
            break;
        case 'o': case 'u': case 'x': case 'X':
            kind = PU_UINT;
            allowed = 1u << 1 | 1u << 2 | 1u << 4;
            natural = 4;
            break;
        case 'e': case 'E': case 'f': case 'g': case 'G':
            kind = PU_FLOAT;
            allowed = 1u << 4 | 1u << 8;
            natural = 8;
            break;
        case 's':
            kind = PU_STRING;
            break;
        case '_':
            // These take two characters, '_' and a letter; the address forms take a third for the
            // number base, as in "%_ax".
            after = q + 2;
            allowed = 1u << 1;
            switch (q[1]) {
            case 'a': case 'A':
                if (!q[2] || !strchr("dox", q[2])) {
                    set_detail(error, q, 3);
                    return DUMP_BAD_CONVERSION;
                }
                kind = PU_ADDRESS;
                pu->conv.letter = q[2];
                after = q + 3;
                // Marks the whole unit, so its other text also waits until the end of the data.
                if (q[1] == 'A')
                    u->at_end = true;
                break;
            case 'c':
                kind = PU_ESCAPED;
                break;
            case 'p':
                kind = PU_PRINTABLE;
                pu->conv.letter = 'c';
                break;
            case 'u':
                kind = PU_CONTROL;
                break;
            default:
                set_detail(error, q, 2);
                return DUMP_BAD_CONVERSION;
            }
            break;
        // A doubled "%%" ends up here too and is refused.
        default:
            set_detail(error, q, 1);
            return DUMP_BAD_CONVERSION;
        }
        pu->kind = kind;
        if (kind == PU_INT || kind == PU_UINT || kind == PU_FLOAT || kind == PU_CHAR)
            pu->conv.letter = *q;
        // A string has no natural size. The byte count wins, then the precision: "%.5s" reads 5
        // bytes, while /8 "%.3s" reads 8 and shows at most 3.
        if (kind == PU_STRING) {
            pu->conv.letter = 's';
            if (u->bytes)
                pu->bytes = u->bytes;
            else if (pu->conv.precision >= 0)
                pu->bytes = static_cast<uint32_t>(pu->conv.precision);
            else
                return DUMP_STRING_PRECISION;
        } else if (kind != PU_ADDRESS) {
            // The test against 8 comes first because shifting by 32 or more is undefined. For /3
            // "%d" bit 3 is not in the mask of 1, 2 and 4, so the count is refused.
            if (u->bytes && (u->bytes > 8 || !(allowed & 1u << u->bytes))) {
                set_detail(error, q, static_cast<size_t>(after - q));
                return DUMP_BAD_BYTE_COUNT;
            }
            pu->bytes = u->bytes ? u->bytes : natural;
        }
        // A byte count describes one conversion, so a second one is an error. Addresses consume no
        // data and are not counted.
        if (u->bytes && kind != PU_ADDRESS && ++conversions > 1)
            return DUMP_MULTIPLE_CONVERSIONS;
        // Without a byte count the sizes add up: "%d %c" takes 4 + 1 = 5 bytes per iteration.
        sum += pu->bytes;
        const char *next = strchr(after, '%');
        size_t n = next ? static_cast<size_t>(next - after) : strlen(after);
        pu->text = copy_text(after, n);
        pu->text_length = n;
        // Continues after the conversion letter, so the loop's strchr finds the same '%' as next
        // did.
        p = after;
    }
    if (!u->bytes) {
        if (sum > max_count)
            return DUMP_BAD_FORMAT;
        u->bytes = static_cast<uint32_t>(sum);
    }
    return DUMP_OK;
}

// The text between the quotes, backslash forms replaced.
char *unescape(const char *p, const char *end)
{
    // Replacement only shortens the text, so the source length plus a NUL is enough.
    char *text = static_cast<char *>(must_malloc(static_cast<size_t>(end - p) + 1));
    size_t n = 0;
    while (p < end) {
        char c = *p++;
        if (c == '\\' && p < end) {
            c = *p++;
            // The search skips the '0' entry, so "\0" yields the character '0' and no NUL can cut
            // the text short. A character without an entry stands for itself, which is how \"
            // gives a quote.
            const char *letter = strchr(escape_letters + 1, c);
            if (c && letter)
                c = escape_bytes[letter - escape_letters];
        }
        text[n++] = c;
    }
    text[n] = 0;
    return text;
}

// Reads groups of the form: iterations, '/' with bytes, then quoted text, where both numbers are
// optional. On an error the units read so far stay in fs for the caller to free.
int parse_units(const char *format, format_string *fs, dump_error *error)
{
    format_unit **tail = &fs->units;
    const char *p = format;
    for (;;) {
        while (is_blank(*p))
            ++p;
        if (!*p)
            return DUMP_OK;
        format_unit *u = static_cast<format_unit *>(must_zalloc(sizeof(format_unit)));
        *tail = u;
        tail = &u->next;
        u->iterations = 1;
        if (is_digit(*p)) {
            // The count must be followed by a blank or '/', so 8"%d" is refused.
            if (!parse_count(&p, &u->iterations) || (!is_blank(*p) && *p != '/'))
                return DUMP_BAD_FORMAT;
            u->explicit_iterations = true;
            while (is_blank(*p))
                ++p;
        }
        if (*p == '/') {
            // A '/' without digits leaves bytes at 0, the same as leaving it out.
            for (++p; is_blank(*p); ++p) {
            }
            if (is_digit(*p)) {
                if (!parse_count(&p, &u->bytes) || !is_blank(*p))
                    return DUMP_BAD_FORMAT;
                while (is_blank(*p))
                    ++p;
            }
        }
        if (*p != '"')
            return DUMP_BAD_FORMAT;
        const char *start = ++p;
        // A backslash takes the next character with it, so \" does not end the text. A missing
        // closing quote or a lone final backslash is a bad format.
        while (*p != '"') {
            if (!*p || (*p == '\\' && !p[1]))
                return DUMP_BAD_FORMAT;
            p += *p == '\\' ? 2 : 1;
        }
        char *text = unescape(start, p++);
        int result = rewrite_unit(u, text, error);
        free(text);
        if (result != DUMP_OK)
            return result;
        // Both factors fit in 31 bits, so the product cannot overflow 64 before the check. 8/2
        // "%04x " adds 16.
        fs->size += static_cast<uint64_t>(u->iterations) * u->bytes;
        if (fs->size > max_count)
            return DUMP_BAD_FORMAT;
    }
}

// ---- Output ----

// The buffer goes out in pieces larger than the stream's own buffer, which
// the stream does not keep: a failed write shows only in the count.
void flush_output(dumper *d)
{
    if (d->output_used && fwrite(d->output, 1, d->output_used, stdout) != d->output_used)
        report_syserror_and_exit("standard output");
    d->output_used = 0;
}

char *output_room(dumper *d, size_t n)
{
    // Returns space for n bytes but leaves output_used alone; the caller writes and then advances
    // it. The pointer holds until the next call, which may flush or move the buffer.
    if (d->output_capacity - d->output_used < n) {
        if (!d->output_memory)
            flush_output(d);
        // After a flush this is true only for a request larger than the whole buffer. In memory
        // mode, growth is the normal way to make room, and doubling keeps the copying low.
        if (d->output_capacity - d->output_used < n) {
            size_t capacity = d->output_capacity * 2;
            if (capacity < d->output_used + n)
                capacity = d->output_used + n;
            d->output = static_cast<char *>(must_realloc(d->output, capacity));
            d->output_capacity = capacity;
        }
    }
    return d->output + d->output_used;
}

void put_bytes(dumper *d, const char *text, size_t n)
{
    memcpy(output_room(d, n), text, n);
    d->output_used += n;
}

// printf's %s: the precision cuts, the width pads (the 0 flag does not).
void put_string(dumper *d, const conversion *c, const char *text, size_t n)
{
    // The cut comes before the padding is worked out: width 5 with precision 2 turns "abc" into
    // three blanks and "ab".
    if (c->precision >= 0 && n > static_cast<size_t>(c->precision))
        n = static_cast<size_t>(c->precision);
    size_t pad = c->width > n ? c->width - n : 0;
    char *w = output_room(d, n + pad);
    if (!(c->flags & FLAG_MINUS)) {
        memset(w, ' ', pad);
        w += pad;
    }
    memcpy(w, text, n);
    if (c->flags & FLAG_MINUS)
        memset(w + n, ' ', pad);
    d->output_used += n + pad;
}

void put_char(dumper *d, const conversion *c, char ch)
{
    // A precision has no bearing on a single character, but put_string would let precision 0
    // remove it.
    conversion plain = *c;
    plain.precision = -1;
    put_string(d, &plain, &ch, 1);
}

// printf's integer conversions d, i, o, u, x and X with all their flags.
void put_integer(dumper *d, const conversion *c, uint64_t magnitude, bool negative, char letter)
{
    // Enough for 64 bits in octal, which takes 22 digits.
    char digits[24];
    size_t n = 0;
    unsigned base = letter == 'o' ? 8 : (letter == 'x' || letter == 'X') ? 16 : 10;
    const char *set = letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    bool zero = magnitude == 0;
    // As in printf, the value 0 with precision 0 produces no digits.
    if (!zero || c->precision != 0) {
        do {
            digits[n++] = set[magnitude % base];
            magnitude /= base;
        } while (magnitude);
    }
    // The precision is a minimum digit count: 42 with precision 5 needs three zeros, giving 00042.
    size_t zeros = c->precision > static_cast<int32_t>(n) ? static_cast<size_t>(c->precision) - n : 0;
    // '#' in octal makes sure the first digit is 0. Nothing is added if precision zeros or the
    // digit itself already provide it.
    if (letter == 'o' && (c->flags & FLAG_HASH) && !zeros && (n == 0 || digits[n - 1] != '0'))
        zeros = 1;
    char prefix[2];
    size_t prefix_length = 0;
    if (letter == 'd' || letter == 'i') {
        if (negative)
            prefix[prefix_length++] = '-';
        else if (c->flags & FLAG_PLUS)
            prefix[prefix_length++] = '+';
        else if (c->flags & FLAG_SPACE)
            prefix[prefix_length++] = ' ';
    } else if ((letter == 'x' || letter == 'X') && (c->flags & FLAG_HASH) && !zero) {
        prefix[prefix_length++] = '0';
        prefix[prefix_length++] = letter;
    }
    size_t body = prefix_length + zeros + n;
    size_t pad = c->width > body ? c->width - body : 0;
    // Zero padding goes between prefix and digits, and '-' or a precision turns it off. "%#06x" of
    // 255 has prefix 2 and digits 2, so pad 2 becomes zeros: 0x00ff.
    if (!(c->flags & FLAG_MINUS) && (c->flags & FLAG_ZERO) && c->precision < 0) {
        zeros += pad;
        pad = 0;
    }
    char *w = output_room(d, prefix_length + zeros + n + pad);
    char *start = w;
    if (!(c->flags & FLAG_MINUS)) {
        memset(w, ' ', pad);
        w += pad;
    }
    memcpy(w, prefix, prefix_length);
    w += prefix_length;
    memset(w, '0', zeros);
    w += zeros;
    // The digits were stored lowest first and are copied out backwards.
    while (n)
        *w++ = digits[--n];
    if (c->flags & FLAG_MINUS) {
        memset(w, ' ', pad);
        w += pad;
    }
    d->output_used += static_cast<size_t>(w - start);
}

void put_float(dumper *d, const conversion *c, double value)
{
    // The longest form is '%', five flags, "*.*", the letter and the NUL: 11 characters.
    char format[12];
    char *f = format;
    *f++ = '%';
    for (int i = 0; i < 5; ++i)
        if (c->flags & 1u << i)
            *f++ = "-+ #0"[i];
    *f++ = '*';
    // Without a precision the ".*" is left out, so the C library applies its default of 6.
    if (c->precision >= 0) {
        *f++ = '.';
        *f++ = '*';
    }
    *f++ = c->letter;
    *f = 0;
    int width = static_cast<int>(c->width), precision = c->precision;
    char small[512];
    char *text = small;
    int n = c->precision >= 0 ? snprintf(text, sizeof small, format, width, precision, value)
                              : snprintf(text, sizeof small, format, width, value);
    // snprintf returns the full length even when it cuts, so a longer result, for instance from a
    // large width, is made again in a buffer of exactly that size.
    if (n >= static_cast<int>(sizeof small)) {
        text = static_cast<char *>(must_malloc(static_cast<size_t>(n) + 1));
        n = c->precision >= 0 ? snprintf(text, static_cast<size_t>(n) + 1, format, width, precision, value)
                              : snprintf(text, static_cast<size_t>(n) + 1, format, width, value);
    }
    if (n > 0)
        put_bytes(d, text, static_cast<size_t>(n));
    if (text != small)
        free(text);
}

uint32_t fetch_unsigned(const unsigned char *p, uint32_t bytes)
{
    // bytes must be 1, 2 or 4, which rewrite_unit ensures. memcpy copes with unaligned data, and
    // values come out in the machine's own byte order.
    if (bytes == 1)
        return p[0];
    if (bytes == 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

int32_t fetch_signed(const unsigned char *p, uint32_t bytes)
{
    // The narrowing cast restores the sign: one byte 0xff gives -1, not 255.
    uint32_t v = fetch_unsigned(p, bytes);
    if (bytes == 1)
        return static_cast<int8_t>(v);
    if (bytes == 2)
        return static_cast<int16_t>(v);
    return static_cast<int32_t>(v);
}

// One print unit at DATA; the value of an address unit is ADDRESS.
void show_unit(dumper *d, print_unit *pu, const unsigned char *data, uint64_t address, bool drop_blank)
{
    const conversion *c = &pu->conv;
    // Read for every kind, even when an address or text unit stands at the very end of the block;
    // prepare allocates one extra byte for this.
    unsigned char b = *data;
    switch (pu->kind) {
    case PU_ADDRESS:
        put_integer(d, c, address, false, c->letter);
        break;
    case PU_PAD:
        put_string(d, c, "", 0);
        break;
    case PU_ESCAPED: {
        // NUL is settled here as "\0", and the loop covers the other entries from index 1.
        const char *letter = b ? nullptr : escape_letters;
        for (int i = 1; !letter && i < 8; ++i)
            if (escape_bytes[i] == static_cast<char>(b))
                letter = escape_letters + i;
        if (letter) {
            char form[2] = {'\\', *letter};
            put_string(d, c, form, 2);
        } else if (is_printable(b)) {
            put_char(d, c, static_cast<char>(b));
        } else {
            // Always three digits: 0xe9 gives 351.
            char octal[3] = {static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
                             static_cast<char>('0' + (b & 7))};
            put_string(d, c, octal, 3);
        }
        break;
    }
    case PU_CHAR:
        put_char(d, c, static_cast<char>(b));
        break;
    case PU_FLOAT:
        if (pu->bytes == 4) {
            float v;
            memcpy(&v, data, 4);
            put_float(d, c, v);
        } else {
            double v;
            memcpy(&v, data, 8);
            put_float(d, c, v);
        }
        break;
    case PU_INT: {
        int32_t v = fetch_signed(data, pu->bytes);
        // Widening before the negation lets the lowest value, -2147483648, yield its magnitude
        // without overflow.
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
        put_integer(d, c, magnitude, v < 0, c->letter);
        break;
    }
    case PU_PRINTABLE:
        put_char(d, c, is_printable(b) ? static_cast<char>(b) : '.');
        break;
    case PU_STRING: {
        // The text ends at the first NUL or after bytes characters, so the data needs no
        // terminator.
        const void *nul = memchr(data, 0, pu->bytes);
        size_t n = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - data) : pu->bytes;
        put_string(d, c, reinterpret_cast<const char *>(data), n);
        break;
    }
    // Control bytes show their name, printable ones themselves, and those from 0x80 up their value
    // in hexadecimal.
    case PU_CONTROL:
        if (b < 32 || b == 127)
            put_string(d, c, control_names[b < 32 ? b : 32], strlen(control_names[b < 32 ? b : 32]));
        else if (is_printable(b))
            put_char(d, c, static_cast<char>(b));
        else
            put_integer(d, c, b, false, 'x');
        break;
    case PU_UINT:
        put_integer(d, c, fetch_unsigned(data, pu->bytes), false, c->letter);
        break;
    default:
        break;
    }
    // On the last of several iterations one trailing blank is dropped, so 8/2 "%04x " ends its row
    // without a stray space.
    size_t n = pu->text_length;
    if (drop_blank && n && is_blank(pu->text[n - 1]))
        --n;
    put_bytes(d, pu->text, n);
}

// Past the end of the data a field keeps its width but shows nothing.
void make_padding(print_unit *pu)
{
    // The change is permanent, which suits the last block. bytes stays as it was, so address and
    // data keep advancing through the fields that follow.
    pu->kind = PU_PAD;
    pu->conv.flags = 0;
    pu->conv.letter = 's';
}

void show_block(dumper *d, const unsigned char *block)
{
    // Every format starts again at the beginning of the same block, so several formats show the
    // same bytes in turn.
    for (format_string *fs = d->formats; fs; fs = fs->next) {
        uint64_t address = d->address;
        const unsigned char *data = block;
        for (format_unit *u = fs->units; u && !u->at_end; u = u->next) {
            for (uint32_t rep = 0; rep < u->iterations; ++rep) {
                // A unit with a single iteration keeps its trailing blank.
                bool last = u->iterations > 1 && rep + 1 == u->iterations;
                for (print_unit *pu = u->units; pu; pu = pu->next) {
                    // A field that starts before the end is shown whole, its missing bytes read as
                    // zeros: with 10 bytes of data, a 4-byte field at offset 8 still appears,
                    // while the one at 12 becomes blanks.
                    if (d->end_address && address >= d->end_address && pu->kind != PU_TEXT
                        && pu->kind != PU_PAD)
                        make_padding(pu);
                    show_unit(d, pu, data, address, last && !pu->next);
                    address += pu->bytes;
                    data += pu->bytes;
                }
            }
        }
    }
}

// ---- Input ----

void close_input(dumper *d)
{
    // Descriptor 0 is standard input and is left open; -1 means nothing is open. This makes a call
    // with no open input harmless.
    if (d->fd > 0)
        close(d->fd);
    d->fd = -1;
    d->is_open = false;
}

// Opens the next input, skipping whole files that the skip count covers.
bool open_next(dumper *d)
{
    for (;;) {
        bool sized = false;     // neither a device nor a FIFO: its size can be skipped whole
        uint64_t size = 0;
        struct stat status;
        if (d->memory_input) {
            // Memory acts as a single file, handed out once.
            if (d->memory_used)
                return false;
            d->memory_used = true;
            d->name = "memory";
            sized = true;
            size = d->memory_left;
        } else {
            if (d->use_stdin) {
                if (d->stdin_used)
                    return false;
                d->stdin_used = true;
                d->fd = 0;
                d->name = "stdin";
            } else {
                // The operand list ends with a null pointer.
                if (!*d->files)
                    return false;
                const char *path = *d->files++;
                int fd = open(path, O_RDONLY);
                if (fd < 0) {
                    // A file that cannot be opened affects only the exit status; the next operand
                    // is tried.
                    report_syserror("%s", path);
                    d->status = 1;
                    continue;
                }
                d->fd = fd;
                d->name = path;
            }
            // The size matters only while there is something left to skip, so fstat is not called
            // otherwise.
            if (d->skip && fstat(d->fd, &status) == 0 && !S_ISCHR(status.st_mode)
                && !S_ISBLK(status.st_mode) && !S_ISFIFO(status.st_mode)) {
                sized = true;
                size = static_cast<uint64_t>(status.st_size);
            }
        }
        d->is_open = true;
        if (d->skip) {
            // With 10 bytes to skip, a file of 4 is passed over, leaving skip at 6 and address at
            // 4. Offsets thus count skipped data too.
            if (sized && size <= d->skip) {
                d->skip -= static_cast<uint32_t>(size);
                d->address += size;
                close_input(d);
                continue;
            }
            if (d->memory_input) {
                d->memory += d->skip;
                d->memory_left -= d->skip;
            } else if (lseek(d->fd, static_cast<off_t>(d->skip), SEEK_SET) < 0) {
                report_syserror_and_exit("%s", d->name);
            }
            d->address += d->skip;
            // Cleared so that later files are read from their start.
            d->skip = 0;
        }
        return true;
    }
}

ssize_t read_input(dumper *d, size_t n)
{
    if (!d->memory_input)
        return read_eintr(d->fd, d->input, n);
    // At the end of the memory n becomes 0, which fill_block takes as end of file.
    if (n > d->memory_left)
        n = d->memory_left;
    memcpy(d->input, d->memory, n);
    d->memory += n;
    d->memory_left -= n;
    return static_cast<ssize_t>(n);
}

// Fills BLOCK across file boundaries; never reads past the length limit.
size_t fill_block(dumper *d, unsigned char *block)
{
    // Returns less than a block only when the input or the length limit is used up. A block size
    // of 0 returns 0 at once, which ends the dump.
    size_t got = 0, want = d->block_size;
    while (got < want) {
        if (d->input_position < d->input_end) {
            size_t n = d->input_end - d->input_position;
            if (n > want - got)
                n = want - got;
            memcpy(block + got, d->input + d->input_position, n);
            d->input_position += n;
            got += n;
            continue;
        }
        // length counts bytes as they enter the buffer, so this test comes after the buffered ones
        // have been handed out.
        if (d->length == 0 || (!d->is_open && !open_next(d)))
            break;
        size_t ask = input_size;
        if (d->length > 0 && static_cast<uint64_t>(d->length) < ask)
            ask = static_cast<size_t>(d->length);
        ssize_t r = read_input(d, ask);
        // A read error is reported and noted in the status, then treated like the end of that
        // file: the next turn opens the following one.
        if (r <= 0) {
            if (r < 0) {
                report_syserror("%s", d->name);
                d->status = 1;
            }
            close_input(d);
            continue;
        }
        d->input_position = 0;
        d->input_end = static_cast<size_t>(r);
        if (d->length > 0)
            d->length -= r;
    }
    return got;
}

void prepare(dumper *d)
{
    // The block must hold the largest format, so that all formats can describe the same data.
    uint64_t block = 0;
    for (format_string *fs = d->formats; fs; fs = fs->next)
        if (fs->size > block)
            block = fs->size;
    d->block_size = static_cast<uint32_t>(block);
    // The last unit of a shorter format repeats to cover the whole block.
    for (format_string *fs = d->formats; fs; fs = fs->next) {
        format_unit *last = fs->units;
        while (last && last->next)
            last = last->next;
        // In a 16-byte block, a lone /2 "%x " has size 2 and gains (16 - 2) / 2 = 7 iterations, 8
        // in all. The test of bytes avoids dividing by zero for units that read no data.
        if (last && !last->explicit_iterations && last->bytes && fs->size < block)
            last->iterations += static_cast<uint32_t>((block - fs->size) / last->bytes);
    }
    // The extra byte is for show_unit, which looks at the byte under data even when a unit stands
    // at the block's end.
    d->current = static_cast<unsigned char *>(must_zalloc(block + 1));
    d->previous = static_cast<unsigned char *>(must_zalloc(block + 1));
    d->input = static_cast<unsigned char *>(must_malloc(input_size));
    if (!d->output) {
        d->output = static_cast<char *>(must_malloc(output_size));
        d->output_capacity = output_size;
    }
}

void dump_all(dumper *d)
{
    prepare(d);
    uint32_t size = d->block_size;
    for (;;) {
        size_t n = fill_block(d, d->current);
        if (n == 0)
            break;
        if (n == size) {
            // The first block is shown without comparing: previous is still all zeros and would
            // match a block of zeros.
            if (d->repetition == REP_SHOW_ALL || d->repetition == REP_FIRST
                || memcmp(d->current, d->previous, size)) {
                show_block(d, d->current);
                if (d->repetition != REP_SHOW_ALL)
                    d->repetition = REP_WAITING;
                // Swapping keeps the shown block for the next comparison without copying it.
                unsigned char *shown = d->current;
                d->current = d->previous;
                d->previous = shown;
            } else {
                // One "*" stands for a whole run of equal blocks; the change to REP_SUPPRESSING
                // holds back any more.
                if (d->repetition == REP_WAITING)
                    put_bytes(d, "*\n", 2);
                d->repetition = REP_SUPPRESSING;
            }
            // Advanced after the output, since show_block takes address as the start of the block.
            d->address += size;
            continue;
        }
        // A short last block. Before any block was shown there is nothing to
        // repeat, however the data looks.
        if ((d->repetition == REP_WAITING || d->repetition == REP_SUPPRESSING)
            && !memcmp(d->current, d->previous, n)) {
            if (d->repetition == REP_WAITING)
                put_bytes(d, "*\n", 2);
            d->address += n;        // the final offset is the true length
            break;
        }
        // The buffer still holds bytes of an earlier block, which a field crossing the end of the
        // data would otherwise show.
        memset(d->current + n, 0, size - n);
        // A nonzero end_address is what makes show_block turn fields past the data into padding.
        d->end_address = d->address + n;
        show_block(d, d->current);
        break;
    }
    if (format_unit *u = d->end_unit) {
        // For 20 bytes in blocks of 16, the last block starts at 16 with 4 bytes, so end_address
        // is 20. When the data ends on a full block or in a suppressed one, address is already the
        // end.
        uint64_t address = d->end_address ? d->end_address : d->address;
        // At offset 0 nothing was read or skipped, and the end unit stays silent.
        if (address) {
            for (print_unit *pu = u->units; pu; pu = pu->next) {
                if (pu->kind == PU_ADDRESS)
                    put_integer(d, &pu->conv, address, false, pu->conv.letter);
                put_bytes(d, pu->text, pu->text_length);
            }
        }
    }
}
}  // namespace

dumper *dump_new()
{
    dumper *d = static_cast<dumper *>(must_zalloc(sizeof(dumper)));
    // These three fields need values other than the zeros from must_zalloc: no length limit, no
    // block shown yet, no open file.
    d->length = -1;
    d->repetition = REP_FIRST;
    d->fd = -1;
    return d;
}

void dump_free(dumper *d)
{
    // last_format and end_unit point into this list and go with it. Buffers that were not
    // allocated, or an output that was handed to the caller, are null here.
    for (format_string *fs = d->formats; fs;) {
        format_string *next = fs->next;
        free_units(fs->units);
        free(fs);
        fs = next;
    }
    free(d->current);
    free(d->previous);
    free(d->input);
    free(d->output);
    free(d);
}

void dump_set_skip(dumper *d, uint32_t bytes)
{
    // Counted over all inputs joined together, so it can span several files.
    d->skip = bytes;
}

void dump_set_length(dumper *d, int32_t bytes)
{
    // Counts bytes after the skip; a negative value removes the limit.
    d->length = bytes;
}

void dump_show_all(dumper *d)
{
    // Belongs before the run, which otherwise begins in REP_FIRST.
    d->repetition = REP_SHOW_ALL;
}

int dump_format_count(const dumper *d)
{
    int n = 0;
    for (const format_string *fs = d->formats; fs; fs = fs->next)
        ++n;
    return n;
}

int dump_parse_format(dumper *d, const char *format, dump_error *error)
{
    error->code = DUMP_OK;
    error->detail[0] = 0;
    format_string *fs = static_cast<format_string *>(must_zalloc(sizeof(format_string)));
    int result = parse_units(format, fs, error);
    if (result != DUMP_OK) {
        // A failed format leaves the dumper as it was: nothing is linked in until the whole string
        // has parsed.
        free_units(fs->units);
        free(fs);
        error->code = result;
        return result;
    }
    // A later "_A" unit, in this format or a following one, replaces an earlier one.
    for (format_unit *u = fs->units; u; u = u->next)
        if (u->at_end)
            d->end_unit = u;
    // Appending keeps the formats in the order of the calls, which is the order show_block prints
    // them in.
    if (d->last_format)
        d->last_format->next = fs;
    else
        d->formats = fs;
    d->last_format = fs;
    return DUMP_OK;
}

void dump_add_format(dumper *d, const char *format)
{
    dump_error error;
    // The error cases have no break and rely on report_error_and_exit not returning.
    switch (dump_parse_format(d, format, &error)) {
    case DUMP_OK:
        return;
    case DUMP_BAD_CONVERSION:
        report_error_and_exit("bad conversion character %%%s", error.detail);
    case DUMP_BAD_BYTE_COUNT:
        report_error_and_exit("bad byte count for conversion character %s", error.detail);
    case DUMP_STRING_PRECISION:
        report_error_and_exit("%%s requires a precision or a byte count");
    case DUMP_MULTIPLE_CONVERSIONS:
        report_error_and_exit("byte count with multiple conversion characters");
    default:
        report_error_and_exit("bad format {%s}", format);
    }
}

int dump_run(dumper *d, char **files)
{
    d->files = files;
    // An empty operand list means standard input.
    d->use_stdin = !*files;
    dump_all(d);
    // dump_all leaves the last part of the output in the buffer. The input may also still be open
    // if the length limit stopped the reading early.
    flush_output(d);
    close_input(d);
    return d->status;
}

char *dump_run_memory(dumper *d, const void *data, size_t size, size_t *output_size)
{
    d->memory_input = true;
    d->memory = static_cast<const unsigned char *>(data);
    d->memory_left = size;
    // Must be set before dump_all, so that output_room grows the buffer instead of writing it to
    // standard output.
    d->output_memory = true;
    dump_all(d);
    char *output = d->output;
    *output_size = d->output_used;
    // Ownership passes to the caller, who frees the buffer; clearing the pointer keeps dump_free
    // away from it. The text has no terminating NUL, so its length is what *output_size says.
    d->output = nullptr;
    d->output_used = d->output_capacity = 0;
    return output;
}
