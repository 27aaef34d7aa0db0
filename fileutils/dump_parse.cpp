// fileutils/dump_parse.cpp: dump format strings parsed into print units
// with fixed byte counts; a refused format gets its reason.
#include "fileutils/dump_format.h"
#include "fileutils/dump_units.h"

#include "framework/applet.h"

namespace {
// Counts and sizes stay within 31 bits, field widths and precisions within
// 16: larger ones are refused as bad formats rather than overflowing.
constexpr uint64_t max_count = 0x7fffffff;
// The check after every digit keeps value * 10 + 9 far within 32 bits, and an accepted width or
// precision fits the int that snprintf takes.
constexpr uint32_t max_field = 65535;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
}  // namespace

// Also used on half-parsed lists: units start out zeroed, so one refused before its text was
// copied has a null text, which free accepts.
void dump_free_units(format_unit *u)
{
    while (u) {
        for (print_unit *p = u->units; p;) {
            print_unit *next = p->next;
            free(p->text);
            free(p);
            p = next;
        }
        format_unit *next = u->next;
        free(u);
        u = next;
    }
}

namespace {
// Reads digits at *TEXT and moves it past them. On a count above max_count neither *TEXT nor
// *VALUE changes. Callers check for a first digit themselves, since no digits at all would read as
// 0.
bool parse_count(const char **text, uint32_t *value)
{
    uint64_t v = 0;
    const char *p = *text;
    for (; is_digit(*p); ++p) {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        if (v > max_count)
            return false;
    }
    *value = static_cast<uint32_t>(v);
    *text = p;
    return true;
}

// [P, END) must read as printf's flags, width and precision, in that order.
bool parse_conversion(const char *p, const char *end, conversion *c)
{
    c->flags = 0;
    c->width = 0;
    c->precision = -1;
    for (; p < end; ++p) {
        // strchr also finds the terminator of the flag string, hence the separate test for a zero
        // character.
        const char *flag = strchr("-+ #0", *p);
        if (!*p || !flag)
            break;
        // The position in the string is the bit number: '#' at index 3 gives 8, FLAG_HASH. A
        // leading 0 is taken as a flag here, so "06" means FLAG_ZERO and width 6.
        c->flags |= static_cast<uint8_t>(1u << (flag - "-+ #0"));
    }
    uint32_t value = 0;
    for (; p < end && is_digit(*p); ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > max_field)
            return false;
    }
    c->width = value;
    // A dot without digits is a precision of 0, which differs from -1, no precision.
    if (p < end && *p == '.') {
        value = 0;
        for (++p; p < end && is_digit(*p); ++p) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            if (value > max_field)
                return false;
        }
        c->precision = static_cast<int32_t>(value);
    }
    // Anything left over, such as a flag after the width or a second dot, makes the field invalid.
    return p == end;
}

