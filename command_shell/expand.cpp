// command_shell/expand.cpp: word expansion: tilde, parameters, command
// substitution, field splitting, pathname expansion and quote removal.
#include "command_shell/shell.h"

#include "command_shell/arith.h"
#include "framework/applet.h"

#include <ctype.h>
#include <dirent.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>

// Expands an encoded word into plain fields or a single string. expand_text reads the encoded
// bytes and writes the result onto the growing string of the shell stack, recursing for nested
// references, while unquoted results are noted as regions by offset. Once the text is complete,
// split_fields cuts it inside those regions, expand_pathname turns pattern fields into file names,
// and remove_quotes drops the marks that were kept for those stages. The region list and the glob
// buffers are shared by the whole file, so each entry point that expands resets the region count
// before it starts.
char **expanding_assignments = nullptr;
// Number of "name=value" strings in expanding_assignments. While it is above zero, parameter_value
// looks there before it asks for the stored variable.
int expanding_assignment_count = 0;
// While set, a command substitution still takes its entry from the list but runs nothing and adds
// no text.
bool command_substitution_disabled = false;

namespace {
// A half-open range [start, end) of the output that may be split into fields. It holds offsets
// because the string can move as it grows. With nul_only set, a zero byte is the sole separator
// and IFS is ignored, which is how "$@" keeps blanks inside its parameters.
struct region {
    size_t start, end;
    bool nul_only;
};
// The array is kept and reused between words; starting a new word resets region_count and leaves
// the memory in place.
region *regions = nullptr;
int region_count = 0;
int region_room = 0;

// Regions must be added in output order, since split_fields walks them from left to right.
// Ordinary neighbours are joined, so [3,5) followed by [5,6) becomes [3,6) and a run of separators
// across the seam is seen as one. A nul_only region stays apart because it is split by another
// rule.
void add_region(size_t start, size_t end, bool nul_only)
{
    if (region_count && !nul_only && !regions[region_count - 1].nul_only
        && regions[region_count - 1].end == start) {
        regions[region_count - 1].end = end;
        return;
    }
    if (region_count == region_room) {
        int room = region_room ? region_room * 2 : 16;
        regions = static_cast<region *>(shell_realloc(regions, room * sizeof(region)));
        region_room = room;
    }
    regions[region_count++] = {start, end, nul_only};
}

// State of one expansion: the write position in the stack string, the flags that put_value obeys,
// and the command trees still to be run.
struct expander {
    char *p;
    int flags;
    node_list *substitution;     // the next command substitution
};

// Positions that must outlive further output are kept as offsets, because adding text may move the
// string and leave old pointers stale.
inline size_t offset_of(expander *e)
{
    return e->p - stack_string_start();
}

// These three modes have a later stage that must tell quoted characters from plain ones, so
// escapes and quote marks stay in the output for it. Other modes produce the final text directly.
inline bool keeps_quotes(int flags)
{
    return flags & (xf_split_glob | xf_redirect_target | xf_case_pattern);
}

// Writes a value by the quoting rules of the current expansion.
void put_value(expander *e, const char *value, size_t length, bool quoted)
{
    bool keep = keeps_quotes(e->flags);
    e->p = reserve_string_room(length, e->p);
    for (size_t i = 0; i < length; ++i) {
        int c = static_cast<unsigned char>(value[i]);
        // A zero byte separates the parameters of "$@" and ends the text, so one coming from data,
        // such as command output, is dropped.
        if (!c)
            continue;
        // Quoted text has its pattern characters escaped, unquoted text just backslashes and
        // control bytes. The value a* is thus written as a, enc_escape, * when quoted and matches
        // literally, but as a* when unquoted, where the star still works as a pattern.
        if (keep && (quoted ? is_glob_or_ctl(c) : (c == '\\' || is_ctl_byte(c))))
            e->p = stack_put_char(enc_escape, e->p);
        e->p = stack_put_char(c, e->p);
    }
}

// Quoted values get no region, which is what keeps split_fields from cutting them at blanks.
void put_recorded_value(expander *e, const char *value, size_t length, bool quoted)
{
    size_t start = offset_of(e);
    put_value(e, value, length, quoted);
    if (!quoted)
        add_region(start, offset_of(e), false);
}

// Skips an encoded reference's name and operator word (s after enc_var).
const unsigned char *skip_reference(const unsigned char *s);

// Moves past an operand word that is not to be expanded, up to and including its enc_endvar.
// Nested references are stepped over through skip_reference, so an inner enc_endvar does not end
// the outer word.
const unsigned char *skip_operand(const unsigned char *s)
{
    while (*s) {
        int c = *s++;
        // The byte after an escape is data even when it equals one of the markers tested below.
        if (c == enc_escape) {
            if (!*s)
                break;
            ++s;
        } else if (c == enc_var) {
            s = skip_reference(s);
        } else if (c == enc_endvar) {
            break;
        }
    }
    return s;
}

// The encoding is a subtype byte, the name, "=", and then, unless the kind is VS_NORMAL, an
// operand closed by enc_endvar. A zero byte at any point stops the scan there.
const unsigned char *skip_reference(const unsigned char *s)
{
    if (!*s)
        return s;
    int kind = *s++ & VSTYPE;
    while (*s && *s != '=')
        ++s;
    if (*s)
        ++s;
    if (kind == VS_NORMAL)
        return s;
    return skip_operand(s);
}

const unsigned char *expand_text(expander *e, const unsigned char *s, int flags, bool in_quotes);

// ---- parameters ------------------------------------------------------------

char number_buffer[24];

const char *lookup_assignment(const char *name, size_t length)
{
    // Searching from the end lets the latest assignment win: with a=1 a=2 pending, a gives 2. The
    // test for "=" after the name keeps AB from matching ABC=1.
    for (int i = expanding_assignment_count; i-- > 0;) {
        const char *t = expanding_assignments[i];
        if (!strncmp(t, name, length) && t[length] == '=')
            return t + length + 1;
    }
    return nullptr;
}

// The value of a parameter other than @ and *, or null when unset.
const char *parameter_value(const char *name, size_t length)
{
    int c = static_cast<unsigned char>(name[0]);
    if (length == 1 && !(c == '_' || (c < 128 && isalpha(c)))) {
        // The numeric cases return the shared number_buffer, so such a result lasts just until the
        // next one is made. Callers write it out or measure it before expanding anything else. A
        // digit falls through to the positional lookup below.
        switch (c) {
        case '#':
            snprintf(number_buffer, sizeof number_buffer, "%d", vars.param_count);
            return number_buffer;
        case '?':
            snprintf(number_buffer, sizeof number_buffer, "%d", eval.exit_status);
            return number_buffer;
        case '$':
            snprintf(number_buffer, sizeof number_buffer, "%d", static_cast<int>(shell.shell_pid));
            return number_buffer;
        case '!':
            // Until a background process has been started, $! counts as unset, so ${!-word} uses
            // the word.
            if (!shell.last_background_pid)
                return nullptr;
            snprintf(number_buffer, sizeof number_buffer, "%d",
                     static_cast<int>(shell.last_background_pid));
            return number_buffer;
        case '-':
            return option_letters();
        default:
            break;
        }
    }
    if (c >= '0' && c <= '9') {
        unsigned long n = 0;
        // The bound stops the number from growing on through a long run of digits. For "12", n
        // becomes 1 and then 12, and params[11] is returned.
        for (size_t i = 0; i < length && n < 0x7fffffff; ++i)
            n = n * 10 + (name[i] - '0');
        // $0 is kept apart from the positional array, which is why params is indexed by n - 1.
        if (n == 0)
            return shell.dollar_zero;
        if (n > static_cast<unsigned long>(vars.param_count))
            return nullptr;
        return vars.params[n - 1];
    }
    // Assignments still being expanded are visible first, so in a=1 b=$a the second one can see
    // the first.
    if (expanding_assignment_count) {
        const char *v = lookup_assignment(name, length);
        if (v)
            return v;
    }
    // Not on the shell stack: the expanded text is being built there.
    char small[64];
    // The name is a slice of the encoded word and variable_value needs it terminated. Names of up
    // to 63 bytes fit the local buffer with their zero byte; longer ones go to the heap and are
    // freed below.
    char *copy = length < sizeof small ? small : static_cast<char *>(shell_malloc(length + 1));
    memcpy(copy, name, length);
    copy[length] = 0;
    const char *v = variable_value(copy);
    if (copy != small)
        free(copy);
    return v;
}

// Writes all positional parameters; "$@" in a splitting expansion makes
// each one a field of its own through NUL separators.
void put_all_parameters(expander *e, bool at, bool quoted)
{
    bool nul_separated = at && quoted && (e->flags & xf_split_glob);
    const char *ifs = ifs_value();
    // For the parameters a and b, an IFS of ":," joins them as a:b, an unset IFS as "a b", and an
    // empty IFS as ab, because its first byte is then zero and no separator is written.
    char separator = ifs ? ifs[0] : ' ';
    size_t start = offset_of(e);
    for (int i = 0; i < vars.param_count; ++i) {
        if (i) {
            // This goes around put_value, which drops zero bytes. It follows that a zero byte
            // inside a nul_only region is a parameter boundary and not data.
            if (nul_separated)
                e->p = stack_put_char(0, e->p);
            else if (separator)
                put_value(e, &separator, 1, quoted);
        }
        put_value(e, vars.params[i], strlen(vars.params[i]), quoted);
    }
    if (nul_separated) {
        // Without parameters there is no region, so split_fields is not told to emit a last field
        // and "$@" disappears altogether.
        if (vars.param_count)
            add_region(start, offset_of(e), true);
    } else if (!quoted) {
        add_region(start, offset_of(e), false);
    }
}

// Expands the operator word at s into the output; returns s past it.
const unsigned char *expand_operand(expander *e, const unsigned char *s, int flags, bool quoted,
                                    int operand_flags)
{
    // put_value looks at e->flags while expand_text takes its flags as an argument, so both must
    // carry the same set during the operand. The old operand bits are cleared first, so a nested
    // word follows its own quoting and not that of the word around it.
    int saved = e->flags;
    e->flags = (flags & ~(xf_operand_word | xf_operand_quoted)) | operand_flags;
    s = expand_text(e, s, e->flags, quoted);
    e->flags = saved;
    return s;
}

void remove_quotes(char *text);

// Removes quote marks and escapes from [start, end) of the output in place
// and NUL-terminates it there; returns the new end offset.
size_t unquote_region(size_t start, size_t end)
{
    // The terminator is written at end, so the caller must have reserved a byte there. Removing
    // marks can just shorten the text, which makes working in place possible.
    char *base = stack_string_start();
    base[end] = 0;
    remove_quotes(base + start);
    return start + strlen(base + start);
}

// An encoded word as a pattern for fnmatch and the globber: quote marks go,
// a quoted character gets a backslash (a slash never does, and none follows
// a backslash that is itself literal). out has room for 2 * length + 1.
void write_pattern(char *out, const char *text, size_t length)
{
    size_t n = 0;
    bool last_plain_backslash = false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == enc_quotemark)
            continue;
        if (c == enc_escape) {
            // An escape with nothing after it is dropped.
            if (++i >= length)
                break;
            c = static_cast<unsigned char>(text[i]);
            if (c != '/' && !last_plain_backslash)
                out[n++] = '\\';
            out[n++] = static_cast<char>(c);
            last_plain_backslash = false;
            continue;
        }
        out[n++] = static_cast<char>(c);
        // The second backslash of a plain pair is itself quoted, so it does not quote what
        // follows.
        last_plain_backslash = c == '\\' && !last_plain_backslash;
    }
    out[n] = 0;
}

