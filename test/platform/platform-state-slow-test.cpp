// Core BIOS done after the poll window is used up: 600 polls of one second,
// so this runs for about eleven minutes.

#include "service-platform.hpp"

#include <gtest/gtest.h>

namespace test
{
namespace
{

constexpr const char* exceededRecord =
    "maxBiosBootWaitTimeSec exceeded, setting CoreBiosDone = true";

bool isRegisterRead(std::string_view event)
{
    return event == "read sio_status";
}

TEST(CoreBiosWindowTest, SixHundredPollsAfterTheLastHostSignalCountAsDone)
{
    ServicePlatform velkorn;
    // The manager's last construction step: its subscription is in place.
    velkorn.platform.waitEvent([](std::string_view e)
                               { return e == "stdout readDimmI3cSwitch stop"; },
                               10s);
    velkorn.platform.ctl({"reg", "sio_status", "set", "0"});
    velkorn.platform.ctl({"host", "state", "Running"});

    // Some polls into the window, a signal starts it again.
    size_t at = 0;
    for (int poll = 0; poll < 50; ++poll)
    {
        at = velkorn.platform.waitEvent(isRegisterRead, 10s, at) + 1;
    }
    velkorn.platform.ctl({"host", "state", "Running"});
    size_t restart = velkorn.platform.waitEvent(
        [](std::string_view e) { return e.starts_with("host-state "); }, 10s,
        at);

    auto record = velkorn.waitRecord(exceededRecord, 700s);
    EXPECT_EQ(record.fields["PRIORITY"], "6");
    auto events = velkorn.platform.events();
    EXPECT_EQ(
        std::count_if(events.begin() + static_cast<long>(restart), events.end(),
                      [](const std::string& e) { return isRegisterRead(e); }),
        600);
}

} // namespace
} // namespace test
