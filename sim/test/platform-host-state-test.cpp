/*
 * Drives a simulated host state service over a D-Bus connection and checks what a client of that
 * service gets to see. The tests steer the simulation with `ctl` commands, then look at it from
 * three sides: replies to Get and GetAll, PropertiesChanged signals caught by a match rule, and
 * lines in the platform's event log. The helpers at the top turn raw sd-bus messages into plain
 * values and throw on malformed input, so a bad message ends a test instead of yielding defaults.
 * Where a signal is expected, the match must be installed before the command that sends it,
 * because the bus does not replay signals.
 */
#include "bus-client.hpp"
#include "platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <variant>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Pair;

// Upper limit for every wait here, whether for a signal, a log line or a condition.
constexpr auto deadline = 10s;

constexpr const char* busName = "xyz.openbmc_project.State.Host";
constexpr const char* hostPath = "/xyz/openbmc_project/state/host0";
constexpr const char* hostInterface = "xyz.openbmc_project.State.Host";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
// A std::string rather than a char pointer, because the tests build log lines from it, as in
// "host-get " + off.
const std::string off = "xyz.openbmc_project.State.Host.HostState.Off";
const std::string running = "xyz.openbmc_project.State.Host.HostState.Running";

// The rule the BMC's clients of the host state use, and the same rule
// without the sender: what a peer that does not own the name can reach.
const std::string anyPeerRule = std::string("type='signal',interface='") +
                                propertiesInterface + "',path='" + hostPath +
                                "',arg0='" + hostInterface + "'";
// The bus compares the sender in a match with the current owner of that name, although messages
// themselves carry the owner's unique name. This must stay below anyPeerRule, since both are
// initialised at run time in the order they are written.
const std::string ownerRule =
    anyPeerRule + ",sender='" + std::string(busName) + "'";

using Value = std::variant<std::string, std::int32_t, bool>;
using PropertyMap = std::map<std::string, Value>;

// The decoded signal. Interface, changed and invalidated come from the body in that order; the
// sender comes from the message header.
struct PropertiesChanged
{
    // The unique connection name, hence comparable with what nameOwner returns but not with
    // busName.
    std::string sender;
    std::string interface;
    PropertyMap changed;
    std::vector<std::string> invalidated;
};

// sd-bus reports errors as negative numbers, so zero and positive results pass. Zero has to pass
// because it also means "nothing more to read", as at the end of an array.
void check(int r, const char* what)
{
    if (r < 0)
    {
        throw std::runtime_error(std::string("cannot read ") + what);
    }
}

// Reads a variant of type s, i or b; throws for any other type.
Value readValue(sd_bus_message* message)
{
    char type = 0;
    // Points into the message, so it is valid only as long as the message is.
    const char* contents = nullptr;
    check(sd_bus_message_peek_type(message, &type, &contents), "variant");
    // Building a std::string makes this a comparison of text; two char pointers would compare
    // addresses.
    if (contents == std::string("s"))
    {
        const char* text = nullptr;
        check(sd_bus_message_read(message, "v", "s", &text), "string");
        return std::string(text);
    }
    if (contents == std::string("i"))
    {
        std::int32_t number = 0;
        check(sd_bus_message_read(message, "v", "i", &number), "int32");
        return number;
    }
    // sd-bus stores a boolean through an int pointer, so a bool variable here would be overrun.
    // Any type other than s and i ends up here too, and the read then fails and throws for
    // everything but b.
    int flag = 0;
    check(sd_bus_message_read(message, "v", "b", &flag), "bool");
    return flag != 0;
}

