// The shipped bus policy on the platform's bus: a client that is not root
// reads everything and changes nothing, and the bus itself refuses it.

#include "service-platform.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace test
{
namespace
{

using testing::ElementsAre;
using testing::StartsWith;

// Checks what a client without root can do to the service over D-Bus: its writes are refused, its
// reads succeed. Each test lists its requests as Call closures, which callAsNobody runs in a
// forked child that has given up root; the replies come back through a pipe as delimited text, in
// call order. The fixture first brings the service to known values, handshake 10 and mailbox 0 at
// 7, so that a change would show. The bus and the service refuse with the same error name, so the
// tests tell them apart by the message text.
constexpr const char* mailboxInterface = "xyz.openbmc_project.Misc.Mailbox";
constexpr const char* mailbox0 = "/xyz/openbmc_project/misc/mailbox/0";
constexpr const char* accessDenied = "org.freedesktop.DBus.Error.AccessDenied";
// Serves as both user and group id in the child.
constexpr uid_t nobody = 65534;

// What one call answered: the error's name and text, or the value read.
struct Reply
{
    // Empty when the call succeeded, which is how the tests recognise success.
    std::string error;
    std::string message;
    std::string value;
};

using Call = std::function<Reply(sd_bus*)>;

// Copies the error's strings, so callers may free the sd_bus_error straight afterwards. A failed
// call drops the passed value, so a default is not mistaken for one that was read.
Reply replyOf(int r, const sd_bus_error& error, std::string value = "")
{
    if (r < 0)
    {
        // A call can fail with only a negative return code and leave the error unset; "errno" then
        // keeps the reply from looking like a success.
        return {error.name != nullptr ? error.name : "errno",
                error.message != nullptr ? error.message : "", ""};
    }
    return {"", "", std::move(value)};
}

// Runs each call on a new connection made as the user nobody, in a child
// process, and returns one reply per call.
std::vector<Reply> callAsNobody(const std::string& address,
                                const std::vector<Call>& calls)
{
    int fds[2];
    if (pipe(fds) != 0)
    {
        throw std::runtime_error("pipe");
    }
    // The switch to nobody replaces the real, effective and saved ids and cannot be undone, so a
    // child makes it and the test process stays root.
    pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        sd_bus* bus = nullptr;
        // Groups go first, then the group id, then the user id: once the user id is dropped, the
        // process may no longer change the others. The connection starts after that, so the bus
        // sees nobody as its peer.
        if (setgroups(0, nullptr) != 0 ||
            setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0 || sd_bus_new(&bus) < 0 ||
            sd_bus_set_address(bus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        {
            _exit(2);
        }
        std::string out;
        for (const auto& call : calls)
        {
            Reply reply = call(bus);
            // Fields end with 0x1f and records with 0x1e. A successful read of 10 is sent as two
            // empty fields followed by "10".
            out += reply.error + '\x1f' + reply.message + '\x1f' + reply.value +
                   '\x1e';
        }
        bool written = write(fds[1], out.data(), out.size()) ==
                       static_cast<ssize_t>(out.size());
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed twice.
        _exit(written ? 0 : 3);
    }
    // While the parent held its own write end open, the read loop below would never see end of
    // file.
    close(fds[1]);
    std::string in;
    char buffer[4096];
    // Drains the pipe before waitpid: a child blocked on a full pipe would never exit, and both
    // would wait forever.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;)
    {
        in.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        throw std::runtime_error("the unprivileged client failed to run");
    }
    std::vector<Reply> replies;
    // Each record needs its closing 0x1e to be taken, so the loop stops after the last one and
    // empty output gives no replies.
    for (size_t start = 0, end;
         (end = in.find('\x1e', start)) != std::string::npos; start = end + 1)
    {
        std::string record = in.substr(start, end - start);
        size_t first = record.find('\x1f');
        size_t second = record.find('\x1f', first + 1);
        replies.push_back({record.substr(0, first),
                           record.substr(first + 1, second - first - 1),
                           record.substr(second + 1)});
    }
    return replies;
}

// The closure keeps the pointers, not copies of the text, so the strings must outlive the returned
// Call.
Call setByte(const char* path, const char* interface, const char* property,
             uint8_t value)
{
    return [=](sd_bus* bus)
    {
        // SD_BUS_ERROR_NULL, without its C compound literal.
        sd_bus_error error{};
        int r = sd_bus_set_property(bus, velkorn::service, path, interface,
                                    property, &error, "y", value);
        Reply reply = replyOf(r, error);
        sd_bus_error_free(&error);
        return reply;
    };
}

Call getByte(const char* path, const char* interface, const char* property)
{
    return [=](sd_bus* bus)
    {
        sd_bus_error error{};
        uint8_t value = 0;
        int r =
            sd_bus_get_property_trivial(bus, velkorn::service, path, interface,
                                        property, &error, 'y', &value);
        // to_string widens the byte to int, so 7 becomes "7" and not a control character.
        Reply reply = replyOf(r, error, std::to_string(value));
        sd_bus_error_free(&error);
        return reply;
    };
}

// A method call whose reply body does not matter, only whether it came.
Call call(const char* destination, const char* path, const char* interface,
          const char* member,
          const std::function<int(sd_bus_message*)>& append = {})
{
    // Capturing by value copies append too; a reference to the default argument would dangle once
    // this function returns.
    return [=](sd_bus* bus)
    {
        sd_bus_message* m = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error{};
        int r = sd_bus_message_new_method_call(bus, &m, destination, path,
                                               interface, member);
        if (r >= 0 && append)
        {
            // A failed append leaves a negative r, which skips the send and is reported through
            // replyOf.
            r = append(m);
        }
        if (r >= 0)
        {
            // A timeout of 0 selects the library's default, not an immediate return.
            r = sd_bus_call(bus, m, 0, &error, &reply);
        }
        Reply result = replyOf(r, error);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
        return result;
    };
}

class BusPolicyTest : public testing::Test
{
  protected:
    explicit BusPolicyTest(std::string policyDir = VELKORN_POLICY_DIR) :
        velkorn({.policyDir = std::move(policyDir), .mailboxSize = 4})
    {
        // The platform's directory is private to root; nobody needs to pass
        // through it to reach the bus socket.
        chmod(velkorn.platform.dir().c_str(), 0711);
        // The name and the start-up write of 10 are awaited first, so the write lists in the tests
        // begin with a known entry.
        velkorn.waitForOwner(velkorn::service);
        velkorn.platform.waitEvent([](std::string_view e)
                                   { return e == "write sio29_status 10"; },
                                   10s);
        // The mailbox's signals wake the wait for its object and value.
        velkorn.bus.watch(sim::objectManagerRule(velkorn::rootPath));
        velkorn.bus.watch(sim::propertiesChangedRule(mailbox0));
        // Written only after both watches are in place, so the signals it causes cannot slip by
        // before the wait starts.
        velkorn.platform.ctl({"mbox", "host-write", "0", "7"});
        EXPECT_TRUE(velkorn.bus.waitUntil(
            [this]
            {
                // The value is asked for only once the object is listed.
                return velkorn.bus
                               .managedObjects(velkorn::service,
                                               velkorn::rootPath)
                               .count(mailbox0) != 0 &&
                       velkorn.bus.getProperty<uint8_t>(
                           velkorn::service, mailbox0, mailboxInterface,
                           "Value") == 7;
            },
            10s));
    }

    std::vector<Reply> asNobody(const std::vector<Call>& calls)
    {
        return callAsNobody(velkorn.platform.busAddress(), calls);
    }

    ServicePlatform velkorn;
};

TEST_F(BusPolicyTest, SetIsRefusedByTheBusAndNeverReachesTheService)
{
    auto replies = asNobody({
        setByte(velkorn::handshakePath, velkorn::handshakeInterface,
                velkorn::handshakeProperty, 5),
        setByte(mailbox0, mailboxInterface, "Value", 9),
    });
    ASSERT_EQ(replies.size(), 2U);
    for (const auto& reply : replies)
    {
        EXPECT_EQ(reply.error, accessDenied);
        // This wording is the bus daemon's own; the service's refusal would begin with "Access
        // to".
        EXPECT_THAT(reply.message, StartsWith("Rejected send message"));
    }
    // Root's Set goes through, so the refused ones were not merely late.
    velkorn.bus.setProperty(velkorn::service, velkorn::handshakePath,
                            velkorn::handshakeInterface,
                            velkorn::handshakeProperty, uint8_t{6});
    // 10 is the start-up write and 6 is root's; a 5 between them would mean nobody's Set got
    // through.
    EXPECT_THAT(velkorn.registerWrites("sio29_status"), ElementsAre("10", "6"));
    EXPECT_EQ(velkorn.platform.ctl({"mbox", "writes"}), "");
}

// A bus without the shipped policy lets the Set through to the service,
// which refuses it all the same.
class UnguardedBusTest : public BusPolicyTest
{
  protected:
    UnguardedBusTest() : BusPolicyTest("") {}
};

TEST_F(UnguardedBusTest, SetIsRefusedByTheServiceAndWritesNothing)
{
    auto replies = asNobody({
        setByte(velkorn::handshakePath, velkorn::handshakeInterface,
                velkorn::handshakeProperty, 5),
        setByte(mailbox0, mailboxInterface, "Value", 9),
    });
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(replies[0].error, accessDenied);
    // The text names the interface and property, which shows that the request passed the bus and
    // was refused in the service.
    EXPECT_EQ(replies[0].message,
              std::string("Access to ") + velkorn::handshakeInterface + "." +
                  velkorn::handshakeProperty + "() not permitted.");
    EXPECT_EQ(replies[1].error, accessDenied);
    EXPECT_EQ(replies[1].message,
              "Access to xyz.openbmc_project.Misc.Mailbox.Value() not "
              "permitted.");
    // Root's Set goes through, so the refused ones were not merely late.
    velkorn.bus.setProperty(velkorn::service, velkorn::handshakePath,
                            velkorn::handshakeInterface,
                            velkorn::handshakeProperty, uint8_t{6});
    EXPECT_THAT(velkorn.registerWrites("sio29_status"), ElementsAre("10", "6"));
    EXPECT_EQ(velkorn.platform.ctl({"mbox", "writes"}), "");
    // Still the 7 the host wrote in the fixture, not the refused 9.
    EXPECT_EQ(velkorn.bus.getProperty<uint8_t>(velkorn::service, mailbox0,
                                               mailboxInterface, "Value"),
              7);
}

TEST_F(BusPolicyTest, EveryoneReadsIntrospectsAndListsObjects)
{
    auto replies = asNobody({
        getByte(velkorn::handshakePath, velkorn::handshakeInterface,
                velkorn::handshakeProperty),
        getByte(mailbox0, mailboxInterface, "Value"),
        call(velkorn::service, mailbox0, "org.freedesktop.DBus.Properties",
             "GetAll",
             [](sd_bus_message* m)
             { return sd_bus_message_append(m, "s", mailboxInterface); }),
        call(velkorn::service, velkorn::rootPath,
             "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"),
        call(velkorn::service, velkorn::handshakePath,
             "org.freedesktop.DBus.Introspectable", "Introspect"),
        call(velkorn::service, velkorn::rootPath, "org.freedesktop.DBus.Peer",
             "Ping"),
    });
    ASSERT_EQ(replies.size(), 6U);
    for (const auto& reply : replies)
    {
        EXPECT_EQ(reply.error, "") << reply.message;
    }
    // Replies keep the order of the calls, so the first two are the getByte reads; the others
    // carry no value.
    EXPECT_EQ(replies[0].value, "10");
    EXPECT_EQ(replies[1].value, "7");
}

TEST_F(BusPolicyTest, OnlyRootMayOwnTheName)
{
    auto replies = asNobody(
        {call("org.freedesktop.DBus", "/org/freedesktop/DBus",
              "org.freedesktop.DBus", "RequestName",
              [](sd_bus_message* m) {
                  // With flags 0, a request for a name already owned is normally queued and
                  // answered without an error, so an error here comes from the policy and not from
                  // the service holding the name.
                  return sd_bus_message_append(m, "su", velkorn::service, 0U);
              })});
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].error, accessDenied);
    EXPECT_THAT(replies[0].message, testing::HasSubstr("not allowed to own"));
}

} // namespace
} // namespace test
