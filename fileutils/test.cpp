// fileutils/test.cpp: evaluate a conditional expression ("test", "[", "[[").
// Also the shell's builtin: it returns 0 (true), 1 (false) or 2 (error) and
// never exits. An error stops the evaluation through test.failed, so exactly
// one message is written.
#include "framework/applet.h"

#include <ctype.h>
#include <limits.h>
#include <sys/stat.h>

namespace {
// One open group (or the whole expression): the "-o" terms finished so far,
// the "-a" chain being built, and the "!"s that stood before its "(".
struct test_level {
    bool any_true;
    bool all_true;
    bool negated;
};

struct test_state {
    char **words = nullptr;          // the expression, brackets removed
    int count = 0;
    int cursor = 0;                  // the next word to read
    bool failed = false;             // a syntax or number error: status 2
    bool groups_read = false;        // supplementary groups fetched once
    int group_count = 0;
    gid_t *groups = nullptr;
    test_level *levels = nullptr;    // the open parenthesised groups
    int depth = 0, room = 0;
};
constinit test_state test{};

// Operator words in token order; the token ranges give the word classes.
constexpr char operator_words[] =
    "-r\0-w\0-x\0-e\0-f\0-d\0-c\0-b\0-p\0-S\0-h\0-L\0-u\0-g\0-k\0-s\0-t\0-z\0-n\0-O\0-G\0"
    "=\0==\0!=\0<\0>\0-eq\0-ne\0-ge\0-gt\0-le\0-lt\0-nt\0-ot\0-ef\0"
    "!\0-a\0-o\0(\0)\0";
enum : int {
    T_r, T_w, T_x, T_e, T_f, T_d, T_c, T_b, T_p, T_S, T_h, T_L, T_u, T_g, T_k,
    T_s, T_t, T_z, T_n, T_O, T_G,
    T_EQUAL, T_EQUAL2, T_NOT_EQUAL, T_LESS, T_GREATER,
    T_eq, T_ne, T_ge, T_gt, T_le, T_lt, T_nt, T_ot, T_ef,
    T_NOT, T_AND, T_OR, T_OPEN, T_CLOSE,
};

bool is_unary(int token)
{
    return token >= T_r && token <= T_G;
}

bool is_binary(int token)
{
    return token >= T_EQUAL && token <= T_ef;
}

const char *word_at(int i)
{
    return i < test.count ? test.words[i] : nullptr;
}

// Operators are at most three bytes and start with one of a few characters:
// most operands (numbers, names) are told apart without scanning the list,
// which the shell's loops of [ and test would otherwise pay for each word.
int operator_token(const char *word)
{
    if (!strchr("-=!<>()", word[0]) || !word[0] || (word[1] && word[2] && word[3]))
        return -1;
    return word_index(operator_words, word);
}

int token_at(int i)
{
    const char *word = word_at(i);
    return word ? operator_token(word) : -1;
}

// Reports "WORD: PROBLEM" once; the evaluation then unwinds.
bool fail(const char *word, const char *problem)
{
    if (!test.failed) {
        if (word)
            report_error("%s: %s", word, problem);
        else
            report_error("%s", problem);
    }
    test.failed = true;
    return false;
}

// Base 10 with blanks round it; the empty word is 0.
bool number_of(const char *word, long long *value)
{
    char *end;
    errno = 0;
    *value = strtoll(word, &end, 10);
    if (errno == ERANGE)
        return fail(word, "out of range");
    while (isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (*end)
        return fail(word, "bad number");
    return true;
}

bool in_groups(gid_t gid)
{
    if (gid == getgid() || gid == getegid())
        return true;
    if (!test.groups_read) {
        test.groups_read = true;
        int n = getgroups(0, nullptr);
        if (n > 0) {
            test.groups = static_cast<gid_t *>(malloc(n * sizeof(gid_t)));
            if (!test.groups)
                return fail(nullptr, "memory exhausted");
            n = getgroups(n, test.groups);
            test.group_count = n > 0 ? n : 0;
        }
    }
    for (int i = 0; i < test.group_count; ++i)
        if (test.groups[i] == gid)
            return true;
    return false;
}

// The owner's, group's or others' bit, as the kernel would choose it.
bool access_test(const char *path, int token)
{
    struct stat st;
    if (stat(path, &st))
        return false;
    uid_t euid = geteuid();
    if (euid == 0)
        return token != T_x || (st.st_mode & 0111);
    mode_t bit = token == T_r ? 4 : token == T_w ? 2 : 1;
    if (st.st_uid == euid)
        return st.st_mode & (bit << 6);
    if (in_groups(st.st_gid))
        return st.st_mode & (bit << 3);
    return st.st_mode & bit;
}

bool unary_test(int token, const char *operand)
{
    switch (token) {
    case T_z:
        return !*operand;
    case T_n:
        return *operand;
    case T_t: {
        long long fd;
        return number_of(operand, &fd) && fd >= 0 && fd <= INT_MAX
               && isatty(static_cast<int>(fd));
    }
    case T_r: case T_w: case T_x:
        return access_test(operand, token);
    default:
        break;
    }
    struct stat st;
    if (token == T_h || token == T_L)
        return !lstat(operand, &st) && S_ISLNK(st.st_mode);
    if (stat(operand, &st))
        return false;
    switch (token) {
    case T_f: return S_ISREG(st.st_mode);
    case T_d: return S_ISDIR(st.st_mode);
    case T_c: return S_ISCHR(st.st_mode);
    case T_b: return S_ISBLK(st.st_mode);
    case T_p: return S_ISFIFO(st.st_mode);
    case T_S: return S_ISSOCK(st.st_mode);
    case T_u: return st.st_mode & S_ISUID;
    case T_g: return st.st_mode & S_ISGID;
    case T_k: return st.st_mode & S_ISVTX;
    case T_s: return st.st_size > 0;
    case T_O: return st.st_uid == geteuid();
    case T_G: return st.st_gid == getegid();
    default: return true;           // -e
    }
}

bool file_test(const char *left, int token, const char *right)
{
    struct stat a, b;
    if (stat(left, &a) || stat(right, &b))
        return false;
    if (token == T_ef)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    // Nanoseconds too: files made within one second still compare.
    bool newer = a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                      : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
    bool older = a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec < b.st_mtim.tv_sec
                                                      : a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
    return token == T_nt ? newer : older;
}

bool binary_test(const char *left, int token, const char *right)
{
    switch (token) {
    case T_EQUAL: case T_EQUAL2: return !strcmp(left, right);
    case T_NOT_EQUAL: return strcmp(left, right) != 0;
    case T_LESS: return strcmp(left, right) < 0;
    case T_GREATER: return strcmp(left, right) > 0;
    case T_nt: case T_ot: case T_ef: return file_test(left, token, right);
    default: break;
    }
    long long a, b;
    if (!number_of(left, &a) || !number_of(right, &b))
        return false;
    switch (token) {
    case T_eq: return a == b;
    case T_ne: return a != b;
    case T_ge: return a >= b;
    case T_gt: return a > b;
    case T_le: return a <= b;
    default: return a < b;          // -lt
    }
}

// A primary other than a parenthesised group.
bool simple_primary()
{
    const char *word = word_at(test.cursor);
    if (!word)
        return fail(nullptr, "argument expected");
    int token = operator_token(word);
    const char *next = word_at(test.cursor + 1);
    int next_token = token_at(test.cursor + 1);
    if (is_binary(next_token) && word_at(test.cursor + 2)) {
        test.cursor += 3;
        return binary_test(word, next_token, test.words[test.cursor - 1]);
    }
    if (is_unary(token) && next) {
        test.cursor += 2;
        return unary_test(token, next);
    }
    if (is_binary(next_token))
        return fail(next, "argument expected");
    ++test.cursor;
    return *word;
}

bool push_level(bool negated)
{
    if (test.depth == test.room) {
        int room = test.room ? 2 * test.room : 16;
        void *p = realloc(test.levels, room * sizeof(test_level));
        if (!p)
            return fail(nullptr, "memory exhausted");
        test.levels = static_cast<test_level *>(p);
        test.room = room;
    }
    test.levels[test.depth++] = {false, true, negated};
    return true;
}

// The grammar: or = and {"-o" and}; and = not {"-a" not};
// not = "!" (alone: true) | "!" not | primary; primary = "(" or ")" | ...
// Evaluated as a loop over operands with a stack of open groups, so that
// deep nesting from a script costs heap memory, not the process stack.
// Every operand is evaluated, so a bad number anywhere is reported.
bool evaluate()
{
    bool result = false;
    if (!push_level(false))
        return false;
    for (;;) {
        bool negated = false, alone = false, value = true;
        while (token_at(test.cursor) == T_NOT) {
            ++test.cursor;
            if (!word_at(test.cursor)) {
                alone = true;           // a "!" with nothing after it is true
                break;
            }
            negated = !negated;
        }
        if (!alone) {
            if (token_at(test.cursor) == T_OPEN) {
                ++test.cursor;
                if (!push_level(negated))
                    break;
                continue;
            }
            value = simple_primary();
            if (test.failed)
                break;
        }
        value = value != negated;
        // Fold the operand in, then close every group that ends here.
        bool next_operand = false, finished = false;
        while (!next_operand && !finished) {
            test_level &level = test.levels[test.depth - 1];
            level.all_true = level.all_true && value;
            int token = token_at(test.cursor);
            if (token == T_AND || token == T_OR) {
                if (token == T_OR) {
                    level.any_true = level.any_true || level.all_true;
                    level.all_true = true;
                }
                ++test.cursor;
                next_operand = true;
                continue;
            }
            bool group = level.any_true || level.all_true;
            if (test.depth == 1) {
                result = group;
                finished = true;
            } else if (token != T_CLOSE) {
                finished = !fail(nullptr, "closing paren expected");
            } else {
                ++test.cursor;
                value = group != level.negated;
                --test.depth;
            }
        }
        if (finished)
            break;
    }
    return !test.failed && result;
}
}  // namespace

int test_main(int argc, char **argv)
{
    test = {};
    int count = argc - 1;
    const char *name = last_path_component(argv[0]);
    if (name[0] == '[') {
        const char *closing = !strcmp(name, "[") ? "]" : !strcmp(name, "[[") ? "]]" : nullptr;
        if (closing) {
            if (count < 1 || strcmp(argv[count], closing)) {
                report_error("missing %s", closing);
                return 2;
            }
            --count;
        }
    }
    if (count == 0)
        return 1;
    test.words = argv + 1;
    test.count = count;
    bool result = evaluate();
    if (!test.failed && test.cursor < test.count)
        fail(test.words[test.cursor], "unknown operand");
    free(test.groups);
    free(test.levels);
    test.groups = nullptr;
    test.levels = nullptr;
    return test.failed ? 2 : result ? 0 : 1;
}