char *copy_text(const char *text, size_t length)
{
    char *copy = static_cast<char *>(must_malloc(length + 1));
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// TAIL points at the link to fill next, so the first unit needs no special case. The unit is
// linked at once, which lets dump_free_units reach it if the format is refused later.
print_unit *append_unit(print_unit ***tail, uint8_t kind)
{
    print_unit *pu = static_cast<print_unit *>(must_zalloc(sizeof(print_unit)));
    pu->kind = kind;
    pu->conv.precision = -1;
    **tail = pu;
    *tail = &pu->next;
    return pu;
}

// Copies at most 3 characters and stops at the end of the text, so callers may ask for more than
// is left, as with a format ending in "_a".
void set_detail(dump_error *error, const char *from, size_t length)
{
    size_t n = 0;
    for (; n < length && n < sizeof error->detail - 1 && from[n]; ++n)
        error->detail[n] = from[n];
    error->detail[n] = 0;
}

// One unit's text into print units: a conversion with the literal text that
// follows it up to the next '%'; text before the first '%' stands alone.
int rewrite_unit(format_unit *u, const char *text, dump_error *error)
{
    print_unit **tail = &u->units;
    const char *percent = strchr(text, '%');
    if (percent != text) {
        size_t n = percent ? static_cast<size_t>(percent - text) : strlen(text);
        print_unit *pu = append_unit(&tail, PU_TEXT);
        pu->text = copy_text(text, n);
        pu->text_length = n;
    }
    int conversions = 0;
    uint64_t sum = 0;
    // P stands on a '%' in each round. There is no escape for a literal percent sign: in "%%" the
    // second one is taken as the conversion character and refused.
    for (const char *p = percent; p; p = strchr(p, '%')) {
        print_unit *pu = append_unit(&tail, PU_TEXT);
        const char *field = p + 1, *q = field;
        // The scan differs with a byte count: "%1.2.3d" is then taken whole and refused by
        // parse_conversion as a bad format. Without a count it stops at the second dot, which
        // becomes a bad conversion character.
        if (u->bytes) {
            while (*q && strchr(".#-+ 0123456789", *q))
                ++q;
        } else {
            while (*q && strchr("#-+ 0123456789", *q))
                ++q;
            if (*q == '.')
                for (++q; is_digit(*q); ++q) {
                }
        }
        if (!parse_conversion(field, q, &pu->conv))
            return DUMP_BAD_FORMAT;
        // An 'l' is accepted and dropped; the byte count alone decides the size. q[1] is tested
        // first because strchr would match the terminator.
        if (*q == 'l' && q[1] && strchr("diouxX", q[1]))
            ++q;
        // If the text ends here, this points past the terminator, but the default case returns
        // before it is used.
        const char *after = q + 1;
        uint8_t kind;
        unsigned allowed = 0;       // bit n: a byte count of n is allowed
        uint32_t natural = 1;
        switch (*q) {
        case 'c':
            kind = PU_CHAR;
            allowed = 1u << 1;
            break;
        case 'd': case 'i':
            kind = PU_INT;
            allowed = 1u << 1 | 1u << 2 | 1u << 4;
            natural = 4;
            break;
        case 'o': case 'u': case 'x': case 'X':
            kind = PU_UINT;
            allowed = 1u << 1 | 1u << 2 | 1u << 4;
            natural = 4;
            break;
        case 'e': case 'E': case 'f': case 'g': case 'G':
            kind = PU_FLOAT;
            allowed = 1u << 4 | 1u << 8;
            natural = 8;
            break;
        case 's':
            kind = PU_STRING;
            break;
        case '_':
            after = q + 2;
            allowed = 1u << 1;
            switch (q[1]) {
            // The address needs a base letter of d, o or x. Its byte count stays 0, so it takes no
            // input.
            case 'a': case 'A':
                if (!q[2] || !strchr("dox", q[2])) {
                    set_detail(error, q, 3);
                    return DUMP_BAD_CONVERSION;
                }
                kind = PU_ADDRESS;
                pu->conv.letter = q[2];
                after = q + 3;
                // The mark applies to the whole unit, so every conversion beside the "_A" is taken
                // out of the block output as well.
                if (q[1] == 'A')
                    u->at_end = true;
                break;
            case 'c':
                kind = PU_ESCAPED;
                break;
            case 'p':
                kind = PU_PRINTABLE;
                pu->conv.letter = 'c';
                break;
            case 'u':
                kind = PU_CONTROL;
                break;
            default:
                set_detail(error, q, 2);
                return DUMP_BAD_CONVERSION;
            }
            break;
        default:
            set_detail(error, q, 1);
            return DUMP_BAD_CONVERSION;
        }
        pu->kind = kind;
        if (kind == PU_INT || kind == PU_UINT || kind == PU_FLOAT || kind == PU_CHAR)
            pu->conv.letter = *q;
        // A string has no natural size: the unit's byte count decides, or else the precision, so
        // "%.10s" takes 10 bytes.
        if (kind == PU_STRING) {
            pu->conv.letter = 's';
            if (u->bytes)
                pu->bytes = u->bytes;
            else if (pu->conv.precision >= 0)
                pu->bytes = static_cast<uint32_t>(pu->conv.precision);
            else
                return DUMP_STRING_PRECISION;
        } else if (kind != PU_ADDRESS) {
            // The test against 8 comes first because shifting by 32 or more would be undefined.
            // For 'd' the bits 1, 2 and 4 are set, so a count of 8 is refused.
            if (u->bytes && (u->bytes > 8 || !(allowed & 1u << u->bytes))) {
                set_detail(error, q, static_cast<size_t>(after - q));
                return DUMP_BAD_BYTE_COUNT;
            }
            pu->bytes = u->bytes ? u->bytes : natural;
        }
        // A byte count describes a single field, so a second conversion that reads data is
        // refused; addresses do not count.
        if (u->bytes && kind != PU_ADDRESS && ++conversions > 1)
            return DUMP_MULTIPLE_CONVERSIONS;
        sum += pu->bytes;
        const char *next = strchr(after, '%');
        size_t n = next ? static_cast<size_t>(next - after) : strlen(after);
        pu->text = copy_text(after, n);
        pu->text_length = n;
        // The next search starts behind the whole conversion and finds the same '%' that ended the
        // text just copied.
        p = after;
    }
    // Without a byte count the unit takes the sum of its fields: "%02x%c" gives 4 + 1 = 5.
    if (!u->bytes) {
        if (sum > max_count)
            return DUMP_BAD_FORMAT;
        u->bytes = static_cast<uint32_t>(sum);
    }
    return DUMP_OK;
}

// The text between the quotes, backslash forms replaced.
char *unescape(const char *p, const char *end)
{
    // Each backslash pair shrinks to one character, so the result never exceeds the source length.
    char *text = static_cast<char *>(must_malloc(static_cast<size_t>(end - p) + 1));
    size_t n = 0;
    while (p < end) {
        char c = *p++;
        if (c == '\\' && p < end) {
            c = *p++;
            // The search starts behind '0', so a backslash and 0 give the digit 0 and not a zero
            // byte, which would end the text early. Other characters without a special meaning,
            // such as the quote, stand for themselves.
            const char *letter = strchr(dump_escape_letters + 1, c);
            if (c && letter)
                c = dump_escape_bytes[letter - dump_escape_letters];
        }
        text[n++] = c;
    }
    text[n] = 0;
    return text;
}

// Reads units of the form count/bytes "text", where both numbers are optional. For 16/1 "%02x "
// followed by "\n" the first unit adds 16 to the size and the second, having no conversions, adds
// 0.
int parse_units(const char *format, format_string *fs, dump_error *error)
{
    format_unit **tail = &fs->units;
    const char *p = format;
    for (;;) {
        while (is_format_blank(*p))
            ++p;
        if (!*p)
            return DUMP_OK;
        // Linked into FS before anything is checked, so the caller can free everything after a
        // refusal.
        format_unit *u = static_cast<format_unit *>(must_zalloc(sizeof(format_unit)));
        *tail = u;
        tail = &u->next;
        u->iterations = 1;
        if (is_digit(*p)) {
            if (!parse_count(&p, &u->iterations) || (!is_format_blank(*p) && *p != '/'))
                return DUMP_BAD_FORMAT;
            // Tells prepare not to stretch this unit, even when it is the last one of a shorter
            // format.
            u->explicit_iterations = true;
            while (is_format_blank(*p))
                ++p;
        }
        if (*p == '/') {
            for (++p; is_format_blank(*p); ++p) {
            }
            // The byte count may be missing after the slash; bytes then stays 0 and rewrite_unit
            // works it out.
            if (is_digit(*p)) {
                if (!parse_count(&p, &u->bytes) || !is_format_blank(*p))
                    return DUMP_BAD_FORMAT;
                while (is_format_blank(*p))
                    ++p;
            }
        }
        if (*p != '"')
            return DUMP_BAD_FORMAT;
        const char *start = ++p;
        // A backslash takes the next character with it, so an escaped quote does not end the text.
        // Running into the end of the format is refused.
        while (*p != '"') {
            if (!*p || (*p == '\\' && !p[1]))
                return DUMP_BAD_FORMAT;
            p += *p == '\\' ? 2 : 1;
        }
        // P is on the closing quote: it serves as the end of the text and is then stepped over.
        char *text = unescape(start, p++);
        int result = rewrite_unit(u, text, error);
        free(text);
        if (result != DUMP_OK)
            return result;
        // Both factors are below 2^31, so the 64-bit product cannot overflow, and checking after
        // each unit keeps the sum small.
        fs->size += static_cast<uint64_t>(u->iterations) * u->bytes;
        if (fs->size > max_count)
            return DUMP_BAD_FORMAT;
    }
}
}  // namespace

// Refused formats never enter the list, so they are not counted.
int dump_format_count(const dumper *d)
{
    int n = 0;
    for (const format_string *fs = d->formats; fs; fs = fs->next)
        ++n;
    return n;
}

int dump_parse_format(dumper *d, const char *format, dump_error *error)
{
    error->code = DUMP_OK;
    error->detail[0] = 0;
    // Built apart from the dumper and linked in after parsing succeeded, so a refusal leaves the
    // dumper as it was.
    format_string *fs = static_cast<format_string *>(must_zalloc(sizeof(format_string)));
    int result = parse_units(format, fs, error);
    if (result != DUMP_OK) {
        dump_free_units(fs->units);
        free(fs);
        error->code = result;
        return result;
    }
    // The last "_A" unit wins, over earlier ones in this format and in formats added before. It
    // stays owned by its format string.
    for (format_unit *u = fs->units; u; u = u->next)
        if (u->at_end)
            d->end_unit = u;
    // Added at the end, as show_block applies the formats in list order.
    if (d->last_format)
        d->last_format->next = fs;
    else
        d->formats = fs;
    d->last_format = fs;
    return DUMP_OK;
}

void dump_add_format(dumper *d, const char *format)
{
    dump_error error;
    // The refusal cases have no break: each ends the program with its message. The default covers
    // DUMP_BAD_FORMAT, which has no detail and so quotes the whole format.
    switch (dump_parse_format(d, format, &error)) {
    case DUMP_OK:
        return;
    case DUMP_BAD_CONVERSION:
        report_error_and_exit("bad conversion character %%%s", error.detail);
    case DUMP_BAD_BYTE_COUNT:
        report_error_and_exit("bad byte count for conversion character %s", error.detail);
    case DUMP_STRING_PRECISION:
        report_error_and_exit("%%s requires a precision or a byte count");
    case DUMP_MULTIPLE_CONVERSIONS:
        report_error_and_exit("byte count with multiple conversion characters");
    default:
        report_error_and_exit("bad format {%s}", format);
    }
}
