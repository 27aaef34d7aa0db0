// framework/bzip2_decode.cpp: bzip2 decoder for the packed usage texts
// (memory to memory, stream stored without its "BZ" signature).
#include "framework/bzip2_decode.h"

#include "framework/checked.h"
#include "framework/crc32.h"
#include "framework/messages.h"

#include <stdlib.h>
#include <string.h>

namespace {
constexpr int max_groups = 6;
constexpr int max_symbols = 258;        // RUNA, RUNB, 255 MTF values, end of block
constexpr int max_code_length = 20;
constexpr int max_selectors = 32767;    // what a 15-bit count can say
constexpr int symbols_per_group = 50;

// Canonical Huffman decoding: a code of length n read as an integer c is
// complete once c <= limit[n]; its symbol is permute[c - base[n]].
struct huffman_group {
    int32_t limit[max_code_length + 1];
    int32_t base[max_code_length + 1];
    uint16_t permute[max_symbols];
    uint8_t min_length, max_length;
};
}  // namespace

struct unpack_state {
    const unsigned char *input;
    size_t input_length, input_position;
    uint32_t bit_buffer;
    int bit_count;
    bool input_ended;           // sticky: a read ran past the input, bits read as 0
    bool stream_complete;       // the end marker and combined CRC were read
    bool block_active;          // a block has been decoded whose CRC is still due
    int status;                 // 0 while blocks remain, else the end or error code
    uint32_t *block;            // byte in bits 0-7, next position in bits 8-31
    uint32_t block_limit;
    uint32_t stored_crc, running_crc, combined_crc;
    uint32_t position, bytes_left;  // inverse BWT walk
    uint32_t run_length;        // copies of current_byte still to be written
    int repeat_count;           // equal bytes in a row; after 4 comes a count
    unsigned char current_byte;
    uint32_t crc_table[256];
    huffman_group groups[max_groups];
    uint8_t selectors[max_selectors];
    uint8_t symbol_to_byte[256];
};

// Up to 24 bits, most significant first. Past the end of the input it sets
// input_ended and yields zeros; every loop of the decoder ends on zero bits,
// and the callers turn any result into UNPACK_TRUNCATED once the flag is set.
static uint32_t get_bits(unpack_state *s, int n)
{
    while (s->bit_count < n) {
        if (s->input_position >= s->input_length) {
            s->input_ended = true;
            return 0;
        }
        s->bit_buffer = s->bit_buffer << 8 | s->input[s->input_position++];
        s->bit_count += 8;
    }
    s->bit_count -= n;
    return s->bit_buffer >> s->bit_count & ((1u << n) - 1);
}

static uint32_t get_32_bits(unpack_state *s)
{
    uint32_t high = get_bits(s, 16);
    return high << 16 | get_bits(s, 16);
}

// Code lengths are 1..20; oversubscribed or incomplete codes need no check
// here: decode_symbol stays inside permute for any set of lengths.
static void build_group(huffman_group *g, const uint8_t *lengths, int alphabet)
{
    int min_length = max_code_length, max_length = 1;
    for (int i = 0; i < alphabet; i++) {
        if (lengths[i] < min_length) min_length = lengths[i];
        if (lengths[i] > max_length) max_length = lengths[i];
    }
    int32_t code = 0;
    int index = 0;
    for (int length = min_length; length <= max_length; length++) {
        g->base[length] = code - index;
        for (int symbol = 0; symbol < alphabet; symbol++)
            if (lengths[symbol] == length) {
                g->permute[index++] = symbol;
                code++;
            }
        g->limit[length] = code - 1;
        code <<= 1;
    }
    g->min_length = min_length;
    g->max_length = max_length;
}

// A code c of length n that is not yet complete is above limit[n], so after
// one more bit it is at least the first code of length n + 1: c - base[n] is
// never below that length's first index, nor past its last while c <= limit[n].
static int decode_symbol(unpack_state *s, const huffman_group *g)
{
    int length = g->min_length;
    int32_t code = get_bits(s, length);
    while (code > g->limit[length]) {
        if (++length > g->max_length)
            return -1;
        code = code << 1 | get_bits(s, 1);
    }
    return g->permute[code - g->base[length]];
}

// Everything after the 48-bit block marker, up to a block buffer ready for
// the output walk.
static int decode_block(unpack_state *s)
{
    s->stored_crc = get_32_bits(s);
    if (get_bits(s, 1))
        return UNPACK_RANDOMISED;
    uint32_t origin = get_bits(s, 24);

    int used = 0;
    uint32_t ranges = get_bits(s, 16);
    for (int i = 0; i < 16; i++)
        if (ranges & 0x8000u >> i) {
            uint32_t bits = get_bits(s, 16);
            for (int j = 0; j < 16; j++)
                if (bits & 0x8000u >> j)
                    s->symbol_to_byte[used++] = i * 16 + j;
        }
    if (!used)
        return UNPACK_CORRUPT;
    int alphabet = used + 2;

    int group_count = get_bits(s, 3);
    int selector_count = get_bits(s, 15);
    if (group_count < 2 || group_count > max_groups || !selector_count)
        return UNPACK_CORRUPT;
    uint8_t order[max_groups] = {0, 1, 2, 3, 4, 5};
    for (int i = 0; i < selector_count; i++) {
        int j = 0;
        while (get_bits(s, 1))
            if (++j >= group_count)
                return UNPACK_CORRUPT;
        uint8_t group = order[j];
        memmove(order + 1, order, j);
        s->selectors[i] = order[0] = group;
    }

    for (int g = 0; g < group_count; g++) {
        uint8_t lengths[max_symbols];
        int length = get_bits(s, 5);
        for (int symbol = 0; symbol < alphabet; symbol++) {
            for (;;) {
                if (length < 1 || length > max_code_length)
                    return UNPACK_CORRUPT;
                if (!get_bits(s, 1))
                    break;
                length += get_bits(s, 1) ? -1 : 1;
            }
            lengths[symbol] = length;
        }
        build_group(&s->groups[g], lengths, alphabet);
    }

    // Symbols to bytes: RUNA/RUNB give a run of the front byte in bijective
    // base 2, the others move a byte to the front. Each byte's count is kept
    // for the inverse BWT.
    uint32_t byte_count[256] = {};
    uint8_t front[256];
    memcpy(front, s->symbol_to_byte, sizeof front);
    uint32_t count = 0, run = 0;
    int run_bit = 0, selector = 0, left_in_group = 0;
    const huffman_group *g = nullptr;
    for (;;) {
        if (!left_in_group) {
            if (selector >= selector_count || s->input_ended)
                return UNPACK_CORRUPT;
            g = &s->groups[s->selectors[selector++]];
            left_in_group = symbols_per_group;
        }
        left_in_group--;
        int symbol = decode_symbol(s, g);
        if (symbol < 0)
            return UNPACK_CORRUPT;
        if (symbol <= 1) {
            // After k digits run >= 2^k - 1, so it passes the limit (at most
            // 900,000 < 2^20) before the shift could reach 20.
            run += static_cast<uint32_t>(symbol + 1) << run_bit++;
            if (run > s->block_limit)
                return UNPACK_CORRUPT;
            continue;
        }
        if (run) {
            if (run > s->block_limit - count)
                return UNPACK_CORRUPT;
            uint8_t byte = front[0];
            byte_count[byte] += run;
            while (run--)
                s->block[count++] = byte;
            run = 0;
            run_bit = 0;
        }
        if (symbol == alphabet - 1)
            break;
        if (count >= s->block_limit)
            return UNPACK_CORRUPT;
        int index = symbol - 1;     // 1..used-1, so inside front[]
        uint8_t byte = front[index];
        memmove(front + 1, front, index);
        front[0] = byte;
        byte_count[byte]++;
        s->block[count++] = byte;
    }
    // Also covers an origin beyond the block-size limit and an empty block.
    if (origin >= count)
        return UNPACK_CORRUPT;

    // Inverse BWT: link each byte's sorted position to its position in the
    // last column, so that following the links from the origin reads the text.
    uint32_t sum = 0;
    for (uint32_t &c : byte_count) {
        uint32_t n = c;
        c = sum;
        sum += n;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint8_t byte = s->block[i];
        s->block[byte_count[byte]++] |= i << 8;
    }
    s->position = s->block[origin] >> 8;
    s->bytes_left = count;
    s->repeat_count = 0;
    s->running_crc = 0xFFFFFFFFu;
    return 0;
}

// Finish the block just written out (its CRC) and start the next one.
static int next_block(unpack_state *s)
{
    if (s->block_active) {
        uint32_t crc = ~s->running_crc;
        if (crc != s->stored_crc)
            return UNPACK_END;
        s->combined_crc = (s->combined_crc << 1 | s->combined_crc >> 31) ^ crc;
        s->block_active = false;
    }
    uint32_t high = get_bits(s, 24), low = get_bits(s, 24);
    int code;
    if (high == 0x314159 && low == 0x265359) {
        code = decode_block(s);
        s->block_active = !code;
    } else if (high == 0x177245 && low == 0x385090) {
        get_32_bits(s);         // the combined CRC, not compared
        s->stream_complete = !s->input_ended;
        code = UNPACK_END;
    } else {
        code = UNPACK_NOT_BZIP2;
    }
    return s->input_ended ? UNPACK_TRUNCATED : code;
}

int unpack_open(unpack_state **out, const unsigned char *packed, size_t length)
{
    *out = nullptr;
    auto *s = static_cast<unpack_state *>(must_zalloc(sizeof(unpack_state)));
    s->input = packed;
    s->input_length = length;
    uint32_t header = get_bits(s, 16);
    int code = s->input_ended ? UNPACK_TRUNCATED
        : header < 0x6831 || header > 0x6839 ? UNPACK_NOT_BZIP2 : 0;
    if (code) {
        free(s);
        return code;
    }
    s->block_limit = (header - 0x6830) * 100000;
    s->block = static_cast<uint32_t *>(try_malloc(s->block_limit * sizeof *s->block));
    if (!s->block) {
        free(s);
        fatal_exit();
    }
    crc32_table(s->crc_table, true);
    *out = s;
    return 0;
}

int unpack_read(unpack_state *s, char *buffer, int length)
{
    int done = 0;
    for (;;) {
        while (done < length) {
            unsigned char byte;
            if (s->run_length) {
                s->run_length--;
                byte = s->current_byte;
            } else if (s->bytes_left) {
                uint32_t entry = s->block[s->position];
                s->position = entry >> 8;
                s->bytes_left--;
                byte = entry;
                if (s->repeat_count == 4) {
                    s->run_length = byte;
                    s->repeat_count = 0;
                    continue;
                }
                s->repeat_count = byte == s->current_byte ? s->repeat_count + 1 : 1;
                s->current_byte = byte;
            } else {
                break;
            }
            s->running_crc = s->running_crc << 8 ^ s->crc_table[(s->running_crc >> 24) ^ byte];
            buffer[done++] = byte;
        }
        // Move on as soon as a block is used up, so that a caller who reads
        // exactly the unpacked length still gets the CRC check and the end.
        if (s->run_length || s->bytes_left || s->status)
            break;
        s->status = next_block(s);
    }
    if (!s->status || (s->status == UNPACK_END && s->stream_complete))
        return done;
    return s->status;
}

void unpack_close(unpack_state *s)
{
    if (s) {
        free(s->block);
        free(s);
    }
}
