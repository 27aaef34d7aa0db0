// tests/unit/test_unpack.cpp: the bzip2 unpacker against streams made by the
// system's bzip2, cut, damaged and crafted streams, and the CRC-32 tables.
#include "framework/bzip2_decode.h"
#include "framework/crc32.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "usage_data.h"

namespace {
using bytes = std::vector<unsigned char>;

// bzip2 -1 of data, with the "BZ" signature removed as the build stores it.
bytes bzip2_packed(const bytes &data)
{
    // A TMPDIR that is set but empty counts as unset.
    const char *dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/unpack_test_XXXXXX";
    // mkstemp replaces the X's inside path itself, so the command and the unlink below name the
    // real file.
    int fd = mkstemp(path.data());
    // ASSERT works in void functions alone, so a failure here is recorded with EXPECT and then
    // left by an explicit return of an empty vector.
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return {};
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // Closed before the command starts, so bzip2 reads a finished file.
    close(fd);
    std::string command = "bzip2 -1 -c < '" + path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    bytes packed;
    if (pipe) {
        unsigned char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            packed.insert(packed.end(), chunk, chunk + n);
        // pclose gives the shell's wait status; a missing bzip2 shows here as a nonzero exit.
        int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    }
    unlink(path.c_str());
    EXPECT_GE(packed.size(), 4u);
    // Keeps begin() + 2 below within the vector when bzip2 gave nothing.
    if (packed.size() < 4)
        return {};
    EXPECT_EQ(packed[0], 'B');
    EXPECT_EQ(packed[1], 'Z');
    return bytes(packed.begin() + 2, packed.end());
}

// When the stream is drained, code can exceed data.size(): it counts what was unpacked, while data
// stops at the capacity.
struct unpack_result {
    long code;          // byte count, or the first negative code
    bytes data;         // the first `capacity` bytes
};

// Unpacks into a heap buffer of exactly `capacity` bytes, at most `chunk`
// bytes per call, from an exact-size heap copy of the input, so that the
// address sanitizer sees any access past either end. With `drain`, bytes
// beyond the capacity are counted in a scratch buffer until the stream ends.
unpack_result unpack_all(const unsigned char *packed, size_t length, size_t capacity,
                         size_t chunk = SIZE_MAX, bool drain = true)
{
    std::unique_ptr<unsigned char[]> input(new unsigned char[length]);
    if (length)
        memcpy(input.get(), packed, length);
    // A pointer that is not null on entry proves that a failed open sets it to null itself.
    unpack_state *state = reinterpret_cast<unpack_state *>(1);
    int code = unpack_open(&state, input.get(), length);
    if (code) {
        EXPECT_LT(code, 0);
        EXPECT_EQ(state, nullptr);
        // There is no state to close after a failed open.
        return {code, {}};
    }
    std::unique_ptr<char[]> buffer(new char[capacity]);
    char scratch[8192];
    size_t total = 0;
    long result = 0;
    for (;;) {
        // Once the buffer is full, further output goes to scratch and is still counted, so a
        // stream that yields too much shows as a larger code and not as a match.
        char *into = scratch;
        size_t want = sizeof scratch;
        if (total < capacity) {
            into = buffer.get() + total;
            want = std::min(chunk, capacity - total);
        } else if (!drain) {
            break;
        }
        int got = unpack_read(state, into, static_cast<int>(want));
        if (got < 0) {
            // The error replaces the count, but bytes delivered by earlier reads stay in the
            // buffer and are returned with it.
            result = got;
            break;
        }
        EXPECT_LE(static_cast<size_t>(got), want);
        total += got;
        result = static_cast<long>(total);
        // A short read marks the end. With capacity 3001 and 3000 bytes of data, the first read
        // asks for 3001, gets 3000 and stops. When the data ends exactly at a full read, one more
        // read has to return 0.
        if (static_cast<size_t>(got) < want)
            break;
    }
    unpack_close(state);
    return {result, bytes(buffer.get(), buffer.get() + std::min(total, capacity))};
}

// Passing all five arguments selects the pointer overload above.
unpack_result unpack_all(const bytes &packed, size_t capacity, size_t chunk = SIZE_MAX)
{
    return unpack_all(packed.data(), packed.size(), capacity, chunk, true);
}

bytes text_data(size_t size, unsigned seed)
{
    static const char *const words[] = {
        "the", "applet", "usage", "text", "is", "packed", "with", "bzip2", "and",
        "unpacked", "only", "when", "a", "message", "must", "be", "printed", "\n",
        "mount", "umount", "ifconfig", "route", "--help", "[OPTIONS]", "FILE...",
    };
    // The standard fixes the mt19937 sequence, and the plain modulo avoids library-dependent
    // distributions, so a seed gives the same data on every machine.
    std::mt19937 random(seed);
    bytes data;
    while (data.size() < size) {
        const char *word = words[random() % (sizeof words / sizeof *words)];
        data.insert(data.end(), word, word + strlen(word));
        data.push_back(' ');
    }
    // The loop may overshoot by part of a word; this cuts the data to the exact size.
    data.resize(size);
    return data;
}

// Random bytes barely compress, so the size of the data nearly sets the size of the blocks: 150000
// bytes need two blocks at bzip2 -1, which takes 100000 bytes to a block.
bytes noise_data(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    bytes data(size);
    for (auto &b : data)
        b = static_cast<unsigned char>(random());
    return data;
}

// Runs of every length round the RLE thresholds (4 equal bytes and a count,
// 255 at most per count) and long runs that become RUNA/RUNB sequences.
bytes run_data()
{
    bytes data;
    auto add = [&](unsigned char byte, size_t n) { data.insert(data.end(), n, byte); };
    for (size_t n = 1; n <= 12; n++)
        add(static_cast<unsigned char>('a' + n), n);
    // Four equal bytes and a count of up to 255 cover 259, so 259 fills one group and 260 starts
    // another. The 'y' keeps neighbouring runs from merging.
    for (size_t n : {254, 255, 256, 258, 259, 260, 263, 510, 511, 1000, 4096})
        add('x', n), add('y', 1);
    add(0, 70000);
    add(0xff, 259);
    // Gives s, r, r over and over: pairs below the threshold of four, which must pass without a
    // count byte.
    for (int i = 0; i < 3000; i++)
        data.push_back(i % 3 ? 'r' : 's');
    // Ends the data on a run, four bytes and a count of 1, so the last byte of the block is a
    // count.
    add('z', 5);
    return data;
}

bytes all_bytes_data()
{
    // 7 is odd, so b * 7 takes each of the 256 byte values once in a round, and round shifts the
    // starting point. The bitmap of used bytes is therefore full.
    bytes data;
    for (int round = 0; round < 40; round++)
        for (int b = 0; b < 256; b++)
            data.push_back(static_cast<unsigned char>(b * 7 + round));
    return data;
}

// Packs data with the system's bzip2 and unpacks it in several read sizes. Small reads stop in the
// middle of runs, so the unpacker must carry its position and the rest of a run from call to call.
void expect_round_trip(const bytes &data, const char *what)
{
    SCOPED_TRACE(what);
    bytes packed = bzip2_packed(data);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 'h');
    EXPECT_EQ(packed[1], '1');
    for (size_t chunk : {SIZE_MAX, size_t(1), size_t(7), size_t(4096)}) {
        SCOPED_TRACE(chunk);
        // One byte more than the data, so that a read comes back short and the end of the stream
        // is reached and checked.
        unpack_result r = unpack_all(packed, data.size() + 1, chunk);
        ASSERT_EQ(r.code, static_cast<long>(data.size()));
        EXPECT_TRUE(r.data == data);
    }
}

