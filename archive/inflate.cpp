// archive/inflate.cpp: gzip member parsing and the DEFLATE decoder (stored,
// fixed and dynamic blocks) with two-level lookup tables.
#include "archive/inflate.h"

#include "framework/applet.h"
#include "framework/crc32.h"

namespace {
// Decodes a sequence of gzip members from one descriptor to another. inflate_gzip_stream allocates
// the state and runs inflate_member for each member: header, DEFLATE blocks, then the trailer's
// CRC and length. decode_deflate picks a decoder for each block; the Huffman ones look codes up in
// tables made by build_table. Input passes through a byte buffer and a 32-bit bit buffer, and
// whole bytes left in the latter must be pushed back before byte-wise reading resumes. Output
// gathers behind 32 KiB of history, and flush_output updates the checksum and counters as it
// writes.
constexpr unsigned input_size = 16384;
// The bit buffer holds at most 32 bits, so at most four bytes ever need to go back in front of
// freshly read input.
constexpr unsigned input_reserve = 4;      // room to push bytes back
constexpr unsigned window_size = 32768;
// History plus a large chunk, so that output goes out in big writes and a
// match never has to wrap round the window.
constexpr unsigned chunk_size = 131072;
constexpr unsigned output_size = window_size + chunk_size;
constexpr unsigned output_slack = 16;      // match copies may overrun by 7
constexpr unsigned max_match = 258;

// Sizes proven sufficient for 286 literal/length codes with a 9-bit root
// and 30 distance codes with a 6-bit root (codes of up to 15 bits).
constexpr unsigned lit_capacity = 852;
constexpr unsigned dist_capacity = 592;
// The fixed code needs 392 entries with a 7-bit root: 128 in the root, 76 sub-tables of 2 for the
// 152 eight-bit codes and 28 sub-tables of 4 for the 112 nine-bit codes.
constexpr unsigned fixed_lit_capacity = 400;
constexpr unsigned fixed_dist_capacity = 32;

// One slot of a decoding table. A code shorter than the table's index width fills several slots,
// and bits says how much of the index really belonged to it.
struct code_entry {
    uint8_t op;
    uint8_t bits;       // bits consumed at this level
    uint16_t value;     // literal, base value or sub-table offset
};
// op: 0 literal; 0x10|extra a length or distance base with extra bits;
// 0x20 end of block; 0x40|bits a link to a sub-table; 0x80 invalid.
enum : uint8_t { OP_LITERAL = 0, OP_BASE = 0x10, OP_END = 0x20, OP_LINK = 0x40,
                 OP_INVALID = 0x80 };
enum table_kind { KIND_LITLEN, KIND_DIST, KIND_CODELEN };

// Indexed by symbol minus 257. Symbol 265 has base 11 and one extra bit, so it stands for lengths
// 11 and 12.
constexpr uint16_t length_base[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195,
                                      227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The last symbol reaches 24577 plus 13 extra bits of ones, 8191, which is 32768 and exactly
// window_size.
constexpr uint16_t dist_base[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073,
                                    4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t codelen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13,
                                       2, 14, 1, 15};

// One allocation serves the whole stream. inflate_member resets the bit buffer, output positions,
// CRC and member count, while unread input, total and the fixed tables carry over to the next
// member.
struct inflate_state {
    int in_fd, out_fd;
    unsigned in_pos, in_end;        // unread bytes of input
    uint32_t bit_buffer;            // least significant bit first
    unsigned bit_count;
    bool input_ended;               // a decoding read returned 0
    unsigned out_pos, out_flushed;
    uint32_t crc;
    uint32_t bytes_out;             // of this member, modulo 2^32
    long long total;
    bool fixed_ready;
    // crc_table[0] is the byte-wise CRC table; row k advances a byte
    // followed by k zero bytes, so that eight bytes go in one step.
    uint32_t crc_table[8][256];
    code_entry lit[lit_capacity], dist[dist_capacity];
    code_entry fixed_lit[fixed_lit_capacity], fixed_dist[fixed_dist_capacity];
    uint8_t lengths[320];
    unsigned char input[input_size];
    unsigned char output[output_size + output_slack];
};

uint32_t le32(const unsigned char *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Header and trailer refill: make n unread bytes available.
bool make_available(inflate_state *s, unsigned n)
{
    unsigned unread = s->in_end - s->in_pos;
    if (unread >= n)
        return true;
    // Unread bytes move to the front, so pointers into the input taken before this call no longer
    // point at the same data.
    memmove(s->input, s->input + s->in_pos, unread);
    s->in_pos = 0;
    s->in_end = unread;
    // Fills the whole buffer instead of stopping at n bytes, so that small header fields seldom
    // cost a read of their own.
    while (s->in_end < input_size) {
        ssize_t r = read_eintr(s->in_fd, s->input + s->in_end, input_size - s->in_end);
        if (r < 0) {
            report_syserror("read error");
            return false;
        }
        if (r == 0)
            break;
        s->in_end += r;
    }
    return s->in_end - s->in_pos >= n;
}

// Decoding refill: one read behind the reserved bytes.
bool refill_input(inflate_state *s)
{
    if (s->input_ended)
        return false;
    // Overwrites the buffer, so callers must have used up the input first. Bytes still in the bit
    // buffer are not lost, as push_back_bytes can store them in the reserved space.
    ssize_t r = read_eintr(s->in_fd, s->input + input_reserve, input_size - input_reserve);
    if (r <= 0) {
        s->input_ended = true;
        return false;
    }
    s->in_pos = input_reserve;
    s->in_end = input_reserve + r;
    return true;
}

uint32_t update_crc(const uint32_t (*t)[256], uint32_t crc, const unsigned char *p, unsigned n)
{
    for (; n >= 8; n -= 8, p += 8) {
        // The running CRC is folded into the first four bytes. The first byte uses row 7 because
        // seven more bytes follow it in this step, and the last uses row 0.
        uint32_t low = crc ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
        uint32_t high = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
        crc = t[7][low & 0xff] ^ t[6][low >> 8 & 0xff] ^ t[5][low >> 16 & 0xff] ^ t[4][low >> 24]
              ^ t[3][high & 0xff] ^ t[2][high >> 8 & 0xff] ^ t[1][high >> 16 & 0xff]
              ^ t[0][high >> 24];
    }
    for (; n; --n, ++p)
        crc = t[0][(crc ^ *p) & 0xff] ^ crc >> 8;
    return crc;
}

// Writes out what the window holds beyond the last flush and keeps the last
// 32 KiB as history.
bool flush_output(inflate_state *s)
{
    unsigned n = s->out_pos - s->out_flushed;
    if (n) {
        const unsigned char *p = s->output + s->out_flushed;
        // Input to the CRC is the same range that is written, so the checksum must be taken before
        // the window slides. The value stays uncomplemented until the trailer check.
        s->crc = update_crc(s->crc_table, s->crc, p, n);
        s->bytes_out += n;
        if (write_all(s->out_fd, p, n) != static_cast<ssize_t>(n)) {
            report_syserror("write");
            return false;
        }
        s->total += n;
    }
    // With out_pos at 40000, bytes 7232 to 39999 move to offset 0. Source and target overlap,
    // hence memmove. With 32 KiB or less nothing moves, and out_pos still equals the amount of
    // history available.
    if (s->out_pos > window_size) {
        memmove(s->output, s->output + s->out_pos - window_size, window_size);
        s->out_pos = window_size;
    }
    s->out_flushed = s->out_pos;
    return true;
}

// Translates a symbol into its table slot. The bits field is left at 0 because build_table alone
// knows how long the code is and at which level it sits.
code_entry entry_for(unsigned symbol, table_kind kind)
{
    if (kind == KIND_CODELEN)
        return {OP_LITERAL, 0, static_cast<uint16_t>(symbol)};
    if (kind == KIND_DIST) {
        if (symbol < 30)
            return {static_cast<uint8_t>(OP_BASE | dist_extra[symbol]), 0, dist_base[symbol]};
        return {OP_INVALID, 0, 0};
    }
    if (symbol < 256)
        return {OP_LITERAL, 0, static_cast<uint16_t>(symbol)};
    if (symbol == 256)
        return {OP_END, 0, 0};
    if (symbol < 286)
        return {static_cast<uint8_t>(OP_BASE | length_extra[symbol - 257]), 0,
                length_base[symbol - 257]};
    return {OP_INVALID, 0, 0};
}

// Builds the canonical code of the given lengths as a root table of `root`
// bits with sub-tables behind it. Over-subscribed sets fail; incomplete ones
// fail too, except the single one-bit code and the empty set that RFC 1951
// allows for distances (an empty set fails only when a code is looked up).
bool build_table(const uint8_t *lengths, unsigned count, unsigned root, code_entry *table,
                 unsigned capacity, table_kind kind)
{
    unsigned counts[16] = {};
    for (unsigned i = 0; i < count; ++i)
        ++counts[lengths[i]];
    unsigned max = 15;
    while (max && !counts[max])
        --max;
    const code_entry invalid = {OP_INVALID, 0, 0};
    for (unsigned i = 0; i < (1u << root); ++i)
        table[i] = invalid;
    if (!max)
        return true;
    // Counts the codes still unassigned at each length. Lengths 1, 2, 2 leave 1 and then 0, a
    // complete code; three codes of length 1 give -1, which is over-subscribed.
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
        left = (left << 1) - static_cast<int>(counts[len]);
        if (left < 0)
            return false;
    }
    if (left > 0 && (kind == KIND_CODELEN || max != 1))
        return false;

    // Counting sort by length, then by symbol, which is the order in which canonical codes are
    // handed out. Lengths 2, 1, 2 for symbols 0, 1, 2 sort as 1, 0, 2 and get the codes 0, 10 and
    // 11.
    unsigned offsets[17];
    offsets[1] = 0;
    for (unsigned len = 1; len < 16; ++len)
        offsets[len + 1] = offsets[len] + counts[len];
    uint16_t sorted[320];
    for (unsigned i = 0; i < count; ++i)
        if (lengths[i])
            sorted[offsets[lengths[i]]++] = static_cast<uint16_t>(i);

    unsigned remaining[16];
    memcpy(remaining, counts, sizeof remaining);
    unsigned next_free = 1u << root;
    unsigned root_mask = (1u << root) - 1;
    // No masked prefix can equal ~0u, so the first long code opens a sub-table. Remembering one
    // prefix is enough, since codes with the same leading bits come one after another in canonical
    // order.
    unsigned sub_prefix = ~0u, sub_base = 0, sub_bits = 0;
    unsigned code = 0, index = 0;
    for (unsigned len = 1; len <= max; ++len, code <<= 1) {
        for (unsigned k = 0; k < counts[len]; ++k, ++code) {
            code_entry e = entry_for(sorted[index++], kind);
            // Huffman codes arrive with their top bit first, while the bit buffer is indexed from
            // its lowest bit. Code 110 is therefore stored at index 011.
            unsigned reversed = 0;
            for (unsigned b = 0; b < len; ++b)
                reversed |= (code >> b & 1) << (len - 1 - b);
            if (len <= root) {
                e.bits = static_cast<uint8_t>(len);
                // The index bits above the code belong to whatever follows, so every combination
                // of them gets the entry. A 3-bit code reversed to 3 fills slots 3, 11, 19 and so
                // on.
                for (unsigned j = reversed; j < (1u << root); j += 1u << len)
                    table[j] = e;
            } else {
                unsigned prefix = reversed & root_mask;
                if (prefix != sub_prefix) {
                    // Grow the sub-table until the codes left at each
                    // length fill it.
                    unsigned bits = len - root;
                    // With a 9-bit root, one 10-bit code and two 11-bit codes left, 2 slots less 1
                    // leaves 1, which doubles to 2 at the next size. The sub-table gets 2 bits:
                    // the shorter code takes two slots, the longer ones take one each.
                    int free_slots = 1 << bits;
                    while (bits + root < max) {
                        free_slots -= static_cast<int>(remaining[bits + root]);
                        if (free_slots <= 0)
                            break;
                        ++bits;
                        free_slots <<= 1;
                    }
                    if (next_free + (1u << bits) > capacity)
                        return false;
                    sub_prefix = prefix;
                    sub_base = next_free;
                    sub_bits = bits;
                    next_free += 1u << bits;
                    for (unsigned j = 0; j < (1u << bits); ++j)
                        table[sub_base + j] = invalid;
                    table[prefix] = {static_cast<uint8_t>(OP_LINK | bits),
                                     static_cast<uint8_t>(root),
                                     static_cast<uint16_t>(sub_base)};
                }
                e.bits = static_cast<uint8_t>(len - root);
                for (unsigned j = reversed >> root; j < (1u << sub_bits); j += 1u << (len - root))
                    table[sub_base + j] = e;
            }
            // Lowered after the code is placed, because sizing a sub-table has to count the code
            // that opens it.
            --remaining[len];
        }
    }
    return true;
}

// Bit access for the block headers; false on end of input.
bool need_bits(inflate_state *s, unsigned n)
{
    // Takes no more bytes than the request needs. Callers ask for at most 14 bits, so the added
    // byte fits the 32-bit buffer.
    while (s->bit_count < n) {
        if (s->in_pos == s->in_end && !refill_input(s))
            return false;
        s->bit_buffer |= static_cast<uint32_t>(s->input[s->in_pos++]) << s->bit_count;
        s->bit_count += 8;
    }
    return true;
}

// The caller must have made sure that n bits are present, and n must stay below 32 for the mask to
// work.
uint32_t take_bits(inflate_state *s, unsigned n)
{
    uint32_t v = s->bit_buffer & ((1u << n) - 1);
    s->bit_buffer >>= n;
    s->bit_count -= n;
    return v;
}

// Returns whole unused bytes of the bit buffer to the input, keeping the
// stream position byte-exact for stored blocks and the trailer.
void push_back_bytes(inflate_state *s)
{
    // Drops the rest of a partly used byte. With 19 bits held, 3 go and 2 whole bytes return to
    // the input.
    take_bits(s, s->bit_count & 7);
    unsigned n = s->bit_count / 8;
    s->in_pos -= n;
    // The bytes are written back, not merely stepped over, because a refill may have replaced the
    // buffer they came from.
    for (unsigned i = 0; i < n; ++i)
        s->input[s->in_pos + i] = static_cast<unsigned char>(s->bit_buffer >> (8 * i));
    s->bit_buffer = 0;
    s->bit_count = 0;
}

bool decode_stored(inflate_state *s)
{
    push_back_bytes(s);
    unsigned char header[4];
    // Read byte by byte, since the four bytes may straddle a refill.
    for (unsigned char &b : header) {
        if (s->in_pos == s->in_end && !refill_input(s))
            return false;
        b = s->input[s->in_pos++];
    }
    unsigned length = header[0] | header[1] << 8;
    unsigned check = header[2] | header[3] << 8;
    // The second field is the ones' complement of the length: 5 is stored as 05 00 FA FF.
    if (length != (~check & 0xffff))
        return false;
    while (length) {
        if (s->in_pos == s->in_end && !refill_input(s))
            return false;
        if (s->out_pos == output_size && !flush_output(s))
            return false;
        // Copies the smallest of what the block has left, what the input holds and what the window
        // has room for. The two checks above keep n above zero, so the loop moves on.
        unsigned n = length;
        if (n > s->in_end - s->in_pos)
            n = s->in_end - s->in_pos;
        if (n > output_size - s->out_pos)
            n = output_size - s->out_pos;
        memcpy(s->output + s->out_pos, s->input + s->in_pos, n);
        s->out_pos += n;
        s->in_pos += n;
        length -= n;
    }
    return true;
}

// The inner loop: literals and matches until the end-of-block code. State
// lives in locals; the bit buffer is kept at 25 or more bits while input
// lasts, and every consumption is checked against what is really there.
bool decode_codes(inflate_state *s, const code_entry *lit, unsigned lit_bits,
                  const code_entry *dist, unsigned dist_bits)
{
    uint32_t buffer = s->bit_buffer;
    unsigned bits = s->bit_count;
    const unsigned char *in = s->input + s->in_pos;
    const unsigned char *in_end = s->input + s->in_end;
    unsigned char *out = s->output;
    unsigned pos = s->out_pos;
    const uint32_t lit_mask = (1u << lit_bits) - 1, dist_mask = (1u << dist_bits) - 1;
    bool ok = false;

    auto fill = [&]() {
        while (bits <= 24) {
            if (in == in_end) {
                // refill_input works on the shared state, so the local pointers are reloaded from
                // it after a successful read. At end of input they stay as they are and bits may
                // remain below 25.
                s->in_pos = in - s->input;
                if (!refill_input(s))
                    return;
                in = s->input + s->in_pos;
                in_end = s->input + s->in_end;
            }
            buffer |= static_cast<uint32_t>(*in++) << bits;
            bits += 8;
        }
    };
    auto lookup = [&](const code_entry *table, uint32_t mask, code_entry &e) {
        e = table[buffer & mask];
        // A link entry consumes the root bits first, then its low four bits give the width of the
        // sub-table index.
        if (e.op & OP_LINK) {
            if (e.bits > bits)
                return false;
            buffer >>= e.bits;
            bits -= e.bits;
            e = table[e.value + (buffer & ((1u << (e.op & 15)) - 1))];
        }
        // Past the end of input the missing high bits read as zeros and can still hit an entry.
        // Comparing its length with the bits really held rejects such a code.
        if (e.bits > bits || (e.op & (OP_INVALID | OP_LINK)))
            return false;
        buffer >>= e.bits;
        bits -= e.bits;
        return true;
    };

    for (;;) {
        // Makes room for the longest match before decoding a symbol, so no match needs a bounds
        // check of its own. Flushing starts once pos passes 163582 and leaves it at 32768.
        if (pos > output_size - max_match) {
            s->out_pos = pos;
            if (!flush_output(s))
                goto done;
            pos = s->out_pos;
        }
        if (bits <= 24) {
            // Four bytes are the most this loop can take, going from 0 bits to 32, so one check up
            // front replaces a check per byte.
            if (in_end - in >= 4) {
                do {
                    buffer |= static_cast<uint32_t>(*in++) << bits;
                    bits += 8;
                } while (bits <= 24);
            } else {
                fill();
            }
        }
        code_entry e;
        if (!lookup(lit, lit_mask, e))
            goto done;
        if (e.op == OP_LITERAL) {
            out[pos++] = static_cast<unsigned char>(e.value);
            continue;
        }
        if (!(e.op & OP_BASE)) {
            ok = true;      // end of block
            goto done;
        }
        unsigned extra = e.op & 15;
        if (extra > bits)
            goto done;
        unsigned length = e.value + (buffer & ((1u << extra) - 1));
        buffer >>= extra;
        bits -= extra;

        // A length code and its extra bits use up to 15 + 5 bits, so the distance code needs a new
        // fill.
        fill();
        if (!lookup(dist, dist_mask, e) || !(e.op & OP_BASE))
            goto done;
        extra = e.op & 15;
        // A 15-bit distance code taken from 25 bits leaves 10, while the extra bits can number 13.
        if (extra > bits) {
            fill();
            if (extra > bits)
                goto done;
        }
        unsigned distance = e.value + (buffer & ((1u << extra) - 1));
        buffer >>= extra;
        bits -= extra;
        if (distance > pos)
            goto done;      // before the start of the member's output

        unsigned char *to = out + pos;
        const unsigned char *from = to - distance;
        unsigned char *end = to + length;
        // Source and target are at least 8 bytes apart, so no 8-byte copy overlaps itself. The
        // last one may write up to 7 bytes too many, which land in free window space or
        // output_slack.
        if (distance >= 8) {
            do {
                memcpy(to, from, 8);
                to += 8;
                from += 8;
            } while (to < end);
        } else if (distance == 1) {
            memset(to, *from, length);
        } else {
            // Distances 2 to 7 overlap within a block and must go byte by byte: distance 2 after
            // "ab" with length 5 has to yield "ababa".
            for (unsigned i = 0; i < length; ++i)
                to[i] = from[i];
        }
        pos += length;
    }
done:
    // Reached on success and failure alike. The next block or push_back_bytes goes on from these
    // fields, so the locals must be stored here.
    s->bit_buffer = buffer;
    s->bit_count = bits;
    s->in_pos = in - s->input;
    s->out_pos = pos;
    return ok;
}

bool build_fixed_tables(inflate_state *s)
{
    uint8_t *l = s->lengths;
    // Symbols 286 and 287 have no meaning but take part in the code; without their lengths it
    // would be incomplete and build_table would refuse it.
    for (unsigned i = 0; i < 288; ++i)
        l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    if (!build_table(l, 288, 7, s->fixed_lit, fixed_lit_capacity, KIND_LITLEN))
        return false;
    for (unsigned i = 0; i < 30; ++i)
        l[i] = 5;
    // Codes 30 and 31 exist in the fixed code but must not occur.
    l[30] = l[31] = 5;
    if (!build_table(l, 32, 5, s->fixed_dist, fixed_dist_capacity, KIND_DIST))
        return false;
    s->fixed_ready = true;
    return true;
}

bool decode_dynamic(inflate_state *s)
{
    if (!need_bits(s, 14))
        return false;
    unsigned lit_count = take_bits(s, 5) + 257;
    unsigned dist_count = take_bits(s, 5) + 1;
    unsigned codelen_count = take_bits(s, 4) + 4;
    // Keeps the sum at 316 or less, within the 320 entries of lengths, and within the symbol
    // counts for which the table capacities hold.
    if (lit_count > 286 || dist_count > 30)
        return false;
    uint8_t *l = s->lengths;
    // Lengths not sent in the header count as zero, meaning that the symbol is unused.
    memset(l, 0, 19);
    for (unsigned i = 0; i < codelen_count; ++i) {
        if (!need_bits(s, 3))
            return false;
        l[codelen_order[i]] = static_cast<uint8_t>(take_bits(s, 3));
    }
    code_entry *codelen = s->dist;      // free until the distance table is built
    if (!build_table(l, 19, 7, codelen, dist_capacity, KIND_CODELEN))
        return false;
    unsigned total = lit_count + dist_count;
    for (unsigned i = 0; i < total;) {
        // The result is ignored on purpose: near the end of input fewer than 7 bits may remain and
        // still hold a whole code. The comparison with bit_count below decides.
        need_bits(s, 7);
        code_entry e = codelen[s->bit_buffer & 127];
        if ((e.op & OP_INVALID) || e.bits > s->bit_count)
            return false;
        take_bits(s, e.bits);
        unsigned symbol = e.value;
        if (symbol < 16) {
            l[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        unsigned repeat;
        uint8_t value = 0;
        if (symbol == 16) {
            // Repeats the previous length 3 to 6 times, so there must be one. The literal and
            // distance lengths form one sequence, and a run may cross from the first into the
            // second.
            if (!i || !need_bits(s, 2))
                return false;
            value = l[i - 1];
            repeat = 3 + take_bits(s, 2);
        } else if (symbol == 17) {
            if (!need_bits(s, 3))
                return false;
            repeat = 3 + take_bits(s, 3);
        } else {
            if (!need_bits(s, 7))
                return false;
            repeat = 11 + take_bits(s, 7);
        }
        if (repeat > total - i)
            return false;
        memset(l + i, value, repeat);
        i += repeat;
    }
    if (!l[256])
        return false;       // no end-of-block code
    // The code-length table lives in s->dist and is overwritten by the second build, which is why
    // both tables wait until the last length has been decoded.
    if (!build_table(l, lit_count, 9, s->lit, lit_capacity, KIND_LITLEN)
        || !build_table(l + lit_count, dist_count, 6, s->dist, dist_capacity, KIND_DIST))
        return false;
    return decode_codes(s, s->lit, 9, s->dist, 6);
}

bool decode_deflate(inflate_state *s)
{
    for (;;) {
        if (!need_bits(s, 3))
            return false;
        unsigned final = take_bits(s, 1);
        unsigned type = take_bits(s, 2);
        bool ok;
        if (type == 0)
            ok = decode_stored(s);
        else if (type == 1)
            ok = (s->fixed_ready || build_fixed_tables(s))
                 && decode_codes(s, s->fixed_lit, 7, s->fixed_dist, 5);
        else if (type == 2)
            ok = decode_dynamic(s);
        else
            ok = false;
        if (!ok)
            return false;
        if (final)
            break;
    }
    // Gives the trailer's bytes back to the input. The flush after it must also come before the
    // trailer check, since it brings crc and bytes_out up to date.
    push_back_bytes(s);
    return flush_output(s);
}

// How one member went: a failure either ends the stream or, when only the
// trailer's length was wrong, leaves it readable for a further member.
enum member_result : int { MEMBER_DONE, MEMBER_FAILED_GO_ON, MEMBER_FAILED_STOP };

// The member header's flag bits (FTEXT, bit 0, needs nothing).
enum : unsigned {
    GZIP_HEADER_CRC = 0x2,
    GZIP_EXTRA = 0x4,
    GZIP_NAME = 0x8,
    GZIP_COMMENT = 0x10,
};

[[gnu::cold]] member_result corrupted()
{
    report_error("corrupted data");
    return MEMBER_FAILED_STOP;
}

// One member after its magic.
member_result inflate_member(inflate_state *s, uint32_t *mtime)
{
    if (!make_available(s, 8))
        return corrupted();
    const unsigned char *h = s->input + s->in_pos;
    unsigned method = h[0], flags = h[1];
    uint32_t time = le32(h + 2);
    // Past the method, the flags, the four-byte time and two more bytes that are not used here.
    s->in_pos += 8;
    if (method != 8)
        return corrupted();
    if (flags & GZIP_EXTRA) {
        if (!make_available(s, 2))
            return corrupted();
        unsigned extra = s->input[s->in_pos] | s->input[s->in_pos + 1] << 8;
        s->in_pos += 2;
        if (!make_available(s, extra))
            return corrupted();
        s->in_pos += extra;
    }
    // Name and comment are both zero-terminated strings that are skipped unread, so it is enough
    // to count how many are present.
    for (int strings = !!(flags & GZIP_NAME) + !!(flags & GZIP_COMMENT); strings; --strings) {
        do {
            if (!make_available(s, 1))
                return corrupted();
        } while (s->input[s->in_pos++]);
    }
    if (mtime)
        *mtime = time;
    if (flags & GZIP_HEADER_CRC) {
        if (!make_available(s, 2))
            return corrupted();
        // The header checksum is stepped over without being compared.
        s->in_pos += 2;
    }

    s->bit_buffer = 0;
    s->bit_count = 0;
    s->input_ended = false;
    s->out_pos = s->out_flushed = 0;
    s->crc = ~0u;
    s->bytes_out = 0;
    if (!decode_deflate(s))
        return MEMBER_FAILED_STOP;

    if (!make_available(s, 8))
        return corrupted();
    const unsigned char *t = s->input + s->in_pos;
    s->in_pos += 8;
    // The running CRC started from all ones and is complemented here, as gzip stores it. A
    // mismatch stops the stream, while a wrong length below lets reading go on.
    if (le32(t) != ~s->crc) {
        report_error("crc error");
        return MEMBER_FAILED_STOP;
    }
    if (le32(t + 4) != s->bytes_out) {
        report_error("incorrect length");
        return MEMBER_FAILED_GO_ON;
    }
    return MEMBER_DONE;
}
}  // namespace

long long inflate_gzip_stream(int in_fd, int out_fd, uint32_t *mtime)
{
    auto *s = static_cast<inflate_state *>(must_zalloc(sizeof(inflate_state)));
    s->in_fd = in_fd;
    s->out_fd = out_fd;
    crc32_table(s->crc_table[0], false);
    // Row k comes from row k - 1 by feeding one more zero byte through row 0, so the rows must be
    // filled in rising order.
    for (unsigned k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            uint32_t c = s->crc_table[k - 1][i];
            s->crc_table[k][i] = c >> 8 ^ s->crc_table[0][c & 0xff];
        }
    bool failed = false;
    for (;;) {
        member_result r = inflate_member(s, mtime);
        // Stays set even if later members decode well, so one bad length makes the final result
        // -1.
        if (r != MEMBER_DONE)
            failed = true;
        if (r == MEMBER_FAILED_STOP)
            break;
        // Other bytes after a member, or none, end the loop without marking a failure, so trailing
        // padding does not spoil the result.
        if (!make_available(s, 2) || s->input[s->in_pos] != 0x1f
            || s->input[s->in_pos + 1] != 0x8b)
            break;
        s->in_pos += 2;
    }
    long long result = failed ? -1 : s->total;
    free(s);
    return result;
}
