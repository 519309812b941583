/*
 * Checks that the platform's system bus is one and the same for the test process, for programs run
 * inside the platform and for the service, and that owning a name on it follows the policy. Each
 * test builds its own Platform and compares busctl's output or exit status with the expected
 * answer. A policy file has to be written before the Platform is built from the options that name
 * its directory.
 */
#include "bus-client.hpp"
#include "platform.hpp"

#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::HasSubstr;

// An upper limit for a wait, not a delay.
constexpr auto deadline = 10s;

std::vector<std::string> busctl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"busctl", "--system"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST(PlatformBusTest, ClientOutsideAndInsideShareOneBus)
{
    Platform platform({.startService = false});
    BusClient client(platform.busAddress());
    // sd-bus returns a negative errno on failure. The name belongs to this connection, so `client`
    // must outlive the listing below.
    ASSERT_GE(
        sd_bus_request_name(client.get(), "xyz.openbmc_project.SimTest", 0), 0);
    std::string names;
    ASSERT_EQ(platform.runInside(busctl({"list", "--no-pager"}), &names), 0);
    EXPECT_THAT(names, HasSubstr("xyz.openbmc_project.SimTest"));
}

TEST(PlatformBusTest, ServiceReachesTheBusThroughItsEnvironment)
{
    // The service is busctl itself, asking who owns the bus driver's name. The driver owns it
    // under that same name, so the reply repeats the argument, with the type "s" in front.
    Platform platform({.serviceCommand = busctl(
                           {"call", "org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetNameOwner", "s", "org.freedesktop.DBus"})});
    EXPECT_EQ(platform.waitExit(deadline), 0);
    platform.waitEvent([](std::string_view line)
                       { return line == "stdout s \"org.freedesktop.DBus\""; },
                       deadline);
}

struct OwnershipCase
{
    const char* name;
    std::string policy; // empty: no policy directory
    bool asNobody;
    bool mayOwn;
};

class BusPolicyTest : public testing::TestWithParam<OwnershipCase>
{
  protected:
    void SetUp() override
    {
        // An array, not a pointer to a literal, because mkdtemp writes the final name over the
        // X's.
        char pattern[] = "/tmp/velkorn-policy.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        policyDir = pattern;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(policyDir);
    }

    std::string policyDir;
};

TEST_P(BusPolicyTest, NameOwnershipFollowsSystemPolicy)
{
    const auto& c = GetParam();
    PlatformOptions options{.startService = false};
    if (!c.policy.empty())
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the platform starts.
        std::ofstream(policyDir + "/test.conf") << c.policy;
        options.policyDir = policyDir;
    }
    Platform platform(options);
    // Let an unprivileged client reach the socket at all.
    ASSERT_EQ(::chmod(platform.dir().c_str(), 0755), 0);

    std::vector<std::string> argv;
    if (c.asNobody)
    {
        // setpriv changes user and group, drops the supplementary groups and then executes the
        // rest of the arguments, so the busctl call appended below connects as uid 65534.
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    auto request =
        busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", "su",
                "xyz.openbmc_project.Velkorn", "0"});
    argv.insert(argv.end(), request.begin(), request.end());
    std::string out;
    int status = platform.runInside(argv, &out);
    if (c.mayOwn)
    {
        EXPECT_EQ(status, 0);
        // RequestName answers 1 when the caller has become the primary owner.
        EXPECT_EQ(out, "u 1\n");
    }
    else
    {
        EXPECT_NE(status, 0);
    }
}

// The policy goes by user name, so "nobody" has to be the uid 65534 that setpriv switches to.
const std::string nobodyMayOwn = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy user="nobody">
    <allow own="xyz.openbmc_project.Velkorn"/>
  </policy>
</busconfig>
)";

// The last two cases differ only in the policy, so the file alone accounts for the changed result.
INSTANTIATE_TEST_SUITE_P(
    Owners, BusPolicyTest,
    testing::Values(OwnershipCase{"RootOwnsAnyName", "", false, true},
                    OwnershipCase{"OthersOwnNothingByDefault", "", true, false},
                    OwnershipCase{"PolicyDirectoryGrantsOwnership",
                                  nobodyMayOwn, true, true}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim
