/*
 * Checks how a register takes written text and gives its value back as text. One table of cases
 * puts whole writes through a RegisterValue under either write rule, and another calls the parser
 * on its own. Two further tests cover pinned text, which hides the stored value from readers until
 * set() is called. Each test builds its own object, so no case depends on another.
 */
#include "devices/register-value.hpp"

#include <gtest/gtest.h>

namespace sim
{
namespace
{

// The name becomes the test's suffix through the lambda below, so it must be unique in its table
// and made of letters, digits or underscores. For a refused write, textAfter repeats the initial
// value, which shows that nothing was changed.
struct WriteCase
{
    const char* name;
    WriteRule rule;
    std::uint8_t initial;
    std::string bytes;
    off_t offset;
    bool accepted;
    std::string textAfter;
};

class RegisterValueWriteTest : public testing::TestWithParam<WriteCase>
{
};

TEST_P(RegisterValueWriteTest, AppliesTheWriteRule)
{
    const auto& c = GetParam();
    RegisterValue value(c.rule, c.initial);
    EXPECT_EQ(value.applyWrite(c.bytes, c.offset), c.accepted);
    EXPECT_EQ(value.readText(), c.textAfter);
}

// Under clearOnOne a written 1 clears bit 0 alone: 3 becomes 2, and 0xfe stays 254 because that
// bit is already clear. A 3 is refused rather than taken as a mask of two bits.
INSTANTIATE_TEST_SUITE_P(
    Writes, RegisterValueWriteTest,
    testing::Values(
        WriteCase{"StoreDecimal", WriteRule::store, 0, "42", 0, true, "42\n"},
        WriteCase{"StoreWithNewline", WriteRule::store, 0, "255\n", 0, true,
                  "255\n"},
        WriteCase{"StoreZero", WriteRule::store, 9, "0", 0, true, "0\n"},
        WriteCase{"StoreTooLarge", WriteRule::store, 9, "256", 0, false, "9\n"},
        WriteCase{"StoreNegative", WriteRule::store, 9, "-1", 0, false, "9\n"},
        WriteCase{"StoreText", WriteRule::store, 9, "abc", 0, false, "9\n"},
        WriteCase{"StoreLeadingSpace", WriteRule::store, 9, " 7", 0, false,
                  "9\n"},
        WriteCase{"StoreTwoNewlines", WriteRule::store, 9, "7\n\n", 0, false,
                  "9\n"},
        WriteCase{"StoreEmpty", WriteRule::store, 9, "", 0, false, "9\n"},
        WriteCase{"StoreAtOffset", WriteRule::store, 9, "7", 1, false, "9\n"},
        WriteCase{"ClearOneClearsBitZero", WriteRule::clearOnOne, 3, "1", 0,
                  true, "2\n"},
        WriteCase{"ClearOneWithNewline", WriteRule::clearOnOne, 1, "1\n", 0,
                  true, "0\n"},
        WriteCase{"ClearOneKeepsOtherBits", WriteRule::clearOnOne, 0xfe, "1", 0,
                  true, "254\n"},
        WriteCase{"ClearZeroIsInvalid", WriteRule::clearOnOne, 3, "0", 0, false,
                  "3\n"},
        WriteCase{"ClearThreeIsInvalid", WriteRule::clearOnOne, 3, "3", 0,
                  false, "3\n"},
        WriteCase{"ClearAtOffset", WriteRule::clearOnOne, 3, "1", 2, false,
                  "3\n"}),
    [](const auto& info) { return info.param.name; });

// Pinned text comes back without the newline that a stored value gets, and set() ends the pinning.
TEST(RegisterValueTest, PinnedTextIsReadVerbatimUntilSet)
{
    RegisterValue value(WriteRule::store, 5);
    value.pin("  7");
    EXPECT_EQ(value.readText(), "  7");
    value.set(8);
    EXPECT_EQ(value.readText(), "8\n");
}

TEST(RegisterValueTest, WriteWhilePinnedChangesOnlyTheHiddenValue)
{
    RegisterValue value(WriteRule::store, 5);
    value.pin("garbage");
    EXPECT_TRUE(value.applyWrite("9", 0));
    EXPECT_EQ(value.readText(), "garbage");
    EXPECT_EQ(value.value(), 9);
}

struct ParseCase
{
    const char* name;
    std::string text;
    std::optional<std::uint8_t> value;
};

class ParseRegisterValueTest : public testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseRegisterValueTest, AcceptsOnlyByteValues)
{
    EXPECT_EQ(parseRegisterValue(GetParam().text), GetParam().value);
}

// The 20 digits of Huge do not fit in 64 bits either, so the parser must refuse overflow and not
// wrap around.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseRegisterValueTest,
    testing::Values(ParseCase{"Zero", "0", 0}, ParseCase{"Max", "255", 255},
                    ParseCase{"LeadingZeros", "007", 7},
                    ParseCase{"Newline", "1\n", 1},
                    ParseCase{"Over", "256", std::nullopt},
                    ParseCase{"Huge", "99999999999999999999", std::nullopt},
                    ParseCase{"Hex", "0x10", std::nullopt},
                    ParseCase{"Plus", "+1", std::nullopt},
                    ParseCase{"Trailing", "1 ", std::nullopt}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim
