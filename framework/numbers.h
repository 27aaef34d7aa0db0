// framework/numbers.h: checked and errno-style number parsers and the unit
// suffix tables.
#pragma once

#include <stdint.h>

struct suffix_multiplier {
    char suffix[4];
    uint32_t multiplier;    // 0 ends a table
};
extern const suffix_multiplier time_suffixes[];        // watchdog: ms, ""
extern const suffix_multiplier dump_offset_suffixes[]; // hexdump: b k m
extern const suffix_multiplier block_size_suffixes[];  // dd: c w b kD k K MD M GD G

// The checked parser without its message, for callers with messages of
// their own; *value is set only on NUMBER_OK.
enum number_status : int { NUMBER_OK, NUMBER_INVALID, NUMBER_OUT_OF_RANGE };
number_status parse_uint_in_range(const char *text, int base, unsigned long long min,
                                  unsigned long long max, const suffix_multiplier *table,
                                  unsigned long long *value);

unsigned long long must_parse_uint(const char *text, int base, unsigned long long min,
                                   unsigned long long max, const suffix_multiplier *table);
unsigned long must_parse_uint_base(const char *text, int base);
unsigned long must_parse_uint_range(const char *text, unsigned long min, unsigned long max);
unsigned long must_parse_uint_range_suffix(const char *text, unsigned long min,
                                           unsigned long max, const suffix_multiplier *table);
unsigned long must_parse_uint_suffix(const char *text, const suffix_multiplier *table);
unsigned long must_parse_uint_any(const char *text);
uint16_t must_parse_uint16(const char *text);
int must_parse_nonneg_int(const char *text);
long long must_parse_int(const char *text, int base, long long min, long long max,
                         const suffix_multiplier *table);
int must_parse_int_range(const char *text, int min, int max);

unsigned long parse_uint_errno(const char *text, char **end, int base);
long parse_int_errno(const char *text, char **end, int base);
unsigned long long parse_ull_errno(const char *text, char **end, int base);
long long parse_ll_errno(const char *text, char **end, int base);
