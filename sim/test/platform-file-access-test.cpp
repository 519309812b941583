#include "platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::HasSubstr;

const std::string registers =
    "/sys/devices/platform/ahb/ahb:apb/1e789000.lpc/1e789000.lpc:regs/";
const std::string mailbox = "/dev/aspeed-mbox";

// A group and a user that nobody inside the platform has unless setpriv
// gives them.
const std::string serviceGroup = "4242";
const std::string serviceUser = "4243";
// setpriv's options for a process that is neither, and for one of the
// same user that has the group.
const std::string stranger = "--reuid=65534 --regid=65534 --clear-groups";
const std::string groupMember =
    "--reuid=65534 --regid=65534 --groups=" + serviceGroup;

struct AccessCase
{
    std::string name;
    std::string path;
    // Shell commands on the file "$1": what the service will do with it,
    // and what root does first so that the service's group may do it.
    std::string use;
    std::string grant;
    // setpriv's options for a process that the grant lets use the file.
    std::string grantee;
    std::string statBefore;
    std::string statAfter;
    // The event the device shows for one use that reached it.
    std::string usedEvent;
};

void PrintTo(const AccessCase& access, std::ostream* out)
{
    *out << access.name;
}

std::string caseName(const testing::TestParamInfo<AccessCase>& info)
{
    return info.param.name;
}

struct Outcome
{
    int status;
    std::string output; // with the shell's error text
};

class FileAccessTest : public testing::TestWithParam<AccessCase>
{
  protected:
    // `script` on the case's file as "$1", run by root or, with
    // `credentials`, by setpriv's process.
    Outcome run(const std::string& script, const std::string& credentials = {})
    {
        std::string command = "sh -c '" + script + "' sh \"$1\" 2>&1";
        if (!credentials.empty())
        {
            command = "setpriv " + credentials + " " + command;
        }
        Outcome outcome;
        outcome.status = platform.runInside(
            {"/bin/sh", "-c", command, "sh", GetParam().path}, &outcome.output);
        return outcome;
    }

    std::string statOfFile()
    {
        auto outcome = run("stat -c \"%F %a %u %g\" \"$1\"");
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        return outcome.output;
    }

    void expectRefused(const std::string& credentials)
    {
        auto outcome = run(GetParam().use, credentials);
        EXPECT_NE(outcome.status, 0);
        EXPECT_THAT(outcome.output, HasSubstr("Permission denied"))
            << "as " << credentials;
    }

    // How many uses reached the device; a refused one never does, as the
    // kernel refuses it before asking the launcher.
    long uses()
    {
        auto events = platform.events();
        return std::count(events.begin(), events.end(), GetParam().usedEvent);
    }

    Platform platform{{.startService = false}};
};

TEST_P(FileAccessTest, OnlyRootUntilAccessIsGrantedThenOnlyTheGrantee)
{
    const auto& access = GetParam();
    EXPECT_EQ(statOfFile(), access.statBefore);
    expectRefused(access.grantee);
    expectRefused(stranger);
    EXPECT_EQ(uses(), 0);

    auto granted = run(access.grant);
    ASSERT_EQ(granted.status, 0) << granted.output;
    EXPECT_EQ(statOfFile(), access.statAfter);

    auto used = run(access.use, access.grantee);
    ASSERT_EQ(used.status, 0) << used.output;
    platform.waitEvent(
        [&](std::string_view line) { return line == access.usedEvent; }, 5s);
    expectRefused(stranger);
    EXPECT_EQ(uses(), 1);
}

// The first two as the service's tmpfiles entry and udev rules give access.
INSTANTIATE_TEST_SUITE_P(
    DeviceFiles, FileAccessTest,
    testing::Values(
        AccessCase{.name = "RegisterAttributeWriteByGroup",
                   .path = registers + "sio_status",
                   .use = "echo 1 > \"$1\"",
                   .grant = "chown root:" + serviceGroup +
                            " \"$1\" && chmod 0664 \"$1\"",
                   .grantee = groupMember,
                   .statBefore = "regular file 644 0 0\n",
                   .statAfter = "regular file 664 0 " + serviceGroup + "\n",
                   .usedEvent = "write sio_status 1\\n"},
        AccessCase{
            .name = "MailboxOpenForReadingByGroup",
            .path = mailbox,
            .use = ": < \"$1\"",
            .grant = "chgrp " + serviceGroup + " \"$1\" && chmod 0660 \"$1\"",
            .grantee = groupMember,
            .statBefore = "regular empty file 600 0 0\n",
            .statAfter = "regular empty file 660 0 " + serviceGroup + "\n",
            .usedEvent = "mbox-open"},
        AccessCase{.name = "RegisterAttributeWriteByOwner",
                   .path = registers + "sio29_status",
                   .use = "echo 1 > \"$1\"",
                   .grant = "chown " + serviceUser + " \"$1\"",
                   .grantee = "--reuid=" + serviceUser +
                              " --regid=" + serviceUser + " --clear-groups",
                   .statBefore = "regular file 644 0 0\n",
                   .statAfter = "regular file 644 " + serviceUser + " 0\n",
                   .usedEvent = "write sio29_status 1\\n"}),
    caseName);

} // namespace
} // namespace sim
