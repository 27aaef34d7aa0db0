// framework/modes.cpp: the permission-mode parser (octal or symbolic
// clauses) and the ten-character mode string.
#include "framework/modes.h"

#include <sys/stat.h>

// Converts permission bits from and to text. parse_mode also reads *mode, because symbolic clauses
// edit the existing value from left to right; it returns 1 and stores the result on success, or
// returns 0 and leaves *mode as it was. format_mode returns a static buffer that its next call
// overwrites.
int parse_mode(const char *text, mode_t *mode)
{
    if (*text >= '0' && *text <= '7') {
        mode_t value = 0;
        for (const char *p = text; *p; ++p) {
            if (*p < '0' || *p > '7')
                return 0;
            value = value * 8 + (*p - '0');
            // Checking after each digit also keeps a long digit string from overflowing the value.
            if (value > 07777)
                return 0;
        }
        *mode = value;
        return 1;
    }
    if (*text == 0)
        return 0;
    mode_t current = *mode;
    const char *p = text;
    while (*p) {
        if (*p == ',') {
            ++p;
            continue;
        }
        mode_t who = 0;
        for (;; ++p) {
            // The class masks carry their special bits too, so "u+s" gives 06000 & 04700 = 04000.
            if (*p == 'a') who |= 07777;
            else if (*p == 'u') who |= 04700;
            else if (*p == 'g') who |= 02070;
            else if (*p == 'o') who |= 00007;
            else break;
        }
        if (!*p || *p == ',')
            return 0;           // who letters without an action
        // One clause may hold several actions for the same classes, as in "u+r-w".
        while (*p && *p != ',') {
            char action = *p++;
            if (action != '+' && action != '-' && action != '=')
                return 0;
            if (action == '=')
                current &= ~(who ? who : 07777);
            mode_t bits = 0;
            if (*p == 'u' || *p == 'g' || *p == 'o') {
                mode_t class_mask = *p == 'u' ? 0700 : *p == 'g' ? 0070 : 0007;
                // The copied class is spread over all three classes and cut down by who later. For
                // "g=u" on 0640, the owner's 0600 becomes 0666, and the group mask leaves 0060,
                // giving 0660.
                mode_t copy = current & 0777 & class_mask;
                if (copy & 0444) bits |= 0444;
                if (copy & 0222) bits |= 0222;
                if (copy & 0111) bits |= 0111;
                ++p;
            } else {
                for (;; ++p) {
                    if (*p == 'r') bits |= 0444;
                    else if (*p == 'w') bits |= 0222;
                    else if (*p == 'x') bits |= 0111;
                    else if (*p == 'X') {
                        // X counts only for a directory or when some execute bit is set by now, so
                        // the caller must pass the file type bits in *mode.
                        if (current & (0111 | 040000))
                            bits |= 0111;
                    } else if (*p == 's') bits |= 06000;
                    else if (*p == 't') bits |= 01000;
                    else break;
                }
            }
            if (*p && *p != ',' && *p != '+' && *p != '-' && *p != '=')
                return 0;
            if (bits) {
                mode_t affected;
                if (who) {
                    affected = bits & who;
                } else {
                    // The umask can be read only by setting it, so it is put back at once. Without
                    // who letters it limits the change: "+w" under umask 022 adds just 0200.
                    mode_t mask = umask(0);
                    umask(mask);
                    affected = bits & ~mask;
                }
                if (action == '-')
                    current &= ~affected;
                else
                    current |= affected;
            }
        }
    }
    *mode = current;
    return 1;
}

const char *format_mode(mode_t mode)
{
    static char text[11];
    static constexpr char types[] = "?pc?d?b?-?l?s???";
    // The top four bits of the mode index the type letters: a directory, 0040000, gives index 4,
    // 'd'.
    text[0] = types[(mode & 0170000) >> 12];
    static constexpr char letters[] = "rwx";
    for (int i = 0; i < 9; ++i)
        text[1 + i] = mode & (0400 >> i) ? letters[i % 3] : '-';
    // Set-user-ID, set-group-ID and sticky show in the execute columns.
    static constexpr mode_t special[] = {04000, 02000, 01000};
    for (int group = 0; group < 3; ++group) {
        if (!(mode & special[group]))
            continue;
        bool executable = mode & (0100 >> (3 * group));
        char mark = group == 2 ? 't' : 's';
        // A capital marks a special bit without execute permission: 04644 shows as "rwSr--r--"
        // after the type letter.
        text[3 + 3 * group] = executable ? mark : static_cast<char>(mark - 'a' + 'A');
    }
    text[10] = 0;
    return text;
}
