/*
 * Exercises an array of byte registers served as D-Bus objects, one per index below a common path.
 * The fixture's vector plays the device: the getter reads it, and the setter logs each call before
 * it accepts, refuses or throws. Objects appear on the bus only as a test publishes them, one
 * index at a time. Tests watch for signals, act, and run the loop until the expected ones arrive;
 * where surplus signals matter, they let the bus settle or send a marker signal before counting.
 */
#include "bus-fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace test
{
namespace
{

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::Pair;

constexpr const char* prefix = "/test/regs";
constexpr const char* interface = "org.velkorn.Test.Register";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* unknownObject =
    "org.freedesktop.DBus.Error.UnknownObject";

std::string pathOf(size_t index)
{
    return std::string(prefix) + "/" + std::to_string(index);
}

// An array of three byte registers whose values live in `values`; the
// setter writes them unless `refuse` or `fail` says otherwise.
class ObjectArrayTest : public BusFixture
{
  protected:
    ObjectArrayTest()
    {
        // The manager sits above the prefix, so it announces the array's objects and those of
        // other arrays below /test.
        server.add_manager("/test");
        array = server.add_object_array<uint8_t>(
            prefix, interface, "Value",
            [this](size_t index) { return values.at(index); },
            [this](size_t index, const uint8_t& requested)
            {
                // Logged before any decision, so refused and failing calls are seen too, and an
                // empty list proves that the setter was not reached.
                setCalls.emplace_back(index, requested);
                // Checked first, so `fail` wins if both flags are set.
                if (fail)
                {
                    throw std::runtime_error("device gone");
                }
                if (refuse)
                {
                    return dbus::SetResult::refused;
                }
                if (values[index] == requested)
                {
                    return dbus::SetResult::unchanged;
                }
                values[index] = requested;
                return dbus::SetResult::changed;
            });
    }

    void publishAll()
    {
        // Ends when the published count reaches the vector's size, so `values` must not be resized
        // before this runs.
        while (array->published() < values.size())
        {
            array->publish_next();
        }
    }

    std::string introspect(const std::string& path)
    {
        auto reply =
            call(path, "org.freedesktop.DBus.Introspectable", "Introspect");
        EXPECT_EQ(reply->errorName, "");
        std::string xml;
        EXPECT_EQ(sim::bus_values::read(reply->message, xml), 0);
        return xml;
    }

    // Three different values, so that an answer from the wrong index is noticed.
    std::vector<uint8_t> values{7, 8, 9};
    bool refuse = false;
    bool fail = false;
    std::vector<std::pair<size_t, uint8_t>> setCalls;
    std::shared_ptr<dbus::ObjectArray<uint8_t>> array;
};

TEST_F(ObjectArrayTest, PublishesOneObjectAtATimeInIndexOrder)
{
    watch(sim::objectManagerRule("/test"));
    // Watched as well to show that publishing sends no PropertiesChanged; such a signal would
    // break the exact count below.
    watch(sim::propertiesChangedRule(pathOf(0)));
    EXPECT_THAT(introspect("/test"), Not(HasSubstr("regs")));

    publishAll();
    ASSERT_TRUE(runUntil([this] { return signals.size() >= 3; }));
    // runUntil stops at the third signal. Settling gives a surplus one time to arrive before the
    // exact count.
    settle();
    ASSERT_EQ(signals.size(), 3U);
    for (size_t index = 0; index < 3; ++index)
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(signals[index].member, "InterfacesAdded");
        sim::ObjectPath object;
        std::map<std::string, std::map<std::string, std::variant<uint8_t>>>
            added;
        signals[index].read(object, added);
        EXPECT_EQ(object.str, pathOf(index));
        // Indexing the maps creates missing entries, which hold 0. No register holds 0, so an
        // absent interface or property still fails the comparison.
        EXPECT_EQ(std::get<uint8_t>(added[interface]["Value"]), values[index]);
    }
    EXPECT_EQ(getByte(pathOf(2), interface, "Value"), 9);
}

TEST_F(ObjectArrayTest, IsListedAsIfEachObjectHadItsOwnTable)
{
    publishAll();
    // Newest first, as sd-bus lists objects registered one by one.
    std::string listing = introspect(prefix);
    EXPECT_THAT(listing, HasSubstr("<node name=\"2\"/>\n <node name=\"1\"/>\n"
                                   " <node name=\"0\"/>\n</node>"));
    // The prefix is only a parent node and carries no register interface itself.
    EXPECT_THAT(listing, Not(HasSubstr(interface)));
    EXPECT_THAT(introspect("/test"), HasSubstr("<node name=\"regs\"/>"));
    std::string object = introspect(pathOf(1));
    EXPECT_THAT(object, HasSubstr(interface));
    EXPECT_THAT(object, Not(HasSubstr("<node ")));

    ManagedObjects objects = managedObjects("/test");
    // Three and not four, because the prefix path is not reported as an object.
    ASSERT_EQ(objects.size(), 3U);
    for (size_t index = 0; index < 3; ++index)
    {
        EXPECT_EQ(
            std::get<uint8_t>(
                objects[sim::ObjectPath{pathOf(index)}][interface]["Value"]),
            values[index]);
    }
}

// Only the path an object was published at names it.
class ObjectArrayPathTest : public ObjectArrayTest,
                            public testing::WithParamInterface<const char*>
{
};

TEST_P(ObjectArrayPathTest, IsNoObject)
{
    // Two calls publish indexes 0 and 1. Index 2 is then within the array but not yet an object.
    array->publish_next();
    array->publish_next();
    for (const char* method : {"Get", "GetAll"})
    {
        SCOPED_TRACE(method);
        auto reply =
            std::string(method) == "Get"
                ? call(GetParam(), propertiesInterface, method, interface,
                       "Value")
                : call(GetParam(), propertiesInterface, method, interface);
        EXPECT_EQ(reply->errorName, unknownObject);
    }
    EXPECT_EQ(setProperty(GetParam(), interface, "Value", 1)->errorName,
              unknownObject);
    // The unknown paths were turned away before the setter could run.
    EXPECT_TRUE(setCalls.empty());
}

// Each path is close to a published one: a leading zero, a deeper level, trailing letters, or a
// prefix that matches only as text. 18446744073709551617 is 2^64 + 1, which would wrap to index 1
// in an unchecked 64-bit conversion and hit a published object.
INSTANTIATE_TEST_SUITE_P(Paths, ObjectArrayPathTest,
                         testing::Values("/test/regs", "/test/regs/2",
                                         "/test/regs/01", "/test/regs/1/0",
                                         "/test/regs/x", "/test/regs/1x",
                                         "/test/regs/18446744073709551617",
                                         "/test/regs2/1"));

// One Set on register 1, which starts at 8. `expectedValue` is what a Get returns afterwards, and
// `signalled` tells whether a PropertiesChanged from that object is due.
struct ArraySetCase
{
    std::string name;
    bool refuse;
    bool fail;
    uint8_t requested;
    std::string expectedError;
    uint8_t expectedValue;
    bool signalled;
};

class ObjectArraySetTest : public ObjectArrayTest,
                           public testing::WithParamInterface<ArraySetCase>
{
};

TEST_P(ObjectArraySetTest, SetterDecidesTheAnswerAndTheSignal)
{
    const auto& c = GetParam();
    publishAll();
    refuse = c.refuse;
    fail = c.fail;
    watch(sim::propertiesChangedBelowRule(prefix));

    EXPECT_EQ(
        setProperty(pathOf(1), interface, "Value", c.requested)->errorName,
        c.expectedError);
    // The setter ran exactly once, with the index taken from the path, even where the call ended
    // in an error.
    EXPECT_THAT(setCalls, ElementsAre(Pair(1, c.requested)));
    EXPECT_EQ(getByte(pathOf(1), interface, "Value"), c.expectedValue);
    // A signal of another object marks the end: anything sent for the Set
    // would have arrived before it.
    array->signal_property(2);
    // This wait must come first, because the next one calls back(), which is undefined on an empty
    // vector.
    ASSERT_TRUE(runUntil([this] { return !signals.empty(); }));
    ASSERT_TRUE(runUntil([this] { return signals.back().path == pathOf(2); }));
    // The marker from object 2 always counts as one; a changed value adds the signal of object 1
    // before it.
    ASSERT_EQ(signals.size(), c.signalled ? 2U : 1U);
    if (c.signalled)
    {
        EXPECT_EQ(signals[0].path, pathOf(1));
        EXPECT_THAT(changedBytes(signals[0]),
                    ElementsAre(Pair("Value", c.expectedValue)));
    }
    EXPECT_THAT(changedBytes(signals.back()), ElementsAre(Pair("Value", 9)));
}

// "Unchanged" asks for 8, the value register 1 already holds, so the call succeeds without a
// signal. A refusing setter and a throwing one give the caller the same error and leave 8 in
// place.
INSTANTIATE_TEST_SUITE_P(
    Sets, ObjectArraySetTest,
    testing::Values(ArraySetCase{"Changed", false, false, 42, "", 42, true},
                    ArraySetCase{"Unchanged", false, false, 8, "", 8, false},
                    ArraySetCase{"Refused", true, false, 42,
                                 "org.freedesktop.DBus.Error.InvalidArgs", 8,
                                 false},
                    ArraySetCase{"Throws", false, true, 42,
                                 "org.freedesktop.DBus.Error.InvalidArgs", 8,
                                 false}),
    [](const testing::TestParamInfo<ArraySetCase>& info)
    { return info.param.name; });

TEST_F(ObjectArrayTest, SetOfAnotherTypeNeverReachesTheSetter)
{
    publishAll();
    // The variant holds a string where the property is a byte, so the type check fails even though
    // the text looks like a number.
    auto reply = call(pathOf(0), propertiesInterface, "Set", interface, "Value",
                      std::variant<std::string>("7"));
    EXPECT_EQ(reply->errorName, "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_TRUE(setCalls.empty());
}

TEST_F(ObjectArrayTest, FailingGetterAnswersFailed)
{
    publishAll();
    // Only index 0 is left, so the getter throws for object 2, which is still published. Object 0
    // must keep answering.
    values.resize(1);
    auto reply =
        call(pathOf(2), propertiesInterface, "Get", interface, "Value");
    EXPECT_EQ(reply->errorName, "org.freedesktop.DBus.Error.Failed");
    EXPECT_EQ(getByte(pathOf(0), interface, "Value"), 7);
}

TEST_F(ObjectArrayTest, SignalsOnlyPublishedObjects)
{
    watch(sim::propertiesChangedBelowRule(prefix));
    array->publish_next();
    // Index 1 exists in the array but is not published, so the call reports false and sends
    // nothing.
    EXPECT_FALSE(array->signal_property(1));
    // Changed behind the setter's back: the signal must carry the getter's present value, 70, not
    // the 7 held at publication.
    values[0] = 70;
    EXPECT_TRUE(array->signal_property(0));
    ASSERT_TRUE(runUntil([this] { return !signals.empty(); }));
    settle();
    ASSERT_EQ(signals.size(), 1U);
    EXPECT_EQ(signals[0].path, pathOf(0));
    EXPECT_THAT(changedBytes(signals[0]), ElementsAre(Pair("Value", 70)));
}

TEST_F(ObjectArrayTest, DestructionWithdrawsEveryPublishedObject)
{
    // An array of a second server on the same connection: destroying that
    // server drops the array while the first server's manager still covers
    // its objects.
    auto owner = std::make_unique<dbus::ObjectServer>(service, true);
    auto other = owner->add_object_array<uint8_t>(
        "/test/other", interface, "Value", [](size_t) { return uint8_t{1}; },
        [](size_t, const uint8_t&) { return dbus::SetResult::refused; });
    other->publish_next();
    other->publish_next();
    // The InterfacesAdded signals of the two objects must pass before the watch starts, or they
    // would be counted with the removals.
    settle();
    watch(sim::objectManagerRule("/test"));
    // The test's own reference goes first; otherwise it would keep the array alive after its
    // server is destroyed.
    other.reset();
    owner.reset();
    ASSERT_TRUE(runUntil([this] { return signals.size() >= 2; }));
    settle();
    ASSERT_EQ(signals.size(), 2U);
    for (size_t index = 0; index < 2; ++index)
    {
        // The removals arrive in index order, one signal per object, each naming the register
        // interface alone.
        EXPECT_EQ(signals[index].member, "InterfacesRemoved");
        sim::ObjectPath object;
        std::vector<std::string> removed;
        signals[index].read(object, removed);
        EXPECT_EQ(object.str, "/test/other/" + std::to_string(index));
        EXPECT_THAT(removed, ElementsAre(interface));
    }
    // No empty parent node may stay behind in the listing either.
    EXPECT_THAT(introspect("/test"), Not(HasSubstr("other")));
}

} // namespace
} // namespace test
