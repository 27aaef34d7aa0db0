// tests/unit/test_inflate.cpp: the gzip decoder on byte arrays: streams made
// by gzip and zlib (stored, fixed, dynamic), hand-built blocks for the edge
// distances and code sets, and corrupt and truncated streams.
#include "archive/inflate.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/crc32.h"

namespace {
using bytes = std::vector<unsigned char>;

// gzip -9 -n of lcg_text().
const unsigned char dynamic_stream[] = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x6d, 0x55, 0x5b, 0x82, 0xc2, 0x30,
    0x08, 0xfc, 0xdf, 0x53, 0xf4, 0x6a, 0x51, 0x5b, 0xed, 0xea, 0x5a, 0xb5, 0xbe, 0x4f, 0xbf, 0x81,
    0xe1, 0x31, 0xa9, 0x7e, 0x58, 0xdb, 0x84, 0x0c, 0x03, 0x0c, 0x64, 0xee, 0xef, 0xfd, 0xb1, 0x3b,
    0xdf, 0xc6, 0xfe, 0x7a, 0x78, 0x75, 0xa7, 0xb2, 0xde, 0xcf, 0xdd, 0x63, 0x37, 0x1e, 0xfa, 0xee,
    0xba, 0xc3, 0xaf, 0x74, 0xd3, 0x20, 0x06, 0xeb, 0xbd, 0x3d, 0x57, 0x97, 0xe9, 0x71, 0xec, 0x7e,
    0x6f, 0x7f, 0xa7, 0xd9, 0xde, 0xf9, 0xd8, 0x74, 0xef, 0x2f, 0x0b, 0xbc, 0x43, 0x79, 0xbf, 0x6c,
    0xd7, 0x37, 0x70, 0x6e, 0x98, 0x9e, 0xdd, 0x63, 0x7c, 0x97, 0xcb, 0x66, 0x6e, 0x30, 0x80, 0xbd,
    0xeb, 0x9f, 0xdd, 0x66, 0xda, 0xda, 0x57, 0x25, 0x21, 0x1f, 0x0a, 0x8f, 0x95, 0xc3, 0x78, 0xbe,
    0x4d, 0xe9, 0x6b, 0xd6, 0x48, 0xc4, 0xc6, 0x36, 0xe0, 0x63, 0x35, 0x6e, 0x29, 0x20, 0x18, 0x09,
    0x72, 0x69, 0x22, 0xc0, 0x3b, 0x76, 0xc1, 0x44, 0xb8, 0x39, 0x74, 0xdd, 0x5d, 0x4d, 0xf5, 0x04,
    0x6c, 0x13, 0x43, 0xb0, 0x05, 0x15, 0xeb, 0x1a, 0xa6, 0xba, 0xb3, 0x90, 0x8a, 0x1a, 0x71, 0xea,
    0x70, 0x14, 0x70, 0x1a, 0x89, 0x9c, 0x4e, 0x76, 0x7e, 0xd0, 0xfd, 0x4a, 0x30, 0x60, 0x93, 0xdc,
    0x2d, 0xcb, 0x03, 0xd1, 0x54, 0x24, 0x7c, 0x8a, 0x43, 0xc0, 0x5b, 0x3e, 0x83, 0x0a, 0x38, 0xb6,
    0x11, 0x61, 0x0d, 0x88, 0xb0, 0xc7, 0x13, 0xeb, 0x25, 0x4e, 0x9b, 0x75, 0x0d, 0x8d, 0xce, 0x9f,
    0x12, 0x3d, 0xc2, 0x3a, 0x81, 0x29, 0x82, 0x6d, 0x4f, 0xcb, 0xba, 0x12, 0xd5, 0xc4, 0x45, 0x69,
    0xe4, 0x6b, 0x91, 0x6a, 0x02, 0x6e, 0xc4, 0x24, 0xd9, 0x50, 0x09, 0x0c, 0xe4, 0x6a, 0x51, 0xc4,
    0xea, 0x08, 0x64, 0x04, 0x3b, 0x72, 0x33, 0xbb, 0xc8, 0x2b, 0xab, 0x54, 0x94, 0x98, 0x68, 0xcd,
    0xc4, 0x8e, 0x94, 0x9a, 0x45, 0x13, 0x5b, 0xe5, 0x3d, 0x04, 0x23, 0x96, 0xac, 0x13, 0x6b, 0xd3,
    0xc0, 0xe9, 0x5c, 0x5a, 0xb4, 0x51, 0xba, 0x96, 0x2b, 0x69, 0x7e, 0x12, 0xe5, 0xe0, 0xa3, 0x2f,
    0xfa, 0x20, 0x25, 0x18, 0xa8, 0xec, 0xc3, 0x1d, 0xce, 0x87, 0xba, 0x23, 0x19, 0xdf, 0x1b, 0x47,
    0x42, 0x29, 0x96, 0xcd, 0x6a, 0x0a, 0xde, 0x0e, 0xea, 0xd2, 0x06, 0x70, 0x35, 0x42, 0x13, 0x2f,
    0xea, 0x12, 0x92, 0xce, 0x5e, 0x8c, 0x25, 0xd4, 0x44, 0x2d, 0x4b, 0x04, 0x2e, 0x3e, 0xb9, 0x8b,
    0xac, 0x9e, 0xd6, 0x40, 0x00, 0xd1, 0x8e, 0x22, 0xad, 0xe5, 0xac, 0x40, 0x64, 0x59, 0xe0, 0xec,
    0x9e, 0x76, 0xba, 0x80, 0x46, 0xd4, 0x96, 0xf9, 0x7c, 0x1b, 0x37, 0xac, 0x1e, 0x9f, 0x1d, 0x15,
    0x9d, 0x27, 0x43, 0xe5, 0x68, 0x2a, 0xad, 0xc0, 0x26, 0x89, 0x90, 0x97, 0xd0, 0x6a, 0xc5, 0x4e,
    0x44, 0xbe, 0xa8, 0xfa, 0x1b, 0x93, 0xe2, 0x0a, 0x84, 0x7f, 0xc9, 0x4b, 0x74, 0x7a, 0x04, 0xa2,
    0xde, 0x50, 0xb6, 0xcf, 0x81, 0x6c, 0x27, 0x6d, 0x02, 0x90, 0x3b, 0xeb, 0x46, 0x45, 0xf3, 0x99,
    0xfa, 0x51, 0xa2, 0x96, 0x9b, 0x3b, 0xad, 0xff, 0x39, 0xed, 0x40, 0x90, 0x7b, 0x9d, 0xd3, 0xe7,
    0x8d, 0x5c, 0x3c, 0x35, 0x39, 0x9f, 0x0a, 0x0f, 0x48, 0x9e, 0xf0, 0xed, 0x9c, 0xf0, 0xba, 0xcb,
    0xbf, 0x05, 0xa3, 0xd4, 0x32, 0xfc, 0x81, 0x7c, 0x69, 0x85, 0xa2, 0x4a, 0x8e, 0x61, 0x8c, 0xc6,
    0x6d, 0x33, 0xd1, 0xa3, 0x28, 0x56, 0xbc, 0xc8, 0xa5, 0xe5, 0xcf, 0x66, 0x05, 0xcf, 0x12, 0xbb,
    0x6e, 0x9c, 0xc7, 0xc0, 0xe2, 0xe4, 0x0e, 0xcf, 0x74, 0x57, 0x1b, 0x1b, 0x48, 0x7a, 0x57, 0x2c,
    0x87, 0x13, 0x0f, 0x39, 0x77, 0xe8, 0x57, 0x2c, 0x6e, 0x8e, 0x2c, 0x06, 0xcd, 0x1b, 0x25, 0x21,
    0xdb, 0x79, 0x27, 0xb2, 0x7b, 0xdd, 0x6a, 0x65, 0xef, 0x01, 0xb6, 0xda, 0xb3, 0x1e, 0xa7, 0xee,
    0x96, 0x1f, 0x25, 0x21, 0xe7, 0x76, 0x0a, 0x3d, 0x55, 0x68, 0xbb, 0x74, 0xa9, 0xcb, 0x1e, 0x8b,
    0xb0, 0x6d, 0x00, 0x64, 0xeb, 0xe7, 0x1f, 0x8b, 0xb3, 0x59, 0xd2, 0x5e, 0x08, 0x00, 0x00,
};
// zlib with the fixed-Huffman strategy: "hello, hello, hello world\n".
const unsigned char fixed_stream[] = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0xd7,
    0x51, 0xc8, 0x40, 0xa2, 0x14, 0xca, 0xf3, 0x8b, 0x72, 0x52, 0xb8, 0x00, 0x87, 0x5d, 0x46, 0x2b,
    0x1a, 0x00, 0x00, 0x00,
};
// zlib level 0: "stored bytes\n".
const unsigned char stored_stream[] = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x01, 0x0d, 0x00, 0xf2, 0xff, 0x73,
    0x74, 0x6f, 0x72, 0x65, 0x64, 0x20, 0x62, 0x79, 0x74, 0x65, 0x73, 0x0a, 0xea, 0x59, 0x06, 0x6c,
    0x0d, 0x00, 0x00, 0x00,
};

