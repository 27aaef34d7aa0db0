// framework/applet_table.cpp: the applet table, built from applets.def at
// compile time, and its lookups.
#include "framework/applet_table.h"

#include <stdint.h>
#include <string.h>

#include <string_view>

#include "framework/applet_entries.h"

namespace {
// Expands applets.def once per table, so an applet's position in that list is its number in all of
// them. Names lie end to end, each with its own NUL, and the literal's closing NUL adds an empty
// string that ends the compile-time check. lookup_applet turns a name into a number; the accessors
// index with it unchecked, so its -1 must be caught first.
constexpr char applet_names[] =
#define APPLET(name, entry, mode, usage) name "\0"
#include "framework/applets.def"
#undef APPLET
    ;

constexpr bool in_byte_order(const char *p)
{
    // Equal neighbours fail as well as misplaced ones, so a duplicate name stops the build.
    for (const char *q = nullptr; *p; q = p, p += std::string_view(p).size() + 1)
        if (q && std::string_view(q) >= std::string_view(p))
            return false;                   // char_traits<char> compares unsigned
    return true;
}
static_assert(in_byte_order(applet_names), "applets.def must stay sorted");
static_assert(sizeof applet_names < 4096, "name offsets must fit in 12 bits");

// Bits 0-11: offset of the name; bits 14-15: privilege mode.
struct applet_words {
    uint16_t word[applet_count];
};
constexpr applet_words make_words()
{
    applet_words w{};
    constexpr int modes[] = {
#define APPLET(name, entry, mode, usage) mode,
#include "framework/applets.def"
#undef APPLET
    };
    const char *p = applet_names;
    for (int i = 0; i < applet_count; ++i) {
        // Offset 5 with mode 2 gives 5 | 2 << 14 = 0x8005; applet_name masks out 5 and
        // applet_privilege shifts down to 2.
        w.word[i] = static_cast<uint16_t>((p - applet_names) | modes[i] << 14);
        p += std::string_view(p).size() + 1;
    }
    return w;
}
constexpr applet_words applet_word = make_words();

constexpr applet_entry applet_entries[] = {
#define APPLET(name, entry, mode, usage) entry,
#include "framework/applets.def"
#undef APPLET
};
}  // namespace

const char *applet_name(int number)
{
    return applet_names + (applet_word.word[number] & 0x0fff);
}

int applet_privilege(int number)
{
    return applet_word.word[number] >> 14;
}

applet_entry applet_entry_of(int number)
{
    return applet_entries[number];
}

// Bisection over the names; the table is sorted by strcmp.
int lookup_applet(const char *name)
{
    int low = 0, high = applet_count - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        // strcmp compares bytes as unsigned, the same order that in_byte_order checks; a different
        // order here would miss names that exist.
        int c = strcmp(name, applet_name(middle));
        if (c == 0)
            return middle;
        if (c < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}
