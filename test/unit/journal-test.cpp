// The journal layer's records as they leave the process: the test runs the
// logging calls in a child with a private mount namespace whose journal
// socket is the test's own, and reads back the datagrams.

#include "lg2.hpp"
#include "log.hpp"
#include "thread-state.hpp"
#include "transaction.hpp"

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using testing::ElementsAre;
using testing::IsSupersetOf;

using Record = std::vector<std::string>;

// Splits a native-protocol datagram into its fields, in order.
Record parseDatagram(const std::string& datagram)
{
    // `at` always stands at the first byte of a field, so each pass must step over a whole field
    // including its closing newline.
    Record fields;
    size_t at = 0;
    while (at < datagram.size())
    {
        size_t newline = datagram.find('\n', at);
        std::string line = datagram.substr(at, newline - at);
        // A text field is KEY=value, and the line is kept as it stands, so a value may itself
        // contain '='. A line without '=' is a bare key, which means that a length and raw bytes
        // follow.
        if (line.find('=') != std::string::npos)
        {
            fields.push_back(line);
            at = newline + 1;
            continue;
        }
        // Binary form: KEY\n<le64 length><bytes>\n
        uint64_t length = 0;
        // The length is little-endian, so the loop starts at its last byte, the most significant
        // one. For "first\nsecond" the bytes are 12 followed by seven zeros, which gives 12.
        for (int i = 7; i >= 0; --i)
        {
            length = (length << 8) |
                     static_cast<unsigned char>(datagram[newline + 1 + i]);
        }
        // The value starts 9 past the newline: 1 for the newline itself and 8 for the length.
        // Joining with '=' makes both forms look alike to the tests, even when the value holds
        // newlines.
        fields.push_back(line + "=" + datagram.substr(newline + 9, length));
        // The last 1 skips the newline after the value. For "ERROR" with a 12-byte value, newline
        // is 5, the value starts at 14 and the next field at 27.
        at = newline + 9 + length + 1;
    }
    return fields;
}

// The test's end of the journal socket, inside the capture child.
class Sink
{
  public:
    Sink()
    {
        // Binding uses the real journal path, so a Sink is constructed only in the child, once its
        // private /run is mounted.
        bind();
    }

    // Takes every datagram queued so far, as "SIZE\nDATAGRAM" texts; a
    // record passed as a memfd, as journald reads it, counts as its
    // content.
    void drain()
    {
        char buffer[65536];
        // Room for one descriptor, aligned because the CMSG macros read the buffer as a cmsghdr.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        for (;;)
        {
            // The header is built anew on each pass because recvmsg overwrites msg_controllen with
            // what it received; reusing it would leave no room for a later descriptor.
            iovec data{buffer, sizeof(buffer)};
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            // Without MSG_DONTWAIT the call would block once the queue is empty. The negative
            // result then is the normal end of the loop.
            ssize_t length = recvmsg(fd, &message, MSG_DONTWAIT);
            if (length < 0)
            {
                return;
            }
            std::string datagram(buffer, static_cast<size_t>(length));
            if (cmsghdr* passed = CMSG_FIRSTHDR(&message))
            {
                // A control message is taken to carry one descriptor, and the file's content then
                // replaces the datagram's own payload. memcpy avoids relying on the alignment of
                // the control data.
                int memfd = -1;
                std::memcpy(&memfd, CMSG_DATA(passed), sizeof(int));
                datagram = contentOf(memfd);
            }
            // Records contain newlines themselves, so the size in front is what lets capture()
            // split them again. The four bytes "A=1\n" are stored as "4\nA=1\n".
            taken += std::to_string(datagram.size()) + "\n" + datagram;
        }
    }

    // Takes datagrams as they come until `done` holds, then the rest.
    void drainUntil(const std::atomic<bool>& done)
    {
        while (!done)
        {
            pollfd readable{fd, POLLIN, 0};
            // The timeout of 10 ms makes the loop look at `done` again even when no datagram
            // arrives.
            poll(&readable, 1, 10);
            drain();
        }
        // Datagrams may have been queued between the last drain and the moment `done` was set;
        // this call picks them up.
        drain();
    }

    // journald stopped: nobody behind the path.
    void stop()
    {
        // Closing the socket discards whatever is still queued, so it is drained first. The path
        // has to be unlinked as well, since binding to an existing path fails and start() could
        // not reuse it.
        drain();
        close(fd);
        unlink(path);
    }

    // journald started again: a new socket at the same path.
    void start()
    {
        bind();
    }

    // journald restarted.
    void rebind()
    {
        stop();
        start();
    }

    // Holds only what has been drained; datagrams still queued in the socket are not part of it.
    const std::string& all() const
    {
        return taken;
    }

  private:
    static std::string contentOf(int memfd)
    {
        std::string content;
        char buffer[65536];
        ssize_t length = 0;
        // The received descriptor shares its file offset with the sender's, which may stand at the
        // end after writing. pread takes its own offset, the number of bytes already read, so
        // reading starts at the beginning.
        while ((length = pread(memfd, buffer, sizeof(buffer),
                               static_cast<off_t>(content.size()))) > 0)
        {
            content.append(buffer, static_cast<size_t>(length));
        }
        // Receiving a descriptor creates a new one in this process, which is ours to close.
        close(memfd);
        return content;
    }

    void bind()
    {
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, path);
        // The qualified name is needed because the member bind() hides the system call.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address),
                   sizeof(address)) != 0)
        {
            // _exit leaves the forked child without running the exit handlers inherited from the
            // test program. The parent sees a failed status, 768 for exit code 3.
            _exit(3);
        }
    }

    static constexpr const char* path = "/run/systemd/journal/socket";
    int fd = -1;
    // Kept across stop() and start(), so one text covers the records received before and after a
    // restart, in order.
    std::string taken;
};

// Runs `inChild` in a child with a private, empty /run, which holds no
// journal socket until the child binds one; returns what the child wrote
// to the descriptor it is given. A child that blocks is killed.
std::string runWithPrivateRun(const std::function<void(int out)>& inChild)
{
    int channel[2];
    if (pipe(channel) != 0)
    {
        throw std::runtime_error("pipe");
    }
    pid_t child = fork();
    if (child == 0)
    {
        close(channel[0]);
        // SIGALRM kills a child that hangs. Its end of the pipe then closes, the parent's read
        // loop ends, and the check of the exit status fails.
        alarm(30);
        // The order matters: the new namespace comes first, then private propagation, so that the
        // tmpfs over /run does not reach the host's mounts, and only then the directories on it.
        // The mounts need the matching privilege; without it the child exits with 2.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0 ||
            mkdir("/run/systemd", 0755) != 0 ||
            mkdir("/run/systemd/journal", 0755) != 0)
        {
            _exit(2);
        }
        inChild(channel[1]);
        _exit(0);
    }
    // The parent must give up its copy of the write end, or read() would never report the end of
    // the stream.
    close(channel[1]);
    std::string all;
    char buffer[4096];
    ssize_t length = 0;
    // Reading comes before waitpid because a pipe holds a limited amount: a child writing more
    // would block while the parent waited for it to exit.
    while ((length = read(channel[0], buffer, sizeof(buffer))) > 0)
    {
        all.append(buffer, static_cast<size_t>(length));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. The text collected
    // so far is still returned.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child failed: " << status;
    return all;
}

// Runs `logging` in a child whose journal socket is a private one, and
// returns the records it sent, in order.
std::vector<Record> capture(const std::function<void(Sink&)>& logging)
{
    std::string all = runWithPrivateRun(
        [&logging](int out)
        {
            Sink sink;
            logging(sink);
            // The records sit in the socket queue until they are read, so this drain is what
            // collects them for a callback that never drains by itself.
            sink.drain();
            const std::string& taken = sink.all();
            if (write(out, taken.data(), taken.size()) !=
                static_cast<ssize_t>(taken.size()))
            {
                _exit(4);
            }
        });

    std::vector<Record> records;
    size_t at = 0;
    while (at < all.size())
    {
        size_t newline = all.find('\n', at);
        // For "4\nA=1\n" newline is 1 and size is 4, so the record starts at 2 and the next size
        // at 6.
        size_t size = std::stoul(all.substr(at, newline - at));
        records.push_back(parseDatagram(all.substr(newline + 1, size)));
        at = newline + 1 + size;
    }
    return records;
}

// For callbacks that do not need the sink. The overloads do not clash, because std::function
// accepts only a callable that fits its parameter list.
std::vector<Record> capture(const std::function<void()>& logging)
{
    return capture([&logging](Sink&) { logging(); });
}

