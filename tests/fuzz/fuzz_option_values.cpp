// tests/fuzz/fuzz_option_values.cpp: the shared parsers of option values on
// arbitrary text. The first byte picks the parser and its settings: the
// number parser (base, bounds and suffix table from the byte), the mode
// parser from a starting mode, the signal-name lookup, or the date text
// reader. The rest, up to a NUL byte, is the text.
#include "framework/applet.h"
#include "exit_to_target.h"
#include "framework/date_text.h"
#include "framework/modes.h"
#include "framework/numbers.h"
#include "framework/signal_names.h"


namespace {
const suffix_multiplier *const tables[] = {
    nullptr, time_suffixes, dump_offset_suffixes, block_size_suffixes,
};
constexpr int bases[] = {10, 0, 8, 16};
constexpr unsigned long long lows[] = {0, 1, 512, 4294967295ull};
constexpr unsigned long long highs[] = {4294967295ull, 65535, 1000000, 2147483647};

void check_number(uint8_t settings, const char *text)
{
    int base = bases[settings & 3];
    const suffix_multiplier *table = tables[(settings >> 2) & 3];
    unsigned long long min = lows[(settings >> 4) & 1 ? (settings >> 5) & 3 : 0];
    unsigned long long max = highs[(settings >> 6) & 3];
    unsigned long long value = 12345;
    number_status status = parse_uint_in_range(text, base, min, max, table, &value);
    if (status == NUMBER_OK) {
        if (value < min || value > max || value > 4294967295ull)
            __builtin_trap();
        // Without a suffix the value is the digits' own.
        if (!table) {
            char *end;
            if (strtoull(text, &end, base) != value || *end)
                __builtin_trap();
        }
    } else if (value != 12345) {
        __builtin_trap();                // written although refused
    }
}

void check_mode(uint8_t settings, const char *text)
{
    // The starting mode: a directory or a file, with a few bits set.
    mode_t start = (settings & 1 ? 040000 : 0100000) | ((settings >> 1) * 0123 & 07777);
    mode_t mode = start;
    if (parse_mode(text, &mode)) {
        if ((mode & ~07777) && (mode & ~07777) != (start & ~07777))
            __builtin_trap();
        const char *shown = format_mode(mode);
        if (strlen(shown) != 10)
            __builtin_trap();
    } else if (mode != start) {
        __builtin_trap();                // changed although refused
    }
}

void check_signal(const char *text)
{
    int number = signal_number_of(text);
    if (number < 0)
        return;
    const char *name = signal_name_of(number);
    if (number < 32 && (!name || !*name))
        __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    message_sinks = 0;
    char *text = static_cast<char *>(malloc(size));
    memcpy(text, data + 2, size - 2);
    text[size - 2] = 0;
    uint8_t settings = data[1];
    switch (data[0] & 3) {
    case 0:
        check_number(settings, text);
        break;
    case 1:
        check_mode(settings, text);
        break;
    case 2:
        check_signal(text);
        break;
    case 3: {
        struct tm tm{};
        tm.tm_year = 126;
        tm.tm_mday = 21;
        tm.tm_mon = 11;
        armed = true;
        if (!setjmp(escape)) {
            parse_date_text(text, &tm);
            tm.tm_isdst = -1;
            must_mktime(text, &tm);
        }
        armed = false;
        break;
    }
    }
    free(text);
    return 0;
}