// Rebuilds the text that dynamic_stream was compressed from, so the word list, its order, the seed
// and the constants must stay in step with that array.
std::string lcg_text()
{
    static const char *const words[] = {"the", "quick", "brown", "fox", "jumps", "over", "a",
                                        "lazy", "dog", "while", "seven", "wizards", "quietly",
                                        "hex", "big", "jumbo", "packs", "of", "liquor"};
    uint32_t x = 12345;
    std::string text;
    for (int i = 0; i < 400; ++i) {
        // The mask keeps the low 31 bits, so unsigned wraparound does no harm. The first step
        // turns 12345 into 1406932606, which leaves 10 modulo 19 and picks "seven".
        x = (x * 1103515245u + 12345u) & 0x7fffffffu;
        if (i)
            text += ' ';
        text += words[x % 19];
    }
    return text + "\n";
}

struct result {
    // Negative on failure, otherwise the number of bytes written, summed over all members of the
    // stream.
    long long status;
    bytes out;
    uint32_t mtime;
};

// Runs the decoder on a stream whose first two bytes are the magic.
result inflate_bytes(const bytes &stream)
{
    // Memory files give the decoder real descriptors without leaving anything on disk.
    int in = memfd_create("in", 0), out = memfd_create("out", 0);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    // The decoder expects its caller to have consumed the two magic bytes already, so the input
    // file starts at the method byte.
    if (stream.size() > 2) {
        EXPECT_EQ(write(in, stream.data() + 2, stream.size() - 2),
                  static_cast<ssize_t>(stream.size() - 2));
    }
    // The write left the offset at the end of the file; without the rewind the decoder would read
    // nothing.
    lseek(in, 0, SEEK_SET);
    result r{};
    // A value that no test expects, so a time the decoder failed to store cannot look like a
    // correct one.
    r.mtime = 0xdeadbeef;
    r.status = inflate_gzip_stream(in, out, &r.mtime);
    // The size comes from the file rather than from the status, so the tests can compare the two
    // independently. Output written before a failure is collected too.
    off_t size = lseek(out, 0, SEEK_END);
    r.out.resize(size);
    if (size > 0) {
        EXPECT_EQ(pread(out, r.out.data(), size, 0), size);
    }
    close(in);
    close(out);
    return r;
}

bytes of(const unsigned char *p, size_t n)
{
    return bytes(p, p + n);
}

bytes text_bytes(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// LSB-first bit packing as DEFLATE stores it.
struct bit_writer {
    bytes data;
    // Counts bits, not bytes: used % 8 is the next free position in the last byte, and zero there
    // means a new byte is due.
    unsigned used = 0;
    // Appends the low n bits of value, lowest first. Writing bits(1, 1) and then bits(2, 2) sets
    // positions 0 and 2 and gives 0x05, the start of a final dynamic block.
    void bits(uint32_t value, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            if (used % 8 == 0)
                data.push_back(0);
            data.back() |= ((value >> i) & 1) << (used % 8);
            ++used;
        }
    }
    // Huffman codes go most significant bit first.
    void code(uint32_t value, unsigned n)
    {
        // Walks down from the top bit and writes one bit at a time, because bits() alone would
        // reverse the code: code(1, 7) emits six zeros and then a one.
        for (unsigned i = n; i-- > 0;)
            bits(value >> i & 1, 1);
    }
    // Rounds up to a whole byte, for example from 3 to 8, so that the next write opens a new byte.
    // The skipped bits are already zero because each byte is pushed as zero.
    void align() { used = (used + 7) & ~7u; }
};

// The CRC-32 of the gzip trailer: the register starts as all ones and is inverted at the end, so
// empty data gives 0.
uint32_t crc_of(const bytes &data)
{
    uint32_t table[256];
    crc32_table(table, false);
    uint32_t crc = ~0u;
    for (unsigned char c : data)
        crc = table[(crc ^ c) & 0xff] ^ crc >> 8;
    return ~crc;
}

// A gzip member around raw DEFLATE data.
bytes gzip_wrap(const bytes &deflate, const bytes &plain, uint32_t mtime = 0)
{
    bytes g;
    // 18 is the 10-byte header plus the 8-byte trailer.
    g.reserve(deflate.size() + 18);
    // The magic, method 8 for DEFLATE, and no flags, so no optional fields follow the header.
    for (unsigned char c : {0x1f, 0x8b, 8, 0})
        g.push_back(c);
    for (int i = 0; i < 4; ++i)
        g.push_back(static_cast<unsigned char>(mtime >> (8 * i)));
    g.push_back(0);
    g.push_back(3);
    for (unsigned char c : deflate)
        g.push_back(c);
    // Both trailer values describe the plain data, not the compressed bytes, so plain must be
    // exactly what the block decodes to if the member is to be accepted.
    uint32_t crc = crc_of(plain), n = static_cast<uint32_t>(plain.size());
    for (uint32_t v : {crc, n})
        for (int i = 0; i < 4; ++i)
            g.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return g;
}

// Writes the final flag, type 0, padding to a byte boundary, the length, its complement and the
// raw bytes. A final block holding "t" becomes 01 01 00 fe ff 74. The length field has 16 bits, so
// data must not exceed 65535 bytes.
void stored_block(bit_writer &w, const bytes &data, bool final)
{
    w.bits(final, 1);
    w.bits(0, 2);
    w.align();
    unsigned n = static_cast<unsigned>(data.size());
    w.bits(n, 16);
    w.bits(~n & 0xffff, 16);
    for (unsigned char c : data)
        w.bits(c, 8);
}

// Repeatable noise: the same n gives the same bytes on every call, which lets a test build the
// input and the expected output separately.
bytes pattern(size_t n)
{
    bytes b(n);
    uint32_t x = 7;
    for (auto &c : b) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        c = static_cast<unsigned char>(x >> 24);
    }
    return b;
}

TEST(InflateStreams, StoredFixedAndDynamicFromRealCompressors)
{
    struct {
        bytes stream;
        std::string text;
    } cases[] = {
        {of(stored_stream, sizeof stored_stream), "stored bytes\n"},
        {of(fixed_stream, sizeof fixed_stream), "hello, hello, hello world\n"},
        {of(dynamic_stream, sizeof dynamic_stream), lcg_text()},
    };
    for (auto &c : cases) {
        result r = inflate_bytes(c.stream);
        EXPECT_EQ(r.status, static_cast<long long>(c.text.size()));
        EXPECT_EQ(r.out, text_bytes(c.text));
    }
}

