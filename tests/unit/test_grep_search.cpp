// Unit tests of grep's literal search: every occurrence, in order, against a
// plain byte-by-byte search, through both the block test and the byte-by-byte
// search of the last few starts.
#include "fileutils/grep_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::vector<size_t> naive(const std::string &text, const std::string &needle, bool fold)
{
    std::vector<size_t> found;
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < needle.size() && (fold ? lower(text[i + j]) : text[i + j]) == needle[j])
            ++j;
        if (j == needle.size())
            found.push_back(i);
    }
    return found;
}

// Every occurrence, as grep steps from one hit to the next (here by one
// byte, so overlapping ones count too), sampling TEXT first when asked.
std::vector<size_t> searched(const std::string &text, const std::string &needle, bool fold,
                             bool sample)
{
    literal_search s;
    literal_search_init(&s, needle.data(), needle.size(), fold);
    if (sample)
        literal_search_sample(&s, text.data(), text.size());
    std::vector<size_t> found;
    const char *start = text.data(), *end = start + text.size();
    while (const char *hit = literal_search_find(&s, start, end)) {
        found.push_back(static_cast<size_t>(hit - text.data()));
        start = hit + 1;
    }
    return found;
}

TEST(GrepSearch, Table)
{
    const struct {
        const char *text, *needle;
        bool fold;
        std::vector<size_t> at;
    } cases[] = {
        {"an ERROR here", "ERROR", false, {3}},
        {"ERROR", "ERROR", false, {0}},
        {"ERRO", "ERROR", false, {}},
        {"xERRORERROR", "ERROR", false, {1, 6}},
        {"aaaa", "aa", false, {0, 1, 2}},
        {"Error eRROR error", "error", true, {0, 6, 12}},
        {"Error", "error", false, {}},
        {"a-b_A-B", "a-b", true, {0, 4}},
        {"[x]", "[", true, {0}},
        {"", "x", false, {}},
    };
    for (const auto &c : cases)
        for (bool sample : {false, true})
            EXPECT_EQ(searched(c.text, c.needle, c.fold, sample), c.at) << c.text << " / " << c.needle;
}

// Random texts over small alphabets make both tested bytes common, so most
// blocks hold several candidates; long needles reach past many blocks.
TEST(GrepSearch, AgainstPlainSearch)
{
    std::mt19937 rng(12);
    const std::string alphabets[] = {"ab", "abcAB", "xyz \n", "eE rR oO", "\x80\xff\0a"};
    for (int round = 0; round < 3000; ++round) {
        const std::string &alphabet = alphabets[round % 5];
        size_t alphabet_size = round % 5 == 4 ? 4 : alphabet.size();
        std::string text(rng() % 3000, ' ');
        for (char &c : text)
            c = alphabet[rng() % alphabet_size];
        size_t length = 1 + rng() % (round % 7 == 0 ? 400 : 6);
        std::string needle;
        if (text.size() > length && rng() % 2) {
            needle = text.substr(rng() % (text.size() - length), length);
        } else {
            for (size_t i = 0; i < length; ++i)
                needle += alphabet[rng() % alphabet_size];
        }
        bool fold = rng() % 2;
        if (fold)
            for (char &c : needle)
                c = lower(c);
        bool sample = rng() % 2;
        ASSERT_EQ(searched(text, needle, fold, sample), naive(text, needle, fold))
            << "round " << round;
    }
}

}  // namespace
