// framework/byte_search.h: searches for a byte over blocks of text, sixteen
// bytes a step, and copies of short pieces. A small C library searches a
// word or a byte at a time (memrchr byte by byte) and starts every memcpy
// with a string instruction, which made line splitting, cut's fields and
// grep's literal search up to three times slower than on a large one.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

constexpr size_t byte_block = 16;

#if defined(__SSE2__)
typedef char byte_vector __attribute__((vector_size(16)));

inline byte_vector load_block(const char *p)
{
    byte_vector v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline byte_vector splat_byte(unsigned char c)
{
    return byte_vector{} + static_cast<char>(c);
}

// Bit i is set where p[i] is C.
inline uint32_t block_mask(const char *p, byte_vector c)
{
    return static_cast<uint32_t>(__builtin_ia32_pmovmskb128(static_cast<byte_vector>(load_block(p) == c)));
}

// The same where p[i] is C in either case: C is a lower-case ASCII letter,
// which an upper-case one becomes by setting bit 5 (no other byte does).
inline uint32_t block_mask_folded(const char *p, byte_vector c)
{
    byte_vector bit5 = splat_byte(0x20);
    return static_cast<uint32_t>(
        __builtin_ia32_pmovmskb128(static_cast<byte_vector>((load_block(p) | bit5) == c)));
}
#else
typedef unsigned char byte_vector;

inline byte_vector splat_byte(unsigned char c)
{
    return c;
}

inline uint32_t block_mask(const char *p, byte_vector c)
{
    uint32_t mask = 0;
    for (unsigned i = 0; i < byte_block; ++i)
        mask |= static_cast<uint32_t>(static_cast<unsigned char>(p[i]) == c) << i;
    return mask;
}

inline uint32_t block_mask_folded(const char *p, byte_vector c)
{
    uint32_t mask = 0;
    for (unsigned i = 0; i < byte_block; ++i)
        mask |= static_cast<uint32_t>((static_cast<unsigned char>(p[i]) | 0x20) == c) << i;
    return mask;
}
#endif

// The first C in [FROM, END), or null.
const char *find_byte(const char *from, const char *end, char c);
// The last C in [FROM, END), or null.
const char *find_last_byte(const char *from, const char *end, char c);
// How many times C occurs in [FROM, END).
size_t count_byte(const char *from, const char *end, char c);

inline char *find_byte(char *from, char *end, char c)
{
    return const_cast<char *>(find_byte(const_cast<const char *>(from), end, c));
}

inline char *find_last_byte(char *from, char *end, char c)
{
    return const_cast<char *>(find_last_byte(const_cast<const char *>(from), end, c));
}

// memcpy for pieces of a line: up to 32 bytes as two fixed-size copies that
// may overlap, which compile to a few loads and stores.
inline void copy_short(char *to, const char *from, size_t n)
{
    if (n > 32) {
        memcpy(to, from, n);
    } else if (n >= 16) {
        char head[16], tail[16];
        memcpy(head, from, 16);
        memcpy(tail, from + n - 16, 16);
        memcpy(to, head, 16);
        memcpy(to + n - 16, tail, 16);
    } else if (n >= 8) {
        uint64_t head, tail;
        memcpy(&head, from, 8);
        memcpy(&tail, from + n - 8, 8);
        memcpy(to, &head, 8);
        memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        memcpy(&head, from, 4);
        memcpy(&tail, from + n - 4, 4);
        memcpy(to, &head, 4);
        memcpy(to + n - 4, &tail, 4);
    } else if (n) {
        // 1 to 3 bytes: the first, the middle and the last.
        char a = from[0], b = from[n / 2], c = from[n - 1];
        to[0] = a;
        to[n / 2] = b;
        to[n - 1] = c;
    }
}
