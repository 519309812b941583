#include "service-platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace test
{
namespace
{

using testing::ElementsAre;

// A parse failure, a refused write and a set after the file was closed are all expected to surface
// under this one error name.
constexpr const char* invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

class SeamlessUpdateTest : public testing::Test
{
  protected:
    explicit SeamlessUpdateTest(const sim::PlatformOptions& options = {}) :
        velkorn(options)
    {
    }

    // Start-up writes 10 and reads it back; a test that pins the
    // register's text before that read would fail the start-up instead.
    void waitForStartup()
    {
        size_t write = velkorn.platform.waitEvent(
            [](std::string_view e) { return e == "write sio29_status 10"; },
            10s);
        velkorn.platform.waitEvent([](std::string_view e)
                                   { return e == "read sio29_status"; },
                                   10s, write + 1);
    }

    uint8_t get()
    {
        return velkorn.bus.getProperty<uint8_t>(
            velkorn::service, velkorn::handshakePath,
            velkorn::handshakeInterface, velkorn::handshakeProperty);
    }

    // An error reply leaves here as sim::BusError, which setError turns into a name; tests that
    // call this directly fail on it.
    void set(uint8_t value)
    {
        velkorn.bus.setProperty(velkorn::service, velkorn::handshakePath,
                                velkorn::handshakeInterface,
                                velkorn::handshakeProperty, value);
    }

    // The name of the error a Set is answered with, or "" on success.
    std::string setError(uint8_t value)
    {
        try
        {
            set(value);
            return "";
        }
        catch (const sim::BusError& e)
        {
            return e.name;
        }
    }

    // The values of the PropertiesChanged signals received so far.
    std::vector<int> signalledValues()
    {
        // Signals are sent before the Set's reply: once the reply is in,
        // processing what is queued yields every signal of that Set.
        velkorn.bus.waitUntil([] { return true; }, 0ms);
        std::vector<int> values;
        for (const auto& signal : velkorn.bus.signals())
        {
            std::string iface;
            std::map<std::string, std::variant<uint8_t>> changed;
            // The signal's third argument, the list of invalidated properties, is left unread.
            signal.read(iface, changed);
            // at() throws when the handshake property is not among the changes, so an unexpected
            // signal fails the test instead of being skipped.
            values.push_back(
                std::get<uint8_t>(changed.at(velkorn::handshakeProperty)));
        }
        return values;
    }

    // Signals sent before the match is in place are not seen, so call this after the startup write
    // and before the set under test.
    void watchChanges()
    {
        velkorn.bus.watch(sim::propertiesChangedRule(velkorn::handshakePath));
    }

    // Shares its name with the namespace of constants. A name in front of :: is looked up only
    // among namespaces, types and templates, so velkorn::service still finds the constant.
    ServicePlatform velkorn;
};

TEST_F(SeamlessUpdateTest, StartupWritesTenAndGetReturnsIt)
{
    waitForStartup();
    EXPECT_EQ(get(), 10);
    EXPECT_THAT(velkorn.registerWrites("sio29_status"), ElementsAre("10"));
}

TEST_F(SeamlessUpdateTest, SetWritesTheRegisterAndSignalsOnce)
{
    waitForStartup();
    watchChanges();
    set(5);
    EXPECT_THAT(velkorn.registerWrites("sio29_status"), ElementsAre("10", "5"));
    EXPECT_EQ(get(), 5);
    EXPECT_THAT(signalledValues(), ElementsAre(5));
}

TEST_F(SeamlessUpdateTest, SetOfTheStoredValueWritesButSendsNoSignal)
{
    waitForStartup();
    watchChanges();
    set(10);
    EXPECT_THAT(velkorn.registerWrites("sio29_status"),
                ElementsAre("10", "10"));
    EXPECT_TRUE(signalledValues().empty());
}

TEST_F(SeamlessUpdateTest, GetServesTheRequestedValueNotTheReadBack)
{
    waitForStartup();
    velkorn.platform.ctl({"reg", "sio29_status", "text", "99\\n"});
    set(5);
    EXPECT_EQ(get(), 5);
}

struct ReadBackCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    std::string name;
    std::string text; // as given to the control tool
    bool parses;
};

class SeamlessReadBackTest : public SeamlessUpdateTest,
                             public testing::WithParamInterface<ReadBackCase>
{
};

TEST_P(SeamlessReadBackTest, SetSucceedsOnlyWhenTheTextBeginsWithANumber)
{
    waitForStartup();
    velkorn.platform.ctl({"reg", "sio29_status", "text", GetParam().text});
    EXPECT_EQ(setError(5), GetParam().parses ? "" : invalidArgs);
    EXPECT_EQ(velkorn.registerWrites("sio29_status").back(), "5");
}

// Only the start of the text counts: "12abc" passes on its 12, while "abc" has no number to begin
// with. 300 passes although the property is a byte, because the read-back is checked for being a
// number and not for fitting.
INSTANTIATE_TEST_SUITE_P(
    Texts, SeamlessReadBackTest,
    testing::Values(ReadBackCase{"Byte", "255\\n", true},
                    ReadBackCase{"LeadingBlanks", "  7", true},
                    ReadBackCase{"BeyondAByte", "300", true},
                    ReadBackCase{"TrailingLetters", "12abc", true},
                    ReadBackCase{"Letters", "abc", false},
                    ReadBackCase{"Empty", "", false}),
    [](const testing::TestParamInfo<ReadBackCase>& info)
    { return info.param.name; });

TEST_F(SeamlessUpdateTest, AfterAParseFailureSetsFailAndWriteNothing)
{
    waitForStartup();
    velkorn.platform.ctl({"reg", "sio29_status", "text", "abc"});
    EXPECT_EQ(setError(5), invalidArgs);
    // The register is fine again, but the file stays closed for good.
    velkorn.platform.ctl({"reg", "sio29_status", "set", "3"});
    EXPECT_EQ(setError(6), invalidArgs);
    EXPECT_EQ(setError(7), invalidArgs);
    EXPECT_THAT(velkorn.registerWrites("sio29_status"), ElementsAre("10", "5"));
}

TEST_F(SeamlessUpdateTest, FailedSetKeepsTheStoredValue)
{
    waitForStartup();
    watchChanges();
    velkorn.platform.ctl({"reg", "sio29_status", "refuse-writes", "on"});
    EXPECT_EQ(setError(5), invalidArgs);
    EXPECT_EQ(get(), 10);
    EXPECT_TRUE(signalledValues().empty());
}

TEST_F(SeamlessUpdateTest, TextWithoutLineFeedDoesNotBreakLaterSets)
{
    waitForStartup();
    velkorn.platform.ctl({"reg", "sio29_status", "text", "7"});
    EXPECT_EQ(setError(5), "");
    EXPECT_EQ(setError(6), "");
    EXPECT_EQ(setError(7), "");
    EXPECT_THAT(velkorn.registerWrites("sio29_status"),
                ElementsAre("10", "5", "6", "7"));
    EXPECT_EQ(get(), 7);
}

TEST_F(SeamlessUpdateTest, NumberTooLargeFailsTheSetButKeepsTheFileOpen)
{
    waitForStartup();
    velkorn.platform.ctl(
        {"reg", "sio29_status", "text", "99999999999999999999999\\n"});
    EXPECT_EQ(setError(5), invalidArgs);
    velkorn.platform.ctl({"reg", "sio29_status", "set", "0"});
    EXPECT_EQ(setError(6), "");
    EXPECT_EQ(get(), 6);
}

// Not derived from SeamlessUpdateTest, whose member would start the service before the test body
// could change the register.
class SeamlessStartupTest : public testing::Test
{
};

TEST_F(SeamlessStartupTest, UnparsableRegisterWithdrawsTheInterface)
{
    ServicePlatform velkorn({.startService = false});
    velkorn.platform.ctl({"reg", "sio29_status", "text", "abc"});
    // Watching before the start is what guarantees that the early InterfacesAdded is caught.
    velkorn.bus.watch(sim::objectManagerRule(velkorn::rootPath));
    velkorn.platform.startService();

    auto record = velkorn.waitRecord("Invalid sioStatus string abc");
    EXPECT_EQ(record.fields["PRIORITY"], "3");
    // The signals may arrive later than the journal record, hence the wait. It is an ASSERT
    // because the indexing below needs both entries.
    ASSERT_TRUE(velkorn.bus.waitUntil(
        [&] { return velkorn.bus.signals().size() >= 2; }, 10s));
    const auto& signals = velkorn.bus.signals();
    // The interface is published first and withdrawn once the register's text fails to parse, so
    // both signals are expected, in this order.
    EXPECT_EQ(signals[0].member, "InterfacesAdded");
    EXPECT_EQ(signals[1].member, "InterfacesRemoved");
    auto objects =
        velkorn.bus.managedObjects(velkorn::service, velkorn::rootPath);
    EXPECT_EQ(objects.count(velkorn::handshakePath), 0U);
    EXPECT_THROW(velkorn.bus.getProperty<uint8_t>(
                     velkorn::service, velkorn::handshakePath,
                     velkorn::handshakeInterface, velkorn::handshakeProperty),
                 sim::BusError);
}

} // namespace
} // namespace test
