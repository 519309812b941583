// The simulated host: transitions requested on the bus or by control
// command walk the platform through its power-on and power-off, and the
// service on the platform follows.

#include "bus-client.hpp"
#include "host/host-writes.hpp"
#include "platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::ElementsAreArray;
using testing::HasSubstr;

// The limit for a single wait, not for a whole test. Waits on a BusClient multiply it by
// platform.deadlineScale(); waits on the platform are given it as it stands.
constexpr auto deadline = 20s;

// The same text as hostInterface but another role: this one addresses the owner on the bus, the
// other selects the interface on its object.
constexpr const char* hostBusName = "xyz.openbmc_project.State.Host";
constexpr const char* hostPath = "/xyz/openbmc_project/state/host0";
constexpr const char* hostInterface = "xyz.openbmc_project.State.Host";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* requestedProperty = "RequestedHostTransition";
constexpr const char* invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

constexpr const char* velkornBusName = "xyz.openbmc_project.Velkorn";
constexpr const char* statePath = "/xyz/openbmc_project/misc/platform_state";
constexpr const char* stateInterface = "xyz.openbmc_project.State.Host.Misc";

// Holds a walk at a step until the test sets the step's delay again.
constexpr const char* hold = "86400000";

// The bus property holds this full form, "On" becoming
// "xyz.openbmc_project.State.Host.Transition.On", while the event log has the short name.
std::string transitionValue(const std::string& name)
{
    return "xyz.openbmc_project.State.Host.Transition." + name;
}

std::string stateValue(const std::string& member)
{
    return "xyz.openbmc_project.State.Host.HostState." + member;
}

// The events the model and its steps log.
std::string transition(const std::string& name)
{
    // The short name is logged even if the request gave the full value; the PowerOnByFullValue
    // case relies on that.
    return "host-transition " + name;
}
std::string state(const std::string& member)
{
    return "host-state " + stateValue(member);
}
std::string boot(const std::string& step)
{
    return "host-boot " + step;
}
// The host drives PLTRST_N low (the platform in reset) or high.
const std::string wireLow = "espi 0";
const std::string wireHigh = "espi 1";

// Each prefix ends in its space, so only whole first words match. "host-boot mailbox-write"
// matches too, so a test that compares a walk exactly must keep the host's writes off.
bool isWalkEvent(std::string_view event)
{
    return std::ranges::any_of(
        std::array<std::string_view, 4>{"host-transition ", "host-state ",
                                        "host-boot ", "espi "},
        [&](std::string_view prefix) { return event.starts_with(prefix); });
}

// What follows a request for "On", without the "host-transition" event itself, which callers put
// in front. "Running" comes as soon as the reset is released, before core BIOS is done and long
// before "booted".
std::vector<std::string> powerOnWalk()
{
    return {state("TransitioningToRunning"),
            boot("reset-assert"),
            wireLow,
            boot("reset-release"),
            wireHigh,
            state("Running"),
            boot("core-bios-done"),
            boot("post-complete"),
            boot("dimm-switch-on"),
            boot("dimm-switch-off"),
            boot("booted")};
}

// A reboot logs this whole list even when the host is already off, as the RebootFromOff case
// expects.
std::vector<std::string> powerOffWalk()
{
    return {state("TransitioningToOff"), boot("power-off"), wireLow,
            state("Off"), boot("off")};
}

// Keeps the order of the parts and of the events in them, so a reboot can be written as a
// transition, a power-off and a power-on.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (auto& part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// What 'reg NAME get' prints for a value: the attribute's text, escaped.
std::string registerText(unsigned value)
{
    // For 1 the result is four characters: the digit, a backslash and the letter n for the
    // attribute's own newline, then the real newline that ends the command's output.
    return std::to_string(value) + "\\n\n";
}

// sd-bus calls report failure as a negative errno and anything else as success. Throwing ends the
// test at once, before a pointer or value that was never filled in gets used.
void check(int r, const char* what)
{
    if (r < 0)
    {
        throw std::runtime_error(std::string("cannot read ") + what);
    }
}

// Base of the tests below. It owns the platform, drives the host by control command, and reads
// back what happened from the event log, the status output or the bus.
class HostModelTest : public testing::Test
{
  protected:
    // Without the service by default, so the host model acts alone; HostServiceTest passes true.
    explicit HostModelTest(bool startService = false) :
        platform({.startService = startService})
    {
    }

