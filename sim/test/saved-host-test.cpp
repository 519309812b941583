/*
 * Checks the text form in which a host's state is saved, first as strings and then as a file.
 * Formatting is compared with exact text, and parsing is held to give back what was formatted and
 * to refuse anything incomplete or unknown as a whole. The file tests add what a caller must tell
 * apart: a missing file gives no value, while a file with other content throws.
 */
#include "saved-host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace sim
{
namespace
{

const std::string running = "xyz.openbmc_project.State.Host.HostState.Running";

SavedHost runningHost()
{
    SavedHost saved;
    saved.hostState = running;
    saved.requested = host_state::Transition::on;
    saved.registers = {{"sio29_status", 10}, {"sio_status", 1}};
    // Both ends of the byte range, and a zero in last place that must not be dropped.
    saved.mailbox = {0, 7, 255, 0};
    return saved;
}

TEST(SavedHostTest, FormatsOneLinePerItem)
{
    EXPECT_EQ(formatSavedHost(runningHost()),
              "host-state " + running +
                  "\n"
                  "requested xyz.openbmc_project.State.Host.Transition.On\n"
                  "reg sio29_status 10\n"
                  "reg sio_status 1\n"
                  "mailbox 0 7 255 0\n");
}

struct RoundTripCase
{
    const char* name;
    SavedHost saved;
};

class SavedHostRoundTripTest : public testing::TestWithParam<RoundTripCase>
{
};

TEST_P(SavedHostRoundTripTest, ParsesWhatItFormatted)
{
    const auto& saved = GetParam().saved;
    EXPECT_EQ(parseSavedHost(formatSavedHost(saved)), saved);
}

// A host state may contain spaces, so the parser has to take the rest of the line as the value and
// not just its first word.
INSTANTIATE_TEST_SUITE_P(
    Hosts, SavedHostRoundTripTest,
    testing::Values(RoundTripCase{"Running", runningHost()},
                    RoundTripCase{"NothingSetYet", SavedHost{}},
                    RoundTripCase{"ValueWithSpaces",
                                  SavedHost{"an odd value",
                                            host_state::Transition::reboot,
                                            {{"sio_status", 0}},
                                            {1}}}),
    [](const auto& info) { return info.param.name; });

struct RejectCase
{
    const char* name;
    std::string text;
};

class SavedHostRejectTest : public testing::TestWithParam<RejectCase>
{
};

TEST_P(SavedHostRejectTest, TakesNothingOfTextItCannotHaveWritten)
{
    EXPECT_EQ(parseSavedHost(GetParam().text), std::nullopt);
}

const std::string requestedOn =
    "requested xyz.openbmc_project.State.Host.Transition.On\n";

// CutShort lacks only the final newline. Without that check a line cut from "mailbox 17" to
// "mailbox 1" would pass for a complete one. In RegisterWithoutName the two spaces leave an empty
// name between them.
INSTANTIATE_TEST_SUITE_P(
    Texts, SavedHostRejectTest,
    testing::Values(
        RejectCase{"Empty", ""},
        RejectCase{"CutShort", "host-state Off\n" + requestedOn + "mailbox 1"},
        RejectCase{"NoState", requestedOn + "mailbox\n"},
        RejectCase{"NoRequest", "host-state Off\nmailbox\n"},
        RejectCase{"NoMailbox", "host-state Off\n" + requestedOn},
        RejectCase{"UnknownLine",
                   "host-state Off\n" + requestedOn + "mailbox\nespi 1\n"},
        RejectCase{"UnknownTransition",
                   "host-state Off\nrequested On\nmailbox\n"},
        RejectCase{"RegisterOutOfRange", "host-state Off\n" + requestedOn +
                                             "reg sio_status 256\nmailbox\n"},
        RejectCase{"RegisterWithoutName",
                   "host-state Off\n" + requestedOn + "reg  1\nmailbox\n"},
        RejectCase{"MailboxValueNotDecimal",
                   "host-state Off\n" + requestedOn + "mailbox 1 0x2\n"}),
    [](const auto& info) { return info.param.name; });

class SavedHostFileTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/velkorn-saved-host.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr) << "mkdtemp failed";
        dir = pattern;
        path = dir + "/host";
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, and dir is then still empty.
        if (!dir.empty())
        {
            std::filesystem::remove_all(dir);
        }
    }

    std::string dir;
    std::string path;
};

TEST_F(SavedHostFileTest, NoFileIsAFirstStart)
{
    EXPECT_EQ(readSavedHost(path), std::nullopt);
}

TEST_F(SavedHostFileTest, WrittenHostReadsBackAndReplacesTheLastOne)
{
    writeSavedHost(path, SavedHost{});
    writeSavedHost(path, runningHost());
    EXPECT_EQ(readSavedHost(path), runningHost());
    // No partial file may stay beside the saved one once the write has returned.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

TEST_F(SavedHostFileTest, FileOfAnythingElseThrows)
{
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before it is read.
    std::ofstream(path) << "not a host\n";
    EXPECT_THROW(readSavedHost(path), std::runtime_error);
}

} // namespace
} // namespace sim