// Pattern preparation on [start, end) into a fresh heap string.
char *prepare_region_pattern(size_t start, size_t end)
{
    const char *base = stack_string_start();
    // The heap is used because the stack string is still under construction; the caller frees the
    // result.
    char *out = static_cast<char *>(shell_malloc(2 * (end - start) + 1));
    write_pattern(out, base + start, end - start);
    return out;
}

// Matches [from, to) by ending the text at to for the moment and then putting the byte back. The
// text must therefore be writable and have a byte at its full length. With no flags given, * also
// matches "/" and a leading dot, as suits values that are not paths.
bool match_part(const char *pattern, char *text, size_t from, size_t to)
{
    char saved = text[to];
    text[to] = 0;
    bool m = fnmatch(pattern, text + from, 0) == 0;
    text[to] = saved;
    return m;
}

// Trims value by the pattern; returns the kept piece as [*from, *to).
void trim_value(int kind, const char *pattern, char *value, size_t length, size_t *from, size_t *to)
{
    *from = 0;
    *to = length;
    switch (kind) {
    case VS_TRIM_LEFT:
        // Prefixes are tried from the shortest. For a.b.c and the pattern *. the first match is k
        // = 2, leaving b.c.
        for (size_t k = 0; k <= length; ++k)
            if (match_part(pattern, value, 0, k)) {
                *from = k;
                return;
            }
        break;
    case VS_TRIM_LEFT_MAX:
        // The same from the longest prefix down: for a.b.c and *. the match is k = 4, leaving c.
        // This loop form visits length down to 0 without the unsigned counter being used below
        // zero.
        for (size_t k = length + 1; k-- > 0;)
            if (match_part(pattern, value, 0, k)) {
                *from = k;
                return;
            }
        break;
    case VS_TRIM_RIGHT:
        // Suffixes are tried from the shortest, so k starts at the end. For a.b.c and the pattern
        // .* the match is k = 3, leaving a.b.
        for (size_t k = length + 1; k-- > 0;)
            if (match_part(pattern, value, k, length)) {
                *to = k;
                return;
            }
        break;
    case VS_TRIM_RIGHT_MAX:
        // Starting at 0 finds the longest suffix: for a.b.c and .* the match is k = 1, leaving a.
        for (size_t k = 0; k <= length; ++k)
            if (match_part(pattern, value, k, length)) {
                *to = k;
                return;
            }
        break;
    default:
        break;
    }
}