    void ctl(const std::vector<std::string>& args)
    {
        platform.ctl(args);
    }
    void request(const std::string& name)
    {
        ctl({"host", "transition", name});
    }
    void timing(const std::string& step, const std::string& ms)
    {
        // The delay is in milliseconds. It also applies to a step that is already being waited
        // for, which is how a test lets go of a step it held.
        ctl({"host", "timing", step, ms});
    }
    // Every step at once (in the loop's next round), host writes off.
    void fastTimings()
    {
        for (const char* step :
             {"reset-assert", "reset-release", "core-bios-done",
              "post-complete", "dimm-switch-on", "dimm-switch-off",
              "mailbox-write", "power-off"})
        {
            timing(step, "0");
        }
    }
    std::string model()
    {
        // The status output has one line for the model: "host-model on-walk next reset-assert"
        // gives "on-walk next reset-assert". Without such a line the result is empty and the
        // caller's comparison fails.
        for (const auto& line : splitLines(platform.ctl({"status"})))
        {
            if (line.starts_with("host-model "))
            {
                return line.substr(std::string("host-model ").size());
            }
        }
        return "";
    }
    std::string timings()
    {
        return platform.ctl({"host", "timing"});
    }

    // Index of `event` at or after `from`.
    size_t waitEvent(const std::string& event, size_t from = 0)
    {
        // Matches the whole line, and returns at once if the event is already logged. To find the
        // next occurrence of a repeated event, pass the previous index plus one; otherwise the
        // same entry is found again.
        return platform.waitEvent([&](std::string_view line)
                                  { return line == event; },
                                  deadline, from);
    }
    // The walk events from index `from` to `last` (inclusive).
    std::vector<std::string> walkEvents(size_t from, size_t last)
    {
        auto all = platform.events();
        std::vector<std::string> walk;
        // `last` may lie beyond the end of the log: callers that want everything pass the number
        // of events, and the second condition stops the loop there.
        for (size_t i = from; i <= last && i < all.size(); ++i)
        {
            if (isWalkEvent(all[i]))
            {
                walk.push_back(all[i]);
            }
        }
        return walk;
    }
    // Boots with fastTimings(); returns the index just past "booted".
    size_t bootFast()
    {
        // Delays come first, since a walk started with the default ones would take its time.
        // Starting later searches at the returned index keeps this boot's events from being
        // mistaken for those of a second one.
        fastTimings();
        request("On");
        return waitEvent(boot("booted")) + 1;
    }

    std::string requested(BusClient& client)
    {
        auto reply = client.call(hostBusName, hostPath, propertiesInterface,
                                 "Get", "ss", hostInterface, requestedProperty);
        const char* value = nullptr;
        check(sd_bus_message_read(reply.get(), "v", "s", &value), "Get");
        // `value` points into the reply, which is freed on return; the conversion to std::string
        // copies the text before that happens.
        return value;
    }
    std::string currentState(BusClient& client)
    {
        auto reply =
            client.call(hostBusName, hostPath, propertiesInterface, "Get", "ss",
                        hostInterface, "CurrentHostState");
        const char* value = nullptr;
        check(sd_bus_message_read(reply.get(), "v", "s", &value), "Get");
        return value;
    }