// Reads an a{sv} at the message's current position and leaves the position just behind it, so that
// decode can go on with the next argument. If a name occurs twice, the last value wins.
PropertyMap readPropertyMap(sd_bus_message* message)
{
    PropertyMap map;
    check(sd_bus_message_enter_container(message, 'a', "{sv}"), "map");
    int r = 0;
    // Entering an entry gives 1 while there are entries, 0 at the end of the array and a negative
    // number on error. The loop stops for both of the latter, and the check behind it tells them
    // apart.
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0)
    {
        const char* name = nullptr;
        check(sd_bus_message_read(message, "s", &name), "name");
        map[name] = readValue(message);
        check(sd_bus_message_exit_container(message), "entry end");
    }
    check(r, "entry");
    check(sd_bus_message_exit_container(message), "map end");
    return map;
}

// Rewinds to the start of the body first, so the result does not depend on how far the message was
// read before. A wrong signature is only recorded as a test failure; the reads below are what
// throw.
PropertiesChanged decode(sd_bus_message* message)
{
    check(sd_bus_message_rewind(message, true), "signal");
    EXPECT_STREQ(sd_bus_message_get_signature(message, true), "sa{sv}as");
    PropertiesChanged signal;
    signal.sender = sd_bus_message_get_sender(message);
    const char* interface = nullptr;
    check(sd_bus_message_read(message, "s", &interface), "interface");
    signal.interface = interface;
    signal.changed = readPropertyMap(message);
    // The array and its strings are allocated for the caller, hence the frees. The loop copes with
    // a null array as well as with one that holds just the terminating null.
    char** names = nullptr;
    check(sd_bus_message_read_strv(message, &names), "invalidated");
    for (char** name = names; name && *name; ++name)
    {
        signal.invalidated.emplace_back(*name);
        std::free(*name);
    }
    std::free(names);
    return signal;
}

// Returns the reply undecoded, so that a test can inspect a body that is not a string variant.
MessagePtr callGet(BusClient& client, const char* property)
{
    return client.call(busName, hostPath, propertiesInterface, "Get", "ss",
                       hostInterface, property);
}

// Throws if the reply holds anything but a variant of type s. The text lies inside the reply, and
// the returned string copies it before the reply is released.
std::string getState(BusClient& client)
{
    auto reply = callGet(client, "CurrentHostState");
    const char* state = nullptr;
    check(sd_bus_message_read(reply.get(), "v", "s", &state), "Get reply");
    return state;
}

// Throws if a property has a type that readValue does not know, so it also checks the types of the
// other properties.
PropertyMap getAll(BusClient& client)
{
    auto reply = client.call(busName, hostPath, propertiesInterface, "GetAll",
                             "s", hostInterface);
    return readPropertyMap(reply.get());
}

constexpr const char* failed = "org.freedesktop.DBus.Error.Failed";

// GoogleTest builds a new fixture for each test, so a state or mode set by one test does not carry
// over to the next.
class HostStateTest : public testing::Test
{
  protected:
    // Throws, failing the test, if `event` is not logged in time.
    void waitEvent(const std::string& event)
    {
        platform.waitEvent([&](std::string_view line) { return line == event; },
                           deadline);
    }

    Platform platform{{.startService = false}};
    // Has to stay below the platform: it needs the bus address when constructed, and it is
    // destroyed first, while the platform still exists.
    BusClient client{platform.busAddress()};
};

TEST_F(HostStateTest, StartsOffAndLogsEachGet)
{
    EXPECT_EQ(getState(client), off);
    waitEvent("host-get " + off);
    EXPECT_THAT(getAll(client),
                testing::Contains(Pair("CurrentHostState", Value(off))));
}

// One value as typed and as it appears on the bus. With ShortRunning, "Running" goes in and the
// full name ending in ".HostState.Running" comes out, while FullQuiesced passes a full name
// through unchanged.
struct StateCase
{
    // Becomes the suffix of the test name, so it must be unique and consist of letters and digits.
    const char* name;
    std::string typed; // as given to 'host state'
    std::string published;
};

class HostStateValueTest : public HostStateTest,
                           public testing::WithParamInterface<StateCase>
{
};

