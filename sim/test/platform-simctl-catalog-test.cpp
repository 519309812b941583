#include "command-catalog.hpp"
#include "command-examples.hpp"
#include "platform.hpp"
#include "simctl-process.hpp"

#include <gtest/gtest.h>

namespace sim
{
namespace
{

// The commands of the host model, which the launcher has once it is merged.
bool needsHostModel(const ctl::CommandEntry& entry)
{
    return entry.synopsis.starts_with("host transition") ||
           entry.synopsis.starts_with("host timing");
}

// Sends the example of every launcher command that `select` picks, in the
// catalog's order (which undoes what it needs to: journal stop before
// start, host absent before present), and expects the launcher to take it.
void expectLauncherTakesEach(bool (*select)(const ctl::CommandEntry&))
{
    Platform platform({.startService = false});
    for (const auto& entry : ctl::commandCatalog())
    {
        if (entry.runs != ctl::Runs::launcher || !select(entry))
        {
            continue;
        }
        auto words = test::exampleOf(entry.synopsis);
        auto result = test::runSimctl(platform, words);
        EXPECT_EQ(result.status, 0)
            << entry.synopsis << " as " << testing::PrintToString(words) << ": "
            << result.err;
    }
}

TEST(PlatformSimctlCatalog, TheLauncherTakesEveryCommandTheHelpLists)
{
    expectLauncherTakesEach([](const ctl::CommandEntry& entry)
                            { return !needsHostModel(entry); });
}

// Runs once the host model is in the launcher; until then it is skipped,
// and says why.
TEST(PlatformSimctlCatalog, TheLauncherTakesTheHostModelCommands)
{
    if (auto missing = test::hostModelMissing())
    {
        GTEST_SKIP() << *missing;
    }
    expectLauncherTakesEach(&needsHostModel);
}

struct RefusedCommand
{
    std::vector<std::string> words;
    // The launcher's reason, then the closest command or the catalog's
    // account of what is wrong.
    std::string err;
};

TEST(PlatformSimctlCatalog, ARefusedCommandGetsTheClosestValidOneOrItsUsage)
{
    const std::vector<RefusedCommand> cases = {
        {{"mbx", "dump"},
         "unknown command: mbx\n"
         "velkorn-simctl: did you mean 'mbox dump'?\n"},
        {{"mbox", "host-wirte", "3", "1"},
         "unknown mbox command: host-wirte\n"
         "velkorn-simctl: did you mean 'mbox host-write 3 1'?\n"},
        {{"reg", "sio_stat", "get"},
         "no register sio_stat\n"
         "velkorn-simctl: did you mean 'reg sio_status get'?\n"},
        {{"SERVICE", "start"},
         "unknown command: SERVICE\n"
         "velkorn-simctl: did you mean 'service start'?\n"},
        {{"host", "transition", "on"},
         "unknown host transition on; one of On Off Reboot, or the full "
         "value xyz.openbmc_project.State.Host.Transition.On|Off|Reboot\n"
         "velkorn-simctl: did you mean 'host transition On'?\n"},
        {{"zzzz"},
         "unknown command: zzzz\n"
         "velkorn-simctl: unknown command 'zzzz'; velkorn-simctl --help "
         "lists every command\n"},
        {{"espi"},
         "usage: espi send BYTES | espi close | espi fault eio\n"
         "velkorn-simctl: missing arguments in 'espi'\n"
         "usage: velkorn-simctl espi send BYTES\n"
         "       velkorn-simctl espi close\n"
         "       velkorn-simctl espi fault eio\n"},
        {{"reg", "sio_status", "refuse-reads", "yes"},
         "refuse-reads takes on or off\n"
         "velkorn-simctl: invalid argument 'yes'\n"
         "usage: velkorn-simctl reg NAME refuse-reads on|off\n"},
        // The catalog takes the words; the launcher's reason says it all.
        {{"reg", "sio_status", "set", "256"}, "not a value 0..255: 256\n"},
    };
    Platform platform({.startService = false});
    for (const auto& [words, err] : cases)
    {
        auto result = test::runSimctl(platform, words);
        EXPECT_EQ(result.status, 1) << testing::PrintToString(words);
        EXPECT_EQ(result.err, err);
    }
}

} // namespace
} // namespace sim
