/*
 * Pins down the text form of raw bytes in both directions. The first table goes through escape and
 * unescape, so each row fixes the exact output and the way back. The second feeds unescape alone
 * with other spellings, such as \t for the tab that escape writes as \x09, and the third holds
 * input it must refuse.
 */
#include "escape.hpp"

#include <gtest/gtest.h>

namespace sim
{
namespace
{

struct EscapeCase
{
    // Becomes the end of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string raw;
    std::string escaped;
};

class EscapeTest : public testing::TestWithParam<EscapeCase>
{
};

TEST_P(EscapeTest, EscapesAndRoundTrips)
{
    const auto& c = GetParam();
    EXPECT_EQ(escape(c.raw), c.escaped);
    EXPECT_EQ(unescape(c.escaped), c.raw);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, EscapeTest,
    testing::Values(EscapeCase{"Printable", "abc 7 ~!", "abc 7 ~!"},
                    EscapeCase{"Newline", "5\n", "5\\n"},
                    EscapeCase{"Backslash", "a\\b", "a\\\\b"},
                    EscapeCase{"Tab", "a\tb", "a\\x09b"},
                    EscapeCase{"Nul", std::string("a\0b", 3), "a\\x00b"},
                    EscapeCase{"Delete", "\x7f", "\\x7f"},
                    EscapeCase{"HighByte", "\xff\x80", "\\xff\\x80"},
                    EscapeCase{"Empty", "", ""}),
    [](const auto& info) { return info.param.name; });

struct UnescapeCase
{
    const char* name;
    std::string text;
    std::string raw;
};

class UnescapeTest : public testing::TestWithParam<UnescapeCase>
{
};

TEST_P(UnescapeTest, AcceptsWhatPeopleType)
{
    EXPECT_EQ(unescape(GetParam().text), GetParam().raw);
}

// In UpperHex, \x4A is 4 * 16 + 10 = 74, the code of "J".
INSTANTIATE_TEST_SUITE_P(
    Typed, UnescapeTest,
    testing::Values(UnescapeCase{"Tab", "a\\tb", "a\tb"},
                    UnescapeCase{"CarriageReturn", "\\r", "\r"},
                    UnescapeCase{"Nul", "\\0", std::string(1, '\0')},
                    UnescapeCase{"Quotes", "\\\"\\'", "\"'"},
                    UnescapeCase{"UpperHex", "\\x4A", "J"}),
    [](const auto& info) { return info.param.name; });

class UnescapeErrorTest : public testing::TestWithParam<const char*>
{
};

TEST_P(UnescapeErrorTest, RejectsMalformedEscape)
{
    EXPECT_THROW(unescape(GetParam()), std::invalid_argument);
}

// In turn: nothing after the backslash, an unknown letter, then \x with no digit, one digit and a
// first digit that is not hex.
INSTANTIATE_TEST_SUITE_P(Malformed, UnescapeErrorTest,
                         testing::Values("a\\", "\\q", "\\x", "\\x4", "\\xg1"));

} // namespace
} // namespace sim
