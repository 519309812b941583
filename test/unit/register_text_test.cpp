/*
 * Checks text-to-number parsing against a table of accepted and rejected lines, plus one
 * overflowing number that must throw.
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
    // Text without a leading number gives an empty optional, not an exception.
    std::optional<unsigned long> expected;
};

class RegisterTextTest : public testing::TestWithParam<ParseCase>
{};

TEST_P(RegisterTextTest, ParsesLikeStoul)
{
    EXPECT_EQ(register_text::parse(GetParam().line), GetParam().expected);
}

// Leading blanks and a plus sign are skipped, and 300 shows that values are not limited to one
// byte.
INSTANTIATE_TEST_SUITE_P(
    Lines, RegisterTextTest,
    testing::Values(ParseCase{"Plain", "255", 255},
                    ParseCase{"LeadingBlanks", "  7", 7},
                    ParseCase{"BeyondAByte", "300", 300},
                    ParseCase{"TrailingLetters", "12abc", 12},
                    ParseCase{"Zero", "0", 0},
                    ParseCase{"PlusSign", "+4", 4},
                    ParseCase{"Letters", "abc", std::nullopt},
                    ParseCase{"Empty", "", std::nullopt},
                    ParseCase{"SignOnly", "-", std::nullopt}),
    [](const testing::TestParamInfo<ParseCase>& info) {
        return info.param.name;
    });

TEST(RegisterTextOverflowTest, NumberBeyondUnsignedLongThrowsOutOfRange)
{
    // Twenty-three digits exceed even a 64-bit unsigned long, so the throw does not depend on that
    // type's width.
    EXPECT_THROW(register_text::parse("99999999999999999999999"),
                 std::out_of_range);
}

} // namespace
