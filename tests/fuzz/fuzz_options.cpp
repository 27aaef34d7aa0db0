// Fuzz target: parse_options on arbitrary option strings, rules strings and
// argument vectors. The input is cut at NUL bytes: the option string, the
// rules string, then the arguments.
#include "framework/applet.h"
#include "exit_to_target.h"

#include <stddef.h>
#include <stdint.h>

namespace {
union slot {
    char *text;
    int number;
    string_list *list;
};
}  // namespace

// The parser keeps list nodes for the applet's lifetime by design.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 512)
        return 0;
    char *copy = static_cast<char *>(malloc(size + 1));
    memcpy(copy, data, size);
    copy[size] = 0;
    const char *end = copy + size;
    const char *spec = copy;
    const char *rules = spec + strlen(spec) + 1;
    // A rules string this short asks for fewer pointers than are passed.
    if (rules > end || strlen(spec) > 40 || strlen(rules) > 64) {
        free(copy);
        return 0;
    }
    char *argv[16], *given[16];
    int argc = 0;
    argv[argc++] = const_cast<char *>("fuzz");
    for (char *p = const_cast<char *>(rules) + strlen(rules) + 1; p < end && argc < 15;
         p += strlen(p) + 1)
        argv[argc++] = p;
    argv[argc] = nullptr;
    memcpy(given, argv, sizeof argv);

    current_applet_name = "fuzz";   // not an applet: no usage text is printed
    message_sinks = 0;
    opterr = 0;
    option_rules = *rules ? rules : nullptr;
    static slot slots[64];
    memset(slots, 0, sizeof slots);
#define S8(n) &slots[n], &slots[n + 1], &slots[n + 2], &slots[n + 3], \
              &slots[n + 4], &slots[n + 5], &slots[n + 6], &slots[n + 7]
    if (!setjmp(escape)) {
        armed = true;
        uint32_t bits = parse_options(argv, spec, S8(0), S8(8), S8(16), S8(24),
                                      S8(32), S8(40), S8(48), S8(56));
        armed = false;
        if (bits != parsed_option_bits || optind < 1 || optind > argc)
            abort();
    }
#undef S8
    // Arguments that were given a dash are new copies; free them.
    for (int i = 1; i < argc; ++i) {
        bool original = false;
        for (int j = 1; j < argc; ++j)
            original |= argv[i] == given[j];
        if (!original)
            free(argv[i]);
    }
    free(copy);
    return 0;
}
