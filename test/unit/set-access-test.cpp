#include "bus-fixture.hpp"

#include <systemd/sd-bus.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace test
{
namespace
{

using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* path = "/test/object";
constexpr const char* prefix = "/test/regs";
constexpr const char* interface = "org.velkorn.Test.Register";
constexpr const char* accessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr uid_t nobody = 65534;

// The test process as `uid` until destroyed; the saved uid stays root, to
// return to. A connection made meanwhile is `uid`'s on the bus, and sd-bus's
// own check of a privileged Set compares the caller with the real uid.
class AsUser
{
  public:
    explicit AsUser(uid_t uid)
    {
        if (setresuid(uid, uid, 0) != 0)
        {
            throw std::system_error(errno, std::generic_category(),
                                    "setresuid");
        }
    }
    ~AsUser()
    {
        setresuid(0, 0, 0);
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;
};

std::string errorMessage(const Reply& reply)
{
    const sd_bus_error* error = sd_bus_message_get_error(reply.message);
    return error != nullptr && error->message != nullptr ? error->message : "";
}

// A writable property of an interface object and one of an object array,
// whose setters take any value and record each call.
class SetAccessTest : public BusFixture
{
  protected:
    SetAccessTest()
    {
        server.add_manager("/test");
        iface = server.add_interface(path, interface);
        iface->register_property("Level", uint8_t{5},
                                 [this](const uint8_t& requested, uint8_t& kept)
                                 {
                                     levelSets.push_back(requested);
                                     kept = requested;
                                     return true;
                                 });
        iface->register_property("Marker", uint8_t{0});
        iface->initialize(true);
        array = server.add_object_array<uint8_t>(
            prefix, interface, "Value", [this](size_t) { return value; },
            [this](size_t, const uint8_t& requested)
            {
                valueSets.push_back(requested);
                value = requested;
                return dbus::SetResult::changed;
            });
        array->publish_next();
    }

    // Sets both properties to 9 from the client, and waits until any signal
    // of the Sets would have arrived.
    void setBoth()
    {
        watch(sim::propertiesChangedRule(path));
        watch(sim::propertiesChangedBelowRule(prefix));
        levelReply = setProperty(path, interface, "Level", 9);
        valueReply =
            setProperty(std::string(prefix) + "/0", interface, "Value", 9);
        iface->signal_property("Marker");
        ASSERT_TRUE(runUntil(
            [this]
            {
                return !signals.empty() &&
                       changedBytes(signals.back()).contains("Marker");
            }));
    }

    // The client becomes nobody's on the bus.
    void connectClientAsNobody()
    {
        AsUser caller(nobody);
        client = connect();
        // Up on the bus (authenticated, named) before the uid goes back.
        const char* unique = nullptr;
        ASSERT_GE(sd_bus_get_unique_name(client->get(), &unique), 0);
    }

    std::shared_ptr<dbus::Interface> iface;
    std::shared_ptr<dbus::ObjectArray<uint8_t>> array;
    uint8_t value = 5;
    std::vector<uint8_t> levelSets;
    std::vector<uint8_t> valueSets;
    std::unique_ptr<Reply> levelReply;
    std::unique_ptr<Reply> valueReply;
};

TEST_F(SetAccessTest, RootCallerSetsAndIsSignalled)
{
    setBoth();

    EXPECT_EQ(levelReply->errorName, "");
    EXPECT_EQ(valueReply->errorName, "");
    EXPECT_THAT(levelSets, ElementsAre(9));
    EXPECT_THAT(valueSets, ElementsAre(9));
    EXPECT_EQ(getByte(path, interface, "Level"), 9);
    EXPECT_EQ(signals.size(), 3U);
}

// The layer remembers the last caller's answer: it must not carry over to
// the next caller, either way.
TEST_F(SetAccessTest, EachCallerGetsItsOwnAnswer)
{
    std::shared_ptr<dbus::Connection> root = client;
    connectClientAsNobody();
    std::shared_ptr<dbus::Connection> unprivileged = client;
    auto setLevel =
        [this](const std::shared_ptr<dbus::Connection>& caller, uint8_t level)
    {
        client = caller;
        return setProperty(path, interface, "Level", level)->errorName;
    };

    EXPECT_EQ(setLevel(root, 6), "");
    {
        // Here sd-bus lets nobody's Set through to the layer.
        AsUser service(nobody);
        EXPECT_EQ(setLevel(unprivileged, 7), accessDenied);
    }
    EXPECT_EQ(setLevel(root, 8), "");
    EXPECT_THAT(levelSets, ElementsAre(6, 8));
}

// What the refusals below rest on: sd-bus alone, for a privileged property
// of a table of its own, lets a caller of the service's uid set it.
int countSet(sd_bus*, const char*, const char*, const char*,
             sd_bus_message* value, void* userdata, sd_bus_error*)
{
    ++*static_cast<int*>(userdata);
    return sd_bus_message_skip(value, "y");
}

int getZero(sd_bus*, const char*, const char*, const char*,
            sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(reply, "y", 0);
}

TEST_F(SetAccessTest, SdBusAloneLetsACallerOfTheServicesUidSet)
{
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_WRITABLE_PROPERTY("Raw", "y", getZero, countSet, 0, 0),
        SD_BUS_VTABLE_END};
    int sets = 0;
    sd_bus_slot* added = nullptr;
    ASSERT_GE(sd_bus_add_object_vtable(service->get(), &added, "/test/raw",
                                       interface, table, &sets),
              0);
    dbus::SlotHandle slot(added);
    connectClientAsNobody();

    AsUser asNobody(nobody);
    EXPECT_EQ(setProperty("/test/raw", interface, "Raw", 1)->errorName, "");
    EXPECT_EQ(sets, 1);
}

struct RefusedCase
{
    std::string name;
    // As nobody, sd-bus's own check lets a caller of that uid through, so
    // only the layer's check stands between it and the setter.
    bool serviceAsNobody;
};

class SetAccessRefusedTest : public SetAccessTest,
                             public testing::WithParamInterface<RefusedCase>
{
};

TEST_P(SetAccessRefusedTest, CallerOtherThanRootIsDeniedBeforeTheSetter)
{
    connectClientAsNobody();
    {
        std::optional<AsUser> service;
        if (GetParam().serviceAsNobody)
        {
            service.emplace(nobody);
        }
        setBoth();
    }

    EXPECT_EQ(levelReply->errorName, accessDenied);
    EXPECT_EQ(errorMessage(*levelReply),
              "Access to org.velkorn.Test.Register.Level() not permitted.");
    EXPECT_EQ(valueReply->errorName, accessDenied);
    EXPECT_EQ(errorMessage(*valueReply),
              "Access to org.velkorn.Test.Register.Value() not permitted.");
    EXPECT_THAT(levelSets, IsEmpty());
    EXPECT_THAT(valueSets, IsEmpty());
    EXPECT_EQ(getByte(path, interface, "Level"), 5);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(signals.size(), 1U); // the marker alone
}

INSTANTIATE_TEST_SUITE_P(
    Callers, SetAccessRefusedTest,
    testing::Values(RefusedCase{"NobodyCallerOfRootService", false},
                    RefusedCase{"NobodyCallerOfServiceRunAsNobody", true}),
    [](const testing::TestParamInfo<RefusedCase>& info)
    { return info.param.name; });

} // namespace
} // namespace test
