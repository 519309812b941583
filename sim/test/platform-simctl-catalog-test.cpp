#include "command-examples.hpp"
#include "control/command-catalog.hpp"
#include "platform.hpp"
#include "simctl-process.hpp"

#include <gtest/gtest.h>

namespace sim
{
namespace
{

// The commands of the host model, which the launcher has once it is merged.
bool needsHostModel(const control::CommandEntry& entry)
{
    return entry.synopsis.starts_with("host transition") ||
           entry.synopsis.starts_with("host timing");
}

// Sends the example of every launcher command that `select` picks, in the
// catalog's order (which undoes what it needs to: journal stop before
// start, host absent before present), and expects the launcher to take it.
void expectLauncherTakesEach(bool (*select)(const control::CommandEntry&))
{
    Platform platform({.startService = false});
    for (const auto& entry : control::commandCatalog())
    {
        if (!entry.runsInLauncher() || !select(entry))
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
    expectLauncherTakesEach([](const control::CommandEntry& entry)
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
    // The catalog's account of what is wrong, once: the closest command or
    // the usages of the one that was meant.
    std::string err;
};

TEST(PlatformSimctlCatalog, ARefusedCommandGetsTheClosestValidOneOrItsUsage)
{
    const std::vector<RefusedCommand> cases = {
        {{"mbx", "dump"}, "unknown command 'mbx'; did you mean 'mbox dump'?\n"},
        {{"mbox", "host-wirte", "3", "1"},
         "unknown command 'mbox host-wirte'; did you mean 'mbox host-write 3 "
         "1'?\n"},
        {{"reg", "sio_stat", "get"},
         "unknown register 'sio_stat'; did you mean 'reg sio_status get'?\n"},
        {{"SERVICE", "start"},
         "unknown command 'SERVICE'; did you mean 'service start'?\n"},
        {{"host", "transition", "on"},
         "unknown host transition 'on'; did you mean 'host transition On'?\n"},
        {{"zzzz"},
         "unknown command 'zzzz'; velkorn-simctl --help lists every command\n"},
        {{"espi"},
         "missing arguments in 'espi'\n"
         "usage: velkorn-simctl espi send BYTES\n"
         "       velkorn-simctl espi close\n"
         "       velkorn-simctl espi fault eio\n"},
        {{"reg", "sio_status", "refuse-reads", "yes"},
         "invalid argument 'yes'\n"
         "usage: velkorn-simctl reg NAME refuse-reads on|off\n"},
        {{"reg", "sio_status", "set", "256"}, "not a value 0..255: 256\n"},
        // The words fit; the launcher's own check refuses them.
        {{"mbox", "get", "16"},
         "no mailbox register 16 (the registers are 0-15)\n"},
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
