// Unit tests of grep's required literal: the text every match of a basic
// regular expression must contain, used to skip lines before regexec.
#include "fileutils/grep_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string literal_of(const char *pattern)
{
    std::string out(strlen(pattern) + 1, '\0');
    size_t n = required_literal(pattern, out.data());
    return out.substr(0, n);
}

TEST(GrepLiteral, Table)
{
    const struct {
        const char *pattern, *literal;
    } cases[] = {
        {"word", "word"},
        {"^word$", "word"},
        {"ab*c", "a"},                  // the starred b is optional
        {"abc*de", "ab"},
        {"ka.*zen", "zen"},
        {"x\\{2\\}yz", "yz"},
        {"colou\\?r", "colo"},
        {"a\\+bc", "bc"},
        {"*star", "*star"},             // a leading star is an ordinary character
        {"^*ab", "*ab"},
        {"a\\.b", "a.b"},
        {"1\\[2", "1[2"},
        {"[abc]def", "def"},
        {"[]x]yz", "yz"},
        {"[^]x]yz", "yz"},
        {"[[:digit:]]\\+abc", "abc"},
        {"\\(ab\\)*cd", "cd"},          // a group may repeat zero times
        {"\\(t\\)w\\1", "w"},
        {"\\<the\\>", "the"},
        {"a$b", "a"},
        {"a^b", "a"},
        {"a\\|b", ""},                   // alternation: nothing is required
        {"abc\\|", ""},
        {"", ""},
        {".*", ""},
        {"[abc", ""},                    // malformed: left to regcomp
        {"ab\\", ""},
        {"x\\{1", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(literal_of(c.pattern), c.literal) << c.pattern;
}

}  // namespace
