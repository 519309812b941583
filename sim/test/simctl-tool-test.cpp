/*
 * Runs the built velkorn-simctl as a child process and checks what a user gets from it without a
 * platform running. The completion tests load the tool's own bash script into a real bash and read
 * back the words it offers. The others compare exit status, output and error text for help and for
 * wrong usage. Nearly all of them are tables of argument lists, so a new case is usually one more
 * entry.
 */
#include "process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim
{
namespace
{

using testing::UnorderedElementsAreArray;

// What bash's completion offers for `current` after `before`, with the
// script of `velkorn-simctl completion bash` loaded as a user loads it.
std::vector<std::string> complete(const std::vector<std::string>& before,
                                  const std::string& current)
{
    // The second "bash" becomes $0 of the script and the tool's path $1, so the words from $1 on
    // form the command line being completed. COMP_CWORD is the index of the last one: for "reg"
    // and an empty current word there are three arguments, and the index is 2.
    std::vector<std::string> argv = {"bash", "-c",
                                     R"(source <("$1" completion bash) || exit 1
COMP_WORDS=("${@:1}")
COMP_CWORD=$(($# - 1))
_velkorn_simctl
for word in "${COMPREPLY[@]}"; do printf '%s\n' "$word"; done)",
                                     "bash", SIM_CTL_PATH};
    argv.insert(argv.end(), before.begin(), before.end());
    // Passed even when empty, as bash does after a space. Without it the word before would be
    // completed instead.
    argv.push_back(current);
    auto result = runProcess(argv, environmentWith({}));
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> words;
    std::istringstream stream(result.out);
    // The script prints one offer per line, so no offers means no output and an empty list.
    for (std::string line; std::getline(stream, line);)
    {
        words.push_back(line);
    }
    return words;
}

struct CompletionCase
{
    std::vector<std::string> before;
    std::string current;
    std::vector<std::string> offered;
};

TEST(SimctlCompletion, BashOffersTheCatalogsWords)
{
    // An option with its value in front does not shift the command: after --dir /tmp/p the next
    // word is still completed as a command name. What is offered can also depend on earlier words,
    // as with 0 and 1 after the name of a GPIO. The status command takes no arguments, so nothing
    // is offered after it.
    const std::vector<CompletionCase> cases = {
        {{}, "mb", {"mbox"}},
        {{}, "s", {"status", "service", "script"}},
        {{"--dir", "/tmp/p"}, "jo", {"journal"}},
        {{"reg"}, "", {"sio_status", "sio29_status"}},
        {{"reg", "sio_status"}, "refuse-", {"refuse-reads", "refuse-writes"}},
        {{"gpio", "set"}, "VW_D", {"VW_DIMM_I3C_SWITCH"}},
        {{"gpio", "set", "SEL_CPU0_I3C_DDR_SW"}, "", {"0", "1"}},
        {{"mbox", "fault"}, "e", {"eio", "eof"}},
        {{"host", "transition"}, "", {"On", "Off", "Reboot"}},
        {{"service"}, "", {"start", "stop", "restart"}},
        {{"journal"}, "--", {"--follow"}},
        {{"journal"}, "p", {"pause"}},
        {{"host", "timing"}, "dimm", {"dimm-switch-on", "dimm-switch-off"}},
        {{"completion"}, "", {"bash", "words"}},
        {{"status"}, "", {}},
    };
    for (const auto& [before, current, offered] : cases)
    {
        // Compared without regard to order, but a missing or an extra word fails.
        EXPECT_THAT(complete(before, current),
                    UnorderedElementsAreArray(offered))
            << testing::PrintToString(before) << " " << current;
    }
}

TEST(SimctlCompletion, BashOffersFilesForAScriptAndDirectoriesForDir)
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "completion.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Copied only after mkdtemp has put the real name in place of the X characters.
    const std::filesystem::path dir = pattern;
    std::filesystem::create_directory(dir / "sub");
    std::ofstream(dir / "steps.scenario") << "status\n";
    std::ofstream(dir / "sum.txt") << "";

    // All three names start with s, so only their kind can make a difference. A script may be any
    // file, whatever its ending, and a directory is offered because the file may lie inside it.
    EXPECT_THAT(complete({"script"}, (dir / "s").string()),
                UnorderedElementsAreArray({(dir / "steps.scenario").string(),
                                           (dir / "sub").string(),
                                           (dir / "sum.txt").string()}));
    // The same prefix now gives the directory alone.
    EXPECT_THAT(complete({"--dir"}, (dir / "s").string()),
                UnorderedElementsAreArray({(dir / "sub").string()}));
    // Reached after failed expectations too, since EXPECT_THAT does not leave the test.
    std::filesystem::remove_all(dir);
}

TEST(SimctlTool, HelpIsTheSameUnderEachNameWithOrWithoutDir)
{
    auto help = runProcess({SIM_CTL_PATH, "--help"}, environmentWith({}));
    ASSERT_EQ(help.status, 0);
    EXPECT_THAT(help.out, testing::StartsWith("NAME\n"));
    EXPECT_THAT(help.out, testing::HasSubstr("\nSCENARIO FILES\n"));
    // The directory does not exist, which shows that help is answered without looking at it.
    const std::vector<std::vector<std::string>> cases = {
        {"-h"},
        {"help"},
        {"--dir", "/nonexistent", "--help"},
        {"--dir", "/nonexistent", "-h"},
        {"--dir", "/nonexistent", "help"},
    };
    for (const auto& args : cases)
    {
        std::vector<std::string> argv = {SIM_CTL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        auto result = runProcess(argv, environmentWith({}));
        EXPECT_EQ(result.status, 0) << testing::PrintToString(args);
        EXPECT_EQ(result.out, help.out) << testing::PrintToString(args);
    }
}

struct MisuseCase
{
    std::vector<std::string> args;
    std::string err;
};

// What velkorn-simctl does itself is checked before anything is sent: no
// platform needed, exit status 2.
TEST(SimctlTool, RefusesMisuseOfItsOwnCommandsWithUsage)
{
    // The number of words is checked before the directory: "script" alone is told about its
    // missing argument, while "script /dev/null" is complete and gets as far as the missing
    // directory. An unknown option close to a known one gets a suggestion, as --dri does, and -x
    // gets none.
    const std::vector<MisuseCase> cases = {
        {{"script"},
         "velkorn-simctl: missing arguments in 'script'\n"
         "usage: velkorn-simctl script FILE\n"},
        {{"script", "a", "b"},
         "velkorn-simctl: too many arguments in 'script a b'\n"
         "usage: velkorn-simctl script FILE\n"},
        {{"completion", "zsh"},
         "velkorn-simctl: unknown command 'completion zsh'\n"
         "usage: velkorn-simctl completion bash\n"
         "       velkorn-simctl completion words [WORD...]\n"},
        {{"help", "me"},
         "velkorn-simctl: too many arguments in 'help me'\n"
         "usage: velkorn-simctl help\n"},
        {{"script", "/dev/null"},
         "velkorn-simctl: give --dir DIR or set VELKORN_SIM_DIR\n"},
        {{"status"}, "velkorn-simctl: give --dir DIR or set VELKORN_SIM_DIR\n"},
        {{"journal"},
         "velkorn-simctl: give --dir DIR or set VELKORN_SIM_DIR\n"},
        {{"view", "now"},
         "velkorn-simctl: too many arguments in 'view now'\n"
         "usage: velkorn-simctl view\n"},
        {{"--dri", "/tmp/p", "status"},
         "velkorn-simctl: unknown option '--dri'; did you mean '--dir'?\n"},
        {{"-x"}, "velkorn-simctl: unknown option '-x'\n"},
    };
    for (const auto& [args, err] : cases)
    {
        std::vector<std::string> argv = {SIM_CTL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        // Set to nothing, so that a directory from the environment of the test run cannot change
        // the expected message.
        auto result = runProcess(argv, environmentWith({"VELKORN_SIM_DIR="}));
        EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, err);
    }
    // Also where the environment names a directory, which a --dir without
    // its value must not be taken for a command of.
    for (const char* variable : {"VELKORN_SIM_DIR=", "VELKORN_SIM_DIR=/tmp/p"})
    {
        // --dir is the last word here, so its value is missing. The answer has to be the same for
        // both settings of the variable.
        auto result =
            runProcess({SIM_CTL_PATH, "--dir"}, environmentWith({variable}));
        EXPECT_EQ(result.status, 2) << variable;
        EXPECT_EQ(result.err, "velkorn-simctl: --dir needs a value: the "
                              "platform's state directory\n")
            << variable;
    }
    auto bare = runProcess({SIM_CTL_PATH}, environmentWith({}));
    EXPECT_EQ(bare.status, 2);
    // Only the start is compared, so the rest of the usage text may change without breaking this
    // test.
    EXPECT_THAT(bare.err, testing::StartsWith(
                              "usage: velkorn-simctl [--dir DIR] COMMAND"));
}

} // namespace
} // namespace sim