TEST(InflateStreams, MembersConcatenateAndTimeIsReported)
{
    bytes a = of(fixed_stream, sizeof fixed_stream), b = of(stored_stream, sizeof stored_stream);
    bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    // The first extra byte is not the gzip magic, so it cannot be taken for a third member.
    both.insert(both.end(), {0x00, 0x01, 0x02});      // trailing bytes are ignored
    result r = inflate_bytes(both);
    EXPECT_EQ(r.out, text_bytes("hello, hello, hello world\nstored bytes\n"));
    // 26 bytes from the first member and 13 from the second: the status is a total, not the size
    // of the last member.
    EXPECT_EQ(r.status, 39);

    bit_writer w;
    stored_block(w, text_bytes("t"), true);
    // The four bytes of this time all differ, so reading them in the wrong order would show.
    result t = inflate_bytes(gzip_wrap(w.data, text_bytes("t"), 0x5a0b0c0d));
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.mtime, 0x5a0b0c0du);
}

// A stored block of 32 KiB, then a fixed block copying 258 bytes from the
// farthest distance the format can express.
TEST(InflateDistances, FarthestDistanceIsExact)
{
    // Exactly as long as the largest distance, so the copy below begins at the very first output
    // byte.
    bytes first = pattern(32768);
    bit_writer w;
    stored_block(w, first, false);
    // The second block is marked final and has type 1, the fixed codes, so no code lengths need to
    // be written.
    w.bits(1, 1);
    w.bits(1, 2);
    w.code(0xc5, 8);              // symbol 285: length 258
    w.code(29, 5);                // distance code 29: 24577 + 13 bits
    // The largest 13-bit value: 24577 + 8191 = 32768.
    w.bits(8191, 13);
    w.code(0, 7);                 // end of block
    bytes plain = first;
    plain.insert(plain.end(), first.begin(), first.begin() + 258);
    result r = inflate_bytes(gzip_wrap(w.data, plain));
    // 32768 stored bytes plus 258 copied ones.
    EXPECT_EQ(r.status, 33026);
    EXPECT_EQ(r.out, plain);
}

TEST(InflateDistances, BeforeTheStartIsAnError)
{
    bit_writer w;
    // Only 100 bytes exist when the copy asks for distance 101, one byte before the start of the
    // output.
    stored_block(w, pattern(100), false);
    w.bits(1, 1);
    w.bits(1, 2);
    w.code(1, 7);                 // symbol 257: length 3
    w.code(13, 5);                // distance 97 + 4 = 101
    w.bits(4, 5);
    w.code(0, 7);
    EXPECT_LT(inflate_bytes(gzip_wrap(w.data, pattern(100))).status, 0);
}

// Dynamic block: literal 'a' and end of block with one-bit codes, and
// either a single one-bit distance code or none at all: the incomplete and
// empty distance sets that RFC 1951 allows.
bytes single_distance_code_block(bool no_distance_code)
{
    bit_writer w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);                 // 257 literal/length codes
    w.bits(0, 5);                 // 1 distance code
    // The count is stored less 4. Symbol 1 comes last of these 18 in the transmission order, so a
    // smaller count would leave it out; only symbol 15 is omitted.
    w.bits(14, 4);                // 18 code-length codes
    // Code-length code: symbol 1 is "0"; symbol 18 is "1", or "11" with
    // symbol 0 as "10" when a zero length must be written alone.
    static const unsigned order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    // Writes the 3-bit lengths. Without a distance code, symbol 1 has length 1 and symbols 0 and
    // 18 have length 2; otherwise symbols 1 and 18 have length 1 each. Either way the code is
    // complete.
    for (unsigned symbol : order)
        w.bits(symbol == 1 ? 1 : symbol == 18 ? 1 + no_distance_code
                                : symbol == 0 && no_distance_code ? 2 : 0, 3);
    // Symbol 18 repeats a zero length 11 + extra times, so extra runs from 0 to 127 and the
    // longest run is 138.
    auto run_of_zeros = [&](unsigned extra) {
        if (no_distance_code)
            w.code(3, 2);
        else
            w.code(1, 1);
        w.bits(extra, 7);
    };
    // The runs must place the two used symbols exactly: 97 zeros reach 'a', and 97 + 1 + 138 + 20
    // = 256 reaches end of block.
    run_of_zeros(86);             // 97 zeros
    w.code(0, 1);                 // 'a': length 1
    run_of_zeros(127);            // 138 zeros
    run_of_zeros(9);              // 20 zeros
    w.code(0, 1);                 // end of block: length 1
    // A single zero is shorter than the 11 that symbol 18 can express, which is why this variant
    // needs symbol 0.
    if (no_distance_code)
        w.code(2, 2);             // distance code 0 unused
    else
        w.code(0, 1);             // distance code 0: length 1
    // 'a' and end of block both have length 1, and the lower symbol gets the lower code: "0" is
    // 'a' and "1" ends the block. No distance is used, so both variants decode to "aaa".
    for (int i = 0; i < 3; ++i)
        w.code(0, 1);
    w.code(1, 1);
    return w.data;
}