// The fields a record carries besides its call site and the program name
// that libsystemd adds.
Record withoutLocation(const Record& record)
{
    Record fields;
    for (const auto& field : record)
    {
        // rfind with position 0 matches only at the start of the field, so a value that contains
        // "CODE_" is not dropped.
        if (field.rfind("CODE_", 0) != 0 &&
            field.rfind("SYSLOG_IDENTIFIER=", 0) != 0)
        {
            fields.push_back(field);
        }
    }
    return fields;
}

TEST(JournalTest, PlainRecordCarriesCommonFieldsThenEntriesInOrder)
{
    auto records = capture(
        []
        {
            logging::transaction::Scope scope(1234);
            logging::log<logging::Level::info>(
                "Write to Mailbox success", logging::entry("REGISTER=%d", 3),
                logging::entry("VALUE=0x%X", 171));
        });
    ASSERT_EQ(records.size(), 1U);
    // ElementsAre fixes both the set of fields and their order. 171 is 10 * 16 + 11, hence 0xAB.
    EXPECT_THAT(withoutLocation(records[0]),
                ElementsAre("PRIORITY=6", "MESSAGE=Write to Mailbox success",
                            "TRANSACTION_ID=1234", "REGISTER=3", "VALUE=0xAB"));
    EXPECT_THAT(records[0], IsSupersetOf({testing::StartsWith("CODE_FILE="),
                                          testing::StartsWith("CODE_LINE="),
                                          testing::StartsWith("CODE_FUNC=")}));
}

TEST(JournalTest, RecordWithoutEntriesCarriesOnlyCommonFields)
{
    auto records = capture(
        [] { logging::log<logging::Level::err>("Invalid mailbox size"); });
    ASSERT_EQ(records.size(), 1U);
    auto fields = withoutLocation(records[0]);
    ASSERT_EQ(fields.size(), 3U);
    EXPECT_EQ(fields[0], "PRIORITY=3");
    EXPECT_EQ(fields[1], "MESSAGE=Invalid mailbox size");
    // No Scope is open here, so only the form of the id is checked, not its value.
    EXPECT_THAT(fields[2], testing::MatchesRegex("TRANSACTION_ID=[0-9]+"));
}

TEST(JournalTest, CallSiteIsTheCaller)
{
    auto records = capture([] { logging::log<logging::Level::debug>("here"); });
    // The logging call has to stay on the single line directly above this one; wrapping it or
    // putting a line between them breaks the expected number.
    constexpr int line = __LINE__ - 1;
    ASSERT_EQ(records.size(), 1U);
    EXPECT_THAT(records[0],
                testing::Contains("CODE_LINE=" + std::to_string(line)));
    // The call sits in a lambda, so the function name must be one that includes the enclosing
    // test, not just the lambda's own operator.
    EXPECT_THAT(records[0], testing::Contains(testing::AllOf(
                                testing::StartsWith("CODE_FUNC="),
                                testing::HasSubstr("CallSiteIsTheCaller"))));
    EXPECT_EQ(std::count_if(records[0].begin(), records[0].end(),
                            [](const std::string& f)
                            { return f.rfind("CODE_FILE=", 0) == 0; }),
              1);
    EXPECT_THAT(records[0], testing::Contains(testing::AllOf(
                                testing::StartsWith("CODE_FILE="),
                                testing::EndsWith("journal-test.cpp"))));
}

TEST(JournalTest, StructuredRecordKeepsMessageAndNamedFields)
{
    auto records = capture(
        []
        {
            lg2::error("{GPIO_NAME} set to {GPIO_VALUE}", "GPIO_NAME",
                       std::string("SEL_CPU0_I3C_DDR_SW"), "GPIO_VALUE", 1,
                       "CPU_ID", uint8_t{0});
        });
    ASSERT_EQ(records.size(), 1U);
    // The placeholders stay unexpanded in MESSAGE, with the values in fields of their own. The
    // exact match also shows that there is no TRANSACTION_ID, and that a uint8_t is written as a
    // number, not as a character.
    EXPECT_THAT(withoutLocation(records[0]),
                ElementsAre("PRIORITY=3",
                            "MESSAGE={GPIO_NAME} set to {GPIO_VALUE}",
                            "GPIO_NAME=SEL_CPU0_I3C_DDR_SW", "GPIO_VALUE=1",
                            "CPU_ID=0"));
}

