#include "machine-id.hpp"

#include <gtest/gtest.h>

namespace sim
{
namespace
{

struct MachineIdCase
{
    const char* name;
    std::string content;
    bool valid;
};

class MachineIdTest : public testing::TestWithParam<MachineIdCase>
{};

TEST_P(MachineIdTest, RecognisesUsableIds)
{
    EXPECT_EQ(isValidMachineId(GetParam().content), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, MachineIdTest,
    testing::Values(
        MachineIdCase{"WithNewline", "3d1219c7c4c5404aaa1f6d2a48adfda4\n",
                      true},
        MachineIdCase{"WithoutNewline", "3d1219c7c4c5404aaa1f6d2a48adfda4",
                      true},
        MachineIdCase{"Empty", "", false},
        MachineIdCase{"Uninitialized", "uninitialized\n", false},
        MachineIdCase{"UpperCase", "3D1219C7C4C5404AAA1F6D2A48ADFDA4\n",
                      false},
        MachineIdCase{"TooShort", "3d1219c7c4c5404aaa1f6d2a48adfda\n", false},
        MachineIdCase{"TwoNewlines", "3d1219c7c4c5404aaa1f6d2a48adfda4\n\n",
                      false}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim
