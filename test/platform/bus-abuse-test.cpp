// Clients that misbehave or crowd the bus: wrong Sets, odd calls, huge
// messages, calls racing the publication, and thousands of Sets in flight
// while the host writes the same mailbox. The service must answer each one
// correctly, lose nothing and stay up.

#include "service-platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <poll.h>
#include <sstream>
#include <vector>

namespace test
{
namespace
{

using testing::ElementsAreArray;

constexpr const char* mailboxInterface = "xyz.openbmc_project.Misc.Mailbox";
constexpr const char* statePath = "/xyz/openbmc_project/misc/platform_state";
constexpr const char* stateInterface = "xyz.openbmc_project.State.Host.Misc";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// The number is not checked against the mailbox size, so a test can also build the path of a
// register that does not exist, such as 99.
std::string registerPath(size_t reg)
{
    return "/xyz/openbmc_project/misc/mailbox/" + std::to_string(reg);
}

// The error name of a call, or "" for a method return.
std::string errorOf(sim::BusClient& client, sim::MessagePtr call)
{
    return sim::errorOf([&] { client.call(std::move(call)); });
}

// Gives each test a platform of its own with 16 mailbox registers, numbered 0 to 15, and holds the
// test back until both the registers and the platform state are published. A test body can then
// compare before and after without start-up traffic in between.
class BusAbuseTest : public testing::Test
{
  protected:
    BusAbuseTest() : velkorn({.mailboxSize = 16})
    {
        velkorn.waitRecords("Mailbox interface added", 16);
        // Its InterfacesAdded wakes the wait for the platform state, which
        // is published with the first poll (the eSPI device reports at
        // open).
        velkorn.bus.watch(sim::objectManagerRule(velkorn::rootPath));
        // ASSERT macros return from the function and so cannot be used in a constructor. If the
        // state does not appear within 10 s the test is marked as failed, but its body still runs.
        EXPECT_TRUE(velkorn.bus.waitUntil(
            [this]
            {
                return velkorn.bus
                           .managedObjects(velkorn::service, velkorn::rootPath)
                           .count(statePath) == 1;
            },
            10s));
    }

    // Asks the service over the bus, so this is the value that clients see. What the device itself
    // holds is read through the platform's control commands instead.
    uint8_t get(size_t reg)
    {
        return velkorn.bus.getProperty<uint8_t>(
            velkorn::service, registerPath(reg), mailboxInterface, "Value");
    }

    // The service still owns its name and answers.
    void expectAlive()
    {
        // An empty error name means that a method return came back, so the service is still
        // processing its bus connection and does not merely exist as a process.
        sim::MessagePtr ping =
            velkorn.bus.newCall(velkorn::service, velkorn::rootPath,
                                "org.freedesktop.DBus.Peer", "Ping");
        EXPECT_EQ(errorOf(velkorn.bus, std::move(ping)), "");
        EXPECT_FALSE(velkorn.waitForOwner(velkorn::service).empty());
        auto status = velkorn.platform.ctl({"status"});
        // The leading newline ties the match to the start of a line, so the same words in the
        // middle of another line do not count.
        EXPECT_NE(status.find("\nservice running "), std::string::npos)
            << status;
    }