// Bit n of the stream, most significant bit of each byte first.
unsigned bit_at(const bytes &p, size_t n) { return p[n / 8] >> (7 - n % 8) & 1; }
// Counts bits as bit_at does: bit 10 is in byte 1 under mask 0x20.
void flip_bit(bytes &p, size_t n) { p[n / 8] ^= static_cast<unsigned char>(0x80 >> n % 8); }
// Writes the low count bits of value, highest first, by flipping those that differ. The neighbours
// stay as they were, which matters because the fields do not start on byte boundaries.
void set_bits(bytes &p, size_t n, int count, uint32_t value)
{
    for (int i = 0; i < count; i++)
        if (bit_at(p, n + i) != (value >> (count - 1 - i) & 1))
            flip_bit(p, n + i);
}
// The counterpart of set_bits; count may be at most 32, the width of the result.
uint32_t get_bits_at(const bytes &p, size_t n, int count)
{
    uint32_t v = 0;
    for (int i = 0; i < count; i++)
        v = v << 1 | bit_at(p, n + i);
    return v;
}

// Header 16 bits, block marker 48, block CRC 32, randomised bit, origin 24.
constexpr size_t marker_bit = 16, crc_bit = 64, randomised_bit = 96, origin_bit = 97;
// 97 + 24, right after the origin pointer. These positions hold for the first block alone, since a
// later block may start at any bit.
constexpr size_t bitmap_bit = 121;