TEST(InflateCodes, SingleDistanceCodeAndEmptyDistanceSet)
{
    for (bool none : {false, true}) {
        result r = inflate_bytes(gzip_wrap(single_distance_code_block(none), text_bytes("aaa")));
        EXPECT_EQ(r.status, 3) << none;
        EXPECT_EQ(r.out, text_bytes("aaa"));
    }
}

TEST(InflateCodes, BadBlocksFail)
{
    // The lowest bit of a row's first byte is the final flag and the next two are the type: 0x07
    // is final with type 3, 0x01 final and stored, 0x05 final and dynamic. A stored length of 5
    // would need the check value 0xfffa.
    bytes cases[] = {
        {0x07, 0, 0, 0},                          // block type 3
        {0x01, 0x05, 0x00, 0x00, 0x00},           // stored length vs check
        {0x05, 0xe0, 0xff, 0xff, 0xff, 0xff},     // 32 distance codes
        {0x05, 0x00, 0xfc, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f},  // over-subscribed
    };
    for (auto &deflate : cases)
        EXPECT_LT(inflate_bytes(gzip_wrap(deflate, {})).status, 0);
}

TEST(InflateDamage, CrcLengthAndTruncation)
{
    bytes good = of(dynamic_stream, sizeof dynamic_stream);
    bytes crc = good;
    // The trailer is the last 8 bytes, CRC first, so this flips a bit in the lowest byte of the
    // CRC.
    crc[crc.size() - 8] ^= 0x40;
    EXPECT_LT(inflate_bytes(crc).status, 0);
    bytes length = good;
    // The last byte is the top of the little-endian length, so the stored size changes by 16777216
    // while the CRC stays right.
    length[length.size() - 1] ^= 1;
    EXPECT_LT(inflate_bytes(length).status, 0);
    // Starts at 3 so that at least one byte follows the magic. The stride of 37 samples cuts along
    // the whole stream without trying each length.
    for (size_t cut = 3; cut < good.size(); cut += 37) {
        bytes part(good.begin(), good.begin() + cut);
        EXPECT_LT(inflate_bytes(part).status, 0) << cut;
    }
    bytes method = good;
    // Index 2 is the method, the first byte the decoder itself reads.
    method[2] = 9;
    EXPECT_LT(inflate_bytes(method).status, 0);
}

TEST(InflateHeader, OptionalFieldsAreSkipped)
{
    bit_writer w;
    stored_block(w, text_bytes("x"), true);
    bytes plain = gzip_wrap(w.data, text_bytes("x"));
    // Keeps only the fixed 10-byte header, so the optional fields can go between it and the
    // compressed data.
    bytes fancy(plain.begin(), plain.begin() + 10);
    fancy[3] = 2 | 4 | 8 | 16 | 0xe0;                 // HCRC, EXTRA, NAME, COMMENT, reserved
    // The fields must follow in the format's order, whatever the order of the flag bits: extra
    // data behind a 2-byte length of 3, then the name and the comment, each ended by a zero, then
    // two header CRC bytes, which are fixed here rather than computed.
    fancy.insert(fancy.end(), {3, 0, 'a', 'b', 'c'});
    fancy.insert(fancy.end(), {'n', 'a', 'm', 'e', 0, 'c', 0, 0x12, 0x34});
    fancy.insert(fancy.end(), plain.begin() + 10, plain.end());
    result r = inflate_bytes(fancy);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, text_bytes("x"));
}
}  // namespace