// The name is a slice of the encoded word without its own terminator, hence the explicit length in
// the format.
[[noreturn]] void parameter_unset_error(const char *name, size_t length, const char *message,
                                        const char *suffix)
{
    shell_error("%.*s: %s%s", static_cast<int>(length), name, message, suffix);
}

// Takes s just after enc_var and returns it past the whole reference. Where an operand exists it
// must be either expanded or skipped on every path, or the caller would copy it as ordinary text.
const unsigned char *expand_parameter(expander *e, const unsigned char *s, int flags)
{
    int subtype = *s++;
    int kind = subtype & VSTYPE;
    bool colon = subtype & VSCOLON;
    bool quoted = subtype & VSQUOTED;
    const char *name = reinterpret_cast<const char *>(s);
    while (*s && *s != '=')
        ++s;
    size_t name_len = reinterpret_cast<const char *>(s) - name;
    if (*s)
        ++s;
    if (!name_len)
        return s;
    bool all = name_len == 1 && (name[0] == '@' || name[0] == '*');
    const char *value = nullptr;
    bool set;
    if (all) {
        set = vars.param_count > 0;
    } else {
        value = parameter_value(name, name_len);
        set = value != nullptr;
    }
    bool empty = all ? vars.param_count == 0 : (!value || !*value);
    // The colon makes a set but empty value count as missing. With x empty, ${x-w} gives nothing
    // and ${x:-w} gives w.
    bool use_word = colon ? (!set || empty) : !set;

    switch (kind) {
    case VS_NORMAL:
        if (!set && option_on(OPTION_nounset) && !all)
            parameter_unset_error(name, name_len, "parameter not set", "");
        if (all)
            put_all_parameters(e, name[0] == '@', quoted);
        else if (value)
            put_recorded_value(e, value, strlen(value), quoted);
        return s;
    case VS_LENGTH: {
        if (!set && option_on(OPTION_nounset) && !all)
            parameter_unset_error(name, name_len, "parameter not set", "");
        char number[24];
        // For @ and * this is the number of parameters, otherwise the length in bytes, not in
        // multibyte characters. With nounset off, an unset parameter gives 0.
        size_t n = all ? static_cast<size_t>(vars.param_count) : value ? strlen(value) : 0;
        snprintf(number, sizeof number, "%zu", n);
        put_recorded_value(e, number, strlen(number), quoted);
        return skip_operand(s);
    }
    case VS_MINUS:
    case VS_PLUS: {
        // The two kinds are mirror images: VS_MINUS uses the word when the value is missing,
        // VS_PLUS when it is present. If VS_PLUS does not use its word, it writes nothing at all.
        bool expand = kind == VS_MINUS ? use_word : !use_word;
        if (!expand) {
            if (kind == VS_MINUS) {
                if (all)
                    put_all_parameters(e, name[0] == '@', quoted);
                else if (value)
                    put_recorded_value(e, value, strlen(value), quoted);
            }
            return skip_operand(s);
        }
        // An unquoted word is expanded with xf_operand_word, which records its plain characters as
        // splittable: ${x-a b} can yield two fields, while ${x-"a b"} stays one.
        return expand_operand(e, s, flags, quoted, quoted ? xf_operand_quoted : xf_operand_word);
    }
    case VS_ASSIGN:
    case VS_QUESTION: {
        if (!use_word) {
            if (all)
                put_all_parameters(e, name[0] == '@', quoted);
            else if (value)
                put_recorded_value(e, value, strlen(value), quoted);
            return skip_operand(s);
        }
        // Expand the word without quote keeping, take it out, then go on.
        int saved_fd = shell_stack.flush_fd;
        // The word is read back from its start offset, so it must stay whole on the stack. Early
        // flushing, which a here-document turns on, is therefore off until the word has been taken
        // out.
        shell_stack.flush_fd = -1;
        size_t start = offset_of(e);
        int saved_flags = e->flags;
        // With the splitting and pattern flags gone, no escapes or quote marks are written, and
        // the variable or the message gets plain text.
        e->flags = flags & (xf_tilde | xf_assign_tilde);
        s = expand_text(e, s, e->flags, quoted);
        e->flags = saved_flags;
        size_t end = offset_of(e);
        char *word = stack_string_start() + start;
        char *text = static_cast<char *>(shell_malloc(end - start + 1));
        memcpy(text, word, end - start);
        text[end - start] = 0;
        // Rewinding drops the word from the output. It was copied to the heap first because the
        // next output overwrites this space.
        e->p = stack_string_start() + start;
        shell_stack.flush_fd = saved_fd;
        if (kind == VS_QUESTION) {
            // The error call does not return, so the message moves to the shell stack and the heap
            // copy can be freed before it. The "or null" ending goes with the default message of
            // the colon form alone.
            const char *message = *text ? stack_copy_text(text) : "parameter not set";
            const char *suffix = *text || !colon ? "" : " or null";
            free(text);
            parameter_unset_error(name, name_len, message, suffix);
        }
        char *var_name = static_cast<char *>(shell_malloc(name_len + 1));
        memcpy(var_name, name, name_len);
        var_name[name_len] = 0;
        handler_frame frame;
        // assign_var may raise an exception that jumps past this function. The handler catches it
        // to free both heap strings and then passes it on.
        push_handler(&frame);
        if (setjmp(frame.handler.where) == 0) {
            assign_var(var_name, text, 0);
            pop_handler(&frame);
        } else {
            int k = catch_handler(&frame);
            free(var_name);
            free(text);
            throw_exception(k);
        }
        free(var_name);
        put_recorded_value(e, text, strlen(text), quoted);
        free(text);
        return s;
    }
    case VS_TRIM_LEFT:
    case VS_TRIM_LEFT_MAX:
    case VS_TRIM_RIGHT:
    case VS_TRIM_RIGHT_MAX:
    case VS_REPLACE:
    case VS_REPLACE_ALL:
    case VS_SUBSTRING: {
        if (!set && option_on(OPTION_nounset) && !all)
            parameter_unset_error(name, name_len, "parameter not set", "");
        int saved_fd = shell_stack.flush_fd;
        shell_stack.flush_fd = -1;
        // The value (raw) goes first, then the operand word after it.
        size_t value_start = offset_of(e);
        if (all) {
            // Zero flags give the joined parameters as raw text, without escapes or zero
            // separators, because the matching below works on real characters.
            expander inner{e->p, 0, e->substitution};
            int saved_count = region_count;
            put_all_parameters(&inner, name[0] == '@', true);
            region_count = saved_count;
            e->p = inner.p;
        } else if (value) {
            e->p = stack_put_mem(value, strlen(value), e->p);
        }
        size_t value_end = offset_of(e);
        int saved_flags = e->flags;
        int saved_regions = region_count;
        bool is_substring = kind == VS_SUBSTRING;
        // A substring operand is read as numbers and needs no marks. The other kinds keep their
        // quoting so that write_pattern can make quoted characters literal.
        e->flags = is_substring ? 0 : xf_case_pattern;
        s = expand_text(e, s, e->flags, false);
        e->flags = saved_flags;
        // Regions noted while expanding the operand refer to text that is about to be removed, and
        // would split the result in the wrong places.
        region_count = saved_regions;
        size_t word_end = offset_of(e);
        // Makes room for a terminator at word_end. This may move the string, so base is fetched
        // afterwards.
        e->p = reserve_string_room(1, e->p);
        char *base = stack_string_start();
        size_t value_length = value_end - value_start;
        // The value needs its own terminated copy: match_part writes into it, and the result is
        // later written over the place it came from.
        char *val = static_cast<char *>(shell_malloc(value_length + 1));
        memcpy(val, base + value_start, value_length);
        val[value_length] = 0;
        char *result = nullptr;
        size_t result_length = 0;
        size_t from = 0, to = value_length;
        if (is_substring) {
            base[word_end] = 0;
            char *word = base + value_end;
            char *colon_at = strchr(word, ':');
            // Conversion stops at the colon, so for "2:3" this reads 2. A length of -1 stands for
            // no length given, meaning up to the end of the value.
            long offset = atol(word);
            if (offset < 0)
                offset = 0;
            long length = -1;
            if (colon_at) {
                char *end;
                errno = 0;
                length = strtol(colon_at + 1, &end, 10);
                // strtol accepts a leading sign or space and takes an empty string as 0, so the
                // first character is tested separately. Text after the digits and numbers out of
                // range are refused as well.
                if (!colon_at[1] || *end || errno || colon_at[1] == '-' || colon_at[1] == '+'
                    || colon_at[1] == ' ') {
                    // The text stays where it is while the message is written.
                    free(val);
                    shell_stack.flush_fd = saved_fd;
                    shell_error("Illegal number: %s", colon_at + 1);
                }
            }
            if (static_cast<size_t>(offset) >= value_length) {
                from = to = value_length;
            } else {
                from = static_cast<size_t>(offset);
                // For abcdef and "2:3", from is 2, the remaining length is 4 and to becomes 5,
                // giving cde. Comparing with what remains avoids adding a huge length to from; a
                // length of 9 simply leaves to at the end.
                if (length >= 0 && static_cast<size_t>(length) < value_length - from)
                    to = from + static_cast<size_t>(length);
            }
        } else if (kind == VS_REPLACE || kind == VS_REPLACE_ALL) {
            // The pattern ends at the first unescaped "/".
            size_t slash = word_end;
            for (size_t i = value_end; i < word_end; ++i) {
                unsigned char c = static_cast<unsigned char>(base[i]);
                // An escaped slash belongs to the pattern and must not end it.
                if (c == enc_escape) {
                    ++i;
                    continue;
                }
                if (c == '/') {
                    slash = i;
                    break;
                }
            }
            char *pattern = prepare_region_pattern(value_end, slash);
            size_t repl_end = slash < word_end ? unquote_region(slash + 1, word_end) : slash;
            base = stack_string_start();
            // Without a slash the replacement is empty, so matches are deleted. The pointer leads
            // into the stack string and holds as long as nothing is written there, which is why
            // the result is built on the heap.
            const char *replacement = slash < word_end ? base + slash + 1 : "";
            size_t repl_length = slash < word_end ? repl_end - (slash + 1) : 0;
            // An empty pattern or an empty value leaves result null, and the unchanged value is
            // written at the end.
            if (*pattern && value_length) {
                size_t room = value_length + 1;
                result = static_cast<char *>(shell_malloc(room));
                size_t i = 0;
                bool replaced = false;
                while (i < value_length) {
                    size_t match_end = 0;
                    // VS_REPLACE stops looking after its first hit and copies the rest. For aXbXc
                    // with X replaced by --, it gives a--bXc, while VS_REPLACE_ALL gives a--b--c.
                    if (!(replaced && kind == VS_REPLACE)) {
                        // The longest match at i is tried first. Because j stays above i, an empty
                        // match is not accepted, so every replacement moves i forward and the loop
                        // ends.
                        for (size_t j = value_length; j > i; --j)
                            if (match_part(pattern, val, i, j)) {
                                match_end = j;
                                break;
                            }
                    }
                    if (match_end) {
                        if (result_length + repl_length + 1 > room) {
                            room = 2 * room + repl_length;
                            result = static_cast<char *>(shell_realloc(result, room));
                        }
                        memcpy(result + result_length, replacement, repl_length);
                        result_length += repl_length;
                        i = match_end;
                        replaced = true;
                        continue;
                    }
                    if (result_length + 2 > room) {
                        room *= 2;
                        result = static_cast<char *>(shell_realloc(result, room));
                    }
                    result[result_length++] = val[i++];
                }
            }
            free(pattern);
        } else {
            char *pattern = prepare_region_pattern(value_end, word_end);
            trim_value(kind, pattern, val, value_length, &from, &to);
            free(pattern);
        }
        // Value and operand are both dropped here, and the result is written in their place under
        // the restored flags of the surrounding expansion.
        e->p = stack_string_start() + value_start;
        shell_stack.flush_fd = saved_fd;
        if (result)
            put_recorded_value(e, result, result_length, quoted);
        else
            put_recorded_value(e, val + from, to - from, quoted);
        free(result);
        free(val);
        return s;
    }
    default:
        return skip_operand(s);
    }
}