// The bit position of the group count in the first block.
size_t group_count_bit(const bytes &p)
{
    // The first 16 bits tell which ranges of 16 byte values occur, and each set bit adds a 16-bit
    // map. With three ranges in use the group count is at 121 + 16 + 48 = 185.
    size_t n = bitmap_bit;
    uint32_t ranges = get_bits_at(p, n, 16);
    n += 16;
    for (int i = 0; i < 16; i++)
        if (ranges & 0x8000u >> i)
            n += 16;
    return n;
}

// Built once, on first use, and shared by many tests, so a test that damages the stream works on a
// copy.
const bytes &small_text() { static const bytes data = text_data(3000, 7); return data; }
// Keeping the packed form as well means that bzip2 runs once for all its users.
const bytes &small_text_packed() { static const bytes packed = bzip2_packed(small_text()); return packed; }
}  // namespace

TEST(UnpackCrc32Table, LeastSignificantBitFirst)
{
    uint32_t table[256];
    // A table passed in is filled and handed back.
    EXPECT_EQ(crc32_table(table, false), table);
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0x77073096u);
    // 128 is the lone top bit: seven shifts bring it to the bottom and the eighth step leaves the
    // polynomial itself.
    EXPECT_EQ(table[128], 0xEDB88320u);
    EXPECT_EQ(table[255], 0x2D02EF8Du);
    uint32_t crc = 0xFFFFFFFFu;
    for (const char *p = "123456789"; *p; p++)
        crc = table[(crc ^ static_cast<unsigned char>(*p)) & 0xff] ^ crc >> 8;
    // The usual check value of CRC-32 for "123456789", with the register started at all ones and
    // inverted at the end.
    EXPECT_EQ(~crc, 0xCBF43926u);
}

TEST(UnpackCrc32Table, MostSignificantBitFirst)
{
    uint32_t table[256];
    crc32_table(table, true);
    EXPECT_EQ(table[0], 0u);
    // Mirror image of the other table: here entry 1 is the one that ends as the bare polynomial.
    EXPECT_EQ(table[1], 0x04C11DB7u);
    EXPECT_EQ(table[128], 0x690CE0EEu);
    uint32_t crc = 0xFFFFFFFFu;                  // CRC-32/BZIP2
    for (const char *p = "123456789"; *p; p++)
        crc = crc << 8 ^ table[(crc >> 24) ^ static_cast<unsigned char>(*p)];
    EXPECT_EQ(~crc, 0xFC891918u);
}

TEST(UnpackCrc32Table, AllocatesWhenGivenNull)
{
    // With a null argument the table comes from the heap and belongs to the caller.
    uint32_t *table = crc32_table(nullptr, true);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[1], 0x04C11DB7u);
    EXPECT_EQ(table[255], 0xB1F740B4u);
    free(table);
}

TEST(Unpack, RoundTripEmpty) { expect_round_trip({}, "empty"); }
TEST(Unpack, RoundTripOneByte) { expect_round_trip({'x'}, "one byte"); }
TEST(Unpack, RoundTripText) { expect_round_trip(text_data(20000, 1), "text"); }
TEST(Unpack, RoundTripRuns) { expect_round_trip(run_data(), "runs"); }
TEST(Unpack, RoundTripAllByteValues) { expect_round_trip(all_bytes_data(), "all bytes"); }
TEST(Unpack, RoundTripRandom) { expect_round_trip(noise_data(150000, 2), "random, two blocks"); }

// Each 259 equal bytes become 5, so the 300000 shrink to 1159 groups, or 5795 bytes.
TEST(Unpack, RoundTripLongRunOfOneByte)
{
    // 300,000 equal bytes shrink below one block in the first RLE stage.
    expect_round_trip(bytes(300000, 'q'), "one long run");
}

// Text, noise and runs follow one another over more than two blocks' worth of input, so blocks
// with different tables and byte sets meet in one stream and the combined CRC has to cover them
// all.
TEST(Unpack, RoundTripMultiBlock)
{
    bytes data = text_data(120000, 3);
    bytes noise = noise_data(60000, 4);
    data.insert(data.end(), noise.begin(), noise.end());
    bytes runs = run_data();
    data.insert(data.end(), runs.begin(), runs.end());
    bytes more = text_data(90000, 5);
    data.insert(data.end(), more.begin(), more.end());
    expect_round_trip(data, "multi-block");
}

