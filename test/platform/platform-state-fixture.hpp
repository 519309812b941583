#pragma once

// A running service whose platform-state object a test drives through the
// simulated platform: the eSPI reports, the host state and the SIO register.

#include "service-platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace test
{

constexpr const char* statePath = "/xyz/openbmc_project/misc/platform_state";
constexpr const char* stateInterface = "xyz.openbmc_project.State.Host.Misc";
constexpr const char* hostOffRecord =
    "PowerStatus = off, setting CoreBiosDone = false";

using Changes = std::vector<std::pair<std::string, bool>>;

class PlatformStateTest : public testing::Test
{
  protected:
    explicit PlatformStateTest(sim::PlatformOptions options = {}) :
        velkorn(options)
    {
        velkorn.bus.watch(sim::objectManagerRule(velkorn::rootPath));
        velkorn.bus.watch(sim::propertiesChangedRule(statePath));
        bool constructs =
            std::find(options.without.begin(), options.without.end(),
                      "espi-pltrstn") == options.without.end();
        if (options.startService && constructs)
        {
            // The manager's last construction step: from here on its
            // subscription to host state signals is in place.
            velkorn.platform.waitEvent(
                [](std::string_view e)
                { return e == "stdout readDimmI3cSwitch stop"; },
                10s);
        }
    }

    void espi(const std::string& bytes)
    {
        velkorn.platform.ctl({"espi", "send", bytes});
    }
    void host(const std::string& state)
    {
        velkorn.platform.ctl({"host", "state", state});
    }
    // Tests set the core-BIOS bit after power-on, as the BIOS does: the
    // service clears the register when it polls with the host off.
    void sioStatus(const std::string& value)
    {
        velkorn.platform.ctl({"reg", "sio_status", "set", value});
    }

    bool get(const std::string& property)
    {
        return velkorn.bus.getProperty<bool>(velkorn::service, statePath,
                                             stateInterface, property);
    }

    // The platform-state InterfacesAdded signals received so far, as the
    // properties each announced.
    std::vector<std::map<std::string, bool>> added()
    {
        std::vector<std::map<std::string, bool>> announcements;
        for (const auto& signal : velkorn.bus.signals())
        {
            if (signal.member != "InterfacesAdded")
            {
                continue;
            }
            sim::ObjectPath object;
            std::map<std::string, std::map<std::string, std::variant<bool>>>
                interfaces;
            signal.read(object, interfaces);
            if (object.str != statePath)
            {
                continue;
            }
            std::map<std::string, bool> values;
            for (const auto& [name, value] : interfaces.at(stateInterface))
            {
                values[name] = std::get<bool>(value);
            }
            announcements.push_back(values);
        }
        return announcements;
    }

    // Every PropertiesChanged of the platform state, flattened in order.
    Changes changes()
    {
        velkorn.bus.waitUntil([] { return true; }, 0ms);
        Changes all;
        for (const auto& signal : velkorn.bus.signals())
        {
            if (signal.member != "PropertiesChanged")
            {
                continue;
            }
            std::string interface;
            std::map<std::string, std::variant<bool>> changed;
            signal.read(interface, changed);
            for (const auto& [name, value] : changed)
            {
                all.emplace_back(name, std::get<bool>(value));
            }
        }
        return all;
    }

    void waitPublished()
    {
        ASSERT_TRUE(
            velkorn.bus.waitUntil([this] { return !added().empty(); }, 10s));
    }

    bool waitChange(const std::string& property, bool value)
    {
        return velkorn.bus.waitUntil(
            [&]
            {
                auto all = changes();
                return std::find(all.begin(), all.end(),
                                 std::make_pair(property, value)) != all.end();
            },
            10s);
    }

    // Records with MESSAGE in `messages`, in the order the journal has them.
    std::vector<std::string>
    recordSequence(const std::set<std::string>& messages)
    {
        std::vector<std::string> sequence;
        for (auto& record : velkorn.platform.journal())
        {
            const std::string& message = record.fields["MESSAGE"];
            if (messages.count(message) != 0)
            {
                sequence.push_back(message);
            }
        }
        return sequence;
    }

    size_t stdoutLines(std::string_view line)
    {
        auto events = velkorn.platform.events();
        std::string wanted = "stdout " + std::string(line);
        return std::count(events.begin(), events.end(), wanted);
    }

    ServicePlatform velkorn;
};

} // namespace test