// ---- command substitution ------------------------------------------------

void expand_command_substitution(expander *e, bool quoted)
{
    // The encoded text holds just a marker for the command; its tree is the next entry of the
    // word's list.
    node_list *entry = e->substitution;
    if (entry)
        e->substitution = entry->next;
    node *tree = entry ? entry->command : nullptr;
    if (!tree || command_substitution_disabled)
        return;
    // The output must stay on the stack until its trailing newlines have been cut, so it may not
    // be flushed early.
    int saved_fd = shell_stack.flush_fd;
    shell_stack.flush_fd = -1;
    // An interrupt jumping out between here and the release would leave the pipe open and the
    // child not waited for.
    hold_interrupts();
    int fds[2];
    if (pipe(fds) < 0)
        shell_error("pipe call failed");
    job *j = new_job(1);
    pid_t pid = fork_for_job(j, tree, FORK_NO_JOB);
    if (pid == 0) {
        close(fds[0]);
        // If the write end already is descriptor 1, closing it after the copy would close the
        // child's output.
        if (fds[1] != 1) {
            dup2(fds[1], 1);
            close(fds[1]);
        }
        shell.option_flags[OPTION_errexit] = 0;
        // This call must not return, or the child would carry on with the parent's reading code
        // below.
        run_in_child(tree, 0);
    }
    // While the parent holds a write end open, the reads below would not see end of file.
    close(fds[1]);
    size_t start = offset_of(e);
    char chunk[128];
    for (;;) {
        ssize_t n = read_waiting(fds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        put_value(e, chunk, static_cast<size_t>(n), quoted);
    }
    close(fds[0]);
    // The wait comes after reading to the end; waiting first could hang on a child blocked by a
    // full pipe. The status goes to eval.subst_exit_status, apart from the exit_status that $?
    // shows.
    eval.subst_exit_status = await_job(j);
    release_interrupts();
    // Trailing newlines go (a newline is never escaped).
    while (offset_of(e) > start && e->p[-1] == '\n')
        --e->p;
    // The region is recorded once, after the newlines are gone, so that it does not reach past the
    // remaining text.
    if (!quoted)
        add_region(start, offset_of(e), false);
    shell_stack.flush_fd = saved_fd;
}

#ifdef VARNELT_SHELL_ARITH
// The expression (s after enc_arith) is expanded in place without quote
// keeping or splitting, evaluated, and replaced by the number, which an
// unquoted expansion splits like a parameter's value.
const unsigned char *expand_arithmetic(expander *e, const unsigned char *s, bool quoted)
{
    int saved_fd = shell_stack.flush_fd;
    shell_stack.flush_fd = -1;
    size_t start = offset_of(e);
    int saved_flags = e->flags;
    int saved_regions = region_count;
    e->flags = 0;
    // Starting inside quotes keeps plain text away from tilde expansion and command output away
    // from splitting. The nested call returns just past enc_endarith.
    s = expand_text(e, s, 0, true);
    e->flags = saved_flags;
    // Regions made within the expression point at text that the number now replaces.
    region_count = saved_regions;
    long value = evaluate_arithmetic(stack_string_start() + start, offset_of(e) - start);
    e->p = stack_string_start() + start;
    shell_stack.flush_fd = saved_fd;
    char number[24];
    snprintf(number, sizeof number, "%ld", value);
    put_recorded_value(e, number, strlen(number), quoted);
    return s;
}
#endif

// ---- tilde ------------------------------------------------------------------------

// s points at "~"; expands the prefix when it is wholly unquoted.
const unsigned char *expand_tilde(expander *e, const unsigned char *s, int flags)
{
    const unsigned char *end = s + 1;
    bool assignment = flags & xf_assign_tilde;
    // The prefix runs to the first slash, or in an assignment also to a colon: ~bob/x gives the
    // user bob. A null return tells expand_text to copy the tilde as an ordinary character.
    while (*end && *end != '/' && !(assignment && *end == ':')) {
        if (*end >= 0x81 && *end <= 0x88)
            return nullptr;     // part of it is quoted: nothing happens
        ++end;
    }
    const char *home;
    if (end == s + 1) {
        home = variable_value("HOME");
    } else {
        // end - s covers the tilde and the name, which is exactly the name plus its terminator.
        char *user = static_cast<char *>(shell_malloc(end - s));
        memcpy(user, s + 1, end - s - 1);
        user[end - s - 1] = 0;
        struct passwd *pw = getpwnam(user);
        free(user);
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home)
        return nullptr;
    // Never split: a tilde result is one field even when it has blanks.
    put_value(e, home, strlen(home), true);
    return end;
}

// Says whether a tilde at s may start a prefix: at the beginning of the text, or in an assignment
// after the first "=" or after an unescaped colon. In P=~/a:~/b both tildes qualify.
bool tilde_position(const unsigned char *start, const unsigned char *s, int flags,
                    const unsigned char *first_equals)
{
    if (s == start)
        return flags & xf_tilde;
    if (!(flags & xf_assign_tilde))
        return false;
    if (s - 1 == first_equals)
        return true;
    return s[-1] == ':' && !(s - 2 >= start && s[-2] == enc_escape);
}

// Copies plain bytes and hands each marker to its own function, which may call back here for
// nested text. It returns just past the enc_endvar or enc_endarith that closes the nested piece,
// or at the terminating zero.
const unsigned char *expand_text(expander *e, const unsigned char *s, int flags, bool in_quotes)
{
    // Nesting in the script decides how deep this recursion goes, so the depth is checked on
    // entry.
    check_stack_depth();
    bool keep = keeps_quotes(flags);
    const unsigned char *start = s;
    const unsigned char *first_equals =
        (flags & xf_assign_tilde)
            ? reinterpret_cast<const unsigned char *>(strchr(reinterpret_cast<const char *>(s), '='))
            : nullptr;
    while (*s) {
        if (*s == '~' && !in_quotes && tilde_position(start, s, flags, first_equals)) {
            const unsigned char *after = expand_tilde(e, s, flags);
            if (after) {
                s = after;
                continue;
            }
        }
        int c = *s++;
        switch (c) {
        case enc_escape: {
            if (!*s)
                return s;
            int d = *s++;
            if (keep)
                e->p = stack_put_char(enc_escape, e->p);
            e->p = stack_put_char(d, e->p);
            break;
        }
        case enc_quotemark:
            // A "$@" standing alone between its quotes is handled together with them. If the marks
            // were written out, a call without parameters would still leave one empty field.
            if (!in_quotes && s[0] == enc_var && (s[1] & VSTYPE) == VS_NORMAL && s[2] == '@'
                && s[3] == '=' && (s[4] == enc_quotemark
                                   || (s[4] == enc_endvar && s[5] == enc_quotemark))) {
                put_all_parameters(e, true, true);
                s += s[4] == enc_quotemark ? 5 : 6;
                break;
            }
            in_quotes = !in_quotes;
            // The kept marks also make "" count: the two bytes give the text a length, so a field
            // is emitted, and it becomes empty once remove_quotes has run.
            if (keep)
                e->p = stack_put_char(enc_quotemark, e->p);
            break;
        case enc_var:
            s = expand_parameter(e, s, flags);
            break;
        case enc_endvar:
            return s;
        case enc_cmdsubst:
        case enc_cmdsubst_quoted:
            expand_command_substitution(e, c == enc_cmdsubst_quoted || in_quotes);
            break;
#ifdef VARNELT_SHELL_ARITH
        case enc_arith:
            s = expand_arithmetic(e, s, in_quotes);
            break;
        case enc_endarith:
            return s;
#endif
        default:
            // Literal text is normally not split, but unquoted text in an operand word is.
            // One-byte regions are enough, as add_region joins neighbours.
            if ((flags & xf_operand_word) && !in_quotes) {
                size_t o = offset_of(e);
                e->p = stack_put_char(c, e->p);
                add_region(o, o + 1, false);
            } else {
                e->p = stack_put_char(c, e->p);
            }
            break;
        }
    }
    return s;
}

// ---- splitting and globbing ---------------------------------------------------

bool is_ifs_char(const char *ifs, int c)
{
    // The test of c is needed because strchr would find the string's own terminator for zero.
    return c && strchr(ifs, c);
}

// These separators collapse: a run of them counts as one, while other IFS characters each delimit
// a field.
bool is_ifs_white(int c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Appends through result->last, which must point at the link to fill, at first &result->first. The
// text is not copied, so it has to live as long as the list.
void add_field(expansion_result *result, char *text)
{
    field_list *f = static_cast<field_list *>(stack_alloc(sizeof(field_list)));
    f->next = nullptr;
    f->text = text;
    *result->last = f;
    result->last = &f->next;
    ++result->count;
}

void remove_quotes(char *text)
{
    // The write position cannot overtake the read position, so no second buffer is needed.
    char *out = text;
    for (char *p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == enc_quotemark)
            continue;
        if (c == enc_escape) {
            if (!p[1])
                break;
            c = static_cast<unsigned char>(*++p);
        }
        *out++ = static_cast<char>(c);
    }
    *out = 0;
}

// Pathname expansion of one field.
struct glob_state {
    // The path being built. It can move when it grows, so glob_walk addresses it through this
    // field and a length and does not hold on to a pointer.
    char *path;
    size_t room;
    char **matches;
    int count, match_room;
};
glob_state globber{};

void glob_reserve(size_t n)
{
    // Two bytes beyond n are kept free for a slash and a terminator. A need of 3002 bytes raises
    // the room from 2048 to 4096.
    if (n + 2 > globber.room) {
        size_t room = globber.room ? globber.room : 2048;
        while (room < n + 2)
            room *= 2;
        globber.path = static_cast<char *>(shell_realloc(globber.path, room));
        globber.room = room;
    }
}

void glob_add_match(size_t length)
{
    if (globber.count == globber.match_room) {
        int room = globber.match_room ? globber.match_room * 2 : 32;
        globber.matches = static_cast<char **>(shell_realloc(globber.matches, room * sizeof(char *)));
        globber.match_room = room;
    }
    // The path buffer is reused for the next name, so a match is saved as a copy on the shell
    // stack.
    globber.matches[globber.count++] = stack_copy_mem(globber.path, length);
}

bool component_has_meta(const char *p, const char *end)
{
    for (; p < end; ++p) {
        if (*p == '\\') {
            if (p + 1 < end)
                ++p;
            continue;
        }
        if (*p == '*' || *p == '?')
            return true;
        // A bracket counts just when it is closed within the component. A "]" directly after "["
        // or "[!" is a member of the set, so [] is plain text while []a] is a pattern.
        if (*p == '[') {
            const char *q = p + 1;
            if (q < end && *q == '!')
                ++q;
            if (q < end && *q == ']')
                ++q;
            for (; q < end; ++q)
                if (*q == ']')
                    return true;
        }
    }
    return false;
}

// The first path_length bytes of globber.path are settled and pattern is what remains to be
// matched. Plain components are copied without reading a directory; the first one with a wildcard
// is matched against directory entries, and the function recurses for what follows it.
void glob_walk(size_t path_length, char *pattern)
{
    check_stack_depth();
    // Copy the leading plain components.
    for (;;) {
        char *slash = strchr(pattern, '/');
        char *end = slash ? slash : pattern + strlen(pattern);
        if (component_has_meta(pattern, end))
            break;
        glob_reserve(path_length + (end - pattern) + 1);
        // The path needs real file names, so the quoting backslashes are dropped here.
        for (char *p = pattern; p < end; ++p) {
            if (*p == '\\' && p + 1 < end)
                ++p;
            globber.path[path_length++] = *p;
        }
        if (!slash) {
            globber.path[path_length] = 0;
            struct stat st;
            // A plain last component has not been checked against a directory, so its existence is
            // tested now. lstat lets a dangling symbolic link count as present.
            if (lstat(globber.path, &st) == 0)
                glob_add_match(path_length);
            return;
        }
        globber.path[path_length++] = '/';
        pattern = slash + 1;
    }
    char *slash = strchr(pattern, '/');
    // Cuts the pattern to this component for fnmatch. The slash is put back at the end because a
    // calling glob_walk uses the same pattern text again for its next directory entry.
    if (slash)
        *slash = 0;
    globber.path[path_length] = 0;
    DIR *dir = opendir(path_length ? globber.path : ".");
    if (dir) {
        // fnmatch without flags would let * match a leading dot, so hidden names are skipped here
        // unless the component itself starts with a dot, plain or quoted.
        bool dot_ok = pattern[0] == '.' || (pattern[0] == '\\' && pattern[1] == '.');
        struct dirent *entry;
        while ((entry = readdir(dir))) {
            // Leaving the loop, rather than jumping away, makes sure that the directory is closed.
            if (shell.interrupt_pending)
                break;
            if (entry->d_name[0] == '.' && !dot_ok)
                continue;
            if (fnmatch(pattern, entry->d_name, 0))
                continue;
            size_t n = strlen(entry->d_name);
            glob_reserve(path_length + n + 1);
            memcpy(globber.path + path_length, entry->d_name, n);
            if (slash) {
                globber.path[path_length + n] = '/';
                // Entries are not checked for being directories; for another kind of file, the
                // lookup one level down fails and adds no match.
                glob_walk(path_length + n + 1, slash + 1);
            } else {
                globber.path[path_length + n] = 0;
                glob_add_match(path_length + n);
            }
        }
        closedir(dir);
    }
    if (slash)
        *slash = '/';
}

int compare_texts(const void *a, const void *b)
{
    // qsort passes pointers to the array's elements, which are themselves pointers. The order is
    // by byte value, not by locale.
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

void expand_pathname(expansion_result *result, char *field)
{
    // This test is cheap and may let an escaped * through; write_pattern gives that one a
    // backslash, and it is then matched as plain text.
    if (option_on(OPTION_noglob) || !strpbrk(field, "*?[")) {
        remove_quotes(field);
        add_field(result, field);
        return;
    }
    size_t length = strlen(field);
    // The pattern is a separate copy, so the field still has its marks if nothing matches and it
    // must stand for itself.
    char *pattern = static_cast<char *>(stack_alloc(2 * length + 1));
    write_pattern(pattern, field, length);
    glob_reserve(length);
    int first = globber.count;
    glob_walk(0, pattern);
    int found = globber.count - first;
    if (!found) {
        remove_quotes(field);
        add_field(result, field);
        return;
    }
    qsort(globber.matches + first, found, sizeof(char *), compare_texts);
    for (int i = first; i < globber.count; ++i)
        add_field(result, globber.matches[i]);
    // Frees the slots for the next field; the names themselves stay on the shell stack, where the
    // fields point to them.
    globber.count = first;
}

// Splits the expanded text [0, length) by the recorded regions.
void split_fields(char *text, size_t length, expansion_result *result, bool glob)
{
    const char *ifs_set = ifs_value();
    // An unset IFS splits at blank, tab and newline, while an empty one has no characters to match
    // and so splits nothing.
    const char *real_ifs = ifs_set ? ifs_set : " \t\n";
    size_t start = 0;
    bool nul_only = false;
    auto emit = [&](size_t from, size_t to) {
        // The terminator goes over the first byte of the separator, so the fields are cut inside
        // the text itself without copying.
        text[to] = 0;
        if (glob)
            expand_pathname(result, text + from);
        else {
            remove_quotes(text + from);
            add_field(result, text + from);
        }
    };
    // Text between regions is not searched for separators, but it stays part of the current field
    // because start does not move. With x="b c", the word a$x gives ab and c.
    for (int r = 0; r < region_count; ++r) {
        size_t p = regions[r].start;
        size_t end = regions[r].end;
        bool after_nul = nul_only;
        nul_only = regions[r].nul_only;
        bool ifs_space = false;
        while (p < end) {
            size_t q = p;
            // A separator may itself have been escaped. q keeps the position of the escape, so the
            // field ends before both bytes.
            if (static_cast<unsigned char>(text[p]) == enc_escape && p + 1 < end)
                ++p;
            int c = static_cast<unsigned char>(text[p]);
            bool is_sep = nul_only ? c == 0 : is_ifs_char(real_ifs, c);
            if (!is_sep) {
                ++p;
                continue;
            }
            if (!(after_nul || nul_only))
                ifs_space = is_ifs_white(c);
            // IFS blanks at the start of a field are passed over and do not produce an empty one.
            if (q == start && ifs_space && !nul_only) {
                ++p;
                start = p;
                continue;
            }
            emit(start, q);
            ++p;
            if (!nul_only) {
                // Consumes the rest of one delimiter: blanks and at most one other IFS character.
                // With an IFS of space and colon, "a : b" gives a and b, whereas "a::b" stops at
                // the second colon and gives a, an empty field, and b.
                for (;;) {
                    if (p >= end)
                        break;
                    size_t q2 = p;
                    if (static_cast<unsigned char>(text[p]) == enc_escape && p + 1 < end)
                        ++p;
                    int d = static_cast<unsigned char>(text[p]);
                    if (!is_ifs_char(real_ifs, d)) {
                        p = q2;
                        break;
                    }
                    if (!is_ifs_white(d)) {
                        if (ifs_space) {
                            ++p;
                            ifs_space = false;
                        } else {
                            p = q2;
                            break;
                        }
                    } else {
                        ++p;
                    }
                }
            }
            start = p;
        }
    }
    // Trailing separators leave start at length, so "a " adds no empty field. After "$@" the last
    // parameter is emitted even if empty: a and "" still give two fields.
    if (start < length || nul_only)
        emit(start, length);
}
}  // namespace

void expand_word(node *word, expansion_result *result, int flags)
{
    region_count = 0;
    expander e{stack_string_start(), flags, word->word.substitutions};
    expand_text(&e, reinterpret_cast<const unsigned char *>(word->word.text), flags, false);
    size_t length = offset_of(&e);
    e.p = stack_put_char(0, e.p);
    // The string is made a fixed block first, since fields and matches are allocated on the same
    // stack next.
    char *text = stack_grab_string(e.p);
    if (!result)
        return;
    if (flags & xf_split_glob) {
        split_fields(text, length, result, true);
    } else {
        // A case pattern keeps its marks so that prepare_pattern can still tell quoted characters
        // from active ones.
        if (keeps_quotes(flags) && !(flags & xf_case_pattern))
            remove_quotes(text);
        add_field(result, text);
    }
    region_count = 0;
}

char *expand_to_string(node *word, int flags)
{
    expansion_result result{nullptr, nullptr, 0};
    result.last = &result.first;
    // Without the splitting flag expand_word adds exactly one field, whose text lives on the shell
    // stack.
    expand_word(word, &result, flags & ~xf_split_glob);
    return result.first ? result.first->text : &shell.empty_string;
}

void expand_heredoc_to_fd(node *word, int fd)
{
    region_count = 0;
    // While flush_fd is set, text may leave the stack for fd before the expansion is finished; the
    // final write sends what is still there. The flags are zero, so the body is neither split nor
    // searched for file names and carries no quote marks.
    shell_stack.flush_fd = fd;
    expander e{stack_string_start(), 0, word->word.substitutions};
    expand_text(&e, reinterpret_cast<const unsigned char *>(word->word.text), 0, false);
    shell_stack.flush_fd = -1;
    write_all(fd, stack_string_start(), offset_of(&e));
}

// Turns text that still carries its quoting marks into the form pattern_match expects, with quoted
// characters behind a backslash. The result is allocated on the shell stack and is not to be
// freed.
char *prepare_pattern(const char *text)
{
    size_t length = strlen(text);
    char *copy = stack_copy_mem(text, length);
    char *out = static_cast<char *>(stack_alloc(2 * length + 1));
    write_pattern(out, copy, length);
    return out;
}

bool pattern_match(const char *pattern, const char *text)
{
    // Without flags, * and ? also match a slash and a leading dot, unlike the file name matching
    // in glob_walk.
    return fnmatch(pattern, text, 0) == 0;
}

void remove_quotes_in_place(char *text)
{
    remove_quotes(text);
}
