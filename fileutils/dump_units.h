// fileutils/dump_units.h: the records the dump format engine's two halves
// share: format strings parsed into print units (dump_parse.cpp), and the
// dumper that applies them to the input (dump_output.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint8_t {
    PU_ADDRESS, PU_PAD, PU_ESCAPED, PU_CHAR, PU_FLOAT, PU_INT,
    PU_PRINTABLE, PU_STRING, PU_CONTROL, PU_UINT, PU_TEXT,
};
enum : uint8_t { FLAG_MINUS = 1, FLAG_PLUS = 2, FLAG_SPACE = 4, FLAG_HASH = 8, FLAG_ZERO = 16 };
enum : uint8_t { REP_SHOW_ALL, REP_FIRST, REP_WAITING, REP_SUPPRESSING };

// Flags, width and precision as checked at parse time: the only thing ever
// handed to the C library's printf is a format built from these.
struct conversion {
    uint8_t flags;
    char letter;
    uint32_t width;
    int32_t precision;              // -1: none
};

struct print_unit {
    print_unit *next;
    uint8_t kind;
    conversion conv;
    uint32_t bytes;
    char *text;                     // literal text after the conversion (all of it for PU_TEXT)
    size_t text_length;
};

struct format_unit {
    format_unit *next;
    print_unit *units;
    uint32_t iterations;
    uint32_t bytes;
    bool explicit_iterations;
    bool at_end;                    // holds "_A": shown once, after the data
};

struct format_string {
    format_string *next;
    format_unit *units;
    uint64_t size;
};

// Backslash forms of "_c", and of format text: the letters and their bytes.
inline constexpr char dump_escape_letters[] = "0abfnrtv";
inline constexpr char dump_escape_bytes[] = {0, '\a', '\b', '\f', '\n', '\r', '\t', '\v'};

inline bool is_format_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

struct dumper {
    format_string *formats, *last_format;
    format_unit *end_unit;
    uint32_t skip;
    int64_t length;
    uint8_t repetition;
    uint64_t address, end_address;
    uint32_t block_size;
    int status;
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
    size_t input_position, input_end;
    // Output, flushed to standard output or, in memory, grown.
    char *output;
    size_t output_used, output_capacity;
    bool output_memory;
};

void dump_free_units(format_unit *u);
