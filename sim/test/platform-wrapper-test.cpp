// The service wrapper that a whole run of tests sets through the
// environment (VELKORN_SERVICE_WRAPPER): which services it wraps, and the
// deadline scale of a wrapped platform.

#include "platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::Contains;
using testing::Not;

// Belongs to the whole test process, so a case that left its value behind would wrap the services
// of tests that run after it.
constexpr const char* wrapperVariable = "VELKORN_SERVICE_WRAPPER";
constexpr auto deadline = 10s;

// Wrappers that leave a mark in the environment of what they run.
constexpr const char* environmentWrapper =
    "/usr/bin/env VELKORN_WRAPPED_BY=environment";
// Sets the same variable as environmentWrapper to another value, so the mark a service ends up
// with tells which of the two wrappers ran it.
constexpr const char* testWrapper = "/usr/bin/env VELKORN_WRAPPED_BY=test";

struct WrapperCase
{
    const char* name;
    // Without a value the variable is unset, which setVariable keeps distinct from setting it to
    // an empty string.
    std::optional<std::string> fromEnvironment;
    std::string ownWrapper;
    bool ownCommand; // /usr/bin/env instead of this build's velkorn
    std::optional<std::string> mark; // in the service's environment
    int deadlineScale;
};

class ServiceWrapperTest : public testing::TestWithParam<WrapperCase>
{
  protected:
    // The old value is saved before the case's own is set; in the other order TearDown would
    // restore the case's value.
    void SetUp() override
    {
        if (const char* value = std::getenv(wrapperVariable))
        {
            // Copied into a string because the setenv that follows may invalidate the pointer from
            // getenv.
            saved = value;
        }
        setVariable(GetParam().fromEnvironment);
    }
    void TearDown() override
    {
        setVariable(saved);
    }

    static void setVariable(const std::optional<std::string>& value)
    {
        if (value)
        {
            ::setenv(wrapperVariable, value->c_str(), 1);
        }
        else
        {
            ::unsetenv(wrapperVariable);
        }
    }

  private:
    std::optional<std::string> saved;
};

// The environment /usr/bin/env printed, one event per variable.
std::vector<std::string> printedEnvironment(Platform& platform)
{
    EXPECT_EQ(platform.waitExit(deadline), 0);
    std::vector<std::string> variables;
    for (const auto& event : platform.events())
    {
        if (event.starts_with("stdout "))
        {
            // Cuts the 7 characters of the prefix: "stdout PATH=/bin" becomes "PATH=/bin".
            variables.push_back(event.substr(7));
        }
    }
    return variables;
}

// The environment of the running velkorn, once it has set itself up.
std::vector<std::string> velkornEnvironment(Platform& platform)
{
    auto started = platform.waitEvent(
        [](std::string_view e) { return e.starts_with("service-started "); },
        deadline);
    // /usr/bin/env replaces itself with the service under the same pid, so an early read of
    // environ could show the environment from before the mark was added. Output of the service
    // itself shows that the exec is over.
    platform.waitEvent([](std::string_view e)
                       { return e == "stdout readDimmI3cSwitch stop"; },
                       deadline, started);
    // The prefix "service-started " has 16 characters, so "service-started 4711" leaves "4711".
    auto pid = platform.events().at(started).substr(16);
    std::ifstream environ("/proc/" + pid + "/environ");
    std::vector<std::string> variables;
    for (std::string variable; std::getline(environ, variable, '\0');)
    {
        variables.push_back(variable);
    }
    return variables;
}

TEST_P(ServiceWrapperTest, WrapsOnlyThisBuildsServiceUnlessTheTestHasOne)
{
    const auto& c = GetParam();
    PlatformOptions options{.serviceWrapper = c.ownWrapper};
    if (c.ownCommand)
    {
        options.serviceCommand = {"/usr/bin/env"};
    }
    Platform platform(options);
    auto environment = c.ownCommand ? printedEnvironment(platform)
                                    : velkornEnvironment(platform);

    // Guards the negative check below: an environment that could not be read has no mark either,
    // and the case would pass for nothing.
    ASSERT_THAT(environment, Contains(testing::StartsWith("PATH=")));
    if (c.mark)
    {
        EXPECT_THAT(environment, Contains("VELKORN_WRAPPED_BY=" + *c.mark));
    }
    else
    {
        EXPECT_THAT(environment,
                    Not(Contains(testing::StartsWith("VELKORN_WRAPPED_BY="))));
    }
    EXPECT_EQ(Platform::wrapsService(options), c.deadlineScale != 1);
    EXPECT_EQ(platform.deadlineScale(), c.deadlineScale);
}

// The two cases with an own command differ on purpose: the wrapper from the environment leaves
// /usr/bin/env alone (scale 1), while a wrapper in the options applies to it too (scale 4).
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceWrapperTest,
    testing::Values(WrapperCase{"Unwrapped", std::nullopt, "", false,
                                std::nullopt, 1},
                    WrapperCase{"ServiceFromEnvironment", environmentWrapper,
                                "", false, "environment", 4},
                    WrapperCase{"OwnCommandNotFromEnvironment",
                                environmentWrapper, "", true, std::nullopt, 1},
                    WrapperCase{"OwnWrapperFirst", environmentWrapper,
                                testWrapper, true, "test", 4},
                    WrapperCase{"OwnWrapperOfTheService", environmentWrapper,
                                testWrapper, false, "test", 4}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim
