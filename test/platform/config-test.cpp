// The platform's wiring read from a file: other line names, one CPU, a
// part the board does not have, and the files that are refused.

#include "platform-state-fixture.hpp"
#include "state-dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace test
{
namespace
{

using testing::ElementsAre;
using testing::Not;

// A wiring file in a directory of its own, removed at the end.
class ConfigFile
{
  public:
    explicit ConfigFile(const std::string& text)
    {
        std::string pattern = "/tmp/velkorn-config.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
        {
            throw std::runtime_error("mkdtemp failed");
        }
        dir = pattern;
        std::ofstream(path()) << text;
    }
    ~ConfigFile()
    {
        std::filesystem::remove_all(dir);
    }
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    std::string path() const
    {
        return dir + "/platform.json";
    }

  private:
    std::string dir;
};

std::string serviceStderr(sim::Platform& platform)
{
    std::ifstream in(
        sim::state_dir::pathIn(platform.dir(), sim::state_dir::serviceStderr));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The status line the service gave systemd, escaped as the events log
// holds it, once it has.
std::string statusSent(ServicePlatform& velkorn)
{
    constexpr std::string_view prefix = "service-status ";
    size_t sent = velkorn.platform.waitEvent(
        [&](std::string_view e) { return e.starts_with(prefix); }, 10s);
    return velkorn.platform.events()[sent].substr(prefix.size());
}

// ---- refused files

struct RefusedCase
{
    std::string name;
    std::string text; // empty: no file at all
    std::string reason;
};

class RefusedConfigTest : public testing::TestWithParam<RefusedCase>
{
};

// Refused before the bus name is claimed and before any device, register or
// line is opened: one error record, the same line on standard error.
TEST_P(RefusedConfigTest, EndsTheServiceBeforeItTouchesAnything)
{
    ConfigFile config(GetParam().text);
    const std::string file =
        GetParam().text.empty() ? config.path() + ".missing" : config.path();
    ServicePlatform velkorn({.serviceArguments = {"--config", file}});
    EXPECT_EQ(velkorn.platform.waitExit(10s), 1);

    const std::string refusal = file + ": " + GetParam().reason;
    EXPECT_EQ(serviceStderr(velkorn.platform), refusal + "\n");
    // journald may store the record after the service has ended.
    EXPECT_EQ(velkorn.waitRecord(refusal).fields["PRIORITY"], "3");
    EXPECT_EQ(velkorn.platform.journal().size(), 1U);
    for (const auto& event : velkorn.platform.events())
    {
        EXPECT_FALSE(
            event.starts_with("espi-open") || event.starts_with("mbox-open") ||
            event.starts_with("read ") || event.starts_with("write ") ||
            event.starts_with("gpio ") || event.starts_with("service-status "))
            << event;
    }
    EXPECT_EQ(velkorn.waitForOwner(velkorn::service, 0ms), "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedConfigTest,
    testing::Values(
        RefusedCase{"UnknownKey", R"({"espiDev": "/dev/x"})",
                    "espiDev: unknown key"},
        RefusedCase{"RelativePath", R"({"espiDevice": "dev/x"})",
                    "espiDevice: must be an absolute path, not dev/x"},
        RefusedCase{"DuplicateLine",
                    R"({"dimmSelectLines": ["SEL_A", "SEL_A"]})",
                    "dimmSelectLines: line SEL_A is named twice"},
        RefusedCase{"NotJson", "{\n  \"espiDevice\": }",
                    "not valid JSON at line 2, column 17: syntax error while "
                    "parsing value - unexpected '}'; expected '[', '{', or a "
                    "literal"},
        RefusedCase{"Missing", "",
                    "cannot be read: No such file or directory"}),
    [](const auto& info) { return info.param.name; });

// ---- a board without the mailbox and the handshake register

TEST(NotConfiguredTest, APartTheBoardLacksIsNotBuiltAndNoError)
{
    ConfigFile config(R"({"mailboxDevice": null, "handshakeFile": null})");
    ServicePlatform velkorn({.serviceArguments = {"--config", config.path()}});
    EXPECT_EQ(statusSent(velkorn), "running with platform state; mailbox, "
                                   "handshake not configured");
    EXPECT_EQ(velkorn.waitRecord("Mailbox not configured").fields["PRIORITY"],
              "6");
    EXPECT_EQ(velkorn.waitRecord("Handshake not configured").fields["PRIORITY"],
              "6");
    for (const auto& record : velkorn.platform.journal())
    {
        EXPECT_GT(std::stoi(record.fields.at("PRIORITY")), 3)
            << record.fields.at("MESSAGE");
    }
    for (const auto& event : velkorn.platform.events())
    {
        EXPECT_FALSE(event.starts_with("mbox-open") ||
                     event.starts_with("write sio29_status"))
            << event;
    }
    // Both would be on the bus once the status is sent, were they built.
    auto tree = velkorn.bus.introspect(velkorn::service, velkorn::rootPath);
    EXPECT_THAT(tree, Not(testing::HasSubstr("mailbox")));
    EXPECT_THAT(tree, Not(testing::HasSubstr("bios_update_handshake")));
}

// ---- other line names, and one CPU

// Lines of the simulated chips other than the reference board's: an input
// wire for each of the two virtual wires, and one output as the only
// select line.
constexpr const char* postLine = "VW_HOST_RST_ACK";
constexpr const char* dimmLine = "VW_OOB_RST_WARN";
constexpr const char* selectLine = "IRQ_BMC_CPU_NMI";

const ConfigFile& renamedLines()
{
    static const ConfigFile file(std::string(R"({"postCompleteLine": ")") +
                                 postLine + R"(", "dimmSwitchLine": ")" +
                                 dimmLine + R"(", "dimmSelectLines": [")" +
                                 selectLine + R"("]})");
    return file;
}

class RenamedLinesTest : public PlatformStateTest
{
  protected:
    RenamedLinesTest() :
        PlatformStateTest(
            {.serviceArguments = {"--config", renamedLines().path()}})
    {
    }

    void gpio(const std::string& command, const std::string& line,
              const std::string& value)
    {
        velkorn.platform.ctl({"gpio", command, line, value});
    }

    std::string level(const std::string& line)
    {
        return velkorn.platform.ctl({"gpio", "get", line});
    }

    // The CPU_ID of every switch record, with its direction.
    std::vector<std::string> switches()
    {
        std::vector<std::string> all;
        for (auto& record : velkorn.platform.journal())
        {
            const auto& message = record.fields["MESSAGE"];
            if (message.starts_with("Switch CPU{CPU_ID}"))
            {
                all.push_back(record.fields["CPU_ID"] + " " +
                              message.substr(message.rfind(' ') + 1));
            }
        }
        return all;
    }

    // Whether any operation since the start touched `line`.
    bool touched(std::string_view line)
    {
        for (const auto& event : velkorn.platform.events())
        {
            if (event.starts_with("gpio ") &&
                event.find(" " + std::string(line)) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }
};

TEST_F(RenamedLinesTest, PostCompleteIsReadFromTheConfiguredWire)
{
    // Published first, so that the wire's effect shows as a change.
    waitPublished();
    // Active low, as the reference board's wire.
    gpio("set", postLine, "0");
    host("Running");
    sioStatus("1");
    velkorn.waitRecord("Received CoreBiosDone = true");
    ASSERT_TRUE(waitChange("PostComplete", true));
    EXPECT_TRUE(get("PostComplete"));
    EXPECT_FALSE(touched("VW_FM_BIOS_POST_CMPLT_N"));
}

TEST_F(RenamedLinesTest, TheOneSelectLineFollowsTheConfiguredDimmWire)
{
    waitPublished();
    host("Running");
    gpio("set", dimmLine, "1");
    ASSERT_TRUE(waitChange("dimmI3cSwitch", true));
    velkorn.waitRecord("Switch CPU{CPU_ID} dimm I3C to BMC");
    EXPECT_EQ(level(selectLine), "1\n");

    gpio("set", dimmLine, "0");
    ASSERT_TRUE(waitChange("dimmI3cSwitch", false));
    velkorn.waitRecord("Switch CPU{CPU_ID} dimm I3C to BIOS");
    EXPECT_EQ(level(selectLine), "0\n");

    EXPECT_THAT(switches(), ElementsAre("0 BMC", "0 BIOS"));
    for (const char* reference :
         {"VW_DIMM_I3C_SWITCH", "SEL_CPU0_I3C_DDR_SW", "SEL_CPU1_I3C_DDR_SW"})
    {
        EXPECT_FALSE(touched(reference)) << reference;
    }
}

// ---- a board whose lines are named otherwise

// The simulated platform presents the reference board's lines under other
// names; the host model drives them as before.
const ConfigFile& otherNames()
{
    static const ConfigFile file(
        R"({"postCompleteLine": "FM_POST_N", "dimmSwitchLine": "FM_DIMM_TO_BMC",
            "dimmSelectLines": ["FM_I3C_SEL"]})");
    return file;
}

const std::vector<std::string> presentedNames = {
    "VW_FM_BIOS_POST_CMPLT_N=FM_POST_N", "VW_DIMM_I3C_SWITCH=FM_DIMM_TO_BMC",
    "SEL_CPU0_I3C_DDR_SW=FM_I3C_SEL"};

TEST(OtherLineNamesTest, TheServiceFollowsTheHostThroughTheNamesItIsGiven)
{
    ServicePlatform velkorn(
        {.serviceArguments = {"--config", otherNames().path()},
         .lineNames = presentedNames});
    EXPECT_THAT(velkorn.platform.ctl({"status"}),
                testing::HasSubstr("\ngpio-name SEL_CPU0_I3C_DDR_SW "
                                   "FM_I3C_SEL\n"));
    velkorn.platform.ctl({"host", "transition", "On"});
    const auto state = [&](const std::string& property)
    {
        return velkorn.bus.getProperty<bool>(velkorn::service, statePath,
                                             stateInterface, property);
    };
    // The model's boot walk: POST complete, then the DIMM switch raised.
    velkorn.waitRecord("PostComplete property is set to true", 30s);
    velkorn.waitRecord("Switch CPU{CPU_ID} dimm I3C to BMC", 30s);
    EXPECT_TRUE(state("PostComplete"));
    EXPECT_EQ(velkorn.platform.ctl({"gpio", "get", "SEL_CPU0_I3C_DDR_SW"}),
              "1\n");
    EXPECT_EQ(velkorn.platform.ctl({"gpio", "get", "SEL_CPU1_I3C_DDR_SW"}),
              "0\n");
    EXPECT_THAT(velkorn.records("Switch CPU{CPU_ID} dimm I3C to BMC"),
                testing::SizeIs(1));
}

// Without the wiring file, the reference names are not there to be found.
TEST(OtherLineNamesTest, TheReferenceNamesAreNotFoundThere)
{
    ServicePlatform velkorn({.lineNames = presentedNames});
    velkorn.platform.ctl({"host", "state", "Running"});
    velkorn.platform.ctl({"reg", "sio_status", "set", "1"});
    velkorn.waitRecord("Failed to detect VW_FM_BIOS_POST_CMPLT_N vgpio line");
    velkorn.waitRecord("Failed to detect VW_DIMM_I3C_SWITCH vgpio line");
}

// ---- a board whose nodes and registers are elsewhere

TEST(OtherDevicePathsTest, EveryPartRunsOnTheNodesItIsGiven)
{
    ConfigFile config(R"({
        "espiDevice": "/dev/espi-reset0",
        "mailboxDevice": "/dev/lpc-mbox0",
        "sioStatusFile": "/sys/devices/platform/lpc-regs/sio_status",
        "handshakeFile": "/sys/devices/platform/lpc-regs/bios_handshake"})");
    ServicePlatform velkorn(
        {.serviceArguments = {"--config", config.path()},
         .devicePaths = {"espi-pltrstn=/dev/espi-reset0",
                         "aspeed-mbox=/dev/lpc-mbox0",
                         "sio_status=/sys/devices/platform/lpc-regs/sio_status",
                         "sio29_status=/sys/devices/platform/lpc-regs/"
                         "bios_handshake"}});
    EXPECT_EQ(statusSent(velkorn),
              "running with platform state, mailbox, handshake");
    EXPECT_THAT(velkorn.platform.ctl({"status"}),
                testing::HasSubstr("\ndevice-path espi-pltrstn "
                                   "/dev/espi-reset0\n"));
    // The handshake's start-up write reached the register at its path.
    EXPECT_THAT(velkorn.registerWrites("sio29_status"),
                testing::ElementsAre("10"));
}

} // namespace
} // namespace test
