/*
 * Checks how JSON text becomes a Config and which texts are turned down with a Refusal. Most tests
 * hand text straight to parse, with a path that serves as the label in messages; the last three go
 * through load and real paths. Accepted input is compared field by field with a default-built
 * Config, so a key left out must keep its default. Refused input is compared by its exact message,
 * which makes the wording part of what these tests hold fixed.
 */
#include "platform-config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

using platform_config::Config;
using platform_config::Refusal;

// The text under test is passed to parse separately, so this path only has to turn up as the
// prefix of each refusal.
constexpr const char* file = "/etc/velkorn/platform.json";

// Compares one field at a time so that a failure names the field, and goes on after a mismatch
// because EXPECT_EQ is not fatal. A field added to Config needs a line here too, or a difference
// in it goes unnoticed by the tests that call this.
void expectSame(const Config& got, const Config& expected)
{
    EXPECT_EQ(got.espiDevice, expected.espiDevice);
    EXPECT_EQ(got.mailboxDevice, expected.mailboxDevice);
    EXPECT_EQ(got.sioStatusFile, expected.sioStatusFile);
    EXPECT_EQ(got.handshakeFile, expected.handshakeFile);
    EXPECT_EQ(got.postCompleteLine, expected.postCompleteLine);
    EXPECT_EQ(got.dimmSwitchLine, expected.dimmSwitchLine);
    EXPECT_EQ(got.dimmSelectLines, expected.dimmSelectLines);
    EXPECT_EQ(got.hostStateService, expected.hostStateService);
    EXPECT_EQ(got.hostStatePath, expected.hostStatePath);
}

TEST(PlatformConfig, AnEmptyObjectIsTheReferenceBoard)
{
    // Literal values are pinned first: comparing the parsed "{}" with a default Config alone would
    // still pass if a default changed by mistake.
    const Config reference;
    EXPECT_EQ(reference.espiDevice, "/dev/espi-pltrstn");
    EXPECT_EQ(reference.mailboxDevice, "/dev/aspeed-mbox");
    EXPECT_EQ(reference.dimmSelectLines,
              (std::vector<std::string>{"SEL_CPU0_I3C_DDR_SW",
                                        "SEL_CPU1_I3C_DDR_SW"}));
    EXPECT_EQ(reference.hostStatePath, "/xyz/openbmc_project/state/host0");
    expectSame(platform_config::parse("{}", file), reference);
}

TEST(PlatformConfig, EachKeyReplacesOnlyItsOwnValue)
{
    // Eight keys are given and sioStatusFile is left out, so the comparison also shows that an
    // absent key keeps its default next to changed ones.
    auto config = platform_config::parse(R"({
        "espiDevice": "/dev/espi-reset",
        "mailboxDevice": null,
        "handshakeFile": "/sys/bus/platform/lpc/handshake",
        "postCompleteLine": "POST_DONE_N",
        "dimmSwitchLine": "DIMM_TO_BMC",
        "dimmSelectLines": ["I3C_SEL"],
        "hostStateService": "xyz.openbmc_project.State.Host1",
        "hostStatePath": "/xyz/openbmc_project/state/host1"
    })",
                                         file);
    Config expected;
    expected.espiDevice = "/dev/espi-reset";
    // A null leaves the optional empty, which differs from omitting the key: omission would keep
    // /dev/aspeed-mbox.
    expected.mailboxDevice.reset();
    expected.handshakeFile = "/sys/bus/platform/lpc/handshake";
    expected.postCompleteLine = "POST_DONE_N";
    expected.dimmSwitchLine = "DIMM_TO_BMC";
    // The array replaces the default list and is not appended to it: two default lines become this
    // single one.
    expected.dimmSelectLines = {"I3C_SEL"};
    expected.hostStateService = "xyz.openbmc_project.State.Host1";
    expected.hostStatePath = "/xyz/openbmc_project/state/host1";
    expectSame(config, expected);
}

TEST(PlatformConfig, TakesEightSelectLines)
{
    // Eight is the largest count taken; the nine-name list among the refused cases covers the
    // other side of the limit.
    auto config = platform_config::parse(
        R"({"dimmSelectLines": ["A", "B", "C", "D", "E", "F", "G", "H"]})",
        file);
    EXPECT_EQ(config.dimmSelectLines.size(), 8U);
    EXPECT_EQ(config.dimmSelectLines.front(), "A");
}

struct BadFile
{
    std::string text;
    // The complete text of the exception, path prefix included, since it is compared whole.
    std::string refusal;
};

