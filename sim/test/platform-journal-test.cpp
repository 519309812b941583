/*
 * Checks that what a service logs can be read back from the platform's own journal. The service
 * command is a shell line that sends known messages by syslog, by the native protocol or through
 * its standard output, and the tests then find the records by message text or list them all.
 * Records are tied to the service by comparing their _PID with servicePid().
 */
#include "platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::Contains;
using testing::Each;
using testing::Key;

constexpr auto deadline = 10s;

// The message is captured by value because the returned predicate outlives the argument.
auto hasMessage(const std::string& message)
{
    return [message](const Platform::JournalRecord& record)
    { return record.field("MESSAGE") == message; };
}

struct TransportCase
{
    const char* name;
    std::string script; // `exec`s the sender so that it has the service pid
    std::string message;
    // Only these fields are compared; a record may carry more.
    std::map<std::string, std::string> fields;
};

class JournalTransportTest : public testing::TestWithParam<TransportCase>
{
};

TEST_P(JournalTransportTest, RecordOfTheServiceIsReadBackWithItsFields)
{
    const auto& c = GetParam();
    Platform platform({.serviceCommand = {"/bin/sh", "-c", c.script}});
    auto record = platform.waitJournal(hasMessage(c.message), deadline);
    // Fields that begin with an underscore are added by journald itself, so this is the real
    // sender and not a claim in the message.
    EXPECT_EQ(record.field("_PID"), std::to_string(platform.servicePid()));
    for (const auto& [name, value] : c.fields)
    {
        EXPECT_EQ(record.field(name), value) << name;
    }
}

// PRIORITY holds the syslog number of the level: user.err gives 3 and notice gives 5, while the
// native case passes its 4 directly.
INSTANTIATE_TEST_SUITE_P(
    Transports, JournalTransportTest,
    testing::Values(
        TransportCase{"Syslog",
                      "exec logger -p user.err -t velkorn-test 'via syslog'",
                      "via syslog",
                      {{"_TRANSPORT", "syslog"},
                       {"PRIORITY", "3"},
                       {"SYSLOG_IDENTIFIER", "velkorn-test"}}},
        TransportCase{"NativeWithStructuredFields",
                      "exec logger --journald <<'EOF'\n"
                      "MESSAGE=via native\n"
                      "PRIORITY=4\n"
                      "VELKORN_REGISTER=sio_status\n"
                      "EOF",
                      "via native",
                      {{"_TRANSPORT", "journal"},
                       {"PRIORITY", "4"},
                       {"VELKORN_REGISTER", "sio_status"}}},
        TransportCase{"StdoutStream",
                      "exec systemd-cat -t velkorn-cat -p notice "
                      "sh -c 'echo via stdout'",
                      "via stdout",
                      {{"_TRANSPORT", "stdout"},
                       {"PRIORITY", "5"},
                       {"SYSLOG_IDENTIFIER", "velkorn-cat"}}}),
    [](const auto& info) { return info.param.name; });

TEST(JournalTest, RecordsKeepTheirOrderAndOnlyTheServicesAreReturned)
{
    Platform platform(
        {.serviceCommand = {"/bin/sh", "-c",
                            "exec systemd-cat -t order sh -c "
                            "'for i in 1 2 3 4 5; do echo line $i; done'"}});
    // Once the last line has arrived, the journal can be read in one go without missing an earlier
    // one.
    platform.waitJournal(hasMessage("line 5"), deadline);
    std::vector<std::string> messages;
    auto records = platform.journal();
    messages.reserve(records.size());
    for (const auto& record : records)
    {
        messages.push_back(record.field("MESSAGE"));
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"line 1", "line 2", "line 3",
                                                  "line 4", "line 5"}));
    // journald's own "Journal started" record is not the service's.
    for (const auto& record : records)
    {
        EXPECT_EQ(record.field("_PID"), std::to_string(platform.servicePid()));
    }
}

TEST(JournalTest, WaitingForARecordThatNeverComesThrowsAtTheDeadline)
{
    // The service logs nothing, so the wait runs its full length; 300ms keeps that short.
    Platform platform({.serviceCommand = {"/bin/sleep", "infinity"}});
    EXPECT_THROW(platform.waitJournal(hasMessage("never"), 300ms),
                 std::runtime_error);
}

TEST(JournalTest, FilesLieUnderTheMachineIdSeenInsideThePlatform)
{
    Platform platform({.startService = false});
    std::string id;
    ASSERT_EQ(platform.runInside({"cat", "/etc/machine-id"}, &id), 0);
    // The id has 32 hexadecimal digits and a newline. The newline is dropped below, as it would
    // otherwise end up in the path.
    ASSERT_EQ(id.size(), 33u);
    id.pop_back();
    EXPECT_TRUE(std::filesystem::exists(
        platform.dir() + "/journal-root/journal/" + id + "/system.journal"));
}

} // namespace
} // namespace sim
