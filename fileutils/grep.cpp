// fileutils/grep.cpp: print the lines of files that match basic regular
// expressions or fixed strings.
#include "framework/applet.h"

#include "fileutils/grep_lines.h"
#include "fileutils/grep_search.h"
#include "fileutils/grep_simple.h"

#include <regex.h>

namespace {
enum : uint8_t { PATTERN_COMPILED = 4 };

struct grep_pattern {
    grep_pattern *next;
    char *text;
    size_t length;
    regex_t compiled;
    regmatch_t match;
    simple_pattern *simple;          // the fast matcher, where it can decide
    uint8_t flags;
};

enum : uint32_t {
    OPT_l = 1u << 0, OPT_n = 1u << 1, OPT_q = 1u << 2, OPT_v = 1u << 3,
    OPT_s = 1u << 4, OPT_c = 1u << 5, OPT_F = 1u << 6, OPT_i = 1u << 7,
    OPT_H = 1u << 8, OPT_h = 1u << 9, OPT_e = 1u << 10, OPT_f = 1u << 11,
    OPT_L = 1u << 12, OPT_o = 1u << 13, OPT_r = 1u << 14, OPT_m = 1u << 15,
    OPT_a = 1u << 16, OPT_I = 1u << 17,
};

struct grep_state {
    uint32_t options;
    grep_pattern *patterns;
    grep_pattern **pattern_tail;
    int max_count;
    int compile_flags;
    size_t match_slots;              // 1 with -o, whose output needs the offsets
    bool invert, print_names, open_error;
    bool plain;                      // whole lines out, no prefixes: runs are written at once
    const char *literal;             // searched over whole runs before any regexec
    size_t literal_length;
    bool literal_is_pattern;         // the pattern is that literal and nothing else
    literal_search search;
    bool sampled;                    // the search has seen this file's start
    line_reader reader;
    // The file being read.
    const char *file_name;
    unsigned long long line_number, selected, total_selected;
    bool listed;
    const char *pending_start, *pending_end;
};
constinit grep_state grep{};

// A run larger than the stream's buffer is written at once and not kept, so
// a failed write shows only here; it must not end as a success.
void flush_pending()
{
    size_t n = static_cast<size_t>(grep.pending_end - grep.pending_start);
    if (n && fwrite(grep.pending_start, 1, n, stdout) != n)
        report_syserror_and_exit("standard output");
    grep.pending_start = grep.pending_end = nullptr;
}

// Plain output: adjacent selected lines leave in one write.
void pend(const char *start, const char *end)
{
    if (grep.pending_end != start) {
        flush_pending();
        grep.pending_start = start;
    }
    grep.pending_end = end;
}

void print_prefix()
{
    if (grep.print_names) {
        fputs(grep.file_name, stdout);
        putchar(':');
    }
    if (grep.options & OPT_n) {
        char digits[24];
        char *start = digits + sizeof digits;
        *--start = ':';
        unsigned long long n = grep.line_number;
        do
            *--start = static_cast<char>('0' + n % 10);
        while (n /= 10);
        // A few bytes: putc costs less than a small C library's fwrite.
        for (const char *p = start; p < digits + sizeof digits; ++p)
            putchar_unlocked(*p);
    }
}

void print_output_line(const char *text, size_t length)
{
    print_prefix();
    if (length)
        fwrite(text, 1, length, stdout);
    putchar('\n');
}

void compile(grep_pattern *p)
{
    if (p->flags & PATTERN_COMPILED)
        return;
    flush_pending();                // lines selected so far come before any error
    must_regcomp(&p->compiled, p->text, grep.compile_flags);
    p->flags |= PATTERN_COMPILED;
    // Where only "does the line match" is asked, a plain pattern goes to
    // the matcher of our own.
    if (!grep.match_slots && strlen(p->text) == p->length) {
        auto *simple = static_cast<simple_pattern *>(must_malloc(sizeof(simple_pattern)));
        if (simple_pattern_compile(simple, p->text, grep.options & OPT_i))
            p->simple = simple;
        else
            free(simple);
    }
}

// regexec needs a terminated line: the line feed at END stands in for a NUL.
bool regex_matches(grep_pattern *p, char *start, char *end, int flags)
{
    *end = 0;
    bool hit = !regexec(&p->compiled, start, grep.match_slots, &p->match, flags);
    *end = '\n';
    return hit;
}

bool line_matches(grep_pattern *p, char *start, char *end)
{
    if (p->simple)
        return simple_pattern_matches(p->simple, start, end);
    return regex_matches(p, start, end, 0);
}

#ifndef REG_STARTEND
// Without a way to pass the line's start to regexec, the search from an
// offset inside the line loses the character before it; only the word
// assertions look at that character.
constexpr char stand_in_bytes[] = "_0123456789QZqzJXjxKVkvWYwy";

bool is_word_byte(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u == '_' || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
}

bool looks_back(const grep_pattern *p)
{
    for (const char *s = p->text; (s = strchr(s, '\\')) && s[1]; s += 2)
        if (strchr("<>bB", s[1]))
            return true;
    return false;
}

// Whether the pattern's text has the letter C in either case.
bool pattern_names(const grep_pattern *p, char c)
{
    return strchr(p->text, c) || strchr(p->text, c ^ ((c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? 0x20 : 0));
}
#endif

// The next match of P in the line at START, from OFFSET up to LIMIT, with
// its offsets from START. Where the library takes the bounds from the match
// record, the rest of the line is not measured again for every match (which
// made -o quadratic on a long line), and the characters before OFFSET still
// count for \< \> \b; a match never begins a line.
bool next_match(grep_pattern *p, char *start, char *end, size_t offset, size_t limit)
{
#ifdef REG_STARTEND
    (void)end;
    p->match.rm_so = static_cast<regoff_t>(offset);
    p->match.rm_eo = static_cast<regoff_t>(limit);
    return !regexec(&p->compiled, start, 1, &p->match, REG_NOTBOL | REG_STARTEND);
#else
    (void)limit;
    size_t from = offset;
    if (offset && is_word_byte(start[offset - 1]) && looks_back(p)) {
        // The search starts one character early, so that \< \> \b \B see
        // a word character before OFFSET. That character is replaced by a
        // word character the pattern does not name, so no match begins
        // on it; a pattern that matches on any of them falls back to a
        // search without the context.
        char saved = start[offset - 1];
        bool found = false, decided = false;
        for (const char *w = stand_in_bytes; *w && !decided; ++w) {
            if (pattern_names(p, *w))
                continue;
            start[offset - 1] = *w;
            found = regex_matches(p, start + offset - 1, end, REG_NOTBOL);
            decided = !found || p->match.rm_so > 0;
        }
        start[offset - 1] = saved;
        if (decided && !found)
            return false;
        if (decided)
            from = offset - 1;
    }
    if (from == offset && !regex_matches(p, start + offset, end, REG_NOTBOL))
        return false;
    p->match.rm_so += static_cast<regoff_t>(from);
    p->match.rm_eo += static_cast<regoff_t>(from);
    return true;
#endif
}

// -o: every match of the pattern that selected the line. An empty match is
// not printed, and the next search starts one character further on, so that
// a pattern such as "x*" still walks along the line.
void print_matches(char *start, char *end, grep_pattern *p)
{
    if (grep.invert) {
        // Nothing matched; only the prefixes of the selected line are left.
        if (!(grep.options & OPT_F))
            print_output_line(nullptr, 0);
        return;
    }
    if (grep.options & OPT_F) {
        if (p->length)
            print_output_line(p->text, p->length);
        return;
    }
    // A regular expression sees the line up to its first NUL byte.
    size_t limit = strnlen(start, static_cast<size_t>(end - start));
    if (grep.literal_is_pattern) {
        // The matches of a pattern without special characters are the
        // occurrences of its text, one after another.
        const char *stop = start + limit;
        size_t length = grep.literal_length;
        for (const char *from = start, *hit; (hit = literal_search_find(&grep.search, from, stop));
             from = hit + length)
            print_output_line(hit, length);
        return;
    }
    for (;;) {
        size_t from = static_cast<size_t>(p->match.rm_so);
        size_t to = static_cast<size_t>(p->match.rm_eo);
        if (to > from)
            print_output_line(start + from, to - from);
        size_t offset = to > from ? to : to + 1;
        if (offset > limit || !next_match(p, start, end, offset, limit))
            break;
    }
}

// A selected line, END at its line feed, P the pattern that matched (null
// with -v). True when reading this file stops.
bool select_line(char *start, char *end, grep_pattern *p)
{
    ++grep.selected;
    uint32_t o = grep.options;
    if (o & (OPT_q | OPT_l | OPT_L)) {
        if (o & OPT_q)
            flush_stdout_and_exit(0);
        if (o & OPT_l)
            puts(grep.file_name);
        grep.listed = true;
        return true;
    }
    if (grep.plain)
        pend(start, end + 1);
    else if (!(o & OPT_c)) {
        if (o & OPT_o)
            print_matches(start, end, p);
        else
            print_output_line(start, static_cast<size_t>(end - start));
    }
    return (o & OPT_m) && grep.selected == static_cast<unsigned long long>(grep.max_count);
}

unsigned long long count_lines(const char *start, const char *end)
{
    return count_byte(start, end, '\n');     // each line ends in one
}

// Whole lines [START, END) that matched nothing, selected under -v.
bool select_run(char *start, char *end)
{
    uint32_t o = grep.options;
    if (!(o & (OPT_m | OPT_q | OPT_l | OPT_L))) {
        if (grep.plain) {
            pend(start, end);
            ++grep.selected;        // without -c and -m only "some" matters
            return false;
        }
        if (o & OPT_c) {
            grep.selected += count_lines(start, end);
            return false;
        }
    }
    while (start < end) {
        char *nl = find_byte(start, end, '\n');
        ++grep.line_number;
        if (select_line(start, nl, nullptr))
            return true;
        start = nl + 1;
    }
    return false;
}

// The patterns in list order; with -v every pattern is looked at, as each
// line must match none.
grep_pattern *line_match(char *start, char *end)
{
    grep_pattern *found = nullptr;
    for (grep_pattern *p = grep.patterns; p; p = p->next) {
        bool hit;
        if (grep.options & OPT_F) {
            hit = memmem(start, static_cast<size_t>(end - start), p->text, p->length) != nullptr;
        } else {
            compile(p);
            hit = line_matches(p, start, end);
        }
        if (hit && !found)
            found = p;
        if (found && !grep.invert)
            break;
    }
    return found;
}

bool scan_lines(char *run, size_t size)
{
    char *end = run + size;
    for (char *line = run; line < end;) {
        char *nl = find_byte(line, end, '\n');
        ++grep.line_number;
        grep_pattern *p = line_match(line, nl);
        if ((p != nullptr) != grep.invert && select_line(line, nl, p))
            return true;
        line = nl + 1;
    }
    return false;
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// One pattern with a literal: find the literal over the whole run, then only
// the line round each hit is looked at; lines in between cannot match. With
// -i the literal is in lower case and the search folds ASCII letters: the C
// locale folds no others, so a line that matches holds the literal so.
bool scan_literal(char *run, size_t size)
{
    grep_pattern *p = grep.patterns;
    bool fixed = grep.options & OPT_F;
    if (!fixed)
        compile(p);                 // at the first line, as a line-by-line search would
    if (!grep.sampled) {
        literal_search_sample(&grep.search, run, size);
        grep.sampled = true;
    }
    char *end = run + size;
    for (char *scan = run; scan < end;) {
        char *hit = const_cast<char *>(literal_search_find(&grep.search, scan, end));
        char *line = end;
        if (hit) {
            line = find_last_byte(scan, hit, '\n');
            line = line ? line + 1 : scan;
        }
        if (line > scan) {
            if (grep.invert) {
                if (select_run(scan, line))
                    return true;
            } else if (grep.options & OPT_n) {
                grep.line_number += count_lines(scan, line);
            }
        }
        if (!hit)
            break;
        char *nl = find_byte(hit, end, '\n');
        ++grep.line_number;
        // A pattern that is its own literal matches at the hit, unless a
        // NUL byte before it ends the line as the regular expression sees it.
        bool found_line = fixed || (grep.literal_is_pattern ? !find_byte(line, hit, '\0')
                                                            : line_matches(p, line, nl));
        if (found_line != grep.invert && select_line(line, nl, found_line ? p : nullptr))
            return true;
        scan = nl + 1;
    }
    return false;
}

// The file step: one open descriptor, its selected lines counted.
void grep_file(int fd, const char *name)
{
    grep.file_name = name;
    grep.line_number = grep.selected = 0;
    grep.listed = false;
    grep.sampled = false;
    bool failed = false;
    // -m 0 selects nothing: the file is not read at all.
    if (!((grep.options & OPT_m) && grep.max_count == 0)) {
        line_reader_reset(&grep.reader, fd);
        char *run;
        ssize_t n;
        while ((n = line_reader_next(&grep.reader, &run)) > 0) {
            bool stop = grep.literal ? scan_literal(run, static_cast<size_t>(n))
                                     : scan_lines(run, static_cast<size_t>(n));
            flush_pending();
            if (stop)
                break;
        }
        if (n < 0) {
            if (!(grep.options & OPT_s))
                report_syserror("%s", name);
            grep.open_error = true;
            failed = true;
        }
    }
    grep.total_selected += grep.selected;
    // Quiet means quiet: no count and no -L name either.
    if (grep.listed || failed || (grep.options & OPT_q))
        return;
    if (grep.options & OPT_c) {
        if (grep.print_names)
            printf("%s:", name);
        printf("%llu\n", grep.selected);
    }
    if (grep.options & OPT_L)
        puts(name);
}

// Below a directory operand only regular files are read (a symbolic link to
// one included); links to directories are not followed, and FIFOs and
// devices, which could block or never end, are passed over.
int grep_tree_entry(const char *path, struct stat *status, void *, int)
{
    struct stat target;
    if (S_ISLNK(status->st_mode) && stat(path, &target) == 0)
        status = &target;
    if (!S_ISREG(status->st_mode) && !S_ISLNK(status->st_mode))
        return 1;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (!(grep.options & OPT_s))
            report_syserror("%s", path);
        grep.open_error = true;
        return 1;
    }
    if (fstat(fd, &target) == 0 && S_ISREG(target.st_mode))
        grep_file(fd, path);
    close(fd);
    return 1;
}

void add_pattern(char *text, size_t length, bool at_front)
{
    grep_pattern *p = static_cast<grep_pattern *>(must_zalloc(sizeof(grep_pattern)));
    p->text = text;
    p->length = length;
    if (at_front) {
        p->next = grep.patterns;
        grep.patterns = p;
        return;
    }
    // Appends come before any pattern goes to the front: -e, or the operand.
    if (!grep.pattern_tail)
        grep.pattern_tail = &grep.patterns;
    *grep.pattern_tail = p;
    grep.pattern_tail = &p->next;
}

void read_pattern_file(const char *name)
{
    int fd = strcmp(name, standard_input_name) ? open(name, O_RDONLY) : 0;
    if (fd < 0)
        report_syserror_and_exit("%s", name);
    line_reader reader{};
    line_reader_reset(&reader, fd);
    char *run;
    ssize_t n;
    while ((n = line_reader_next(&reader, &run)) > 0) {
        char *end = run + n;
        for (char *line = run; line < end;) {
            char *nl = find_byte(line, end, '\n');
            size_t length = static_cast<size_t>(nl - line);
            // A copy by length: the line may hold NUL bytes.
            char *text = static_cast<char *>(must_malloc(length + 1));
            memcpy(text, line, length);
            text[length] = 0;
            add_pattern(text, length, true);
            line = nl + 1;
        }
    }
    if (n < 0)
        report_syserror_and_exit("%s", name);
    line_reader_free(&reader);
    if (fd > 0)
        close(fd);
}

void choose_literal()
{
    grep_pattern *p = grep.patterns;
    if (!p || p->next || !p->length)
        return;
    if (grep.options & OPT_F) {
        // A line never holds a line feed, so such a pattern is left to the
        // line-by-line search, which finds nothing.
        if (!memchr(p->text, '\n', p->length)) {
            grep.literal = p->text;
            grep.literal_length = p->length;
            literal_search_init(&grep.search, p->text, p->length, false);
        }
        return;
    }
    char *literal = static_cast<char *>(must_malloc(p->length + 1));
    size_t length = required_literal(p->text, literal);
    if (grep.options & OPT_i)
        for (size_t i = 0; i < length; ++i)
            literal[i] = ascii_lower(literal[i]);
    if (length) {
        grep.literal = literal;
        grep.literal_length = length;
        grep.literal_is_pattern = length == p->length && strlen(p->text) == p->length &&
                                  !strpbrk(p->text, "\\.[*^$\n");
        literal_search_init(&grep.search, literal, length, grep.options & OPT_i);
    } else {
        free(literal);
    }
}
}  // namespace

int grep_main(int, char **argv)
{
    // Status 1 means "no line selected", so every error, usage and bad
    // regular expressions included, ends with 2.
    fatal_exit_code = 2;
    string_list *expressions = nullptr, *pattern_files = nullptr;
    int max_count = 0;
    option_rules = "H-h:c-n:q-n:l-n:e::f::m+";
    uint32_t o = parse_options(argv, "lnqvscFiHhe:f:Lorm:aI", &expressions, &pattern_files, &max_count);
    grep.options = o;
    grep.max_count = max_count;
    grep.invert = o & OPT_v;

    for (string_list *e = expressions; e; e = e->next)
        add_pattern(e->text, strlen(e->text), false);
    for (string_list *f = pattern_files; f; f = f->next)
        read_pattern_file(f->text);
    grep.compile_flags = (o & OPT_o) ? 0 : REG_NOSUB;
    if (o & OPT_i)
        grep.compile_flags |= REG_ICASE;
    grep.match_slots = (o & OPT_o) ? 1 : 0;

    char **operands = argv + optind;
    // With -e or -f the first operand is a file, even when -f gave no lines.
    if (!(o & (OPT_e | OPT_f))) {
        if (!*operands)
            show_usage_and_exit();
        char *pattern = *operands++;
        add_pattern(pattern, strlen(pattern), false);
    }
    grep.print_names = operands[0] && operands[1];
    if (o & OPT_H)
        grep.print_names = true;
    if (o & OPT_h)
        grep.print_names = false;
    choose_literal();

    for (operands = input_operands(operands); *operands; ++operands) {
        const char *name = *operands;
        grep.plain = !(o & (OPT_c | OPT_l | OPT_L | OPT_q | OPT_o | OPT_n)) && !grep.print_names;
        if (!strcmp(name, standard_input_name)) {
            grep_file(0, "(standard input)");
            continue;
        }
        struct stat status;
        if ((o & OPT_r) && stat(name, &status) == 0 && S_ISDIR(status.st_mode)) {
            if (!(o & OPT_h))
                grep.print_names = true;
            grep.plain = grep.plain && !grep.print_names;
            // The operand itself is followed: it was found to be a directory.
            int flags = WALK_RECURSE | WALK_DEPTH_FIRST | WALK_FOLLOW_TOP | ((o & OPT_s) ? WALK_QUIET : 0);
            if (!walk_directory_tree(name, flags, grep_tree_entry, nullptr, nullptr, 0))
                grep.open_error = true;
            continue;
        }
        int fd = open(name, O_RDONLY);
        if (fd < 0) {
            if (!(o & OPT_s))
                report_syserror("%s", name);
            grep.open_error = true;
            continue;
        }
        grep_file(fd, name);
        close(fd);
    }
    flush_stdout_and_exit(grep.open_error ? 2 : grep.total_selected ? 0 : 1);
}