TEST(Unpack, ExactLengthReadThenEnd)
{
    const bytes &data = small_text();
    const bytes &packed = small_text_packed();
    unpack_state *state;
    ASSERT_EQ(unpack_open(&state, packed.data(), packed.size()), 0);
    std::vector<char> buffer(data.size());
    // The buffer fits exactly, so this read is full and does not yet report the end. The reads
    // after it must give 0, and go on giving 0, instead of an error.
    EXPECT_EQ(unpack_read(state, buffer.data(), static_cast<int>(buffer.size())),
              static_cast<int>(data.size()));
    EXPECT_EQ(memcmp(buffer.data(), data.data(), data.size()), 0);
    char more[16];
    EXPECT_EQ(unpack_read(state, more, sizeof more), 0);
    EXPECT_EQ(unpack_read(state, more, sizeof more), 0);
    unpack_close(state);
}

TEST(Unpack, BadHeaders)
{
    // The characters '/' and ':' lie just outside '0' to '9' and test both limits of the digit.
    // Lengths are explicit because one text consists of zero bytes.
    struct { const char *text; size_t length; int code; } cases[] = {
        {"h0", 2, UNPACK_NOT_BZIP2},
        {"h:", 2, UNPACK_NOT_BZIP2},
        {"h/", 2, UNPACK_NOT_BZIP2},
        {"H1", 2, UNPACK_NOT_BZIP2},
        {"x1", 2, UNPACK_NOT_BZIP2},
        {"BZh1", 4, UNPACK_NOT_BZIP2},      // the signature must be gone
        {"\0\0", 2, UNPACK_NOT_BZIP2},
        {"h", 1, UNPACK_TRUNCATED},
        {"", 0, UNPACK_TRUNCATED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unpack_all(reinterpret_cast<const unsigned char *>(c.text), c.length, 16).code,
                  c.code);
    }
}

TEST(Unpack, EveryBlockSizeDigitIsAccepted)
{
    // The digit only sets the block buffer; a small block decodes under any.
    bytes packed = small_text_packed();
    for (char digit = '1'; digit <= '9'; digit++) {
        packed[1] = digit;
        unpack_result r = unpack_all(packed, small_text().size() + 1);
        EXPECT_EQ(r.code, static_cast<long>(small_text().size())) << digit;
    }
}

TEST(Unpack, HeaderOnlyIsTruncated)
{
    // Both header bytes are valid, so the input runs out where the block marker should start.
    EXPECT_EQ(unpack_all(reinterpret_cast<const unsigned char *>("h9"), 2, 16).code,
              UNPACK_TRUNCATED);
}

TEST(Unpack, EveryCutIsTruncated)
{
    const bytes &packed = small_text_packed();
    // Tries all lengths from nothing to one byte short. The spare byte of capacity makes the
    // reader ask beyond the data, so a cut in the trailer is noticed too.
    for (size_t length = 0; length < packed.size(); length++) {
        SCOPED_TRACE(length);
        EXPECT_EQ(unpack_all(packed.data(), length, small_text().size() + 1).code,
                  UNPACK_TRUNCATED);
    }
}

TEST(Unpack, CutsOfAMultiBlockStreamAreTruncated)
{
    bytes data = noise_data(130000, 9);
    bytes packed = bzip2_packed(data);
    // Starts at 2 to keep the header whole. The step may jump over the last byte, hence the
    // separate check after the loop.
    for (size_t length = 2; length < packed.size(); length += 1009) {
        SCOPED_TRACE(length);
        EXPECT_EQ(unpack_all(packed.data(), length, data.size() + 1).code, UNPACK_TRUNCATED);
    }
    EXPECT_EQ(unpack_all(packed.data(), packed.size() - 1, data.size() + 1).code,
              UNPACK_TRUNCATED);
}

TEST(Unpack, BadBlockMarkerIsNotBzip2)
{
    // Steps of 5 test ten of the 48 marker bits, from 16 to 61.
    for (size_t bit = marker_bit; bit < crc_bit; bit += 5) {
        bytes packed = small_text_packed();
        flip_bit(packed, bit);
        EXPECT_EQ(unpack_all(packed, small_text().size() + 1).code, UNPACK_NOT_BZIP2) << bit;
    }
}

