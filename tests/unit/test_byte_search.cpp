// Unit tests of the block byte searches: first, last and count of a byte in
// every range of random buffers, against a plain loop, so that every length
// below and above a block, every alignment and the overlapping last block are
// all crossed.
#include "framework/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(ByteSearch, Table)
{
    const struct {
        std::string text;
        char c;
        long first, last;
        size_t count;
    } cases[] = {
        {"", '\n', -1, -1, 0},
        {"\n", '\n', 0, 0, 1},
        {"abc", '\n', -1, -1, 0},
        {std::string(15, 'a') + "\n", '\n', 15, 15, 1},
        {std::string(16, 'a') + "\n", '\n', 16, 16, 1},
        {"\n" + std::string(70, 'a') + "\n", '\n', 0, 71, 2},
        {std::string(100, 'x') + "y" + std::string(29, 'x'), 'y', 100, 100, 1},
        {std::string(300, '\xff'), '\xff', 0, 299, 300},
        {std::string(64, 'a') + std::string(1, '\0'), '\0', 64, 64, 1},
    };
    for (const auto &c : cases) {
        const char *from = c.text.data(), *end = from + c.text.size();
        const char *first = find_byte(from, end, c.c), *last = find_last_byte(from, end, c.c);
        EXPECT_EQ(first ? first - from : -1, c.first) << c.text;
        EXPECT_EQ(last ? last - from : -1, c.last) << c.text;
        EXPECT_EQ(count_byte(from, end, c.c), c.count) << c.text;
    }
}

TEST(ByteSearch, AgainstPlainLoop)
{
    std::mt19937 rng(7);
    std::string buffer(700, ' ');
    for (int round = 0; round < 20000; ++round) {
        // Sometimes the byte is rare, sometimes a third of the buffer.
        int spread = round % 3 ? 3 : 400;
        for (char &c : buffer)
            c = rng() % spread ? static_cast<char>('a' + rng() % 3) : '\n';
        size_t a = rng() % buffer.size(), b = a + rng() % (buffer.size() - a + 1);
        const char *from = buffer.data() + a, *end = buffer.data() + b;
        const char *first = nullptr, *last = nullptr;
        size_t count = 0;
        for (const char *p = from; p < end; ++p)
            if (*p == '\n') {
                first = first ? first : p;
                last = p;
                ++count;
            }
        ASSERT_EQ(find_byte(from, end, '\n'), first) << a << ".." << b;
        ASSERT_EQ(find_last_byte(from, end, '\n'), last) << a << ".." << b;
        ASSERT_EQ(count_byte(from, end, '\n'), count) << a << ".." << b;
    }
}

// Every length round the size steps, at several offsets: the copy is exact
// and writes nothing outside its bytes.
TEST(ByteSearch, CopyShort)
{
    std::string source(100, ' ');
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<char>('A' + i % 53);
    for (size_t n = 0; n <= 70; ++n)
        for (size_t from = 0; from < 3; ++from) {
            std::string target(90, '.');
            copy_short(&target[5], source.data() + from, n);
            std::string expected(90, '.');
            expected.replace(5, n, source, from, n);
            ASSERT_EQ(target, expected) << n << " from " << from;
        }
}

}  // namespace