TEST(PlatformConfig, RefusesABadFileNamingTheKeyAndWhatIsWrong)
{
    const std::string at = std::string(file) + ": ";
    // The "named twice" check covers defaults as well as the file's own keys. Setting only
    // dimmSwitchLine to VW_FM_BIOS_POST_CMPLT_N is refused because postCompleteLine already holds
    // that name by default. Control characters from the file come out escaped, a tab as \x09, so
    // that a message stays on one line.
    const std::vector<BadFile> cases = {
        {R"({"espiDevcie": "/dev/x"})", at + "espiDevcie: unknown key"},
        {R"({"espiDevice": 5})", at + "espiDevice: must be a string"},
        {R"({"espiDevice": null})", at + "espiDevice: must be a string"},
        {R"({"mailboxDevice": true})",
         at + "mailboxDevice: must be a string or null"},
        {R"({"postCompleteLine": ""})",
         at + "postCompleteLine: must not be empty"},
        {R"({"sioStatusFile": "sys/x"})",
         at + "sioStatusFile: must be an absolute path, not sys/x"},
        {R"({"handshakeFile": "x"})",
         at + "handshakeFile: must be an absolute path, not x"},
        {R"({"dimmSelectLines": "SEL"})",
         at + "dimmSelectLines: must be an array of line names"},
        {R"({"dimmSelectLines": []})",
         at + "dimmSelectLines: must name 1 to 8 lines, one per CPU"},
        {R"({"dimmSelectLines": ["1","2","3","4","5","6","7","8","9"]})",
         at + "dimmSelectLines: must name 1 to 8 lines, one per CPU"},
        {R"({"dimmSelectLines": ["A", 1]})",
         at + "dimmSelectLines: must be a string"},
        {R"({"dimmSelectLines": ["A", "A"]})",
         at + "dimmSelectLines: line A is named twice"},
        {R"({"dimmSwitchLine": "VW_FM_BIOS_POST_CMPLT_N"})",
         at + "dimmSwitchLine: line VW_FM_BIOS_POST_CMPLT_N is named twice"},
        {R"({"dimmSelectLines": ["VW_DIMM_I3C_SWITCH"]})",
         at + "dimmSelectLines: line VW_DIMM_I3C_SWITCH is named twice"},
        {R"({"hostStateService": "host"})",
         at + "hostStateService: not a well-known bus name: host"},
        {R"({"hostStateService": ":1.5"})",
         at + "hostStateService: not a well-known bus name: :1.5"},
        {R"({"hostStatePath": "/state/"})",
         at + "hostStatePath: not an object path: /state/"},
        // One line, whatever the file holds.
        {R"({"a\nb": 1})", at + "a\\nb: unknown key"},
        {R"({"espiDevice": "dev\tx"})",
         at + "espiDevice: must be an absolute path, not dev\\x09x"},
        {R"(["espiDevice"])", at + "must hold a JSON object"},
        {"null", at + "must hold a JSON object"},
        {"{\n  \"espiDevice\": \"/dev/x\",\n}",
         at + "not valid JSON at line 3, column 1: syntax error while "
              "parsing object key - unexpected '}'; expected string "
              "literal"},
        {R"({"espiDevice": 1e999})",
         at + "not valid JSON: number overflow parsing '1e999'"},
        {"", at + "not valid JSON at line 1, column 1: syntax error while "
                  "parsing value - unexpected end of input; expected '[', "
                  "'{', or a literal"},
    };
    // A case that is wrongly accepted or worded differently is recorded with its text, and the
    // loop carries on to the remaining cases.
    for (const auto& [text, refusal] : cases)
    {
        try
        {
            platform_config::parse(text, file);
            ADD_FAILURE() << text << " was taken";
        }
        catch (const Refusal& e)
        {
            // Comparing with a std::string makes this a comparison of characters, not of pointers.
            EXPECT_EQ(e.what(), refusal) << text;
        }
    }
}

TEST(PlatformConfig, AFileThatCannotBeReadIsRefusedWithTheReason)
{
    EXPECT_THAT([] { platform_config::load("/nonexistent/platform.json"); },
                testing::ThrowsMessage<Refusal>(
                    "/nonexistent/platform.json: cannot be read: No such "
                    "file or directory"));
    // The root directory exists, so this refusal can't come from a missing path; it must still
    // carry the system's reason.
    EXPECT_THAT(
        [] { platform_config::load("/"); },
        testing::ThrowsMessage<Refusal>("/: cannot be read: Is a directory"));
}

// The example installed beside the service holds every key at the value the
// service has without a file.
TEST(PlatformConfig, TheInstalledExampleIsTheReferenceBoard)
{
    // The path is a macro this code doesn't define, so the build has to supply it. Changing a
    // default in Config means changing the example along with it.
    expectSame(platform_config::load(VELKORN_EXAMPLE_CONFIG), Config{});
}

TEST(PlatformConfig, LoadsTheFileItIsGiven)
{
    const std::string path = testing::TempDir() + "/platform-config-test.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load reads it.
    std::ofstream(path) << R"({"dimmSelectLines": ["ONLY_CPU"]})";
    // One name where the default has two shows that the value came from the file.
    EXPECT_EQ(platform_config::load(path).dimmSelectLines,
              std::vector<std::string>{"ONLY_CPU"});
}

} // namespace
