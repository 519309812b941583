/*
 * Checks the D-Bus layer from end to end: a test publishes an interface through the service, then
 * reads, sets or watches it from the client and compares values, error names and recorded signals.
 * A watch is set up before the change it should see, since signals sent earlier would be missed.
 * Where a signal must not come, a test lets the loop settle, or waits for a later event, before it
 * counts. The later tests turn to the event loop itself: deadlines, calls that cannot be sent,
 * full sockets, waiting input, timers beside heavy traffic, idling and exceptions.
 */
#include "bus-fixture.hpp"

#include <sys/socket.h>
#include <systemd/sd-id128.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace test
{
namespace
{

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::Pair;

constexpr const char* path = "/test/object";
constexpr const char* interface = "org.velkorn.Test.Register";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

class BusLayerTest : public BusFixture
{
  protected:
    BusLayerTest()
    {
        // The tests' objects lie below this path, so the manager here is what announces, lists and
        // withdraws them.
        server.add_manager("/test");
    }

    // Counts by member name because one test records signals of several kinds in the same vector.
    size_t countMember(const std::string& member) const
    {
        return std::count_if(signals.begin(), signals.end(),
                             [&](const sim::Signal& s)
                             { return s.member == member; });
    }
};

// Level goes 5, 5, 9, 9, 3, which is two real changes, so exactly two signals are due, with 9 and
// 3. Setting an equal value still returns true: the result tells that the value was accepted, not
// that it changed.
TEST_F(BusLayerTest, SetPropertySignalsOnlyOnChange)
{
    auto iface = server.add_interface(path, interface);
    iface->register_property("Level", uint8_t{5});
    iface->initialize(true);
    watch(sim::propertiesChangedRule(path));

    EXPECT_TRUE(iface->set_property("Level", uint8_t{5}));
    EXPECT_TRUE(iface->set_property("Level", uint8_t{9}));
    EXPECT_TRUE(iface->set_property("Level", uint8_t{9}));
    ASSERT_TRUE(runUntil([this] { return !signals.empty(); }));
    // One more change marks the end: anything sent for the repeats would
    // have arrived before it.
    EXPECT_TRUE(iface->set_property("Level", uint8_t{3}));
    ASSERT_TRUE(runUntil([this] { return signals.size() >= 2; }));
    settle();

    ASSERT_EQ(signals.size(), 2U);
    EXPECT_THAT(changedBytes(signals[0]), ElementsAre(Pair("Level", 9)));
    EXPECT_THAT(changedBytes(signals[1]), ElementsAre(Pair("Level", 3)));
    EXPECT_EQ(getByte(path, interface, "Level"), 3);
}

// The same rule for a Set that comes over the bus: writing 5 over 5 succeeds without a signal, and
// writing 6 sends the only one. The readWrite permission is what lets the client set the property
// without a custom setter.
TEST_F(BusLayerTest, ClientSetSignalsOnlyOnChange)
{
    auto iface = server.add_interface(path, interface);
    iface->register_property("Level", uint8_t{5},
                             dbus::PropertyPermission::readWrite);
    iface->initialize(true);
    watch(sim::propertiesChangedRule(path));

    EXPECT_EQ(setProperty(path, interface, "Level", 5)->errorName, "");
    EXPECT_EQ(setProperty(path, interface, "Level", 6)->errorName, "");
    settle();

    ASSERT_EQ(signals.size(), 1U);
    EXPECT_THAT(changedBytes(signals[0]), ElementsAre(Pair("Level", 6)));
    EXPECT_EQ(getByte(path, interface, "Level"), 6);
}

// Registration and value changes belong to opposite sides of initialize(): properties can be added
// only before it, and set only after it. A second registration of the same name is refused and
// leaves the first value, so Level still reads 5 after the attempts with 8, 1 and true.
TEST_F(BusLayerTest, SetPropertyBeforeInitializeHasNoEffect)
{
    auto iface = server.add_interface(path, interface);
    iface->register_property("Level", uint8_t{5});
    EXPECT_FALSE(iface->set_property("Level", uint8_t{8}));
    EXPECT_FALSE(iface->register_property("Level", uint8_t{1}));
    iface->initialize(true);
    EXPECT_FALSE(iface->register_property("Other", uint8_t{1}));
    EXPECT_FALSE(iface->set_property("Level", true)); // another type
    EXPECT_EQ(getByte(path, interface, "Level"), 5);
}

// A setter that refuses a value, together with the name its test instance gets.
struct RefusalCase
{
    std::string name;
    std::function<bool(const uint8_t&, uint8_t&)> setter;
};

class SetterRefusalTest : public BusLayerTest,
                          public testing::WithParamInterface<RefusalCase>
{
};

// Every setter below writes the requested 7 into `stored` before it refuses. Level therefore reads
// 5 afterwards only if the layer discards what a refusing setter wrote, and the empty `signals`
// shows that the discarded value was not announced either.
TEST_P(SetterRefusalTest, AnswersInvalidArgsAndKeepsStoredValue)
{
    auto iface = server.add_interface(path, interface);
    iface->register_property("Level", uint8_t{5}, GetParam().setter);
    iface->initialize(true);
    watch(sim::propertiesChangedRule(path));

    auto reply = setProperty(path, interface, "Level", 7);
    EXPECT_EQ(reply->errorName, "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(getByte(path, interface, "Level"), 5);
    settle();
    EXPECT_TRUE(signals.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Setters, SetterRefusalTest,
    testing::Values(RefusalCase{"ReturnsFalse",
                                [](const uint8_t& req, uint8_t& stored)
                                {
                                    stored = req;
                                    return false;
                                }},
                    RefusalCase{"ThrowsStdException",
                                [](const uint8_t& req, uint8_t& stored) -> bool
                                {
                                    stored = req;
                                    throw std::runtime_error("refused");
                                }},
                    RefusalCase{"ThrowsSomethingElse",
                                [](const uint8_t& req, uint8_t& stored) -> bool
                                {
                                    stored = req;
                                    // An int does not derive from std::exception, so a handler for
                                    // that type alone would let this one through.
                                    throw 42;
                                }}),
    [](const testing::TestParamInfo<RefusalCase>& info)
    { return info.param.name; });

// One way for a getter to fail; `fail` throws and does not return.
struct FailingGetterCase
{
    std::string name;
    std::function<void()> fail;
};

class FailingGetterTest : public BusLayerTest,
                          public testing::WithParamInterface<FailingGetterCase>
{
};

// The getter throws for the first Get, which must come back to the client as an error reply
// instead of unwinding through the loop. Once `failing` is cleared, the same interface has to
// answer 5, which shows that neither it nor the loop was damaged.
TEST_P(FailingGetterTest, AnswersFailedAndTheLoopGoesOn)
{
    bool failing = true;
    auto iface = server.add_interface(path, interface);
    iface->register_property(
        "Level", uint8_t{5}, [](const uint8_t&, uint8_t&) { return true; },
        [&failing](const uint8_t& stored)
        {
            if (failing)
            {
                GetParam().fail();
            }
            return stored;
        });
    iface->initialize(true);

    auto reply = call(path, propertiesInterface, "Get", interface, "Level");
    EXPECT_EQ(reply->errorName, "org.freedesktop.DBus.Error.Failed");
    failing = false;
    EXPECT_EQ(getByte(path, interface, "Level"), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Getters, FailingGetterTest,
    testing::Values(FailingGetterCase{"ThrowsStdException",
                                      [] { throw std::runtime_error("gone"); }},
                    FailingGetterCase{"ThrowsSomethingElse", [] { throw 42; }}),
    [](const testing::TestParamInfo<FailingGetterCase>& info)
    { return info.param.name; });

// The setter turns the requested 10 into 11, so both the Get and the first signal must carry 11,
// not the value the client sent. Then `backing` changes to 77 without the layer's knowledge: a Get
// sees it at once through the getter, but a signal goes out only when signal_property() asks for
// it.
TEST_F(BusLayerTest, CustomSetterAndGetterDecideTheValue)
{
    // Declared before the interface, whose setter and getter refer to it, so that it outlives
    // them.
    uint8_t backing = 40;
    auto iface = server.add_interface(path, interface);
    iface->register_property(
        "Level", uint8_t{40},
        [&backing](const uint8_t& req, uint8_t& stored)
        {
            backing = static_cast<uint8_t>(req + 1);
            stored = backing;
            return true;
        },
        [&backing](const uint8_t&) { return backing; });
    iface->initialize(true);
    watch(sim::propertiesChangedRule(path));

    EXPECT_EQ(setProperty(path, interface, "Level", 10)->errorName, "");
    EXPECT_EQ(getByte(path, interface, "Level"), 11);
    backing = 77;
    EXPECT_EQ(getByte(path, interface, "Level"), 77);
    iface->signal_property("Level");
    ASSERT_TRUE(runUntil([this] { return signals.size() >= 2; }));
    EXPECT_THAT(changedBytes(signals[0]), ElementsAre(Pair("Level", 11)));
    EXPECT_THAT(changedBytes(signals[1]), ElementsAre(Pair("Level", 77)));
}

// A Set that must fail: where it is aimed, whether it carries the string "7" or the byte 7, and
// the D-Bus error name the client should see.
struct WrongSetCase
{
    std::string name;
    std::string object;
    std::string iface;
    std::string property;
    bool asString;
    std::string expectedError;
};

class WrongSetTest : public BusLayerTest,
                     public testing::WithParamInterface<WrongSetCase>
{
};

// The object is the same in every case, with one writable and one read-only property, and just the
// request differs. Both values are read back afterwards, so a Set that reports an error but still
// takes effect, or hits the wrong property, is noticed.
TEST_P(WrongSetTest, IsRefusedAndChangesNothing)
{
    auto iface = server.add_interface(path, interface);
    iface->register_property("Level", uint8_t{5},
                             dbus::PropertyPermission::readWrite);
    // Registered without a permission, which leaves it read-only to clients.
    iface->register_property("Fixed", uint8_t{1});
    iface->initialize(true);

    const auto& c = GetParam();
    auto reply = c.asString
                     ? call(c.object, propertiesInterface, "Set", c.iface,
                            c.property, std::variant<std::string>("7"))
                     : setProperty(c.object, c.iface, c.property, 7);
    EXPECT_EQ(reply->errorName, c.expectedError);
    EXPECT_EQ(getByte(path, interface, "Level"), 5);
    EXPECT_EQ(getByte(path, interface, "Fixed"), 1);
}

// A wrong interface on an existing object is expected to give UnknownProperty, just like a wrong
// property name; UnknownObject is kept for a path at which nothing is published.
INSTANTIATE_TEST_SUITE_P(
    Sets, WrongSetTest,
    testing::Values(
        WrongSetCase{"WrongSignature", path, interface, "Level", true,
                     "org.freedesktop.DBus.Error.InvalidArgs"},
        WrongSetCase{"ReadOnly", path, interface, "Fixed", false,
                     "org.freedesktop.DBus.Error.PropertyReadOnly"},
        WrongSetCase{"UnknownProperty", path, interface, "Nope", false,
                     "org.freedesktop.DBus.Error.UnknownProperty"},
        WrongSetCase{"UnknownInterface", path, "org.velkorn.Nope", "Level",
                     false, "org.freedesktop.DBus.Error.UnknownProperty"},
        WrongSetCase{"UnknownObject", "/test/nope", interface, "Level", false,
                     "org.freedesktop.DBus.Error.UnknownObject"}),
    [](const testing::TestParamInfo<WrongSetCase>& info)
    { return info.param.name; });

// Follows an interface through its whole life. The first initialize() announces it with its
// values, and a second one returns false and announces nothing more. It is withdrawn when the last
// reference goes, after which its path is unknown to the bus. No PropertiesChanged may appear,
// since initialize(true) skips those signals.
TEST_F(BusLayerTest, InitializeAnnouncesAndDestructionWithdraws)
{
    watch(sim::objectManagerRule("/test"));
    watch(sim::propertiesChangedRule(path));
    auto iface = server.add_interface(path, interface);
    iface->register_property("Level", uint8_t{12});
    EXPECT_TRUE(iface->initialize(true));
    EXPECT_FALSE(iface->initialize(true));
    ASSERT_TRUE(
        runUntil([this] { return countMember("InterfacesAdded") == 1; }));

    sim::ObjectPath object;
    std::map<std::string, std::map<std::string, std::variant<uint8_t>>> added;
    signals[0].read(object, added);
    EXPECT_EQ(object.str, path);
    ASSERT_EQ(added.count(interface), 1U);
    EXPECT_EQ(std::get<uint8_t>(added[interface]["Level"]), 12);

    // Still referenced by its owner: removing it from the server is not
    // enough to withdraw it.
    EXPECT_TRUE(server.remove_interface(iface));
    EXPECT_FALSE(server.remove_interface(iface));
    EXPECT_EQ(getByte(path, interface, "Level"), 12);
    // Drops the last reference, now that the server has given up its own; this is what sends
    // InterfacesRemoved.
    iface.reset();
    ASSERT_TRUE(
        runUntil([this] { return countMember("InterfacesRemoved") == 1; }));
    EXPECT_EQ(countMember("PropertiesChanged"), 0U);
    EXPECT_EQ(
        call(path, propertiesInterface, "Get", interface, "Level")->errorName,
        "org.freedesktop.DBus.Error.UnknownObject");
}

// Without the skip argument, initialize() sends one signal for each property instead of a single
// signal with both, hence two signals with one entry each, A before B.
TEST_F(BusLayerTest, InitializeWithoutSkipSignalsEveryProperty)
{
    watch(sim::propertiesChangedRule(path));
    auto iface = server.add_interface(path, interface);
    iface->register_property("A", uint8_t{1});
    iface->register_property("B", uint8_t{2});
    iface->initialize();
    ASSERT_TRUE(runUntil([this] { return signals.size() >= 2; }));
    EXPECT_THAT(changedBytes(signals[0]), ElementsAre(Pair("A", 1)));
    EXPECT_THAT(changedBytes(signals[1]), ElementsAre(Pair("B", 2)));
}

// An interface dropped before initialize() was never announced, so announcing its removal would
// confuse clients that follow the object manager. The one signal expected is the sibling's
// InterfacesAdded.
TEST_F(BusLayerTest, UninitializedInterfaceIsNeverPublishedOrWithdrawn)
{
    watch(sim::objectManagerRule("/test"));
    auto iface = server.add_interface(path, interface);
    iface->register_property("Level", uint8_t{1});
    server.remove_interface(iface);
    iface.reset();
    // A published sibling shows that the bus has moved past the drop.
    auto sibling = server.add_interface("/test/sibling", interface);
    sibling->initialize();
    ASSERT_TRUE(runUntil([this] { return !signals.empty(); }));
    settle();
    ASSERT_EQ(signals.size(), 1U);
    EXPECT_EQ(signals[0].member, "InterfacesAdded");
}

TEST_F(BusLayerTest, ObjectManagerListsPublishedObjectsOnly)
{
    auto first = server.add_interface("/test/a", interface);
    first->register_property("Level", uint8_t{1});
    first->initialize(true);
    auto second = server.add_interface("/test/b", interface);
    second->register_property("Level", uint8_t{2});
    second->initialize(true);
    // Kept alive but not initialized, so its absence from the list is due to that and not to its
    // destruction.
    auto hidden = server.add_interface("/test/c", interface);

    ManagedObjects objects = managedObjects("/test");
    std::vector<std::string> paths;
    paths.reserve(objects.size());
    for (const auto& [object, interfaces] : objects)
    {
        paths.push_back(object.str);
    }
    // Sorted here so that the comparison does not depend on how ObjectPath orders its values.
    std::sort(paths.begin(), paths.end());
    EXPECT_THAT(paths, ElementsAre("/test/a", "/test/b"));

    EXPECT_EQ(
        call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")
            ->errorName,
        "org.freedesktop.DBus.Error.UnknownObject");
}

// A call times out at its deadline whether it was made from an ordinary
// handler or from one that sd-bus dispatched, where the loop learns of the
// deadline only when its processing pass ends.
class CallDeadlineTest : public BusLayerTest,
                         public testing::WithParamInterface<bool>
{
};

// The peer's name exists, so the daemon delivers the call, but nobody processes that connection
// after its set-up and no reply is ever sent. The deadline of 300 ms, passed as 300000
// microseconds, is thus the only thing that can end the call.
TEST_P(CallDeadlineTest, MethodCallTimesOutAtItsDeadline)
{
    const bool fromDispatch = GetParam();
    // A peer that owns a name but never reads its socket.
    sd_bus* mute = nullptr;
    ASSERT_GE(sd_bus_new(&mute), 0);
    sd_bus_set_address(mute, daemon.address().c_str());
    sd_bus_set_bus_client(mute, 1);
    ASSERT_GE(sd_bus_start(mute), 0);
    ASSERT_GE(sd_bus_request_name(mute, "org.velkorn.Silent", 0), 0);

    boost::system::error_code result;
    bool answered = false;
    std::chrono::steady_clock::time_point start;
    auto callTheSilentPeer = [&]
    {
        start = std::chrono::steady_clock::now();
        client->async_method_call_timed(
            [&](boost::system::error_code ec, const std::string&)
            {
                result = ec;
                answered = true;
            },
            "org.velkorn.Silent", "/", "org.freedesktop.DBus.Peer",
            "GetMachineId", std::chrono::microseconds(300ms).count());
    };
    auto iface = server.add_interface(path, interface);
    iface->register_property("Level", uint8_t{0});
    iface->initialize(true);
    // Runs inside the client's own dispatch, so a call made here is the FromABusHandler case. The
    // change of Level from 0 to 1 triggers it once.
    dbus::Match onChange(*client, sim::propertiesChangedRule(path),
                         [&](dbus::Message&) { callTheSilentPeer(); });
    // Clears out events left from the set-up, so that the call starts from a quiet loop.
    settle();
    if (fromDispatch)
    {
        iface->set_property("Level", uint8_t{1});
    }
    else
    {
        callTheSilentPeer();
    }
    // The 10 s allowed here are less than sd-bus's default call timeout of 25 s, so a call that
    // fell back to the default would fail the test.
    ASSERT_TRUE(runUntil([&] { return answered; }, 10s));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.value(), ETIMEDOUT);
    EXPECT_GE(elapsed, 300ms);
    sd_bus_flush_close_unref(mute);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallDeadlineTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "FromABusHandler"
                                               : "FromOutsideDispatch";
                         });

// Makes five calls at once and waits for all of them. A reply that does not hold exactly the type
// the handler asks for must be reported as EBADMSG rather than passed on as a default value, while
// an error reply from the service keeps its own failure.
TEST_F(BusLayerTest, TypedReplyDecodesOrReportsBadMessage)
{
    auto iface = server.add_interface(path, interface);
    iface->register_property("Name", std::string("velkorn"));
    iface->register_property("Level", uint8_t{7});
    iface->initialize(true);

    // Plain flags rather than optionals: the optional-access check cannot
    // see that the ASSERT below guarantees every reply has come.
    bool goodCame = false;
    boost::system::error_code goodError;
    std::string goodName;
    client->async_method_call(
        [&](boost::system::error_code ec, std::variant<std::string> value)
        {
            goodError = ec;
            goodName = std::get<std::string>(value);
            goodCame = true;
        },
        serviceName, path, propertiesInterface, "Get", interface, "Name");
    // The error each failing call's handler got, and whether it came.
    struct Failure
    {
        bool came = false;
        boost::system::error_code error;
    };
    // Builds a handler that writes to the caller's Failure through a reference, so each Failure
    // has to stay in scope until its reply has been handled.
    auto recordInto = [](Failure& failure)
    {
        return [&failure](boost::system::error_code ec,
                          const std::variant<std::string>&)
        {
            failure.error = ec;
            failure.came = true;
        };
    };
    // Introspect answers a plain string, not a variant.
    Failure bad;
    client->async_method_call(recordInto(bad), serviceName, path,
                              "org.freedesktop.DBus.Introspectable",
                              "Introspect");
    Failure refused;
    client->async_method_call(recordInto(refused), serviceName, path,
                              propertiesInterface, "Get", interface, "Missing");
    // Ping answers an empty body: the variant is missing, not skipped.
    Failure empty;
    client->async_method_call(recordInto(empty), serviceName, path,
                              "org.freedesktop.DBus.Peer", "Ping");
    // A variant of another type is not a string to read as empty.
    Failure otherType;
    client->async_method_call(recordInto(otherType), serviceName, path,
                              propertiesInterface, "Get", interface, "Level");

    ASSERT_TRUE(runUntil(
        [&]
        {
            return goodCame && bad.came && refused.came && empty.came &&
                   otherType.came;
        }));
    EXPECT_FALSE(goodError);
    EXPECT_EQ(goodName, "velkorn");
    EXPECT_EQ(bad.error.value(), EBADMSG);
    EXPECT_TRUE(refused.error.failed());
    EXPECT_EQ(empty.error.value(), EBADMSG);
    EXPECT_EQ(otherType.error.value(), EBADMSG);
}

// A call that cannot be built or queued, made the way the platform-state
// manager makes its start-up Get.
struct UnsendableCallCase
{
    std::string name;
    std::string object;
    std::string argument;
    // The connection is gone before the call.
    bool closed;
    int error;
};

// Runs one unsendable call per case on a connection of its own.
class UnsendableCallTest
    : public BusLayerTest,
      public testing::WithParamInterface<UnsendableCallCase>
{
};

// The caller sees one error path whatever goes wrong: async_method_call() does not throw, and does
// not run the handler before it returns, which the check for 0 calls proves. The loop then
// delivers the error exactly once; the settle() after the first delivery would bring out a second.
TEST_P(UnsendableCallTest, ReachesTheHandlerAsAnErrorFromTheLoop)
{
    const UnsendableCallCase& c = GetParam();
    // A separate connection, so that closing it leaves the fixture's client usable.
    auto caller = connect();
    settle();
    if (c.closed)
    {
        sd_bus_close(caller->get());
    }
    int calls = 0;
    boost::system::error_code error;
    EXPECT_NO_THROW(caller->async_method_call(
        [&](boost::system::error_code ec, const std::variant<std::string>&)
        {
            error = ec;
            ++calls;
        },
        serviceName, c.object, propertiesInterface, "Get", interface,
        c.argument));
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(runUntil([&] { return calls > 0; }));
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error.value(), c.error);
}

// The first path lacks the leading slash that D-Bus requires, and the byte 0xff cannot occur in
// UTF-8, which D-Bus strings must be. Both fail while the message is being built; the closed
// connection fails when it is to be sent.
INSTANTIATE_TEST_SUITE_P(
    Calls, UnsendableCallTest,
    testing::Values(
        UnsendableCallCase{"InvalidObjectPath", "no/path", "Name", false,
                           EINVAL},
        UnsendableCallCase{"ArgumentNotUtf8", path, "\xff", false, EINVAL},
        UnsendableCallCase{"ConnectionClosed", path, "Name", true, ENOTCONN}),
    [](const testing::TestParamInfo<UnsendableCallCase>& info)
    { return info.param.name; });

TEST_F(BusLayerTest, BurstOfSignalsLeavesWithoutInboundTraffic)
{
    auto iface = server.add_interface(path, interface);
    iface->register_property("Text", std::string());
    iface->initialize(true);
    watch(sim::propertiesChangedRule(path));
    settle();

    // Sent from an ordinary handler, not from bus dispatch, while the
    // daemon does not read: more than sd-bus's enlarged socket buffer holds,
    // so the rest waits in its queue. The daemon wakes only after the
    // service has processed once more, so the queue leaves only if the
    // service waits for its socket to become writable.
    constexpr int burst = 4000;
    // Two texts in turn make every set a real change, as an equal value would send no signal. The
    // first, i = 1, sends the b text over the empty start value, and the last, i = 4000, sends the
    // a text, which the final check expects. At 4096 bytes each, the texts alone come to about 16
    // MB.
    const std::string texts[] = {std::string(4096, 'a'),
                                 std::string(4096, 'b')};
    boost::asio::post(io,
                      [&]
                      {
                          daemon.pause();
                          for (int i = 1; i <= burst; ++i)
                          {
                              iface->set_property("Text", texts[i % 2]);
                          }
                          // Posted rather than called, so that the loop gets to handlers already
                          // queued before the daemon reads again.
                          boost::asio::post(io, [&] { daemon.resume(); });
                      });
    ASSERT_TRUE(runUntil([&] { return signals.size() == burst; }, 60s));
    std::string name;
    std::map<std::string, std::variant<std::string>> changed;
    signals.back().read(name, changed);
    EXPECT_EQ(std::get<std::string>(changed["Text"]), texts[burst % 2]);
}

// Calls that wait for the service together, either in its socket or in
// sd-bus's own queue, where a synchronous call of the service leaves what
// it read while waiting for its reply. No new data arrives after them, so
// the loop must not wait before it has answered them all.
struct WaitingCallsCase
{
    std::string name;
    // Runs before the service's loop sees the calls; `name` is the
    // service's well-known name.
    std::function<void(dbus::Connection& service, const char* name)>
        beforeTheLoopRuns;
};

class WaitingCallsTest : public BusLayerTest,
                         public testing::WithParamInterface<WaitingCallsCase>
{
};

// Queues 100 Gets without running the loop, so that they pile up at the service, then lets the
// case decide where they wait. Nothing arrives later to wake the service, so a loop that looked
// only for new socket data would leave some unanswered and miss the deadline.
TEST_P(WaitingCallsTest, AreAllAnswered)
{
    auto iface = server.add_interface(path, interface);
    iface->register_property("Level", uint8_t{7});
    iface->initialize(true);
    settle();

    // Under the system bus's limit of 128 replies pending per caller.
    constexpr int calls = 100;
    int answered = 0;
    int wrong = 0;
    for (int i = 0; i < calls; ++i)
    {
        client->async_method_call(
            [&](boost::system::error_code ec,
                const std::variant<uint8_t>& level)
            {
                ++answered;
                // The condition covers the whole `||` expression, so this adds 1 for an error or
                // for a value other than 7, and 0 otherwise.
                wrong += ec || std::get<uint8_t>(level) != 7 ? 1 : 0;
            },
            serviceName, path, propertiesInterface, "Get", interface, "Level");
    }
    // The daemon handles the client's messages in order: once it has
    // answered this, it has passed every call on to the service.
    EXPECT_EQ(client->name_owner(serviceName), service->unique_name());
    GetParam().beforeTheLoopRuns(*service, serviceName);

    ASSERT_TRUE(runUntil([&] { return answered == calls; }));
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WaitingCallsTest,
    testing::Values(
        WaitingCallsCase{"InTheSocket", [](dbus::Connection&, const char*) {}},
        WaitingCallsCase{"QueuedBySdBus",
                         [](dbus::Connection& service, const char* name)
                         {
                             // Asks the daemon, which answers after the
                             // calls it passed on before.
                             EXPECT_EQ(service.name_owner(name),
                                       service.unique_name());
                         }}),
    [](const testing::TestParamInfo<WaitingCallsCase>& info)
    { return info.param.name; });

// One end of a direct connection, without a daemon in between: the
// service's end answers the other's authentication.
dbus::BusHandle directPeer(int fd, bool service)
{
    sd_bus* made = nullptr;
    int r = sd_bus_new(&made);
    dbus::BusHandle bus(made);
    sd_id128_t id;
    // The order matters: the descriptor, used for both reading and writing, and the server role
    // have to be set before the bus starts. The id is generated and used only for the service's
    // end, which presents it during authentication.
    if (r < 0 || sd_bus_set_fd(bus.get(), fd, fd) < 0 ||
        (service && (sd_id128_randomize(&id) < 0 ||
                     sd_bus_set_server(bus.get(), 1, id) < 0)) ||
        sd_bus_start(bus.get()) < 0)
    {
        throw std::runtime_error("cannot start a direct connection");
    }
    return bus;
}

// Shows that the connection shares the loop: other handlers must get their turn while thousands of
// calls wait. Had the service handled all the calls in one pass, no tick would fall between the
// first and the last, and the count would stay 0.
TEST_F(BusLayerTest, TimerKeepsFiringBesideAFloodOfCalls)
{
    std::array<int, 2> fds{};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0,
                         fds.data()),
              0);
    auto direct =
        std::make_shared<dbus::Connection>(io, directPeer(fds[0], true));
    dbus::ObjectServer directServer(direct, true);
    size_t served = 0;
    auto iface = directServer.add_interface(path, interface);
    iface->register_property(
        "Level", uint8_t{7}, [](const uint8_t&, uint8_t&) { return true; },
        [&served](const uint8_t& stored)
        {
            ++served;
            return stored;
        });
    iface->initialize(true);
    dbus::BusHandle peer = directPeer(fds[1], false);
    // The peer is not attached to the loop, so the condition itself drives it: each check
    // processes what the peer has, and the loop runs the service's end in between, until
    // authentication is complete on the peer's side.
    ASSERT_TRUE(runUntil(
        [&]
        {
            while (sd_bus_process(peer.get(), nullptr) > 0)
            {
            }
            return sd_bus_is_ready(peer.get()) > 0;
        }));

    // The whole flood waits in the service's socket before its loop runs
    // again, and no more data follows: nothing but the loop itself brings
    // the service back to the rest after a pass.
    constexpr size_t calls = 4000;
    for (size_t i = 0; i < calls; ++i)
    {
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(peer.get(), &m, nullptr, path,
                                       propertiesInterface, "Get");
        sd_bus_message_append(m, "ss", interface, "Level");
        // The null cookie tells sd-bus that no reply is expected, so nobody has to read answers at
        // the peer; progress is counted in the getter instead.
        ASSERT_GE(sd_bus_send(peer.get(), m, nullptr), 0);
        sd_bus_message_unref(m);
    }
    // Nobody processes the peer after this point, so a message still in its queue would never
    // leave, and `served` could not reach 4000.
    uint64_t unsent = 0;
    sd_bus_get_n_queued_write(peer.get(), &unsent);
    ASSERT_EQ(unsent, 0U) << "the flood does not fit in the socket";

    // A tick counts while Gets still wait to be served.
    size_t ticksDuringFlood = 0;
    boost::asio::steady_timer timer(io);
    // A named std::function, so that the handler can start the next wait itself; it holds
    // references to locals of this test.
    std::function<void()> arm = [&]
    {
        timer.expires_after(1ms);
        timer.async_wait(
            [&](const boost::system::error_code& ec)
            {
                if (!ec)
                {
                    ticksDuringFlood += served > 0 && served < calls ? 1 : 0;
                    arm();
                }
            });
    };
    arm();
    ASSERT_TRUE(runUntil([&] { return served == calls; }, 60s));
    EXPECT_GE(ticksDuringFlood, 3U);
    // The pending wait still refers to those locals. Cancelling completes it with an error, which
    // does not arm the timer again, and settle() runs that last handler while they exist.
    timer.cancel();
    settle();
}