    // Takes only pieces that end in a newline: "a\nb\n" gives a and b, and text after the last
    // newline would be dropped. Empty text gives no lines.
    static std::vector<std::string> splitLines(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        // In the loop's step `start` moves past the old `end` first, and only then is the next
        // newline searched from there.
        for (size_t end = text.find('\n'); end != std::string::npos;
             start = end + 1, end = text.find('\n', start))
        {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    Platform platform;
};

// ---- the walks, step by step -----------------------------------------------

// One step of a case: a control command, or a wait for an event.
struct Action
{
    // Empty for a wait; the walk test tells the two kinds of action apart by this alone.
    std::vector<std::string> command;
    std::string awaited;
};

Action run(std::vector<std::string> command)
{
    return {std::move(command), ""};
}
Action await(std::string event)
{
    return {{}, std::move(event)};
}

struct WalkCase
{
    const char* name;
    // Whether the host is booted before the case begins. The events of that boot are then left out
    // of the comparison.
    bool bootFirst;
    // Applied after fastTimings() (and after the boot, if any).
    std::vector<std::pair<std::string, std::string>> timings;
    std::vector<Action> actions;
    // What the last action leaves; the case ends when it is logged.
    std::string lastEvent;
    // The walk events from the first action on, exactly.
    std::vector<std::string> expected;
    // The model and the bus property are checked separately because they can differ: a case may
    // set the state to "Quiesced" while the model is still "off".
    std::string modelAfter;
    std::string stateAfter;
};

void PrintTo(const WalkCase& walk, std::ostream* out)
{
    *out << walk.name;
}

class HostWalkTest : public HostModelTest,
                     public testing::WithParamInterface<WalkCase>
{
};

// Sets the delays, plays the actions, waits for the last event and then compares every walk event
// since the first action, so a surplus, absent or misplaced step fails the case.
TEST_P(HostWalkTest, LogsExactlyTheStepsInOrder)
{
    const auto& param = GetParam();
    size_t from = 0;
    if (param.bootFirst)
    {
        from = bootFast();
    }
    else
    {
        fastTimings();
    }
    // Applied only after the boot, or a step held for the case would hold up the boot as well.
    for (const auto& [step, ms] : param.timings)
    {
        timing(step, ms);
    }
    // Moves past each awaited event, so waits match in the order given. It starts at `from`, which
    // hides the "booted" of the first boot from a case that waits for a second one.
    size_t waited = from;
    for (const auto& action : param.actions)
    {
        if (action.command.empty())
        {
            waited = waitEvent(action.awaited, waited) + 1;
        }
        else
        {
            ctl(action.command);
        }
    }
    size_t last = waitEvent(param.lastEvent, waited);
    // A round trip through the loop: whatever the last step's handler
    // logs after it is in the file now.
    EXPECT_EQ(model(), param.modelAfter);
    // Read after the status round trip and compared to its very end, not just to `last`, so that a
    // step logged after the supposed last one is noticed.
    auto all = platform.events();
    EXPECT_THAT(walkEvents(from, all.size() - 1),
                ElementsAreArray(param.expected))
        << "up to the awaited event at " << last;
    BusClient client(platform.busAddress());
    EXPECT_EQ(currentState(client), stateValue(param.stateAfter));
}

// Cases that interrupt a walk hold a step to fix the moment. In OffCancelsThePowerOn the walk
// stops after "core-bios-done", "Off" arrives, and only then does "post-complete" get delay 0. Had
// the power-on survived, its "post-complete" would appear in the log. Releasing "power-off"
// afterwards lets the new walk finish.
INSTANTIATE_TEST_SUITE_P(
    Walks, HostWalkTest,
    testing::Values(
        WalkCase{"PowerOn",
                 false,
                 {},
                 {run({"host", "transition", "On"})},
                 boot("booted"),
                 joined({{transition("On")}, powerOnWalk()}),
                 "booted",
                 "Running"},
        WalkCase{"PowerOnByFullValue",
                 false,
                 {},
                 {run({"host", "transition", transitionValue("On")})},
                 boot("booted"),
                 joined({{transition("On")}, powerOnWalk()}),
                 "booted",
                 "Running"},
        WalkCase{"PowerOff",
                 true,
                 {},
                 {run({"host", "transition", "Off"})},
                 boot("off"),
                 joined({{transition("Off")}, powerOffWalk()}),
                 "off",
                 "Off"},
        WalkCase{
            "Reboot",
            true,
            {},
            {run({"host", "transition", "Reboot"})},
            boot("booted"),
            joined({{transition("Reboot")}, powerOffWalk(), powerOnWalk()}),
            "booted",
            "Running"},
        WalkCase{
            "RebootFromOff",
            false,
            {},
            {run({"host", "transition", "Reboot"})},
            boot("booted"),
            joined({{transition("Reboot")}, powerOffWalk(), powerOnWalk()}),
            "booted",
            "Running"},
        // Off in the middle of a power-on: the rest of it never comes,
        // not even once its delay is over, and the power-off starts from
        // where the host got to.
        WalkCase{"OffCancelsThePowerOn",
                 false,
                 {{"post-complete", hold}, {"power-off", hold}},
                 {run({"host", "transition", "On"}),
                  await(boot("core-bios-done")),
                  run({"host", "transition", "Off"}),
                  run({"host", "timing", "post-complete", "0"}),
                  run({"host", "timing", "power-off", "0"})},
                 boot("off"),
                 joined({{transition("On")},
                         {state("TransitioningToRunning"), boot("reset-assert"),
                          wireLow, boot("reset-release"), wireHigh,
                          state("Running"), boot("core-bios-done")},
                         {transition("Off")},
                         powerOffWalk()}),
                 "off",
                 "Off"},
        // On in the middle of a power-off: a power-on from there, with no
        // power-off step left.
        WalkCase{"OnCancelsThePowerOff",
                 true,
                 {{"power-off", hold}, {"reset-assert", hold}},
                 {run({"host", "transition", "Off"}),
                  await(state("TransitioningToOff")),
                  run({"host", "transition", "On"}),
                  run({"host", "timing", "power-off", "0"}),
                  run({"host", "timing", "reset-assert", "0"})},
                 boot("booted"),
                 joined({{transition("Off"), state("TransitioningToOff"),
                          transition("On")},
                         powerOnWalk()}),
                 "booted",
                 "Running"},
        // On while already on the way there: the walk goes on.
        WalkCase{
            "OnDuringPowerOnChangesNothing",
            false,
            {{"reset-release", hold}},
            {run({"host", "transition", "On"}), await(boot("reset-assert")),
             run({"host", "transition", "On"}),
             run({"host", "timing", "reset-release", "0"})},
            boot("booted"),
            {transition("On"), state("TransitioningToRunning"),
             boot("reset-assert"), wireLow, transition("On"),
             boot("reset-release"), wireHigh, state("Running"),
             boot("core-bios-done"), boot("post-complete"),
             boot("dimm-switch-on"), boot("dimm-switch-off"), boot("booted")},
            "booted",
            "Running"},
        // On when booted, and Off when off: nothing to walk.
        WalkCase{"OnWhenBootedAndOffWhenOffChangeNothing",
                 true,
                 {},
                 {run({"host", "transition", "On"}),
                  run({"host", "transition", "Off"}), await(boot("off")),
                  run({"host", "transition", "Off"}),
                  run({"host", "state", "Quiesced"})},
                 state("Quiesced"),
                 joined({{transition("On"), transition("Off")},
                         powerOffWalk(),
                         {transition("Off"), state("Quiesced")}}),
                 "off",
                 "Quiesced"},
        // Off during a reboot's power-off: the power-on is dropped.
        WalkCase{"OffDuringRebootKeepsTheHostOff",
                 true,
                 {{"power-off", hold}},
                 {run({"host", "transition", "Reboot"}),
                  await(state("TransitioningToOff")),
                  run({"host", "transition", "Off"}),
                  run({"host", "timing", "power-off", "0"})},
                 boot("off"),
                 joined({{transition("Reboot"), state("TransitioningToOff"),
                          transition("Off"), boot("power-off"), wireLow,
                          state("Off"), boot("off")}}),
                 "off",
                 "Off"},
        // Reboot during a reboot starts it over.
        WalkCase{"RebootRestartsAReboot",
                 true,
                 {{"power-off", hold}},
                 {run({"host", "transition", "Reboot"}),
                  await(state("TransitioningToOff")),
                  run({"host", "transition", "Reboot"}),
                  run({"host", "timing", "power-off", "0"})},
                 boot("booted"),
                 joined({{transition("Reboot"), state("TransitioningToOff"),
                          transition("Reboot")},
                         powerOffWalk(),
                         powerOnWalk()}),
                 "booted",
                 "Running"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a reader opening the eSPI device reads first: the level the host
// drives PLTRST_N to, '1' once it lets the platform out of reset.
class HostWireTest : public HostModelTest
{
  protected:
    // Opens the device anew on each call and takes one byte, so it shows the level at the time of
    // the open and not a change seen by an earlier reader.
    std::string sampleAtOpen()
    {
        std::string out;
        EXPECT_EQ(
            platform.runInside({"head", "-c", "1", "/dev/espi-pltrstn"}, &out),
            0);
        return out;
    }
};

TEST_F(HostWireTest, PlatformResetIsLowInResetAndHighWhileTheHostRuns)
{
    fastTimings();
    // Must follow fastTimings(), which sets this delay to 0. The hold keeps the platform in reset
    // until the low level has been sampled.
    timing("reset-release", hold);
    // Before the first walk the device gives neither level but "U".
    EXPECT_EQ(sampleAtOpen(), "U");
    request("On");
    waitEvent(boot("reset-assert"));
    EXPECT_EQ(sampleAtOpen(), "0");
    timing("reset-release", "0");
    // "Running" is logged after the wire's "espi 1", so the wire is already high when this wait
    // ends.
    waitEvent(state("Running"));
    EXPECT_EQ(sampleAtOpen(), "1");
    waitEvent(boot("booted"));
    EXPECT_EQ(sampleAtOpen(), "1");
    request("Off");
    waitEvent(boot("off"));
    EXPECT_EQ(sampleAtOpen(), "0");
}

// With the platform's end closed the wire still moves: an open reads where
// the host left it (then end of file).
TEST_F(HostWireTest, ClosedDeviceStillFollowsTheWire)
{
    ctl({"espi", "close"});
    bootFast();
    EXPECT_EQ(sampleAtOpen(), "1");
}

// ---- requests on the bus ---------------------------------------------------

const std::string ownerRule = std::string("type='signal',sender='") +
                              hostBusName + "',interface='" +
                              propertiesInterface + "',path='" + hostPath +
                              "',arg0='" + hostInterface + "'";

// Returns once the Set has been answered; a refusal comes out as an exception, which the invalid
// cases below turn into its error name.
void setRequested(BusClient& client, const std::string& value)
{
    client.call(hostBusName, hostPath, propertiesInterface, "Set", "ssv",
                hostInterface, requestedProperty, "s", value.c_str());
}

// The RequestedHostTransition values of the recorded signals.
std::vector<std::string> requestedSignals(const BusClient& client)
{
    std::vector<std::string> values;
    for (const auto& message : client.signals())
    {
        auto* signal = message.raw();
        // Puts the read position back to the start. The same recorded messages are parsed again on
        // every call, and a second pass would otherwise begin where the first one stopped.
        check(sd_bus_message_rewind(signal, true), "signal");
        const char* interface = nullptr;
        check(sd_bus_message_read(signal, "s", &interface), "interface");
        check(sd_bus_message_enter_container(signal, 'a', "{sv}"), "map");
        // Returns 0 at the end of the array, which ends the loop. The list of invalidated names
        // that follows in the signal is not needed and stays unread.
        while (sd_bus_message_enter_container(signal, 'e', "sv") > 0)
        {
            const char* name = nullptr;
            check(sd_bus_message_read(signal, "s", &name), "name");
            // One side is made a std::string so that the text is compared; two plain pointers
            // would be compared by address.
            if (name == std::string(requestedProperty))
            {
                const char* value = nullptr;
                check(sd_bus_message_read(signal, "v", "s", &value), "value");
                values.emplace_back(value);
            }
            else
            {
                // The value has to be consumed even if it is of no interest, because sd-bus
                // refuses to leave a container that has not been read to its end.
                check(sd_bus_message_skip(signal, "v"), "other value");
            }
            check(sd_bus_message_exit_container(signal), "entry end");
        }
    }
    return values;
}

class HostRequestTest : public HostModelTest
{
  protected:
    // Built after the base class, so the platform and its bus address already exist.
    BusClient client{platform.busAddress()};
};

TEST_F(HostRequestTest, StartsRequestingOff)
{
    EXPECT_EQ(requested(client), transitionValue("Off"));
}

TEST_F(HostRequestTest, BusSetWalksLikeTheCommand)
{
    fastTimings();
    setRequested(client, transitionValue("On"));
    auto booted = waitEvent(boot("booted"));
    // Index 0 takes in the whole log, so this also shows that nothing walked before the Set.
    EXPECT_THAT(walkEvents(0, booted),
                ElementsAreArray(joined({{transition("On")}, powerOnWalk()})));
    EXPECT_EQ(requested(client), transitionValue("On"));
    EXPECT_EQ(currentState(client), stateValue("Running"));

    setRequested(client, transitionValue("Off"));
    // Searches from the first boot onwards, and the comparison starts one past "booted", so the
    // two walks are checked apart.
    auto off = waitEvent(boot("off"), booted);
    EXPECT_THAT(
        walkEvents(booted + 1, off),
        ElementsAreArray(joined({{transition("Off")}, powerOffWalk()})));
    EXPECT_EQ(requested(client), transitionValue("Off"));
}

TEST_F(HostRequestTest, RequestIsKeptAndSignalledWhenItChanges)
{
    // The walks wait at their first steps: only the requests matter here.
    timing("reset-assert", hold);
    timing("power-off", hold);
    // The watch must be in place before the first Set, or that change could be signalled unseen.
    client.watch(ownerRule);
    setRequested(client, transitionValue("Reboot"));
    // The same value again: a transition, but no change to signal.
    setRequested(client, transitionValue("Reboot"));
    request("On");
    request("On");
    setRequested(client, transitionValue("Off"));
    EXPECT_EQ(requested(client), transitionValue("Off"));

    // Other properties of the host change in these walks too, and their signals match the same
    // rule. Counting messages would therefore not do: the loop waits for one more message at a
    // time until three of them carried the request.
    while (requestedSignals(client).size() < 3)
    {
        ASSERT_TRUE(client.waitSignals(client.signals().size() + 1,
                                       deadline * platform.deadlineScale()));
    }
    // Five requests give three signals. From the initial Off the value changes to Reboot, On and
    // Off, while the second Reboot and the second On change nothing.
    EXPECT_THAT(
        requestedSignals(client),
        ElementsAreArray({transitionValue("Reboot"), transitionValue("On"),
                          transitionValue("Off")}));
    // The log, unlike the signals, has an entry for each request, repeated or not.
    auto events = platform.events();
    EXPECT_EQ(std::ranges::count(events, transition("Reboot")), 2);
    EXPECT_EQ(std::ranges::count(events, transition("On")), 2);
    EXPECT_EQ(std::ranges::count(events, transition("Off")), 1);
}

struct InvalidSetCase
{
    const char* name;
    std::function<void(BusClient&)> set;
};

void PrintTo(const InvalidSetCase& set, std::ostream* out)
{
    *out << set.name;
}

class InvalidSetTest : public HostModelTest,
                       public testing::WithParamInterface<InvalidSetCase>
{
};

TEST_P(InvalidSetTest, IsRefusedAndChangesNothing)
{
    BusClient client(platform.busAddress());
    // A lambda, so that errorOf runs the Set itself and can hand back the name of the error it
    // raises.
    EXPECT_EQ(errorOf([&] { GetParam().set(client); }), invalidArgs);
    EXPECT_EQ(requested(client), transitionValue("Off"));
    EXPECT_EQ(currentState(client), stateValue("Off"));
    // The Set was answered: anything it did is logged already.
    EXPECT_THAT(walkEvents(0, platform.events().size()), testing::IsEmpty());
    EXPECT_EQ(model(), "idle");
}

void setString(BusClient& client, const char* value)
{
    setRequested(client, value);
}

// The first four are strings that are not a full transition value, among them a valid value of
// another enumeration; the last two carry the wrong type in the variant.
INSTANTIATE_TEST_SUITE_P(
    Values, InvalidSetTest,
    testing::Values(
        InvalidSetCase{"ShortName", [](BusClient& c) { setString(c, "On"); }},
        InvalidSetCase{"UnknownMember",
                       [](BusClient& c)
                       {
                           setString(
                               c, "xyz.openbmc_project.State.Host.Transition."
                                  "Sideways");
                       }},
        InvalidSetCase{"HostState",
                       [](BusClient& c)
                       {
                           setString(c, "xyz.openbmc_project.State.Host."
                                        "HostState.Running");
                       }},
        InvalidSetCase{"Empty", [](BusClient& c) { setString(c, ""); }},
        InvalidSetCase{"Int32",
                       [](BusClient& c)
                       {
                           c.call(hostBusName, hostPath, propertiesInterface,
                                  "Set", "ssv", hostInterface,
                                  requestedProperty, "i", 1);
                       }},
        InvalidSetCase{"Boolean",
                       [](BusClient& c)
                       {
                           // sd-bus takes a boolean argument as an int, hence 1 and not true.
                           c.call(hostBusName, hostPath, propertiesInterface,
                                  "Set", "ssv", hostInterface,
                                  requestedProperty, "b", 1);
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

class InvalidCommandTest
    : public HostModelTest,
      public testing::WithParamInterface<std::vector<std::string>>
{
};

TEST_P(InvalidCommandTest, FailsAndChangesNothing)
{
    // The whole listing is kept, so a command that is rejected but still changed some step's delay
    // would show.
    auto before = timings();
    EXPECT_THROW(platform.ctl(GetParam()), std::runtime_error);
    EXPECT_EQ(timings(), before);
    EXPECT_THAT(walkEvents(0, platform.events().size()), testing::IsEmpty());
    EXPECT_EQ(model(), "idle");
}

// Covers wrong argument counts, names and delays. The limit is pinned from both sides: 86400001 ms
// is refused here, while `hold`, one less and exactly 24 hours, is accepted elsewhere. "booted" is
// a step in the log but has no delay to set.
INSTANTIATE_TEST_SUITE_P(
    Commands, InvalidCommandTest,
    testing::Values(
        std::vector<std::string>{"host", "transition"},
        std::vector<std::string>{"host", "transition", "on"},
        std::vector<std::string>{"host", "transition", "Sideways"},
        std::vector<std::string>{"host", "transition", "On", "Off"},
        std::vector<std::string>{"host", "transition",
                                 "xyz.openbmc_project.State.Host.Transition."
                                 "PowerCycle"},
        std::vector<std::string>{"host", "timing", "reset-assert"},
        std::vector<std::string>{"host", "timing", "booted", "5"},
        std::vector<std::string>{"host", "timing", "reset-assert", "-1"},
        std::vector<std::string>{"host", "timing", "reset-assert", "1s"},
        std::vector<std::string>{"host", "timing", "reset-assert", "86400001"},
        std::vector<std::string>{"host", "timing", "power-off", "5", "6"}));

// ---- timings ---------------------------------------------------------------

TEST_F(HostModelTest, TimingListsEveryStepAndShowsChanges)
{
    auto lines = splitLines(timings());
    std::vector<std::string> names;
    names.reserve(lines.size());
    for (const auto& line : lines)
    {
        names.push_back(line.substr(0, line.find(' ')));
    }
    // The order counts as well as the names.
    EXPECT_THAT(names, ElementsAreArray({"reset-assert", "reset-release",
                                         "core-bios-done", "post-complete",
                                         "dimm-switch-on", "dimm-switch-off",
                                         "mailbox-write", "power-off"}));
    timing("core-bios-done", "4321");
    // The leading newline ties the match to the start of a line; that works because this step is
    // not the first one listed.
    EXPECT_THAT(timings(), HasSubstr("\ncore-bios-done 4321\n"));
}

TEST_F(HostModelTest, NewDelayOfTheAwaitedStepTakesEffectAtOnce)
{
    fastTimings();
    timing("reset-assert", hold);
    request("On");
    waitEvent(state("TransitioningToRunning"));
    EXPECT_EQ(model(), "on-walk next reset-assert");
    // If the new delay only counted from the next wait, the walk would stay here for the rest of
    // the 24 hours and the wait for "booted" would fail.
    timing("reset-assert", "0");
    waitEvent(boot("booted"));
    EXPECT_EQ(model(), "booted");
}

// ---- the host's writes ---------------------------------------------------

TEST_F(HostModelTest, BootedHostWritesTheMailboxAndTheHandshake)
{
    auto booted = bootFast();
    // None until the interval is set.
    timing("mailbox-write", "5");
    size_t index = booted;
    // Enough writes for the sequence to reach the handshake at least twice, which is checked after
    // the loop below.
    for (int i = 0; i < 8; ++i)
    {
        index = waitEvent(boot("mailbox-write"), index) + 1;
    }
    // Stops the writes before the events and the register are read, so that both show the same
    // last write.
    timing("mailbox-write", hold);

    // Each write as the sequence has it: a mailbox write is logged right
    // after its step, a handshake value is stored in sio29_status.
    auto events = platform.events();
    // A second copy of the sequence, stepped once per logged write. It stays in step only because
    // the scan begins at `booted`, before the host's first write.
    host_boot::HostWriteSequence expected(16);
    int lastHandshake = -1;
    int handshakes = 0;
    for (size_t i = booted; i < events.size(); ++i)
    {
        if (events[i] != boot("mailbox-write"))
        {
            continue;
        }
        auto write = expected.next();
        // Empty if the step is the last event in the log, which keeps the index within bounds.
        auto next = i + 1 < events.size() ? events[i + 1] : "";
        if (write.target == host_boot::HostWrite::Target::mailbox)
        {
            EXPECT_EQ(next, "mbox-host-write " + std::to_string(write.reg) +
                                " " + std::to_string(write.value))
                << "event " << i;
        }
        else
        {
            // A handshake goes to the register, so no mailbox event may follow its step. Only the
            // last value can be checked against the register, as each one replaces the one before.
            EXPECT_FALSE(next.starts_with("mbox-host-write")) << next;
            lastHandshake = write.value;
            ++handshakes;
        }
    }
    // Makes sure the comparison below uses a value that was really written and not the initial -1.
    EXPECT_GE(handshakes, 2);
    EXPECT_EQ(platform.ctl({"reg", "sio29_status", "get"}),
              registerText(lastHandshake));
}

TEST_F(HostModelTest, WritesStopWhenTheHostPowersOff)
{
    auto booted = bootFast();
    timing("mailbox-write", "5");
    // The inner wait finds the first write and the outer one the second, so the writes are known
    // to be repeating before the host is told to power off.
    waitEvent(boot("mailbox-write"),
              waitEvent(boot("mailbox-write"), booted) + 1);
    // Long enough for dozens of writes, were they still going.
    timing("power-off", "500");
    request("Off");
    auto off = waitEvent(boot("off"), booted);
    auto all = platform.events();
    // Starts at the request and not at "off": the writes must stop as soon as the power-off
    // begins, while its first step is still pending.
    for (auto i = waitEvent(transition("Off"), booted); i <= off; ++i)
    {
        EXPECT_FALSE(all[i].starts_with("mbox-host-write") ||
                     all[i] == boot("mailbox-write"))
            << i << ": " << all[i];
    }
}

// ---- the service on the platform follows --------------------------------

class HostServiceTest : public HostModelTest
{
  protected:
    // The base starts the platform with the service, then the `velkorn` client connects, and only
    // then does this body run.
    HostServiceTest() : HostModelTest(true)
    {
        // The service's last construction step: its host state
        // subscription is in place.
        waitEvent("stdout readDimmI3cSwitch stop");
        // Both watches are set before a test acts. Changes of a property arrive by the first rule,
        // and the first appearance of the object by the second, so waitProperty is woken in either
        // case.
        velkorn.watch(propertiesChangedRule(statePath));
        velkorn.watch("type='signal',interface='org.freedesktop.DBus."
                      "ObjectManager',member='InterfacesAdded',path='/xyz/"
                      "openbmc_project/misc'");
    }

    std::optional<bool> property(const char* name)
    {
        try
        {
            auto reply =
                velkorn.call(velkornBusName, statePath, propertiesInterface,
                             "Get", "ss", stateInterface, name);
            // sd-bus stores a boolean through a pointer to int; a bool here would be too small for
            // what it writes.
            int value = 0;
            check(sd_bus_message_read(reply.get(), "v", "b", &value), "Get");
            return value != 0;
        }
        catch (const BusError&)
        {
            return std::nullopt; // not published yet
        }
    }

    // Waits for the property to read `value`, woken by the service's
    // signals; fails the test at the deadline.
    void waitProperty(const char* name, bool value)
    {
        // One end time for the whole wait, so a stream of unrelated signals cannot keep extending
        // it.
        auto until = std::chrono::steady_clock::now() +
                     deadline * platform.deadlineScale();
        for (;;)
        {
            // Counted before the property is read. A signal that arrives between the read and the
            // wait then already makes up the count of seen + 1, and the wait does not sleep
            // through it.
            size_t seen = velkorn.signals().size();
            auto current = property(name);
            // An unpublished property is nullopt, which equals neither true nor false, so waiting
            // for false also waits for the object to exist.
            if (current == value)
            {
                return;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            // A failed ASSERT leaves only this helper; the calling test records the failure and
            // carries on with its next line.
            ASSERT_TRUE(left > 0ms && velkorn.waitSignals(seen + 1, left))
                << name << " never became " << value;
        }
    }

    void waitSelectLines(int level)
    {
        for (const char* line : {"SEL_CPU0_I3C_DDR_SW", "SEL_CPU1_I3C_DDR_SW"})
        {
            // For level 1 the first operation awaited is "request SEL_CPU0_I3C_DDR_SW velkorn
            // output 1": the service drives a line by requesting it as an output with its level.
            auto operation = std::string("request ") + line +
                             " velkorn output " + std::to_string(level);
            platform.waitGpioOperation(
                [&](std::string_view op) { return op == operation; }, deadline);
        }
    }

    std::string wire(const char* line)
    {
        return platform.ctl({"gpio", "get", line});
    }

    BusClient velkorn{platform.busAddress()};
};

TEST_F(HostServiceTest, PowerOnCompletesThePlatformState)
{
    fastTimings();
    // The DIMM buses stay with the BMC until the test lets go.
    timing("dimm-switch-off", hold);
    request("On");
    waitEvent(boot("dimm-switch-on"));
    // PLTRST_N reads high while the host runs.
    waitProperty("ESpiPlatformReset", true);
    waitProperty("CoreBiosDone", true);
    waitProperty("PostComplete", true);
    waitProperty("dimmI3cSwitch", true);
    waitSelectLines(1);
    // The wire is low when POST is complete, the inverse of the PostComplete property.
    EXPECT_EQ(wire("VW_FM_BIOS_POST_CMPLT_N"), "0\n");
    EXPECT_EQ(wire("VW_DIMM_I3C_SWITCH"), "1\n");
    EXPECT_EQ(model(), "on-walk next dimm-switch-off");

    timing("dimm-switch-off", "0");
    waitEvent(boot("booted"));
    waitProperty("dimmI3cSwitch", false);
    waitSelectLines(0);
    EXPECT_EQ(wire("VW_DIMM_I3C_SWITCH"), "0\n");
    // The rest of the boot stays.
    EXPECT_EQ(property("CoreBiosDone"), true);
    EXPECT_EQ(property("PostComplete"), true);
}

TEST_F(HostServiceTest, PowerOffPutsThePlatformStateBack)
{
    bootFast();
    waitProperty("CoreBiosDone", true);
    waitProperty("PostComplete", true);
    // The host has set the bit and the service leaves it alone while the host runs; the end of the
    // test sees it cleared.
    EXPECT_EQ(platform.ctl({"reg", "sio_status", "get"}), registerText(1));

    request("Off");
    waitEvent(boot("off"));
    waitProperty("CoreBiosDone", false);
    waitProperty("PostComplete", false);
    waitProperty("dimmI3cSwitch", false);
    waitProperty("ESpiPlatformReset", false);
    EXPECT_EQ(wire("VW_FM_BIOS_POST_CMPLT_N"), "1\n");
    EXPECT_EQ(wire("VW_DIMM_I3C_SWITCH"), "0\n");
    EXPECT_EQ(currentState(velkorn), stateValue("Off"));
    // The service cleared the SIO bit the host left set.
    waitEvent("write sio_status 1", waitEvent(transition("Off")));
    // Writing 1 clears the bit: the register read 1 after the boot and reads 0 once the service
    // has written 1 to it.
    EXPECT_EQ(platform.ctl({"reg", "sio_status", "get"}), registerText(0));
}

TEST_F(HostServiceTest, RebootBringsThePlatformStateBackUp)
{
    auto booted = bootFast();
    waitProperty("PostComplete", true);
    // The host is off only for a moment, too short for a poll to see it.
    // Its platform reset ends with PLTRST_N high while core BIOS was done:
    // the service clears the SIO register and polls again. The power-on
    // waits before core BIOS is done until that poll has found it not done.
    timing("core-bios-done", hold);
    request("Reboot");
    // The inner wait passes the power-off first, so the "reset-release" found is that of the
    // second power-on and not of the first boot.
    waitEvent(boot("reset-release"), waitEvent(boot("off"), booted));
    waitProperty("CoreBiosDone", false);
    waitProperty("PostComplete", false);
    timing("core-bios-done", "0");
    // Starting at `booted`, just past the first boot's last event, makes this the second "booted".
    waitEvent(boot("booted"), booted);
    waitProperty("CoreBiosDone", true);
    waitProperty("PostComplete", true);
    EXPECT_EQ(currentState(velkorn), stateValue("Running"));
}

} // namespace
} // namespace sim