    // The member shares its name with a namespace. Lookup of a name in front of :: ignores
    // objects, so velkorn::service still means the namespace inside the tests.
    ServicePlatform velkorn;
};

// ---- wrong Sets and odd calls --------------------------------------------

struct BadCall
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores.
    const char* name;
    std::string path;
    std::string interface;
    std::string method;
    // Appends the arguments to a freshly made call; a body that does nothing sends the call
    // without arguments.
    std::function<void(sd_bus_message*)> body;
    // Compared with the whole error name of the reply, so a refusal for another reason fails the
    // test.
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const BadCall& call, std::ostream* out)
{
    *out << call.name;
}

// Builds the body of a Set: interface and property go in as two strings, then `value` has to
// append the variant that completes the signature "ssv". A `value` that appends another type
// inside the variant makes a Set that is well formed but wrong for the property.
std::function<void(sd_bus_message*)>
setBody(const std::string& interface, const std::string& property,
        const std::function<void(sd_bus_message*)>& value)
{
    // Capturing by value copies the strings behind the reference parameters. The table passes
    // temporaries that are gone long before a test runs the body.
    return [=](sd_bus_message* m)
    {
        sim::bus_values::append(m, interface, property);
        value(m);
    };
}

// Has to stay above the table: objects of one source file that need run-time initialization are
// built in order of definition, and the rows copy this string.
const std::string invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// Rows aimed at an unknown property, interface or object still carry a proper byte, so the type of
// the value cannot be what gets refused. The misspelt "Valeu" is the point of its row, and
// register 99 lies beyond the 16 that the fixture creates. Many rows aim at register 3 because the
// test reads that one back.
const BadCall badCalls[] = {
    {"MailboxValueAsString", registerPath(3), propertiesInterface, "Set",
     setBody(mailboxInterface, "Value",
             [](sd_bus_message* m)
             { sd_bus_message_append(m, "v", "s", "9"); }),
     invalidArgs},
    {"MailboxValueAsUint16", registerPath(3), propertiesInterface, "Set",
     setBody(mailboxInterface, "Value",
             [](sd_bus_message* m)
             { sd_bus_message_append(m, "v", "q", uint16_t{9}); }),
     invalidArgs},
    {"MailboxValueAsStruct", registerPath(3), propertiesInterface, "Set",
     setBody(mailboxInterface, "Value",
             [](sd_bus_message* m)
             { sd_bus_message_append(m, "v", "(y)", uint8_t{9}); }),
     invalidArgs},
    {"HandshakeAsInt32", velkorn::handshakePath, propertiesInterface, "Set",
     setBody(velkorn::handshakeInterface, velkorn::handshakeProperty,
             [](sd_bus_message* m)
             { sd_bus_message_append(m, "v", "i", int32_t{9}); }),
     invalidArgs},
    {"SetWithoutAValue", registerPath(3), propertiesInterface, "Set",
     [](sd_bus_message* m)
     { sim::bus_values::append(m, std::string(mailboxInterface), "Value"); },
     "org.freedesktop.DBus.Error.InvalidSignature"},
    {"ReadOnlyProperty", statePath, propertiesInterface, "Set",
     setBody(stateInterface, "CoreBiosDone",
             [](sd_bus_message* m) { sd_bus_message_append(m, "v", "b", 1); }),
     "org.freedesktop.DBus.Error.PropertyReadOnly"},
    {"UnknownProperty", registerPath(3), propertiesInterface, "Set",
     setBody(mailboxInterface, "Valeu",
             [](sd_bus_message* m)
             { sd_bus_message_append(m, "v", "y", uint8_t{9}); }),
     "org.freedesktop.DBus.Error.UnknownProperty"},
    {"UnknownInterface", registerPath(3), propertiesInterface, "Set",
     setBody("xyz.openbmc_project.Misc.Nothing", "Value",
             [](sd_bus_message* m)
             { sd_bus_message_append(m, "v", "y", uint8_t{9}); }),
     "org.freedesktop.DBus.Error.UnknownProperty"},
    {"UnknownPath", registerPath(99), propertiesInterface, "Set",
     setBody(mailboxInterface, "Value",
             [](sd_bus_message* m)
             { sd_bus_message_append(m, "v", "y", uint8_t{9}); }),
     "org.freedesktop.DBus.Error.UnknownObject"},
    {"GetWithOneArgument", registerPath(3), propertiesInterface, "Get",
     [](sd_bus_message* m)
     { sim::bus_values::append(m, std::string(mailboxInterface)); },
     invalidArgs},
    {"GetAllWithANumber", registerPath(3), propertiesInterface, "GetAll",
     [](sd_bus_message* m) { sd_bus_message_append(m, "i", 7); }, invalidArgs},
    {"UnknownMethod", registerPath(3), propertiesInterface, "Reset",
     [](sd_bus_message*) {}, "org.freedesktop.DBus.Error.UnknownMethod"},
    {"MethodOfTheRootInterface", velkorn::rootPath, velkorn::rootInterface,
     "Start", [](sd_bus_message*) {},
     "org.freedesktop.DBus.Error.UnknownMethod"},
    {"IntrospectWithArguments", registerPath(3),
     "org.freedesktop.DBus.Introspectable", "Introspect",
     [](sd_bus_message* m) { sd_bus_message_append(m, "s", "x"); },
     invalidArgs},
};

// Joins the fixture with the table row. GoogleTest builds a new fixture object for each row, so no
// call sees the effects of an earlier one.
class BadCallTest : public BusAbuseTest,
                    public testing::WithParamInterface<BadCall>
{
};

// Takes a picture of the device, sends the one bad call and compares. The error name shows that
// the call was refused, and the later checks show that the refusal came before anything reached a
// register.
TEST_P(BadCallTest, IsAnsweredWithAnErrorAndChangesNothing)
{
    const BadCall& c = GetParam();
    auto registersBefore = velkorn.platform.ctl({"mbox", "dump"});
    // Starting the service already writes the handshake register, so what matters is that nothing
    // is added to this record, not that it is empty.
    auto handshakeWrites = velkorn.registerWrites("sio29_status");

    sim::MessagePtr call =
        velkorn.bus.newCall(velkorn::service, c.path, c.interface, c.method);
    c.body(call.get());
    EXPECT_EQ(errorOf(velkorn.bus, std::move(call)), c.error);

    // The write log and the dump catch different slips: writing a value that the register already
    // holds leaves the dump as it was but still shows up in the log.
    EXPECT_EQ(velkorn.platform.ctl({"mbox", "writes"}), "");
    EXPECT_EQ(velkorn.platform.ctl({"mbox", "dump"}), registersBefore);
    EXPECT_EQ(velkorn.registerWrites("sio29_status"), handshakeWrites);
    // Checks the service's side too: a refused 9 must not linger as the value that clients read,
    // even when the device never received it.
    EXPECT_EQ(get(3), 0);
    expectAlive();
}

// Takes the test name from the row, so a failure names the call rather than an index.
INSTANTIATE_TEST_SUITE_P(Calls, BadCallTest, testing::ValuesIn(badCalls),
                         [](const auto& info) { return info.param.name; });

TEST_F(BusAbuseTest, HugeMessagesAreRefusedAndTheServiceGoesOn)
{
    // 16 MiB reaches the service (the bus allows 32 MiB) and is refused
    // there; 40 MiB is refused by the bus itself.
    for (size_t size : {size_t{16} << 20, size_t{40} << 20})
    {
        // Each size gets its own connection. Should the bus drop the sender of an oversized
        // message, neither the next round nor the fixture's client, which the checks below need,
        // is affected.
        sim::BusClient client(velkorn.platform.busAddress());
        sim::MessagePtr call = client.newCall(velkorn::service, registerPath(3),
                                              propertiesInterface, "Set");
        sim::bus_values::append(call.get(), std::string(mailboxInterface),
                                "Value");
        // The sizes come to 16,777,216 and 41,943,040 bytes. Both stay below the 64 MiB that D-Bus
        // allows for one array, so the message can be built and it is up to the receivers to
        // refuse it.
        std::vector<uint8_t> bytes(size, 0x5a);
        sd_bus_message_open_container(call.get(), 'v', "ay");
        sd_bus_message_append_array(call.get(), 'y', bytes.data(),
                                    bytes.size());
        sd_bus_message_close_container(call.get());
        // Any error will do, because the two sizes fail in different places and need not give the
        // same name.
        EXPECT_NE(errorOf(client, std::move(call)), "") << size;
    }
    EXPECT_EQ(velkorn.platform.ctl({"mbox", "writes"}), "");
    EXPECT_EQ(get(3), 0);
    expectAlive();
}

// ---- calls racing the publication ----------------------------------------

// Decodes a GetManagedObjects reply into path -> interface -> property
// names; false if it does not decode.
bool readObjects(
    sd_bus_message* reply,
    std::map<std::string, std::map<std::string, std::vector<std::string>>>& out)
{
    // Entering a container gives a positive number on success, 0 at the end of the enclosing array
    // and a negative number on error. Here 0 counts as a failure too, since a reply without the
    // outer array is not an object list.
    if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") <= 0)
    {
        return false;
    }
    int r = 0;
    // The result is kept so that the final return can tell the end of the list (0) from a decoding
    // error (negative).
    while ((r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0)
    {
        const char* object = nullptr;
        sd_bus_message_read_basic(reply, 'o', &object);
        // Indexing creates the entry even if nothing follows, so an object without interfaces, or
        // an interface without properties, still appears in `out` and the caller can notice that
        // it is incomplete. The keys are copies; the strings read here belong to the message.
        auto& interfaces = out[object];
        sd_bus_message_enter_container(reply, 'a', "{sa{sv}}");
        while (sd_bus_message_enter_container(reply, 'e', "sa{sv}") > 0)
        {
            const char* interface = nullptr;
            sd_bus_message_read_basic(reply, 's', &interface);
            auto& properties = interfaces[interface];
            sd_bus_message_enter_container(reply, 'a', "{sv}");
            while (sd_bus_message_enter_container(reply, 'e', "sv") > 0)
            {
                const char* property = nullptr;
                sd_bus_message_read_basic(reply, 's', &property);
                properties.emplace_back(property);
                // The value has to be consumed although nobody looks at it: sd-bus refuses to
                // leave a container that still has unread content.
                sd_bus_message_skip(reply, "v");
                sd_bus_message_exit_container(reply);
            }
            // Containers are left from the inside out: first the property array, then the entry of
            // this interface. The pair after the loop does the same for the interface array and
            // the object's entry.
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
        }
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
    }
    return r >= 0;
}

// Calls kept in flight on one client until told to stop; every reply is
// handed to `check`.
class CallStream
{
  public:
    // Keeps a reference to the client and hands its own address to sd-bus with every call, so a
    // stream must stay where it is, and outlive its calls, until pending() is 0.
    CallStream(sim::BusClient& client, std::function<sim::MessagePtr()> make,
               std::function<void(sd_bus_message*)> check) :
        client(client),
        make(std::move(make)), check(std::move(check))
    {
    }

    // Keeps `window` calls awaiting their reply.
    void fill(size_t window)
    {
        // Tops up rather than sending a fixed number: with 5 calls pending and a window of 8, 3
        // are sent. Replies are handled only when the bus is processed, so the count does not fall
        // during this loop.
        while (inFlight < window)
        {
            sim::MessagePtr call = make();
            // Without a slot the call belongs to the bus connection and cannot be cancelled from
            // here. The timeout is in microseconds, so 30 s; when it runs out sd-bus passes an
            // error reply to the same callback, and the call still leaves the count.
            int r = sd_bus_call_async(client.get(), nullptr, call.get(),
                                      onReply, this, 30'000'000);
            // A fatal assertion returns from this function only; the caller goes on with the
            // failure recorded.
            ASSERT_GE(r, 0);
            ++inFlight;
        }
    }

    size_t pending() const
    {
        return inFlight;
    }
    size_t replies = 0;

  private:
    static int onReply(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<CallStream*>(userdata);
        // Counted before the check runs, so the window stays right however the check ends.
        --self->inFlight;
        ++self->replies;
        self->check(m);
        return 0;
    }

    sim::BusClient& client;
    std::function<sim::MessagePtr()> make;
    std::function<void(sd_bus_message*)> check;
    size_t inFlight = 0;
};

// Two streams of calls run while 1024 registers are being published. One lists all objects and
// demands that any mailbox listed is complete; the other reads the highest-numbered register and
// accepts either "unknown object" or the full set of properties.
TEST(PublicationRaceTest, ObjectsAreListedWholeOrNotAtAll)
{
    constexpr size_t registers = 1024;
    ServicePlatform velkorn(
        {.mailboxSize = registers, .mailboxQuietOpen = true});
    velkorn.waitRecord("Mailbox size: 1024");

    // The largest number of mailbox objects in a listing so far. Replies arrive in the order in
    // which the service sent them, so a listing of 299 after one of 300 means that an object
    // vanished.
    size_t largest = 0;
    CallStream managed(
        velkorn.bus,
        [&]
        {
            return velkorn.bus.newCall(velkorn::service, velkorn::rootPath,
                                       "org.freedesktop.DBus.ObjectManager",
                                       "GetManagedObjects");
        },
        [&](sd_bus_message* reply)
        {
            ASSERT_FALSE(sd_bus_message_is_method_error(reply, nullptr))
                << sd_bus_message_get_error(reply)->name;
            std::map<std::string,
                     std::map<std::string, std::vector<std::string>>>
                objects;
            ASSERT_TRUE(readObjects(reply, objects));
            size_t mailboxes = 0;
            for (const auto& [path, interfaces] : objects)
            {
                // Searching backwards from position 0 can match at the start only, which makes
                // this a prefix test. Other objects, such as the platform state, are passed over.
                if (path.rfind("/xyz/openbmc_project/misc/mailbox/", 0) != 0)
                {
                    continue;
                }
                ++mailboxes;
                // A path that is listed must already have its interface, and the interface its one
                // property; a path listed ahead of either is the half-published state that this
                // test looks for.
                ASSERT_EQ(interfaces.count(mailboxInterface), 1U) << path;
                EXPECT_THAT(interfaces.at(mailboxInterface),
                            ElementsAreArray({"Value"}))
                    << path;
            }
            EXPECT_GE(mailboxes, largest) << "an object went away";
            largest = std::max(largest, mailboxes);
        });
    CallStream all(
        velkorn.bus,
        [&]
        {
            sim::MessagePtr call = velkorn.bus.newCall(
                velkorn::service, registerPath(registers - 1),
                propertiesInterface, "GetAll");
            sim::bus_values::append(call.get(), std::string(mailboxInterface));
            return call;
        },
        [&](sd_bus_message* reply)
        {
            if (sd_bus_message_is_method_error(reply, nullptr))
            {
                // Before the object exists this is the one error allowed. Any other would mean
                // that the object was reachable before it could answer.
                EXPECT_STREQ(sd_bus_message_get_error(reply)->name,
                             "org.freedesktop.DBus.Error.UnknownObject");
                return;
            }
            std::map<std::string, std::variant<uint8_t>> properties;
            ASSERT_GE(sim::bus_values::read(reply, properties), 0);
            // One property exactly: an empty reply would mean that the interface was visible
            // before its value was.
            EXPECT_EQ(properties.size(), 1U);
            EXPECT_EQ(std::get<uint8_t>(properties.at("Value")), 0);
        });

    // Both streams are started ahead of the signal, so requests are already under way when the
    // device speaks up.
    managed.fill(8);
    all.fill(8);
    velkorn.platform.ctl({"mbox", "signal"});
    ASSERT_TRUE(velkorn.bus.waitUntil(
        [&]
        {
            // The condition also drives the load: it refills both windows until all 1024 registers
            // have been listed and then lets them run dry. Draining matters because the pending
            // callbacks point at the two streams and at locals of this test.
            if (largest < registers)
            {
                managed.fill(8);
                all.fill(8);
            }
            return largest == registers && managed.pending() == 0 &&
                   all.pending() == 0;
        },
        120s));
    // With more than one reply each, the streams were refilled or at least answered repeatedly, so
    // the result does not rest on a single lucky listing.
    EXPECT_GT(managed.replies, 1U);
    EXPECT_GT(all.replies, 1U);
}

// ---- load ------------------------------------------------------------------

// One client's Sets, of its own registers in turn, with at most `window`
// awaiting their reply (the system bus allows 128 per connection).
class SetLoad
{
  public:
    SetLoad(const std::string& address, std::vector<size_t> registers,
            size_t sets) :
        client(address),
        registers(std::move(registers)), remaining(sets)
    {
    }

    // Sends until the window is full or every Set is sent.
    void fill(size_t window)
    {
        // Ends at whichever limit comes first, so the last batch may leave the window partly
        // empty.
        while (inFlight < window && remaining > 0)
        {
            // With registers {4, 5}, the first four Sets go to 4, 5, 4, 5 with the values 1, 1, 2,
            // 2. With a single register, Set 254 carries 255 and Set 255 starts again at 1.
            size_t reg = registers[sent % registers.size()];
            // Consecutive values of a register differ, and none is 0 (the
            // registers start at 0): every Set changes its register.
            auto value =
                static_cast<uint8_t>(1 + (sent / registers.size()) % 255);
            sim::MessagePtr call =
                client.newCall(velkorn::service, registerPath(reg),
                               propertiesInterface, "Set");
            sim::bus_values::append(call.get(), std::string(mailboxInterface),
                                    "Value", std::variant<uint8_t>(value));
            // Ownership passes through sd-bus as a raw pointer; onReply takes it back and frees
            // it, which works because the callback runs once per call.
            auto* pending = new Pending{this, reg, value};
            int r = sd_bus_call_async(client.get(), nullptr, call.get(),
                                      onReply, pending, 60'000'000);
            ASSERT_GE(r, 0);
            // Noted when sent, not when answered, so the list holds the order in which the device
            // should see the values.
            sentValues[reg].push_back(value);
            ++sent;
            ++inFlight;
            --remaining;
        }
    }

    sd_bus* bus() const
    {
        return client.get();
    }

    // Reads what has arrived, without waiting.
    void process()
    {
        // Each step handles at most one message or timeout and returns a positive number while
        // there is progress, so the loop empties the queue. The reply callbacks run inside it.
        while (sd_bus_process(client.get(), nullptr) > 0)
        {
        }
    }

    bool finished() const
    {
        // Both halves are needed: the last Set may be sent while up to a window of earlier ones
        // still await their reply.
        return remaining == 0 && inFlight == 0;
    }

    std::map<size_t, std::vector<uint8_t>> sentValues;
    // An error reply ends its call like any other, so a load with failures still finishes and the
    // test can then show their names.
    std::vector<std::string> errors;
    size_t accepted = 0;

  private:
    struct Pending
    {
        SetLoad* load;
        size_t reg;
        uint8_t value;
    };

    static int onReply(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        // Takes over the record made in fill(), so it is freed on either path below.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(userdata));
        SetLoad* self = pending->load;
        --self->inFlight;
        if (sd_bus_message_is_method_error(m, nullptr))
        {
            self->errors.emplace_back(sd_bus_message_get_error(m)->name);
        }
        else
        {
            ++self->accepted;
        }
        return 0;
    }

    // Every load connects on its own, so the service deals with as many separate senders as there
    // are loads.
    sim::BusClient client;
    std::vector<size_t> registers;
    size_t remaining;
    size_t sent = 0;
    size_t inFlight = 0;
};

// Waits until one of the clients has something to read or `timeout` ends.
void waitAny(const std::vector<std::unique_ptr<SetLoad>>& loads,
             std::chrono::milliseconds timeout)
{
    std::vector<pollfd> watched;
    watched.reserve(loads.size());
    for (const auto& load : loads)
    {
        // sd-bus itself says what to wait for. That includes room for writing while messages are
        // queued, so a full socket that drains ends the wait as well as an incoming reply.
        watched.push_back(
            pollfd{sd_bus_get_fd(load->bus()),
                   static_cast<short>(sd_bus_get_events(load->bus())), 0});
    }
    ::poll(watched.data(), watched.size(), static_cast<int>(timeout.count()));
}

int deviceValue(sim::Platform& platform, size_t reg)
{
    // The result stays an int, and std::stoi stops at the first character after the digits, such
    // as a newline.
    return std::stoi(platform.ctl({"mbox", "get", std::to_string(reg)}));
}

// The service's accepted writes per register, from the device's log.
std::map<size_t, std::vector<uint8_t>> deviceWrites(sim::Platform& platform)
{
    // Reads pairs of numbers: "3 9" adds 9 to the list of register 3. Order is kept within a
    // register but not between registers.
    std::map<size_t, std::vector<uint8_t>> writes;
    std::istringstream lines(platform.ctl({"mbox", "writes"}));
    size_t reg = 0;
    // An int on purpose: extracting into a uint8_t would read a single character, so "12" would
    // yield the character '1'.
    int value = 0;
    while (lines >> reg >> value)
    {
        writes[reg].push_back(static_cast<uint8_t>(value));
    }
    return writes;
}

// 8 clients with 1250 Sets each make the 10,000, with up to 800 in flight at once. Clients and
// host use separate registers, so each register has one writer and its expected history is exact.
TEST_F(BusAbuseTest, TenThousandSetsFromEightClientsWhileTheHostWrites)
{
    constexpr size_t clients = 8;
    constexpr size_t setsPerClient = 1250;
    constexpr size_t window = 100;
    constexpr size_t hostRegisterBase = 8;

    // Client c owns register c; the host writes registers 8..15.
    std::vector<std::unique_ptr<SetLoad>> loads;
    for (size_t c = 0; c < clients; ++c)
    {
        loads.push_back(std::make_unique<SetLoad>(velkorn.platform.busAddress(),
                                                  std::vector<size_t>{c},
                                                  setsPerClient));
    }
    std::map<size_t, int> hostValues;
    size_t hostWrites = 0;
    auto hostWrite = [&]
    {
        std::vector<std::string> args{"mbox", "host-write-many"};
        for (size_t reg = hostRegisterBase; reg < 16; ++reg)
        {
            // The first snapshot writes 8 to 15 into registers 8 to 15, the second 15 to 22. A
            // step of 7 modulo 256 makes every register change each time.
            int value = static_cast<int>((hostWrites * 7 + reg) % 256);
            // Overwritten by each snapshot, so at the end the map holds the last one only, which
            // is what the bus must finally show.
            hostValues[reg] = value;
            args.push_back(std::to_string(reg) + "=" + std::to_string(value));
        }
        velkorn.platform.ctl(args);
        ++hostWrites;
    };

    auto deadline = std::chrono::steady_clock::now() + 300s;
    size_t round = 0;
    while (std::any_of(loads.begin(), loads.end(),
                       [](const auto& l) { return !l->finished(); }))
    {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        for (auto& load : loads)
        {
            load->fill(window);
        }
        // Mixes a snapshot into every sixteenth round, so host writes fall between Sets that are
        // still in flight.
        if (++round % 16 == 0)
        {
            hostWrite();
        }
        // The cap lets the loop reach the deadline check, and sd-bus its call timeouts, even if no
        // reply ever comes.
        waitAny(loads, 100ms);
        for (auto& load : loads)
        {
            load->process();
        }
    }
    hostWrite(); // the host's last word

    for (size_t c = 0; c < clients; ++c)
    {
        EXPECT_THAT(loads[c]->errors, testing::IsEmpty()) << "client " << c;
        EXPECT_EQ(loads[c]->accepted, setsPerClient) << "client " << c;
    }
    // Every accepted Set reached the device once, in order per register,
    // and nothing else was written.
    auto writes = deviceWrites(velkorn.platform);
    for (size_t c = 0; c < clients; ++c)
    {
        // Comparing whole lists finds a lost, repeated or reordered write alike. If the device
        // logged nothing for a register, indexing yields an empty list and the comparison fails
        // instead of throwing.
        EXPECT_EQ(writes[c], loads[c]->sentValues.at(c)) << "register " << c;
    }
    for (size_t reg = hostRegisterBase; reg < 16; ++reg)
    {
        // The service learns the host's values from the device and must not write them back to it.
        EXPECT_TRUE(writes[reg].empty()) << "register " << reg;
    }
    // Once the host stops, the bus shows the device's registers.
    ASSERT_TRUE(velkorn.bus.waitUntil(
        [&]
        {
            for (const auto& [reg, value] : hostValues)
            {
                // Host writes reach the bus with some delay, so a mismatch here means "not yet";
                // it becomes a failure only after 10 s.
                if (get(reg) != value)
                {
                    return false;
                }
            }
            return true;
        },
        10s));
    // Covers the clients' registers as well: after 1250 Sets each of them should hold 230, that is
    // 1 + 1249 % 255, on the bus and in the device.
    for (size_t reg = 0; reg < 16; ++reg)
    {
        EXPECT_EQ(get(reg), deviceValue(velkorn.platform, reg))
            << "register " << reg;
    }
    std::cout << "load: " << clients * setsPerClient << " Sets from " << clients
              << " clients, " << hostWrites
              << " host snapshots of 8 registers\n";
    expectAlive();
}

} // namespace
} // namespace test