TEST(Unpack, BlockCrcMismatch)
{
    // The block itself is intact here and decodes; its stored CRC alone differs, which is reported
    // as UNPACK_END.
    for (size_t bit = crc_bit; bit < randomised_bit; bit++) {
        bytes packed = small_text_packed();
        flip_bit(packed, bit);
        EXPECT_EQ(unpack_all(packed, small_text().size() + 1).code, UNPACK_END) << bit;
    }
}

TEST(Unpack, RandomisedBlockIsRejected)
{
    bytes packed = small_text_packed();
    // If the bit were already set, the flip would clear it and test nothing.
    ASSERT_EQ(bit_at(packed, randomised_bit), 0u);
    flip_bit(packed, randomised_bit);
    EXPECT_EQ(unpack_all(packed, small_text().size() + 1).code, UNPACK_RANDOMISED);
}

TEST(Unpack, OriginPointerOutsideTheBlock)
{
    // The text has no run of four equal bytes, so its block holds 3000 bytes and valid origins end
    // at 2999; 3000 is the first one outside. 100000 is the block size for digit '1', which a
    // check against the buffer alone would have to catch.
    for (uint32_t origin : {0xFFFFFFu, 100000u, 100001u, 3000u, 3001u}) {
        bytes packed = small_text_packed();
        set_bits(packed, origin_bit, 24, origin);
        EXPECT_EQ(unpack_all(packed, small_text().size() + 1).code, UNPACK_CORRUPT) << origin;
    }
}

TEST(Unpack, EmptyBitmapGroupAndSelectorCounts)
{
    const bytes &good = small_text_packed();
    size_t groups = group_count_bit(good);
    // These two checks also confirm that group_count_bit found the right field, since a good
    // stream has 2 to 6 groups.
    ASSERT_GE(get_bits_at(good, groups, 3), 2u);
    ASSERT_LE(get_bits_at(good, groups, 3), 6u);
    for (uint32_t count : {0u, 1u, 7u}) {
        bytes packed = good;
        set_bits(packed, groups, 3, count);
        EXPECT_EQ(unpack_all(packed, small_text().size() + 1).code, UNPACK_CORRUPT) << count;
    }
    bytes packed = good;
    // The 15-bit selector count follows the 3-bit group count; zero would leave no table to decode
    // with.
    set_bits(packed, groups + 3, 15, 0);
    EXPECT_EQ(unpack_all(packed, small_text().size() + 1).code, UNPACK_CORRUPT);
    packed = good;
    set_bits(packed, bitmap_bit, 16, 0);     // no byte in use
    EXPECT_EQ(unpack_all(packed, small_text().size() + 1).code, UNPACK_CORRUPT);
}

namespace {
// Flips each bit of the stream in turn: the unpacker must give a negative
// code or, where the bit does not matter, the original bytes.
void flip_every_bit(const bytes &good, const bytes &data)
{
    // Counts results by code, with every success under key 0.
    std::map<long, int> seen;
    for (size_t bit = 0; bit < good.size() * 8; bit++) {
        bytes packed = good;
        flip_bit(packed, bit);
        unpack_result r = unpack_all(packed, data.size() + 1);
        seen[r.code < 0 ? r.code : 0]++;
        if (r.code >= 0) {
            EXPECT_EQ(r.code, static_cast<long>(data.size())) << "bit " << bit;
            EXPECT_TRUE(r.data == data) << "bit " << bit;
        }
    }
    // operator[] adds a code that never came up with a count of 0, so it fails this check.
    for (long code : {UNPACK_END, UNPACK_NOT_BZIP2, UNPACK_CORRUPT})
        EXPECT_GT(seen[code], 0) << code;
    for (const auto &[code, n] : seen)
        EXPECT_TRUE(code == 0 || code == UNPACK_END || code == UNPACK_NOT_BZIP2 ||
                    code == UNPACK_TRUNCATED || code == UNPACK_CORRUPT ||
                    code == UNPACK_RANDOMISED) << code;
    // Harmless: 3 in the digit ('3', '5', '9'), 32 in the combined CRC, the
    // padding, and direction bits of code lengths of a Huffman group that no
    // selector uses (bzip2 writes such groups).
    EXPECT_GE(seen[0], 3 + 32);
    // Fewer than one flip in 20 may go unnoticed. The multiplication avoids integer division: for
    // 8000 bits at most 399 may be harmless.
    EXPECT_LT(seen[0] * 20, static_cast<int>(good.size() * 8));
}
}  // namespace

TEST(Unpack, SingleBitFlips) { flip_every_bit(small_text_packed(), small_text()); }

TEST(Unpack, SingleBitFlipsInRuns)
{
    bytes data;
    // Run lengths go from 50 to 557 in steps of 13, and the letters cycle through A to G so that
    // neighbouring runs stay apart.
    for (int i = 0; i < 40; i++)
        data.insert(data.end(), 50 + i * 13, static_cast<unsigned char>('A' + i % 7));
    flip_every_bit(bzip2_packed(data), data);
}

TEST(Unpack, RandomTailsAfterAValidBlockStart)
{
    // Keep the header, block marker and CRC, make up the rest: the decoder
    // must reject or end every one without leaving its buffers.
    const bytes &good = small_text_packed();
    std::mt19937 random(11);
    for (int round = 0; round < 3000; round++) {
        // 2 header bytes, 6 of marker and 4 of CRC; the randomised bit is the top bit of byte 12,
        // the first made-up one.
        bytes packed(good.begin(), good.begin() + 12);
        size_t tail = 1 + random() % 2000;
        for (size_t i = 0; i < tail; i++)
            packed.push_back(static_cast<unsigned char>(random()));
        if (round % 2)
            packed[12] &= 0x7f;                 // not randomised: reach the tables
        // The code is not compared, as random bits may end in different ways. What counts is that
        // the checks in unpack_all hold and that no access leaves its exact-size buffers.
        unpack_all(packed, 65536);
    }
}

TEST(Unpack, RandomByteDamage)
{
    const bytes &good = small_text_packed();
    std::mt19937 random(12);
    for (int round = 0; round < 3000; round++) {
        bytes packed = good;
        // Replaces one to four bytes behind the header. A new byte may equal the old one, so
        // success is allowed as long as the data is unchanged.
        for (int k = 1 + random() % 4; k > 0; k--)
            packed[2 + random() % (packed.size() - 2)] = static_cast<unsigned char>(random());
        unpack_result r = unpack_all(packed, small_text().size() + 1);
        if (r.code >= 0) {
            EXPECT_TRUE(r.data == small_text()) << round;
        }
    }
}

TEST(UnpackUsageTexts, UnpackToTheBlob)
{
    // Fixes the blob's length at compile time, so a change to the usage texts has to be made here
    // too.
    static_assert(usage_blob_length == 1132);
    ASSERT_GE(usage_packed_length, 2u);
    EXPECT_EQ(usage_packed[0], 'h');
    EXPECT_EQ(usage_packed[1], '1');
    bytes blob(usage_blob, usage_blob + usage_blob_length);
    unpack_result r = unpack_all(usage_packed, usage_packed_length, usage_blob_length + 1);
    ASSERT_EQ(r.code, static_cast<long>(usage_blob_length));
    EXPECT_TRUE(r.data == blob);
}

TEST(UnpackUsageTexts, UsagePrinterRead)
{
    // The usage printer reads exactly the blob's length into its buffer.
    unpack_result r = unpack_all(usage_packed, usage_packed_length, usage_blob_length,
                                 usage_blob_length, false);
    // Capacity and chunk are both the blob's length and drain is off, so one full read ends the
    // loop and the end of the stream is never asked for.
    ASSERT_EQ(r.code, static_cast<long>(usage_blob_length));
    EXPECT_EQ(memcmp(r.data.data(), usage_blob, usage_blob_length), 0);
}

TEST(UnpackUsageTexts, FiftyTwoTextsAndAnEmptyOne)
{
    size_t offset = 0;
    for (int i = 0; i < 52; i++) {
        const void *end = memchr(usage_blob + offset, 0, usage_blob_length - offset);
        ASSERT_NE(end, nullptr) << i;
        // Moves past the terminator to the next text. After 52 texts the offset is 1131, the last
        // byte of the 1132, and that byte is the terminator of the empty text.
        offset = static_cast<const char *>(end) - usage_blob + 1;
    }
    EXPECT_EQ(offset, usage_blob_length - 1u);
    EXPECT_EQ(usage_blob[offset], '\0');
}

// Repeats the damage test on the stream that the program really carries.
TEST(UnpackUsageTexts, SingleBitFlips)
{
    bytes packed(usage_packed, usage_packed + usage_packed_length);
    flip_every_bit(packed, bytes(usage_blob, usage_blob + usage_blob_length));
}