TEST(JournalTest, MultiLineValueSurvivesIntact)
{
    auto records = capture(
        []
        {
            // A newline in the value cannot go in the KEY=value form, so this also exercises the
            // binary branch of parseDatagram().
            logging::log<logging::Level::err>(
                "failure", logging::entry("ERROR=%s", "first\nsecond"));
        });
    ASSERT_EQ(records.size(), 1U);
    EXPECT_THAT(records[0], testing::Contains("ERROR=first\nsecond"));
}

// Beyond what one datagram carries: it goes as a sealed memfd, whole.
TEST(JournalTest, RecordTooLargeForADatagramArrivesWhole)
{
    // Under qemu-user (the armhf tests) the memfd does not arrive; the
    // board's native run sends it.
    if (std::getenv("VELKORN_UNDER_QEMU_USER") != nullptr)
    {
        GTEST_SKIP() << "a record passed as a memfd does not arrive under "
                        "qemu-user";
    }
    // Made on each side of the fork: a child forked with a large mapping
    // crashed under qemu-user.
    const auto large = [] { return std::string(size_t{256} * 1024, 'x'); };
    auto records = capture(
        [&large]
        {
            // The temporary string lives until the end of the whole statement, so the pointer from
            // c_str() stays valid during the call.
            logging::log<logging::Level::info>(
                "large", logging::entry("DUMP=%s", large().c_str()));
        });
    ASSERT_EQ(records.size(), 1U);
    // The value is 262144 characters, four times the buffer in drain(), so it can match only if it
    // was read through contentOf().
    EXPECT_THAT(records[0], testing::Contains("DUMP=" + large()));
}

TEST(JournalTest, RequestScopeSetsTransactionIdAndRestoresIt)
{
    auto records = capture(
        []
        {
            logging::log<logging::Level::info>("outside");
            {
                // The scope ends with the inner braces, before the third record is logged.
                logging::transaction::Scope scope(
                    logging::transaction::idOf(":1.5", 9));
                logging::log<logging::Level::info>("inside");
            }
            logging::log<logging::Level::info>("outside again");
        });
    ASSERT_EQ(records.size(), 3U);
    auto idOf = [](const Record& r)
    {
        return *std::find_if(r.begin(), r.end(),
                             [](const std::string& f)
                             { return f.rfind("TRANSACTION_ID=", 0) == 0; });
    };
    // The id is computed once in the child and again here in the parent, so idOf must give the
    // same result for the same arguments in both processes.
    EXPECT_EQ(idOf(records[1]),
              "TRANSACTION_ID=" +
                  std::to_string(logging::transaction::idOf(":1.5", 9)));
    EXPECT_EQ(idOf(records[0]), idOf(records[2]));
    EXPECT_NE(idOf(records[0]), idOf(records[1]));
}

// ---- a journald that stalls or restarts

std::string messageOf(const Record& record)
{
    auto field = std::find_if(record.begin(), record.end(),
                              [](const std::string& f)
                              { return f.rfind("MESSAGE=", 0) == 0; });
    // 8 is the length of "MESSAGE=". A record without that field gives an empty string.
    return field == record.end() ? "" : field->substr(8);
}

TEST(JournalTest, FullQueueWaitsForTheJournalAndLosesNothing)
{
    // Far more than the socket queue holds (net.unix.max_dgram_qlen).
    constexpr int burst = 300;
    auto records = capture(
        [](Sink& sink)
        {
            // 0 means that the thread has not yet published its id, so there is nothing to look up
            // for it. The thread starts after the fork, inside the child.
            std::atomic<pid_t> writer = 0;
            std::atomic<bool> done = false;
            std::thread logging(
                [&]
                {
                    writer = gettid();
                    for (int i = 0; i < burst; ++i)
                    {
                        logging::log<logging::Level::info>(
                            "burst", logging::entry("N=%d", i));
                    }
                    logging::log<logging::Level::info>("after");
                    done = true;
                });
            // Read nothing, as a stalled journald, until the writer waits
            // for room; a writer that drops records finishes instead.
            while (!done && (writer == 0 || !test::blockedInSendmsg(writer)))
            {
                sched_yield();
            }
            // This has to come before join(): the writer is waiting for room in the queue, and
            // joining first would leave both sides waiting.
            sink.drainUntil(done);
            logging.join();
        });
    // 300 burst records and the closing one make 301. The loop below ties record i to N=i, so a
    // reordered record fails as well as a lost one.
    ASSERT_EQ(records.size(), static_cast<size_t>(burst) + 1);
    for (int i = 0; i < burst; ++i)
    {
        EXPECT_THAT(records[i], testing::Contains("N=" + std::to_string(i)));
    }
    EXPECT_EQ(messageOf(records.back()), "after");
}