TEST_P(HostStateValueTest, SetValueIsSignalledByTheOwnerAndAnswered)
{
    client.watch(ownerRule);
    platform.ctl({"host", "state", GetParam().typed});
    ASSERT_TRUE(client.waitSignals(1, deadline));

    auto signal = decode(client.signals().at(0).raw());
    EXPECT_EQ(signal.sender, client.nameOwner(busName));
    EXPECT_EQ(signal.interface, hostInterface);
    // ElementsAre demands exactly this one entry, so an additional property in the signal would
    // fail the test.
    EXPECT_THAT(signal.changed, ElementsAre(Pair("CurrentHostState",
                                                 Value(GetParam().published))));
    EXPECT_THAT(signal.invalidated, IsEmpty());
    EXPECT_EQ(getState(client), GetParam().published);
    waitEvent("host-state " + GetParam().published);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HostStateValueTest,
    testing::Values(StateCase{"ShortRunning", "Running", running},
                    StateCase{"ShortTransition", "TransitioningToRunning",
                              "xyz.openbmc_project.State.Host.HostState."
                              "TransitioningToRunning"},
                    StateCase{
                        "FullQuiesced",
                        "xyz.openbmc_project.State.Host.HostState.Quiesced",
                        "xyz.openbmc_project.State.Host.HostState.Quiesced"},
                    StateCase{"Empty", "", ""}),
    [](const auto& info) { return info.param.name; });

// The command must throw with the offending word in its message, and the state must remain as it
// was.
TEST_F(HostStateTest, ShortFormOutsideTheEnumerationIsRefused)
{
    try
    {
        platform.ctl({"host", "state", "Runing"});
        FAIL() << "an unknown short form was accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("unknown host state Runing"));
    }
    EXPECT_EQ(getState(client), off);
}

// The host is already off at the start, so neither command changes the value, yet two signals must
// arrive.
TEST_F(HostStateTest, UnchangedValueIsSignalledAgain)
{
    client.watch(ownerRule);
    platform.ctl({"host", "state", "Off"});
    platform.ctl({"host", "state", "Off"});
    ASSERT_TRUE(client.waitSignals(2, deadline));
    for (const auto& message : client.signals())
    {
        EXPECT_THAT(decode(message.raw()).changed,
                    ElementsAre(Pair("CurrentHostState", Value(off))));
    }
}

TEST_F(HostStateTest, FailingGetAnswersWithAnErrorUntilSwitchedOff)
{
    platform.ctl({"host", "get-fails", "on"});
    EXPECT_EQ(errorOf([&] { getState(client); }), failed);
    EXPECT_EQ(errorOf([&] { getAll(client); }), failed);
    waitEvent("host-get-failed");
    // Only the host state fails.
    EXPECT_EQ(errorOf([&] { callGet(client, "RequestedHostTransition"); }), "");

    platform.ctl({"host", "get-fails", "off"});
    EXPECT_EQ(getState(client), off);
}