// One Get first puts traffic through both connections. After that, run_for() returns the number of
// handlers it ran, and 0 in 500 ms means that neither connection keeps waking the loop by polling
// or with a stale timer.
TEST_F(BusLayerTest, LoopDoesNotWakeWhileIdle)
{
    auto iface = server.add_interface(path, interface);
    iface->register_property("Level", uint8_t{0});
    iface->initialize(true);
    EXPECT_EQ(getByte(path, interface, "Level"), 0);
    settle();
    EXPECT_EQ(io.run_for(500ms), 0U);
}

// An exception from a match handler has to pass through sd-bus's dispatch and come out of the loop
// at whoever runs it, here runUntil(), with its type and text intact.
TEST_F(BusLayerTest, ExceptionInMatchHandlerLeavesTheLoop)
{
    dbus::Match failing(*service, sim::propertiesChangedRule(path),
                        [](dbus::Message&)
                        { throw std::runtime_error("handler failed"); });
    auto iface = server.add_interface(path, interface);
    iface->register_property("Level", uint8_t{0});
    iface->initialize(true);
    iface->set_property("Level", uint8_t{1});
    try
    {
        // The condition never holds, so a normal return means the 5 s went by without the
        // exception, and FAIL() is reached.
        runUntil([] { return false; }, 5s);
        FAIL() << "the handler's exception did not leave the loop";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "handler failed");
    }
}

} // namespace
} // namespace test