TEST(JournalTest, RecordsReachARestartedJournal)
{
    auto records = capture(
        [](Sink& sink)
        {
            logging::log<logging::Level::info>("before");
            // The first record is still queued at this point; rebind() drains it before the old
            // socket goes away.
            sink.rebind();
            logging::log<logging::Level::info>("after");
        });
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(messageOf(records[0]), "before");
    EXPECT_EQ(messageOf(records[1]), "after");
}

TEST(JournalTest, RecordsReachAJournalBackAfterAGap)
{
    auto records = capture(
        [](Sink& sink)
        {
            logging::log<logging::Level::info>("before");
            sink.stop();
            logging::log<logging::Level::info>("while it is away");
            sink.start();
            logging::log<logging::Level::info>("after");
        });
    // The record logged while no socket existed must not turn up later, so two records are
    // expected from three calls.
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(messageOf(records[0]), "before");
    EXPECT_EQ(messageOf(records[1]), "after");
}

// What `logging` writes to standard error, with a journal to send to or
// without one.
std::string standardErrorOf(bool withJournal,
                            const std::function<void()>& logging)
{
    return runWithPrivateRun(
        [&](int out)
        {
            // Declared outside the condition so that the socket stays open while `logging` runs.
            // Nothing drains it here, so the callback must not log more than the queue holds.
            std::optional<Sink> sink;
            if (withJournal)
            {
                sink.emplace();
            }
            // Standard error becomes the pipe to the parent, so whatever the child writes there is
            // the function's result.
            if (dup2(out, STDERR_FILENO) < 0)
            {
                _exit(5);
            }
            logging();
        });
}

TEST(JournalTest, WithoutAJournalRecordsGoToStandardErrorOneLineEach)
{
    std::string written = standardErrorOf(
        false,
        []
        {
            logging::transaction::Scope scope(77);
            logging::log<logging::Level::err>(
                "Couldn't open eSPI dev",
                logging::entry("ERROR=%s", "No such file or directory"));
            lg2::info("{GPIO_NAME} read", "GPIO_NAME",
                      std::string("VW_DIMM_I3C_SWITCH"));
        });
    // The number in angle brackets is the priority, 3 for err and 6 for info. The transaction id
    // follows the message only on the first line, as the lg2 record has none, and no call site is
    // printed.
    EXPECT_EQ(written, "<3>Couldn't open eSPI dev TRANSACTION_ID=77 "
                       "ERROR=No such file or directory\n"
                       "<6>{GPIO_NAME} read GPIO_NAME=VW_DIMM_I3C_SWITCH\n");
}

TEST(JournalTest, StandardErrorGetsControlBytesEscaped)
{
    std::string written =
        standardErrorOf(false,
                        []
                        {
                            logging::log<logging::Level::err>(
                                "Invalid sioStatus string",
                                logging::entry("ERROR=%s", "a\nb\\c\x1b[2J"));
                        });
    // In the output the newline becomes a backslash and an n, the backslash is doubled, and the
    // escape byte becomes the four characters \x1b. The count below then finds just the newline
    // that ends the record.
    EXPECT_THAT(written, testing::EndsWith(" ERROR=a\\nb\\\\c\\x1b[2J\n"));
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
}

TEST(JournalTest, WithAJournalStandardErrorStaysEmpty)
{
    EXPECT_EQ(standardErrorOf(true,
                              [] {
                                  logging::log<logging::Level::err>(
                                      "Couldn't open eSPI dev");
                              }),
              "");
}

TEST(JournalTest, RecordCarriesTheProgramNameAsLibsystemdDoes)
{
    auto records = capture([] { logging::log<logging::Level::info>("named"); });
    ASSERT_EQ(records.size(), 1U);
    // The name is read in the parent, which works because a forked child keeps it.
    // withoutLocation() drops this field, so the other tests do not check it.
    EXPECT_THAT(records[0],
                testing::Contains(std::string("SYSLOG_IDENTIFIER=") +
                                  program_invocation_short_name));
}

} // namespace