// Stores the answer's state, or "error: NAME".
int onAnswer(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
{
    // The address of the test's local string, passed as userdata when the call was made.
    auto* answer = static_cast<std::string*>(userdata);
    if (const sd_bus_error* failure = sd_bus_message_get_error(reply))
    {
        *answer = std::string("error: ") + failure->name;
        return 0;
    }
    *answer = std::get<std::string>(readValue(reply));
    return 0;
}

// The Get is made while the host is off, the state becomes Running while the answer is held, and
// the answer must then say Running, not Off.
TEST_F(HostStateTest, HeldGetIsAnsweredWithTheStateAsItIsWhenReleased)
{
    platform.ctl({"host", "hold-gets", "on"});
    // Declared before the slot's owner so that it is destroyed after it: the pending call writes
    // through this address.
    std::string answer;
    sd_bus_slot* slot = nullptr;
    ASSERT_GE(sd_bus_call_method_async(client.get(), &slot, busName, hostPath,
                                       propertiesInterface, "Get", onAnswer,
                                       &answer, "ss", hostInterface,
                                       "CurrentHostState"),
              0);
    SlotPtr call(slot);
    // The asynchronous call may only be queued. The next wait watches the log, not this
    // connection, so the request has to be pushed out first.
    ASSERT_GE(sd_bus_flush(client.get()), 0);
    // Makes sure the Get has reached the service before the state changes; otherwise a Get that
    // merely came late would give the same result.
    waitEvent("host-get-held");
    // A signal sent meanwhile arrives before the answer: both come from one
    // sender, in order.
    client.watch(ownerRule);
    platform.ctl({"host", "state", "Running"});
    ASSERT_TRUE(client.waitSignals(1, deadline));
    // Waiting for the signal has processed the connection, so an answer sent too early would have
    // shown up by now.
    EXPECT_EQ(answer, "");

    platform.ctl({"host", "hold-gets", "off"});
    ASSERT_TRUE(client.waitUntil([&] { return !answer.empty(); }, deadline));
    EXPECT_EQ(answer, running);
    EXPECT_EQ(getState(client), running);
}

// One form of reply. For example, "uint32" makes the variant contain "u", and "dict" makes it
// contain "a{sv}".
struct ShapeCase
{
    const char* name;     // as given to 'host reply-type'
    const char* contents; // of the Get's variant; null for no body
};

class ReplyShapeTest : public HostStateTest,
                       public testing::WithParamInterface<ShapeCase>
{
};

TEST_P(ReplyShapeTest, GetAnswersTheStateInItsShapeUntilStringAgain)
{
    platform.ctl({"host", "reply-type", GetParam().name});
    auto reply = callGet(client, "CurrentHostState");
    if (GetParam().contents == nullptr)
    {
        EXPECT_STREQ(sd_bus_message_get_signature(reply.get(), true), "");
        // With no body for Get, GetAll still answers but leaves the property out.
        EXPECT_EQ(getAll(client).count("CurrentHostState"), 0U);
    }
    else
    {
        EXPECT_STREQ(sd_bus_message_get_signature(reply.get(), true), "v");
        char type = 0;
        const char* contents = nullptr;
        // Only peeks at the type, because readValue would throw for both u and a{sv}.
        check(sd_bus_message_peek_type(reply.get(), &type, &contents),
              "variant");
        EXPECT_STREQ(contents, GetParam().contents);
    }
    waitEvent(std::string("host-get-shaped ") + GetParam().name);

    platform.ctl({"host", "reply-type", "string"});
    EXPECT_EQ(getState(client), off);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReplyShapeTest,
                         testing::Values(ShapeCase{"uint32", "u"},
                                         ShapeCase{"dict", "a{sv}"},
                                         ShapeCase{"none", nullptr}),
                         [](const testing::TestParamInfo<ShapeCase>& info)
                         { return std::string(info.param.name); });

// The signal still matches the rule, since arg0 names the same interface. A client therefore can't
// take the state's presence for granted and has to look for it in the map.
TEST_F(HostStateTest, OtherPropertySignalLacksTheHostState)
{
    client.watch(ownerRule);
    platform.ctl({"host", "signal-other"});
    ASSERT_TRUE(client.waitSignals(1, deadline));
    auto signal = decode(client.signals().at(0).raw());
    EXPECT_EQ(signal.interface, hostInterface);
    // Has to be an ASSERT: the next line dereferences begin(), which an empty map does not allow.
    ASSERT_EQ(signal.changed.size(), 1U);
    EXPECT_EQ(signal.changed.begin()->first, "RequestedHostTransition");
    waitEvent("host-signal-other");
}

TEST_F(HostStateTest, MixedSignalCarriesAnotherTypeBesideTheState)
{
    client.watch(ownerRule);
    platform.ctl({"host", "signal-mixed", "Running"});
    ASSERT_TRUE(client.waitSignals(1, deadline));
    auto changed = decode(client.signals().at(0).raw()).changed;
    EXPECT_EQ(changed.at("CurrentHostState"), Value(running));
    // decode accepts just strings, int32 and booleans, so the extra entry must be one of the
    // latter two.
    EXPECT_TRUE(std::any_of(
        changed.begin(), changed.end(),
        [](const auto& entry)
        { return !std::holds_alternative<std::string>(entry.second); }));
    EXPECT_EQ(getState(client), running);
    waitEvent("host-signal-mixed " + running);
}

// Two clients listen at once, one with each rule, and the difference between what they receive is
// the result.
TEST_F(HostStateTest, SpoofComesFromAnotherPeerAndOnlyMatchesWithoutSender)
{
    BusClient anyPeer(platform.busAddress());
    anyPeer.watch(anyPeerRule);
    client.watch(ownerRule);
    platform.ctl({"host", "spoof", "Running"});
    ASSERT_TRUE(anyPeer.waitSignals(1, deadline));
    // The spoof changes nothing on the host state service.
    EXPECT_EQ(getState(client), off);
    // A real signal sent after the spoof serves as a marker. Once it has reached the client, a
    // spoof that matched the client's rule would have arrived before it, so no wait for "nothing
    // happens" is needed.
    platform.ctl({"host", "state", "Quiesced"});
    ASSERT_TRUE(anyPeer.waitSignals(2, deadline));
    ASSERT_TRUE(client.waitSignals(1, deadline));

    auto owner = client.nameOwner(busName);
    auto spoofed = decode(anyPeer.signals().at(0).raw());
    EXPECT_NE(spoofed.sender, owner);
    EXPECT_EQ(spoofed.interface, hostInterface);
    EXPECT_THAT(spoofed.changed,
                ElementsAre(Pair("CurrentHostState", Value(running))));
    EXPECT_THAT(spoofed.invalidated, IsEmpty());
    EXPECT_EQ(decode(anyPeer.signals().at(1).raw()).sender, owner);

    // The client that names the sender saw only the real signal.
    ASSERT_EQ(client.signals().size(), 1U);
    auto real = decode(client.signals().at(0).raw());
    EXPECT_EQ(real.sender, owner);
    EXPECT_NE(real.changed.at("CurrentHostState"), Value(running));
    waitEvent("host-spoof " + running);
}

// A way for the service to be missing: left out when the platform starts, or removed by a command
// afterwards.
struct AbsenceCase
{
    const char* name;
    // Passed to the Platform as parts to leave out.
    std::vector<std::string> without;
    std::vector<std::string> commands; // ctl commands that make it absent
};

// Not based on HostStateTest, because each case needs a Platform built with its own options.
class HostAbsenceTest : public testing::TestWithParam<AbsenceCase>
{
};

TEST_P(HostAbsenceTest, NoOwnerUntilPresentAgain)
{
    Platform platform({.startService = false, .without = GetParam().without});
    BusClient client(platform.busAddress());
    if (!GetParam().commands.empty())
    {
        platform.ctl(GetParam().commands);
    }
    // The bus itself answers both requests, with different errors: one for asking who owns a name,
    // the other for calling a method on a name that has no owner and can't be started.
    EXPECT_EQ(errorOf([&] { client.nameOwner(busName); }),
              "org.freedesktop.DBus.Error.NameHasNoOwner");
    EXPECT_EQ(errorOf([&] { getState(client); }),
              "org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_THAT(platform.ctl({"status"}), HasSubstr("host-state absent"));
    // Removing a service that is already absent is an error, whichever way it became absent.
    EXPECT_THROW(platform.ctl({"host", "absent"}), std::runtime_error);

    // Must work in both cases, even if the service was never there, and the host then reports Off.
    platform.ctl({"host", "present"});
    EXPECT_FALSE(client.nameOwner(busName).empty());
    EXPECT_EQ(getState(client), off);
    platform.waitEvent(
        [](std::string_view line) { return line == "host-present"; }, deadline);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HostAbsenceTest,
    testing::Values(AbsenceCase{"ReleasedByCommand", {}, {"host", "absent"}},
                    AbsenceCase{"LeftOutAtStart", {"host-state"}, {}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim
