// fileutils/dump_output.cpp: the dump format engine's output: reading the
// input in blocks, suppressing repeated blocks and formatting every field
// into one output buffer.
#include "fileutils/dump_format.h"
#include "fileutils/dump_units.h"

#include "framework/applet.h"

namespace {
// The size of the one read buffer. It does not depend on the block size: fill_block hands out the
// buffered bytes in pieces, and one block may draw on several reads.
constexpr size_t input_size = 64 * 1024;
// The starting capacity of the output buffer, which output_room may raise. In dump_run_memory a
// parameter of the same name hides this constant.
constexpr size_t output_size = 64 * 1024;

// Indexed by byte value for 0 to 31; the last entry, index 32, stands for byte 127, which
// PU_CONTROL maps there itself.
constexpr char control_names[33][4] = {
    "nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel", "bs", "ht", "lf",
    "vt", "ff", "cr", "so", "si", "dle", "dc1", "dc2", "dc3", "dc4", "nak",
    "syn", "etb", "can", "em", "sub", "esc", "fs", "gs", "rs", "us", "del"};

// A fixed ASCII range rather than isprint, so the result does not vary with the locale.
bool is_printable(unsigned char c)
{
    return c >= 0x20 && c < 0x7f;
}

// The buffer goes out in pieces larger than the stream's own buffer, which
// the stream does not keep: a failed write shows only in the count.
void flush_output(dumper *d)
{
    if (d->output_used && fwrite(d->output, 1, d->output_used, stdout) != d->output_used)
        report_syserror_and_exit("standard output");
    d->output_used = 0;
}

// Makes room for N bytes and returns the place to write them. The caller must then add what it
// wrote to output_used. The pointer holds until the next call, which may flush or move the buffer.
char *output_room(dumper *d, size_t n)
{
    // Output bound for the stream is flushed first and the buffer grows if the request still does
    // not fit; memory output must stay whole, so it goes straight to growing. With 65530 of 65536
    // bytes used, a request for 10 doubles the memory buffer to 131072 but just empties the other.
    if (d->output_capacity - d->output_used < n) {
        if (!d->output_memory)
            flush_output(d);
        if (d->output_capacity - d->output_used < n) {
            size_t capacity = d->output_capacity * 2;
            // Doubling may still fall short of one very wide field, so the exact need is the lower
            // bound.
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
    copy_short(output_room(d, n), text, n);
    d->output_used += n;
}

// printf's %s: the precision cuts, the width pads (the 0 flag does not).
void put_string(dumper *d, const conversion *c, const char *text, size_t n)
{
    // A precision of -1 means no cut and must be tested before the cast, which would make it huge.
    // "%-5.2s" with "abc" cuts n to 2, so pad is 3 and the result is "ab" and three spaces.
    if (c->precision >= 0 && n > static_cast<size_t>(c->precision))
        n = static_cast<size_t>(c->precision);
    size_t pad = c->width > n ? c->width - n : 0;
    char *w = output_room(d, n + pad);
    if (!(c->flags & FLAG_MINUS)) {
        memset(w, ' ', pad);
        w += pad;
    }
    copy_short(w, text, n);
    if (c->flags & FLAG_MINUS)
        memset(w + n, ' ', pad);
    d->output_used += n + pad;
}

// The precision is dropped in a copy, since put_string would let a precision of 0 cut the
// character away. A zero byte is written as it is, because the length is passed along.
void put_char(dumper *d, const conversion *c, char ch)
{
    conversion plain = *c;
    plain.precision = -1;
    put_string(d, &plain, &ch, 1);
}

// printf's integer conversions d, i, o, u, x and X with all their flags.
void put_integer(dumper *d, const conversion *c, uint64_t magnitude, bool negative, char letter)
{
    // A 64-bit value needs at most 22 digits, in octal. They are stored lowest first and written
    // out backwards below.
    char digits[24];
    size_t n = 0;
    unsigned base = letter == 'o' ? 8 : (letter == 'x' || letter == 'X') ? 16 : 10;
    const char *set = letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    bool zero = magnitude == 0;
    // As in printf, zero with an explicit precision of 0 gives no digits at all.
    if (!zero || c->precision != 0) {
        do {
            digits[n++] = set[magnitude % base];
            magnitude /= base;
        } while (magnitude);
    }
    // The comparison is signed, so a missing precision (-1) asks for no zeros.
    size_t zeros = c->precision > static_cast<int32_t>(n) ? static_cast<size_t>(c->precision) - n : 0;
    // The # flag makes octal start with 0, but adds a zero only where none is there yet: 8 becomes
    // "010", while 0 stays "0". For zero with precision 0, where n is 0, it brings the single "0"
    // back.
    if (letter == 'o' && (c->flags & FLAG_HASH) && !zeros && (n == 0 || digits[n - 1] != '0'))
        zeros = 1;
    char prefix[2];
    size_t prefix_length = 0;
    // Sign characters belong to the signed letters alone; the 0x prefix is left off for zero, as
    // in printf.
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
    // The 0 flag turns the padding into zeros between prefix and digits, and gives way to the
    // minus flag or a precision. For "%#06x" with 255 the body is "0x" plus "ff", 4 long; the pad
    // of 2 moves into zeros and the result is "0x00ff".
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
    copy_short(w, prefix, prefix_length);
    w += prefix_length;
    memset(w, '0', zeros);
    w += zeros;
    while (n)
        *w++ = digits[--n];
    if (c->flags & FLAG_MINUS) {
        memset(w, ' ', pad);
        w += pad;
    }
    d->output_used += static_cast<size_t>(w - start);
}

// Rebuilds a printf format from the checked conversion, so no text of the user's format reaches
// snprintf. Width and precision go in as arguments through '*'.
void put_float(dumper *d, const conversion *c, double value)
{
    // The longest form is '%', five flags, '*', ".*", the letter and the terminator: 11
    // characters.
    char format[12];
    char *f = format;
    *f++ = '%';
    // Bit i of the flags matches character i of "-+ #0", the same order parse_conversion uses to
    // set them.
    for (int i = 0; i < 5; ++i)
        if (c->flags & 1u << i)
            *f++ = "-+ #0"[i];
    *f++ = '*';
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
    // snprintf returns the length it needed, so a result of 512 or more means the text was cut. It
    // is then formatted again into a buffer of exactly that length plus the terminator; "%600f"
    // takes this path.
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

// Reads 1, 2 or 4 bytes in the host's byte order; any other count is read as 4, so callers rely on
// the parser having limited it. The memcpy is needed because fields can start at any offset,
// aligned or not.
uint32_t fetch_unsigned(const unsigned char *p, uint32_t bytes)
{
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

// Narrowing to the field's own width first brings the sign back: the byte 0xff is fetched as 255
// and becomes -1.
int32_t fetch_signed(const unsigned char *p, uint32_t bytes)
{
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
    // Read for every kind, even for units that take no bytes. Such a unit can stand right behind
    // the block's last byte, which is why prepare allocates one byte more than the block.
    unsigned char b = *data;
    switch (pu->kind) {
    case PU_ADDRESS:
        // Addresses take no input: their byte count stays 0, so show_block does not advance past
        // them.
        put_integer(d, c, address, false, c->letter);
        break;
    case PU_PAD:
        put_string(d, c, "", 0);
        break;
    case PU_ESCAPED: {
        // A zero byte is matched here by hand and the search starts at 1. Newline is found at
        // index 4 and shown as a backslash and 'n'.
        const char *letter = b ? nullptr : dump_escape_letters;
        for (int i = 1; !letter && i < 8; ++i)
            if (dump_escape_bytes[i] == static_cast<char>(b))
                letter = dump_escape_letters + i;
        if (letter) {
            char form[2] = {'\\', *letter};
            put_string(d, c, form, 2);
        } else if (is_printable(b)) {
            put_char(d, c, static_cast<char>(b));
        } else {
            // Three octal digits, leading zeros kept: byte 27 gives 0, 3, 3 and so "033".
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
        // Widened to 64 bits before negating, so -2147483648 gets the magnitude 2147483648, which
        // int32_t cannot hold.
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
        put_integer(d, c, magnitude, v < 0, c->letter);
        break;
    }
    case PU_PRINTABLE:
        put_char(d, c, is_printable(b) ? static_cast<char>(b) : '.');
        break;
    case PU_STRING: {
        // The field need not hold a terminator, so the search is bounded by the unit's byte count;
        // put_string may then cut further by the precision.
        const void *nul = memchr(data, 0, pu->bytes);
        size_t n = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - data) : pu->bytes;
        put_string(d, c, reinterpret_cast<const char *>(data), n);
        break;
    }
    case PU_CONTROL:
        // Control bytes show their names, printable ones themselves, and 128 and above go out in
        // hexadecimal, so 0xe9 reads "e9".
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
    // The literal text follows its conversion. After the last repetition one trailing blank is
    // dropped, so sixteen rounds of "%02x " end without a space before whatever comes next.
    size_t n = pu->text_length;
    if (drop_blank && n && is_format_blank(pu->text[n - 1]))
        --n;
    put_bytes(d, pu->text, n);
}

// Past the end of the data a field keeps its width but shows nothing.
void make_padding(print_unit *pu)
{
    // This changes the parsed unit for good. That is fine because end_address is set just before
    // the final block is shown.
    pu->kind = PU_PAD;
    pu->conv.flags = 0;
    pu->conv.letter = 's';
}

// Applies each format string to the same block from its start, so several formats give several
// views of one block. ADDRESS and DATA advance together by each unit's byte count.
void show_block(dumper *d, const unsigned char *block)
{
    for (format_string *fs = d->formats; fs; fs = fs->next) {
        uint64_t address = d->address;
        const unsigned char *data = block;
        // Stops at the first unit marked at_end; dump_all prints that one after the data.
        for (format_unit *u = fs->units; u && !u->at_end; u = u->next) {
            for (uint32_t rep = 0; rep < u->iterations; ++rep) {
                // A unit that runs once keeps its trailing blank, as it has no repetitions to
                // separate.
                bool last = u->iterations > 1 && rep + 1 == u->iterations;
                for (print_unit *pu = u->units; pu; pu = pu->next) {
                    // With 3 bytes in a block at address 16, end_address is 19, and fields
                    // starting at 19 or later turn into padding. A field that starts before the
                    // end but reaches past it still shows, reading the zeros dump_all filled in.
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
    // Descriptor 0 is standard input and stays open; -1 means that nothing is open.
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
            // Memory counts as one input file: the second call reports the end, just as stdin_used
            // does for standard input below.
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
                if (!*d->files)
                    return false;
                const char *path = *d->files++;
                int fd = open(path, O_RDONLY);
                // A file that cannot be opened is reported and marks the exit status, but the dump
                // goes on with the next operand.
                if (fd < 0) {
                    report_syserror("%s", path);
                    d->status = 1;
                    continue;
                }
                d->fd = fd;
                d->name = path;
            }
            // The size matters for skipping alone, so fstat is not called without a pending skip.
            if (d->skip && fstat(d->fd, &status) == 0 && !S_ISCHR(status.st_mode)
                && !S_ISBLK(status.st_mode) && !S_ISFIFO(status.st_mode)) {
                sized = true;
                size = static_cast<uint64_t>(status.st_size);
            }
        }
        d->is_open = true;
        if (d->skip) {
            // With a skip of 100 and files of 60 and 80 bytes, the first is passed over whole,
            // leaving skip 40 and address 60; the second is entered at offset 40 and address 100.
            // A file exactly as long as the skip is passed over too.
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
            // Skipped bytes count in the address, so the offsets shown are positions in the joined
            // input.
            d->address += d->skip;
            d->skip = 0;
        }
        return true;
    }
}

// Both sources follow the convention of read: a positive count, 0 at the end, negative on error.
// The memory branch reaches 0 when memory_left does.
ssize_t read_input(dumper *d, size_t n)
{
    if (!d->memory_input)
        return read_eintr(d->fd, d->input, n);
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
    size_t got = 0, want = d->block_size;
    while (got < want) {
        // Bytes left from the last read go first, so the length and end-of-input tests below are
        // made with the buffer empty.
        if (d->input_position < d->input_end) {
            size_t n = d->input_end - d->input_position;
            if (n > want - got)
                n = want - got;
            memcpy(block + got, d->input + d->input_position, n);
            d->input_position += n;
            got += n;
            continue;
        }
        // The limit is tested before open_next, so once it is used up no further file is opened. A
        // negative length means no limit and passes both tests.
        if (d->length == 0 || (!d->is_open && !open_next(d)))
            break;
        size_t ask = input_size;
        if (d->length > 0 && static_cast<uint64_t>(d->length) < ask)
            ask = static_cast<size_t>(d->length);
        ssize_t r = read_input(d, ask);
        // End of file and a read error both move on to the next input; an error also marks the
        // exit status. The loop continues, so a block can start in one file and end in another.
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

// Fixes the block size and allocates the buffers. It adds to the iteration counts and allocates
// afresh on each call, so a dumper is meant for one run.
void prepare(dumper *d)
{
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
        // With a block of 16 and a format of one 4-byte unit, 12 / 4 is added to 1, giving 4
        // rounds. A count written by the user is left alone, and a unit of 0 bytes is skipped,
        // which also avoids dividing by zero.
        if (last && !last->explicit_iterations && last->bytes && fs->size < block)
            last->iterations += static_cast<uint32_t>((block - fs->size) / last->bytes);
    }
    // The extra byte lets show_unit read at the block's very end. Both buffers need it, as
    // dump_all swaps them.
    d->current = static_cast<unsigned char *>(must_zalloc(block + 1));
    d->previous = static_cast<unsigned char *>(must_zalloc(block + 1));
    d->input = static_cast<unsigned char *>(must_malloc(input_size));
    if (!d->output) {
        d->output = static_cast<char *>(must_malloc(output_size));
        d->output_capacity = output_size;
    }
}

// The main loop: fill a block, compare it with the last one shown, then show or suppress it. It
// ends at an empty or short block and finishes with the "_A" unit. The output is left in the
// buffer for the caller to flush or hand over.
void dump_all(dumper *d)
{
    prepare(d);
    uint32_t size = d->block_size;
    for (;;) {
        size_t n = fill_block(d, d->current);
        if (n == 0)
            break;
        if (n == size) {
            // REP_FIRST forces the first block out: previous is still all zeros then, and a first
            // block of zeros would otherwise count as a repeat.
            if (d->repetition == REP_SHOW_ALL || d->repetition == REP_FIRST
                || memcmp(d->current, d->previous, size)) {
                show_block(d, d->current);
                if (d->repetition != REP_SHOW_ALL)
                    d->repetition = REP_WAITING;
                // The buffers swap only when a block is shown, so previous keeps the last shown
                // block while repeats overwrite current.
                unsigned char *shown = d->current;
                d->current = d->previous;
                d->previous = shown;
            } else {
                // The star appears once per run of repeats; showing a different block sets
                // REP_WAITING again.
                if (d->repetition == REP_WAITING)
                    put_bytes(d, "*\n", 2);
                d->repetition = REP_SUPPRESSING;
            }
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
        // Clears what an earlier block left in the buffer, so a field reaching past the end reads
        // zeros there.
        memset(d->current + n, 0, size - n);
        d->end_address = d->address + n;
        show_block(d, d->current);
        break;
    }
    if (format_unit *u = d->end_unit) {
        // end_address is set only when a short block was shown; otherwise address has already been
        // moved past all the data.
        uint64_t address = d->end_address ? d->end_address : d->address;
        // An address of 0, as with empty input, prints no final line. Of the unit's conversions
        // only the addresses are shown here, though the literal text of all of them is written.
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

// The memory is zeroed, so only fields whose idle value is not 0 are set: no limit, nothing shown
// yet, no open descriptor.
dumper *dump_new()
{
    dumper *d = static_cast<dumper *>(must_zalloc(sizeof(dumper)));
    d->length = -1;
    d->repetition = REP_FIRST;
    d->fd = -1;
    return d;
}

// The units belong to the format strings and go with them; end_unit points into the same lists and
// is not freed separately.
void dump_free(dumper *d)
{
    for (format_string *fs = d->formats; fs;) {
        format_string *next = fs->next;
        dump_free_units(fs->units);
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
    d->skip = bytes;
}

void dump_set_length(dumper *d, int32_t bytes)
{
    d->length = bytes;
}

void dump_show_all(dumper *d)
{
    // dump_all never leaves this state, so neither the star nor the comparison with the previous
    // block comes into play.
    d->repetition = REP_SHOW_ALL;
}

// FILES itself must not be null; an empty list selects standard input. The list is walked in
// place, not copied.
int dump_run(dumper *d, char **files)
{
    d->files = files;
    d->use_stdin = !*files;
    dump_all(d);
    flush_output(d);
    // Needed when the length limit ended the dump with a file still open.
    close_input(d);
    return d->status;
}

// The caller owns the returned buffer and frees it. It has no terminator, so *output_size is its
// only length.
char *dump_run_memory(dumper *d, const void *data, size_t size, size_t *output_size)
{
    d->memory_input = true;
    d->memory = static_cast<const unsigned char *>(data);
    d->memory_left = size;
    d->output_memory = true;
    dump_all(d);
    char *output = d->output;
    *output_size = d->output_used;
    // Detached from the dumper, so that dump_free does not free what the caller now holds.
    d->output = nullptr;
    d->output_used = d->output_capacity = 0;
    return output;
}
