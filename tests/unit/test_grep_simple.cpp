// Unit tests of grep's own matcher for plain basic regular expressions: a
// table of cases, then random patterns and lines against the C library's
// regexec, which must give the same answer wherever the matcher takes the
// pattern on.
#include "fileutils/grep_simple.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <random>
#include <string>

namespace {

// Gives the reference answer through regcomp and regexec. A pattern that regcomp refuses returns
// false, just like a line without a match, so a caller that must tell the two apart compiles the
// pattern first, as AgainstRegexec does.
bool library_matches(const std::string &pattern, const std::string &line, bool fold)
{
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_NOSUB | (fold ? REG_ICASE : 0)))
        return false;
    std::string terminated = line;      // regexec stops at the first NUL
    bool hit = !regexec(&re, terminated.c_str(), 0, nullptr, 0);
    regfree(&re);
    return hit;
}

TEST(GrepSimple, Table)
{
    // The match column counts only in rows whose pattern is taken; elsewhere it is filler. Lines
    // holding a NUL pass their length to std::string, which would otherwise drop the tail: in
    // "ab\0cd" the line ends at the NUL, so b$ matches and c does not.
    const struct {
        const char *pattern;
        std::string line;
        bool fold, taken, match;
    } cases[] = {
        {"ka.*zen", "xkayyzenx", false, true, true},
        {"ka.*zen", "zen ka", false, true, false},
        {"^ab", "abc", false, true, true},
        {"^ab", "cab", false, true, false},
        {"ab$", "cab", false, true, true},
        {"ab$", "abc", false, true, false},
        {"a*", "", false, true, true},
        {"^a*$", "aaab", false, true, false},
        {"*a", "x*a", false, true, true},
        {"*a", "xa", false, true, false},
        {"mi[a-z]*word", "mi-word miaword", false, true, true},
        {"mi[a-z]*word", "mi-word", false, true, false},
        {"[^0-9]x", "1x", false, true, false},
        {"[]a]b", "]b", false, true, true},
        {"a\\.b", "axb", false, true, false},
        {"a\\.b", "a.b", false, true, true},
        {"WORD", "a word", true, true, true},
        {"b$", std::string("ab\0cd", 5), false, true, true},
        {"c", std::string("ab\0cd", 5), false, true, false},
        {"x\\(a\\)", "xa", false, false, false},
        {"[[:digit:]]", "1", false, false, false},
        {"[a-z]", "Q", true, false, false},
        {"a**", "a", false, false, false},
        {"a^b", "a^b", false, false, false},
    };
    for (const auto &c : cases) {
        simple_pattern sp;
        bool taken = simple_pattern_compile(&sp, c.pattern, c.fold);
        EXPECT_EQ(taken, c.taken) << c.pattern;
        if (taken && c.taken) {
            EXPECT_EQ(simple_pattern_matches(&sp, c.line.data(), c.line.data() + c.line.size()),
                      c.match) << c.pattern << " / " << c.line;
            // Checks the table itself, so that a wrong expectation cannot pass merely because the
            // matcher agrees with it.
            EXPECT_EQ(library_matches(c.pattern, c.line, c.fold), c.match) << c.pattern;
        }
    }
}

TEST(GrepSimple, AgainstRegexec)
{
    std::mt19937 rng(3);
    // Pieces are joined blindly, so a star can follow a star and a caret can land in mid-pattern.
    // The matcher may decline such patterns, and those rounds are skipped.
    const char *pieces[] = {"a", "b", "A", ".", "*", "[ab]", "[^a]", "[a-c]", "\\.", "\\*",
                            "^", "$", "x", "[]b]", "\\["};
    // A char array has no terminator of its own, so sizeof gives exactly the 12 listed bytes, the
    // deliberate NUL among them.
    const char line_bytes[] = {'a', 'b', 'A', 'B', 'c', 'x', '.', '*', '[', ']', '\0', '\xe9'};
    int compared = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string pattern;
        for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n)
            pattern += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        bool fold = rng() % 3 == 0;
        regex_t re;
        if (regcomp(&re, pattern.c_str(), REG_NOSUB | (fold ? REG_ICASE : 0)))
            continue;
        regfree(&re);
        simple_pattern sp;
        if (!simple_pattern_compile(&sp, pattern.c_str(), fold))
            continue;
        for (int l = 0; l < 20; ++l) {
            std::string line;
            for (int n = static_cast<int>(rng() % 12); n > 0; --n)
                line += line_bytes[rng() % sizeof line_bytes];
            ASSERT_EQ(simple_pattern_matches(&sp, line.data(), line.data() + line.size()),
                      library_matches(pattern, line, fold))
                << "pattern " << pattern << " fold " << fold << " line " << line;
            ++compared;
        }
    }
    // Each accepted pattern adds 20 comparisons, so this needs more than 500 of the 4000 rounds.
    // Without it, a matcher that declined everything would pass.
    EXPECT_GT(compared, 10000);     // the generator must reach the matcher
}

}  // namespace
