/*
 * Pins down how a line of text becomes a 32-bit register value. A table covers lines that yield a
 * number or nothing, and a second fixture covers numbers too large to hold, which must throw
 * instead of returning an empty result.
 */
#include "register-text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace
{

struct ParseCase
{
    std::string name;
    std::string line;
    // Empty means no digits could be read, which is distinct from a parsed 0.
    std::optional<uint32_t> expected;
};

class RegisterTextTest : public testing::TestWithParam<ParseCase>
{
};

TEST_P(RegisterTextTest, ParsesLikeStoul)
{
    EXPECT_EQ(register_text::parse(GetParam().line), GetParam().expected);
}

// Parsing stops at the first non-digit, so "12abc" gives 12. A minus sign negates modulo 2^32,
// turning "-1" into 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Lines, RegisterTextTest,
    testing::Values(ParseCase{"Plain", "255", 255},
                    ParseCase{"LeadingBlanks", "  7", 7},
                    ParseCase{"BeyondAByte", "300", 300},
                    ParseCase{"TrailingLetters", "12abc", 12},
                    ParseCase{"Zero", "0", 0}, ParseCase{"PlusSign", "+4", 4},
                    ParseCase{"Largest", "4294967295", 4294967295U},
                    ParseCase{"NegativeWrapsAround", "-1", 4294967295U},
                    ParseCase{"Letters", "abc", std::nullopt},
                    ParseCase{"Empty", "", std::nullopt},
                    ParseCase{"SignOnly", "-", std::nullopt}),
    [](const testing::TestParamInfo<ParseCase>& info)
    { return info.param.name; });

class RegisterTextOverflowTest : public testing::TestWithParam<std::string>
{
};

TEST_P(RegisterTextOverflowTest, NumberBeyond32BitsThrowsOutOfRange)
{
    EXPECT_THROW(register_text::parse(GetParam()), std::out_of_range);
}

// The first value is one past the 32-bit maximum. Where unsigned long has 64 bits, std::stoul
// accepts it, so a separate range check is needed; plain truncation would return 0.
INSTANTIATE_TEST_SUITE_P(Lines, RegisterTextOverflowTest,
                         testing::Values("4294967296",
                                         "99999999999999999999999",
                                         "-4294967296"));

} // namespace
