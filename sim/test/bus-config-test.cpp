/*
 * Searches the text that systemBusConfig builds from a socket path and a policy directory for
 * fragments, so the tests need no running bus and do not depend on the layout around each
 * fragment.
 */
#include "platform/bus-config.hpp"

#include <gtest/gtest.h>

namespace sim
{
namespace
{

TEST(BusConfigTest, ListensOnTheSocketAsASystemBus)
{
    auto config = systemBusConfig("/tmp/p/bus/system_bus_socket", "");
    EXPECT_NE(config.find("<type>system</type>"), std::string::npos);
    EXPECT_NE(
        config.find("<listen>unix:path=/tmp/p/bus/system_bus_socket</listen>"),
        std::string::npos);
    EXPECT_NE(config.find("<auth>EXTERNAL</auth>"), std::string::npos);
    // An empty policy directory must leave the element out, not write it with an empty path.
    EXPECT_EQ(config.find("<includedir>"), std::string::npos);
}

TEST(BusConfigTest, PolicyDirectoryComesAfterEveryDefaultPolicy)
{
    auto config = systemBusConfig("/s", "/policy");
    auto include = config.find("<includedir>/policy</includedir>");
    ASSERT_NE(include, std::string::npos);
    // rfind gives the last closing tag, so a single default policy after the include fails the
    // test. With no policy at all it gives npos, the largest value, and the test fails too.
    EXPECT_GT(include, config.rfind("</policy>"));
}

TEST(BusConfigTest, PathsAreEscapedForXml)
{
    auto config = systemBusConfig("/a&b/<s>", "");
    EXPECT_NE(config.find("unix:path=/a&amp;b/&lt;s&gt;"), std::string::npos);
}

} // namespace
} // namespace sim
