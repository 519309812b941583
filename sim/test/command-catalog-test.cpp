/*
 * Checks the texts and decisions that velkorn-simctl derives from its command catalog: the man
 * page, the check of a command line, the replies of runCommand and the completion words.
 * checkCommand is at the centre and yields either a pointer to the catalog entry the words fit, or
 * null and a text that explains the problem. Some tests walk the catalog and so cover a new
 * command without being changed. Others are tables of exact texts, which have to follow when a
 * command, a name or its position in a list changes. The last tests cover closestWord, the search
 * for a similar word, on lists of their own.
 */
#include "command-examples.hpp"
#include "completion.hpp"
#include "control/closest-word.hpp"
#include "control/command-catalog.hpp"
#include "control/command-dispatch.hpp"
#include "control/command-match.hpp"
#include "usage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <sstream>

namespace sim::ctl
{
namespace
{

using control::checkCommand;
using control::closestWord;
using control::commandCatalog;
using control::commandSubjects;
using testing::Contains;
using testing::HasSubstr;
using testing::StartsWith;

// A newline at the end of the text adds no empty line, because getline finds nothing more to read
// after it.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

// Undoes the page's line wrapping: the lines below a synopsis are joined with single spaces and
// must give the catalog's description word for word.
TEST(ManPage, ListsEveryCommandOfTheCatalogWithItsWholeDescription)
{
    const auto lines = linesOf(manPage());
    for (const auto& entry : commandCatalog())
    {
        // The whole line has to match, so "journal stop" cannot pass for "journal" or the other
        // way round. The seven spaces are the indent of a synopsis, the eleven below that of a
        // description.
        auto line =
            std::ranges::find(lines, "       " + std::string(entry.synopsis));
        ASSERT_NE(line, lines.end()) << entry.synopsis;
        // The wrapped description follows, more deeply indented.
        std::string description;
        const std::string indent = "           ";
        // Starts below the synopsis and ends at the first line that is not part of the
        // description: an empty one, the next synopsis with its smaller indent, or one indented
        // more deeply. The size is tested first because the last condition reads the character
        // behind the indent.
        for (++line; line != lines.end() && line->size() > indent.size() &&
                     line->starts_with(indent) && (*line)[indent.size()] != ' ';
             ++line)
        {
            description +=
                (description.empty() ? "" : " ") + line->substr(indent.size());
        }
        EXPECT_EQ(description, entry.description) << entry.synopsis;
    }
}

TEST(ManPage, HasEverySubjectAndSectionInOrder)
{
    const auto lines = linesOf(manPage());
    std::vector<std::string> headings = {"NAME", "SYNOPSIS", "DESCRIPTION",
                                         "COMMANDS"};
    for (const auto& subject : commandSubjects())
    {
        // The subjects are subheadings within COMMANDS, so they are indented by three spaces and
        // come before the sections added below.
        headings.push_back("   " + std::string(subject.title));
    }
    headings.insert(headings.end(), {"SCENARIO FILES", "ENVIRONMENT", "FILES",
                                     "EXIT STATUS", "EXAMPLES"});
    auto from = lines.begin();
    for (const auto& heading : headings)
    {
        // Each search starts at the heading found last, so a heading that stands earlier in the
        // page counts as missing.
        auto found = std::find(from, lines.end(), heading);
        ASSERT_NE(found, lines.end()) << heading << " missing or out of order";
        from = found;
    }
}

TEST(ManPage, FitsSeventyNineColumns)
{
    for (const auto& line : linesOf(manPage()))
    {
        // size() counts bytes, which equals columns as long as the page is plain ASCII.
        EXPECT_LE(line.size(), 79U) << line;
    }
}

TEST(ManPage, ShortUsageIsTheSynopsis)
{
    // Pins just the first two lines, so further text may follow them.
    EXPECT_THAT(shortUsage(),
                StartsWith("usage: velkorn-simctl [--dir DIR] COMMAND "
                           "[ARG...]\n       velkorn-simctl [--dir DIR] "
                           "script FILE\n"));
}

TEST(CommandCheck, EverySynopsisAcceptsItsOwnExample)
{
    for (const auto& entry : commandCatalog())
    {
        auto words = test::exampleOf(entry.synopsis);
        auto check = checkCommand(words);
        // Compares addresses, not texts. An example that fits another entry fails even if the
        // command is valid, and checkCommand has to return a pointer into the same catalog that
        // this loop walks.
        ASSERT_EQ(check.entry, &entry)
            << entry.synopsis << ": " << check.problem;
    }
}

struct AcceptedCase
{
    std::vector<std::string> words;
    std::string_view synopsis;
};

// The table holds the forms that are easy to confuse. An optional argument leads to the same entry
// whether given or not, as with "gpio hold BMC_READY" and "gpio hold BMC_READY me". The words
// "journal pause" must find their own entry and not "journal [--follow]". A transition may be
// short or carry its full D-Bus prefix, and a host state may even be empty.
TEST(CommandCheck, FindsTheCommandTheWordsFit)
{
    const std::vector<AcceptedCase> cases = {
        {{"status"}, "status"},
        {{"reg", "sio29_status", "set", "7"}, "reg NAME set N"},
        {{"mbox", "fault", "refuse-writes", "on"},
         "mbox fault refuse-writes on [eio|eacces]"},
        {{"mbox", "fault", "refuse-writes", "on", "eacces"},
         "mbox fault refuse-writes on [eio|eacces]"},
        {{"mbox", "fault", "refuse-writes", "off"},
         "mbox fault refuse-writes off"},
        {{"mbox", "host-write-many", "1=2", "3=4"},
         "mbox host-write-many REG=VALUE..."},
        {{"host", "transition", "Off"}, "host transition TRANSITION"},
        {{"host", "transition",
          "xyz.openbmc_project.State.Host.Transition.Reboot"},
         "host transition TRANSITION"},
        {{"service", "stop"}, "service stop"},
        {{"service", "restart"}, "service restart"},
        {{"journal"}, "journal [--follow]"},
        {{"journal", "--follow"}, "journal [--follow]"},
        {{"journal", "pause"}, "journal pause"},
        {{"host", "timing"}, "host timing"},
        {{"host", "timing", "dimm-switch-off", "250"}, "host timing STEP MS"},
        {{"host", "state", ""}, "host state STATE"},
        {{"gpio", "hold", "BMC_READY"}, "gpio hold LINE [CONSUMER]"},
        {{"gpio", "hold", "BMC_READY", "me"}, "gpio hold LINE [CONSUMER]"},
        {{"completion", "words"}, "completion words [WORD...]"},
        {{"completion", "words", "gpio", "set"}, "completion words [WORD...]"},
        {{"script", "-"}, "script FILE"},
    };
    for (const auto& [words, synopsis] : cases)
    {
        auto check = checkCommand(words);
        // Has to be an ASSERT because the next line dereferences the entry.
        ASSERT_NE(check.entry, nullptr) << synopsis << ": " << check.problem;
        EXPECT_EQ(check.entry->synopsis, synopsis);
    }
}

struct RefusedCase
{
    std::vector<std::string> words;
    std::string problem;
};

// The text takes one of several shapes. A similar word gives a suggestion. Without one, the text
// shows the usage of the commands that share the words so far, or lists the valid names, or points
// to --help. The message quotes the command up to the wrong word, while the suggestion is the
// whole corrected command: "mbox host-wirte 3 1" is reported as 'mbox host-wirte' but answered
// with 'mbox host-write 3 1'. In "mbx fault eoff" two words are corrected and just the first is
// reported. Numbers out of range get a text of their own, and 256 and 86400001 are each one above
// the limit.
TEST(CommandCheck, ExplainsAWrongCommandWithTheClosestValidOne)
{
    const std::vector<RefusedCase> cases = {
        {{}, "no command given"},
        {{"mbx"}, "unknown command 'mbx'; did you mean 'mbox'?"},
        {{"jornal", "stop"},
         "unknown command 'jornal'; did you mean 'journal stop'?"},
        {{"serv"}, "unknown command 'serv'; did you mean 'service'?"},
        {{"zzzz"},
         "unknown command 'zzzz'; velkorn-simctl --help lists every command"},
        {{"mbox", "host-wirte", "3", "1"},
         "unknown command 'mbox host-wirte'; did you mean 'mbox host-write 3 "
         "1'?"},
        {{"mbox", "fault", "eoff"},
         "unknown command 'mbox fault eoff'; did you mean 'mbox fault eof'?"},
        {{"espi", "frobnicate"},
         "unknown command 'espi frobnicate'\n"
         "usage: velkorn-simctl espi send BYTES\n"
         "       velkorn-simctl espi close\n"
         "       velkorn-simctl espi fault eio"},
        {{"reg", "sio29", "get"},
         "unknown register 'sio29'; did you mean 'reg sio29_status get'?"},
        {{"reg", "x", "get"},
         "unknown register 'x' (one of: sio_status, sio29_status)"},
        {{"gpio", "get", "SEL_CPU2_I3C_DDR_SW"},
         "unknown GPIO line 'SEL_CPU2_I3C_DDR_SW'; did you mean 'gpio get "
         "SEL_CPU0_I3C_DDR_SW'?"},
        {{"host", "timing", "post", "100"},
         "unknown boot step 'post'; did you mean 'host timing post-complete "
         "100'?"},
        {{"gpio", "set", "VW_DIMM_I3C_SWITCH", "2"},
         "invalid argument '2'\n"
         "usage: velkorn-simctl gpio set LINE 0|1"},
        {{"mbox", "host-write", "3"},
         "missing arguments in 'mbox host-write 3'\n"
         "usage: velkorn-simctl mbox host-write REG VALUE"},
        {{"status", "now"},
         "too many arguments in 'status now'\n"
         "usage: velkorn-simctl status"},
        {{"host", "absent", "now"},
         "too many arguments in 'host absent now'\n"
         "usage: velkorn-simctl host absent"},
        {{"host", "timing", "post-complete"},
         "missing arguments in 'host timing post-complete'\n"
         "usage: velkorn-simctl host timing STEP MS"},
        {{"journal", "rotate"},
         "unknown command 'journal rotate'\n"
         "usage: velkorn-simctl journal stop\n"
         "       velkorn-simctl journal start\n"
         "       velkorn-simctl journal pause\n"
         "       velkorn-simctl journal resume\n"
         "       velkorn-simctl journal [--follow]"},
        {{"journal", "--folow"},
         "unknown command 'journal --folow'; did you mean 'journal "
         "--follow'?"},
        {{"service"},
         "missing arguments in 'service'\n"
         "usage: velkorn-simctl service start\n"
         "       velkorn-simctl service stop\n"
         "       velkorn-simctl service restart"},
        // Case does not make another word.
        {{"host", "transition", "on"},
         "unknown host transition 'on'; did you mean 'host transition On'?"},
        {{"host", "transition", "REBOOT"},
         "unknown host transition 'REBOOT'; did you mean 'host transition "
         "Reboot'?"},
        {{"host", "transition",
          "xyz.openbmc_project.State.Host.Transition.Sleep"},
         "unknown host transition "
         "'xyz.openbmc_project.State.Host.Transition.Sleep' (one of: On, Off, "
         "Reboot)"},
        {{"SERVICE", "start"},
         "unknown command 'SERVICE'; did you mean 'service start'?"},
        {{"Mbox", "Dump"}, "unknown command 'Mbox'; did you mean 'mbox dump'?"},
        {{"mbx", "fault", "eoff"},
         "unknown command 'mbx'; did you mean 'mbox fault eof'?"},
        {{"script"},
         "missing arguments in 'script'\nusage: velkorn-simctl script FILE"},
        // A number outside its placeholder's range, or not a number.
        {{"mbox", "host-write", "3", "256"}, "not a value 0..255: 256"},
        {{"reg", "sio_status", "set", "-1"}, "not a value 0..255: -1"},
        {{"mbox", "get", "3x"}, "not a register number: 3x"},
        {{"host", "timing", "post-complete", "86400001"},
         "not a delay of 0..86400000 ms: 86400001"},
    };
    for (const auto& [words, problem] : cases)
    {
        auto check = checkCommand(words);
        // Entry and problem exclude each other: a refused command must not also point to a catalog
        // entry.
        EXPECT_EQ(check.entry, nullptr) << problem;
        EXPECT_EQ(check.problem, problem);
    }
}

// A command with subcommands given alone is refused with every form it has,
// as the catalog has them.
TEST(CommandCheck, ACommandAloneListsEveryFormOfIt)
{
    std::map<std::string, std::vector<std::string>, std::less<>> forms;
    for (const auto& entry : commandCatalog())
    {
        // Groups the synopses by their first word. For a synopsis without a space find gives npos,
        // and substr then takes all of it, so "status" becomes its own key.
        forms[std::string(entry.synopsis.substr(0, entry.synopsis.find(' ')))]
            .emplace_back(entry.synopsis);
    }
    std::vector<std::string> refused;
    for (const auto& [name, synopses] : forms)
    {
        auto check = checkCommand(std::vector<std::string>{name});
        // An entry means that the word is a complete command by itself, so there is no list of
        // forms to check.
        if (check.entry)
        {
            continue; // a command alone too (status, journal, ...)
        }
        refused.push_back(name);
        auto lines = linesOf(check.problem);
        for (const auto& synopsis : synopses)
        {
            // The first form follows "usage: " and the others are aligned below it with seven
            // spaces. Either is accepted, so this test does not depend on the order of the forms.
            EXPECT_THAT(lines, Contains(testing::AnyOf(
                                   "usage: velkorn-simctl " + synopsis,
                                   "       velkorn-simctl " + synopsis)))
                << check.problem;
        }
    }
    // Keeps the loop from passing without having checked anything, as it would if checkCommand
    // accepted each name alone.
    EXPECT_THAT(refused, testing::IsSupersetOf({"espi", "gpio", "host", "mbox",
                                                "reg", "service"}));
}

struct CompletionCase
{
    std::vector<std::string> words;
    std::string candidates;
};

struct DispatchCase
{
    std::vector<std::string> words;
    control::Reply reply;
};

// With nothing to act on, a command the catalog takes is refused by its
// handler, with the reason; one the catalog refuses gets the catalog's.
TEST(CommandDispatch, RefusesWhatThePlatformLacksAndWhatIsNoCommand)
{
    control::CommandTargets targets;
    // The one target that is set, so that the table also has a command that succeeds. The others
    // stay as default construction leaves them.
    targets.status = [] { return std::string("all well\n"); };
    const std::vector<DispatchCase> cases = {
        {{"status"}, {true, "all well\n"}},
        {{"espi", "close"},
         {false, "no eSPI device (--without espi-pltrstn)\n"}},
        {{"mbox", "dump"},
         {false, "the platform has no mailbox (--without aspeed-mbox)\n"}},
        {{"reg", "sio_status", "get"}, {false, "no register sio_status\n"}},
        {{"journal", "stop"},
         {false, "no simulated journald on this platform\n"}},
        {{"service", "start"}, {false, "no service runs on this platform\n"}},
        {{"watch"},
         {false, "'watch' is carried out by velkorn-simctl itself\n"}},
        {{"mbx"}, {false, "unknown command 'mbx'; did you mean 'mbox'?\n"}},
    };
    for (const auto& [words, expected] : cases)
    {
        std::vector<control::Reply> replies;
        control::runCommand(targets, words,
                            [&](const control::Reply& reply)
                            { replies.push_back(reply); });
        // Each command here must answer exactly once. The ASSERT also protects the access to
        // replies[0] below.
        ASSERT_EQ(replies.size(), 1U) << testing::PrintToString(words);
        EXPECT_EQ(replies[0].ok, expected.ok) << testing::PrintToString(words);
        EXPECT_EQ(replies[0].output, expected.output);
    }
}

// The words are those already typed, and the answer has one candidate per line in a fixed order. A
// leading "--dir /tmp/p" is passed over, so the words after it complete as if it were not there.
// After "--dir" and "script" the answer names a kind of path, ":dirs" or ":files", instead of
// listing words. It is empty where a free value is due ("reg sio_status set"), where the command
// is complete ("status") and where it is unknown ("mbx"), since completion does not correct typos.
TEST(Completion, OffersWhatMayComeNext)
{
    const std::vector<CompletionCase> cases = {
        {{},
         "--dir\nstatus\nservice\nreg\ngpio\nmbox\nespi\njournal\nhost\n"
         "watch\nview\nscript\ncompletion\nhelp\n"},
        {{"--dir"}, ":dirs\n"},
        {{"--dir", "/tmp/p", "mbox", "fault", "refuse-writes"}, "on\noff\n"},
        {{"reg"}, "sio_status\nsio29_status\n"},
        {{"reg", "sio_status"},
         "get\nset\ntext\nrefuse-reads\nrefuse-writes\nwrites\n"},
        {{"reg", "sio_status", "refuse-reads"}, "on\noff\n"},
        {{"reg", "sio_status", "set"}, ""},
        {{"gpio", "absent"},
         "VW_SLP_S3_N\nVW_SLP_S5_N\nVW_FM_BIOS_POST_CMPLT_N\n"
         "VW_HOST_RST_ACK\nVW_DIMM_I3C_SWITCH\nVW_OOB_RST_WARN\nBMC_READY\n"
         "FM_BMC_PWRBTN_OUT_N\nSEL_CPU0_I3C_DDR_SW\nSEL_CPU1_I3C_DDR_SW\n"
         "FP_ID_LED_N\nIRQ_BMC_CPU_NMI\n"},
        {{"gpio", "set", "VW_DIMM_I3C_SWITCH"}, "0\n1\n"},
        {{"gpio", "hold", "BMC_READY"}, ""},
        {{"mbox", "fault"}, "eio\nshort\neof\nrefuse-writes\nsize-request\n"},
        {{"mbox", "fault", "refuse-writes", "on"}, "eio\neacces\n"},
        {{"espi"}, "send\nclose\nfault\n"},
        {{"journal"}, "stop\nstart\npause\nresume\n--follow\n"},
        {{"journal", "--follow"}, ""},
        {{"service"}, "start\nstop\nrestart\n"},
        {{"host"},
         "transition\ntiming\nstate\nabsent\npresent\nget-fails\n"
         "hold-gets\nreply-type\nsignal-other\nsignal-mixed\nspoof\n"},
        {{"host", "transition"}, "On\nOff\nReboot\n"},
        {{"host", "timing"},
         "reset-assert\nreset-release\ncore-bios-done\npost-complete\n"
         "dimm-switch-on\ndimm-switch-off\nmailbox-write\npower-off\n"},
        {{"host", "reply-type"}, "string\nuint32\ndict\nnone\n"},
        {{"script"}, ":files\n"},
        {{"completion"}, "bash\nwords\n"},
        {{"status"}, ""},
        {{"mbx"}, ""},
    };
    for (const auto& [words, candidates] : cases)
    {
        EXPECT_EQ(completionWords(words), candidates)
            << testing::PrintToString(words);
    }
}

// The script is checked for two things: that it calls the tool's own "completion words", which
// keeps the candidates out of the script, and that it registers its function for the tool's name.
TEST(Completion, ScriptAsksTheToolForTheNextWords)
{
    auto script = bashCompletionScript();
    EXPECT_THAT(script, HasSubstr("completion words"));
    EXPECT_THAT(script,
                HasSubstr("complete -F _velkorn_simctl velkorn-simctl"));
}

// An empty closest means that no candidate is near enough for a suggestion.
struct ClosestCase
{
    std::string_view word;
    std::optional<std::string_view> closest;
};

TEST(ClosestWord, IgnoresCaseAndPrefersTheSameWordToALongerOne)
{
    // OnHold stands before On on purpose. The word "on" is the start of both if case is ignored,
    // and a search that took the first such candidate would return OnHold.
    constexpr std::array<std::string_view, 4> candidates = {"OnHold", "On",
                                                            "Off", "Reboot"};
    const std::vector<ClosestCase> cases = {
        {"on", "On"},         {"ON", "On"},
        {"onh", "OnHold"},    {"oFf", "Off"},
        {"of", "Off"},        {"reboto", "Reboot"},
        {"REBOOT", "Reboot"}, {"sleep", std::nullopt},
    };
    for (const auto& [word, closest] : cases)
    {
        EXPECT_EQ(closestWord(word, candidates), closest) << word;
    }
}

// Fixes the order of preference. A candidate that starts with the word wins, and among several the
// first in the list: "host" gives "host-write", not "host-write-many". Otherwise a small typo is
// forgiven, be it swapped letters ("gte"), or a missing one ("dmp"). Being contained in a
// candidate is not enough: "write" is the end of "host-write" but lacks five characters. The empty
// word starts every candidate and still gets none.
TEST(ClosestWord, PrefersAPrefixThenTheNearestTypo)
{
    constexpr std::array<std::string_view, 5> candidates = {
        "host-write", "host-write-many", "signal", "get", "dump"};
    const std::vector<ClosestCase> cases = {
        {"host-wirte", "host-write"}, // swapped neighbours: one edit
        {"host", "host-write"},       // the first it starts
        {"host-write-m", "host-write-many"},
        {"sginal", "signal"},
        {"signl", "signal"},
        {"gte", "get"},
        {"dmp", "dump"},
        {"xyz", std::nullopt},
        {"write", std::nullopt}, // too far from any
        {"", std::nullopt},
    };
    for (const auto& [word, closest] : cases)
    {
        EXPECT_EQ(closestWord(word, candidates), closest) << word;
    }
}

} // namespace
} // namespace sim::ctl
