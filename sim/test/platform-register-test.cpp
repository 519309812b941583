/*
 * Checks how the two simulated sysfs register files, sio_status and sio29_status, behave towards
 * programs that read and write them inside the platform. Each test starts its own Platform without
 * the service, prepares a register through platform.ctl, and acts on its file with dd or a probe
 * program. It then compares what a reader sees, which writes were recorded and which events were
 * logged. Behaviour common to both registers is tested once per register name, while write rules,
 * pinned texts and command errors come from tables of cases.
 */
#include "platform.hpp"
#include "probe-lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sim
{
namespace
{

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// Ends in a slash, because the helpers append the bare register name to it.
const std::string registers =
    "/sys/devices/platform/ahb/ahb:apb/1e789000.lpc/1e789000.lpc:regs/";

// The tests compare complete write lists, so a service writing to the same registers would upset
// them.
PlatformOptions idlePlatform()
{
    return {.startService = false};
}

struct Outcome
{
    // Exit status of the shell pipeline, which is that of dd, its last command.
    int status;
    std::string output;
};

// One write(2) of `bytes` at `offset`, by dd inside the platform; the
// output carries dd's error text (strerror of the failed write).
Outcome writeInside(Platform& platform, const std::string& file,
                    const std::string& bytes, int offset = 0)
{
    // printf '%s' adds no newline, and passing the bytes as $1 spares them any shell quoting. A
    // block of 4096 keeps the bytes in one write, seek_bytes makes the offset count bytes instead
    // of blocks, notrunc stops dd from cutting the file, and status=none leaves only error text in
    // the output.
    const std::string script =
        "printf '%s' \"$1\" | dd of=\"$2\" bs=4096 seek=\"$3\" "
        "oflag=seek_bytes conv=notrunc status=none 2>&1";
    Outcome outcome;
    // The extra "sh" fills $0, so that the bytes, the path and the offset arrive as $1, $2 and $3.
    outcome.status =
        platform.runInside({"/bin/sh", "-c", script, "sh", bytes,
                            registers + file, std::to_string(offset)},
                           &outcome.output);
    return outcome;
}

// With bs=1 the skip counts bytes, and dd then fetches the rest one byte per read, so a value line
// is also read from each offset within it. A failing dd marks the test as failed, but the text
// read so far is still returned.
std::string readInside(Platform& platform, const std::string& file,
                       int offset = 0)
{
    std::string out;
    EXPECT_EQ(
        platform.runInside({"dd", "if=" + registers + file, "bs=1",
                            "skip=" + std::to_string(offset), "status=none"},
                           &out),
        0);
    return out;
}

// Returns the raw bytes of each recorded write, oldest first. Each line of the listing, the last
// included, has to end in a newline, since the next search starts one past it.
std::vector<std::string> writeList(Platform& platform, const std::string& file)
{
    auto out = platform.ctl({"reg", file, "writes"});
    std::vector<std::string> writes;
    for (size_t start = 0; start < out.size();)
    {
        auto end = out.find('\n', start);
        writes.push_back(unescape(out.substr(start, end - start)));
        start = end + 1;
    }
    return writes;
}

class RegisterFileTest : public testing::TestWithParam<std::string>
{
};

// The size is the fixed 4096 that sysfs gives for an attribute on 4 KiB pages, not the length of
// the value line, which is only two bytes for "0\n".
TEST_P(RegisterFileTest, LooksLikeASysfsAttribute)
{
    Platform platform(idlePlatform());
    std::string out;
    ASSERT_EQ(
        platform.runInside(
            {"stat", "-c", "%F %a %U %G %s", registers + GetParam()}, &out),
        0);
    EXPECT_EQ(out, "regular file 644 root root 4096\n");
}

TEST_P(RegisterFileTest, ReadGivesValueLineFromEveryOffset)
{
    Platform platform(idlePlatform());
    EXPECT_EQ(readInside(platform, GetParam()), "0\n");
    platform.ctl({"reg", GetParam(), "set", "173"});
    EXPECT_EQ(readInside(platform, GetParam()), "173\n");
    // "173\n" is four bytes long: offset 1 leaves "73\n", offset 4 is exactly its end, and 100
    // lies past it but still within the reported size.
    EXPECT_EQ(readInside(platform, GetParam(), 1), "73\n");
    EXPECT_EQ(readInside(platform, GetParam(), 4), "");
    EXPECT_EQ(readInside(platform, GetParam(), 100), "");
    // The control command prints the text escaped and then a newline of its own, hence both an
    // escaped and a real one.
    EXPECT_EQ(platform.ctl({"reg", GetParam(), "get"}), "173\\n\n");
}

TEST_P(RegisterFileTest, RefusedWriteFailsWithEioAndIsStillRecorded)
{
    Platform platform(idlePlatform());
    platform.ctl({"reg", GetParam(), "set", "1"});
    platform.ctl({"reg", GetParam(), "refuse-writes", "on"});
    auto refused = writeInside(platform, GetParam(), "1");
    EXPECT_NE(refused.status, 0);
    EXPECT_THAT(refused.output, HasSubstr("Input/output error"));
    // On sio_status an accepted "1" would have cleared bit 0 and left 0, so the old value shows
    // that the refusal came before any change.
    EXPECT_EQ(readInside(platform, GetParam()), "1\n");
    platform.waitEvent([&](std::string_view line)
                       { return line == "write-refused " + GetParam() + " 1"; },
                       5s);

    // With refusal off, the register's own rule decides again: sio29_status stores the 0, while
    // sio_status rejects it and dd exits with 1.
    platform.ctl({"reg", GetParam(), "refuse-writes", "off"});
    EXPECT_EQ(writeInside(platform, GetParam(), "0\n").status,
              GetParam() == "sio29_status" ? 0 : 1);
    EXPECT_EQ(writeList(platform, GetParam()),
              (std::vector<std::string>{"1", "0\n"}));
}

// Read as the service reads: an fstream open for reading and writing.
TEST_P(RegisterFileTest, RefusedReadFailsWithEioUntilReadsAreAllowedAgain)
{
    const auto& file = GetParam();
    Platform platform(idlePlatform());
    platform.ctl({"reg", file, "set", "5"});
    platform.ctl({"reg", file, "refuse-reads", "on"});
    // Taken before the probe runs, so that the wait below looks only at events logged from here
    // on.
    auto from = platform.events().size();
    // Two reads on one open file must both fail, which shows that the refusal lasts until it is
    // switched off.
    EXPECT_THAT(probeLines(platform, {DEVICE_PROBE_PATH, registers + file,
                                      "rdwr", "read", "4096", "read", "4096"}),
                ElementsAre("read EIO", "read EIO"));
    auto refused = platform.waitEvent(
        [&](std::string_view line) { return line == "read-refused " + file; },
        5s, from);
    // waitEvent returns the index of its match, so the entry after it belongs to the second read.
    EXPECT_EQ(platform.events().at(refused + 1), "read-refused " + file);
    // Writes and the control side are not affected.
    EXPECT_EQ(writeInside(platform, file, "1").status, 0);
    // The value was 5, binary 101. Writing 1 clears bit 0 of sio_status and leaves 4, while
    // sio29_status simply stores the 1.
    EXPECT_EQ(platform.ctl({"reg", file, "get"}),
              file == "sio_status" ? "4\\n\n" : "1\\n\n");

    platform.ctl({"reg", file, "refuse-reads", "off"});
    EXPECT_EQ(readInside(platform, file), file == "sio_status" ? "4\n" : "1\n");
}

// Pinning changes only what reads return: a write still succeeds, is logged and is recorded.
// Setting a value ends the pin.
TEST_P(RegisterFileTest, PinnedTextHidesWritesUntilAValueIsSet)
{
    Platform platform(idlePlatform());
    platform.ctl({"reg", GetParam(), "set", "3"});
    platform.ctl({"reg", GetParam(), "text", "abc"});
    auto write = writeInside(platform, GetParam(), "1");
    EXPECT_EQ(write.status, 0) << write.output;
    EXPECT_EQ(readInside(platform, GetParam()), "abc");
    platform.waitEvent([&](std::string_view line)
                       { return line == "write " + GetParam() + " 1"; },
                       5s);
    EXPECT_EQ(writeList(platform, GetParam()), std::vector<std::string>{"1"});
    platform.ctl({"reg", GetParam(), "set", "9"});
    EXPECT_EQ(readInside(platform, GetParam()), "9\n");
}

// The register name becomes part of the test name, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, RegisterFileTest,
                         testing::Values("sio_status", "sio29_status"),
                         [](const auto& info) { return info.param; });

struct WriteCase
{
    const char* name;
    std::string file;
    std::string initial;
    // Raw bytes as written, not in the escaped form that events use.
    std::string bytes;
    int offset;
    std::string error; // strerror text, empty when the write succeeds
    // The whole text with its newline; for a rejected write it is the line of the initial value.
    std::string readAfter;
};

class RegisterWriteTest : public testing::TestWithParam<WriteCase>
{
};

TEST_P(RegisterWriteTest, WriteFollowsTheFilesRule)
{
    const auto& c = GetParam();
    Platform platform(idlePlatform());
    platform.ctl({"reg", c.file, "set", c.initial});
    auto from = platform.events().size();

    auto outcome = writeInside(platform, c.file, c.bytes, c.offset);

    if (c.error.empty())
    {
        EXPECT_EQ(outcome.status, 0) << outcome.output;
    }
    else
    {
        EXPECT_NE(outcome.status, 0);
        EXPECT_THAT(outcome.output, HasSubstr(c.error));
    }
    EXPECT_EQ(readInside(platform, c.file), c.readAfter);
    // This check and the next stand outside the branch above because rejected writes are logged
    // and recorded too. The event holds the escaped bytes, which keeps a write containing a
    // newline on one line.
    platform.waitEvent(
        [&](std::string_view line)
        { return line == "write " + c.file + " " + escape(c.bytes); },
        5s, from);
    EXPECT_EQ(writeList(platform, c.file), std::vector<std::string>{c.bytes});
}

// sio29_status stores a decimal number: 255 is taken, 256 is not, and a valid 7 is refused at
// offset 1. On sio_status writing 1 clears bit 0, so 7 becomes 6, and 2, whose bit 0 is already
// clear, stays 2 without an error; 0 and 2 are rejected.
INSTANTIATE_TEST_SUITE_P(
    Writes, RegisterWriteTest,
    testing::Values(
        WriteCase{"StoreDecimal", "sio29_status", "0", "42", 0, "", "42\n"},
        WriteCase{"StoreWithNewline", "sio29_status", "0", "255\n", 0, "",
                  "255\n"},
        WriteCase{"StoreOutOfRange", "sio29_status", "5", "256", 0,
                  "Invalid argument", "5\n"},
        WriteCase{"StoreGarbage", "sio29_status", "5", "x\x01", 0,
                  "Invalid argument", "5\n"},
        WriteCase{"StoreAtOffset", "sio29_status", "5", "7", 1,
                  "Invalid argument", "5\n"},
        WriteCase{"ClearOneClearsBitZero", "sio_status", "7", "1", 0, "",
                  "6\n"},
        WriteCase{"ClearOneWithNewline", "sio_status", "1", "1\n", 0, "",
                  "0\n"},
        WriteCase{"ClearOneOnClearBit", "sio_status", "2", "1", 0, "", "2\n"},
        WriteCase{"ClearZeroRejected", "sio_status", "3", "0", 0,
                  "Invalid argument", "3\n"},
        WriteCase{"ClearStoreValueRejected", "sio_status", "3", "2", 0,
                  "Invalid argument", "3\n"}),
    [](const auto& info) { return info.param.name; });

struct PinCase
{
    const char* name;
    std::string typed; // as given to 'reg NAME text'
    // The bytes after unescaping: the five typed characters 7\n\n become three bytes.
    std::string read;
};

class RegisterPinTest : public testing::TestWithParam<PinCase>
{
};

TEST_P(RegisterPinTest, ReadsReturnExactlyThePinnedText)
{
    Platform platform(idlePlatform());
    platform.ctl({"reg", "sio_status", "text", GetParam().typed});
    EXPECT_EQ(readInside(platform, "sio_status"), GetParam().read);
    EXPECT_EQ(platform.ctl({"reg", "sio_status", "get"}),
              escape(GetParam().read) + "\n");
}

// Pinned text gets no newline added and is not held to the range of a value, so 300 can be pinned
// although it could not be set. An empty pin makes the file read as empty.
INSTANTIATE_TEST_SUITE_P(
    Texts, RegisterPinTest,
    testing::Values(PinCase{"Garbage", "garbage", "garbage"},
                    PinCase{"LeadingSpaces", "  7", "  7"},
                    PinCase{"OutOfRange", "300", "300"},
                    PinCase{"EscapedNewlines", "7\\n\\n", "7\n\n"},
                    PinCase{"ControlByte", "a\\x01", "a\x01"},
                    PinCase{"Empty", "", ""}),
    [](const auto& info) { return info.param.name; });

struct CtlErrorCase
{
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

class RegisterCtlErrorTest : public testing::TestWithParam<CtlErrorCase>
{
};

TEST_P(RegisterCtlErrorTest, MisuseFailsWithAReason)
{
    Platform platform(idlePlatform());
    try
    {
        platform.ctl(GetParam().args);
        // FAIL returns from the test, so the check after the try block is reached only when the
        // command was refused.
        FAIL() << "velkorn-simctl succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
    // A new platform starts the register at 0, so this shows that the refused command left neither
    // a value nor a pin behind.
    EXPECT_EQ(readInside(platform, "sio_status"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, RegisterCtlErrorTest,
    testing::Values(
        CtlErrorCase{"UnknownRegister",
                     {"reg", "nope", "get"},
                     "unknown register 'nope'"},
        CtlErrorCase{"ValueTooLarge",
                     {"reg", "sio_status", "set", "256"},
                     "not a value"},
        CtlErrorCase{"BadEscape",
                     {"reg", "sio_status", "text", "\\q"},
                     "unknown escape"},
        CtlErrorCase{"RefuseNeedsOnOff",
                     {"reg", "sio_status", "refuse-writes", "yes"},
                     "usage: velkorn-simctl reg NAME refuse-writes on|off"},
        CtlErrorCase{"RefuseReadsNeedsOnOff",
                     {"reg", "sio_status", "refuse-reads", "yes"},
                     "usage: velkorn-simctl reg NAME refuse-reads on|off"},
        CtlErrorCase{"RefuseReadsNeedsAnArgument",
                     {"reg", "sio_status", "refuse-reads"},
                     "usage: velkorn-simctl reg NAME refuse-reads on|off"},
        CtlErrorCase{"UnknownCommand", {"frobnicate"}, "unknown command"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim
