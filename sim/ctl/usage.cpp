/*
 * Builds the help text from fixed sections and the command catalog. manPage() joins the header,
 * synopsis and description, adds one block for each catalog subject, and ends with the reference;
 * shortUsage() cuts its text out of the same synopsis, so the two agree. The pieces are joined
 * without separators: the blank lines between them come from newlines at their own ends or starts,
 * which an edit has to keep.
 */
#include "usage.hpp"

#include "control/command-catalog.hpp"

#include <string_view>

namespace sim::ctl
{

namespace
{

// Counts the indent too: a description, indented by 11, has 68 columns left for its words.
constexpr size_t pageWidth = 79;
// Must be as wide as the indent typed into the synopsis literal, since shortUsage() skips that
// many characters there.
constexpr std::string_view bodyIndent = "       ";
constexpr std::string_view subjectIndent = "   ";
constexpr std::string_view descriptionIndent = "           ";

// Used twice, so its shape matters to both users: one heading line, then lines indented by the
// width of bodyIndent. It ends without a blank line because shortUsage() adds a closing line
// straight after it; in the manual page the newline that opens the description makes the gap.
constexpr std::string_view synopsis = R"(SYNOPSIS
       velkorn-simctl [--dir DIR] COMMAND [ARG...]
       velkorn-simctl [--dir DIR] script FILE
       velkorn-simctl [--dir DIR] watch | view | journal [--follow]
       velkorn-simctl completion bash
       velkorn-simctl -h | --help | help
)";

constexpr std::string_view header = R"(NAME
       velkorn-simctl - drive, script and watch a running velkorn-sim platform

)";

// Ends right after the COMMANDS heading, since manPage() puts the first subject's block directly
// below it. The commands themselves are not listed here: they come from the catalog.
constexpr std::string_view description = R"(
DESCRIPTION
       velkorn-simctl acts on the simulated BMC platform that a velkorn-sim
       launcher runs in the state directory DIR. Most commands go to the
       launcher over the control socket DIR/control; each takes effect, and
       the events it causes are logged, before velkorn-simctl returns, and
       its output (if any) is printed. watch, view, journal (alone or with
       --follow), script, completion and help run in velkorn-simctl itself.
       Like the launcher it needs root: the control socket, the bus and the
       journal of a platform are root's alone.

       --dir DIR
              The platform's state directory (default: $VELKORN_SIM_DIR).
              velkorn-sim prints it at start, the live view shows it, and
              'status' shows it.

       -h, --help
              This text.

       The launcher reads the commands sent to it with the table this help
       is made from. Words that are not a command are refused with the
       closest valid one (ignoring case: for 'host transition on' it names
       'host transition On'), or else with what is wrong and the commands
       the words begin.

COMMANDS
)";

// Starts without a blank line because the last subject's block already ends with one. Being a raw
// literal, it prints backslashes as typed, also those at the line ends of the busctl examples, and
// a closing parenthesis followed directly by a double quote would end it early. The default
// timeout it quotes, 10s, is defaultEventTimeout in scenario-parser.hpp; the two have to change
// together.
constexpr std::string_view reference = R"(SCENARIO FILES
       'velkorn-simctl script FILE' runs the steps of FILE (- reads standard
       input), each at its time. The whole file is read and checked first:
       any syntax error is reported as FILE:LINE and nothing runs.

       One step per line. Blank lines are skipped, and an unquoted # at the
       start of a word makes the rest of the line a comment. Words are split
       as the shell splits them: '...' and "..." quote, \ escapes a
       character.

       [+DURATION|@DURATION] COMMAND [ARG...]
              Any command that goes to the launcher (status, service, reg,
              gpio, mbox, espi, journal stop|start|pause|resume, host), sent
              as a plain invocation sends it; it fails if the launcher
              refuses it.

       [+DURATION|@DURATION] wait-event PATTERN [TIMEOUT]
              Waits until the platform logs an event (a line of DIR/events)
              that PATTERN matches, for at most TIMEOUT (default 10s); fails
              otherwise. A PATTERN with *, ? or [ is a glob for the whole
              line; any other PATTERN is looked for anywhere in the line.
              Only events logged after the script started count, and each
              wait-event looks on from the event that the previous one
              matched, so waiting twice for one pattern takes two events.
              Quote a PATTERN that has blanks.

       +DURATION runs the step DURATION after the previous step ended;
       @DURATION at DURATION after the scenario started (at once if that
       time has passed; an @ before the time the steps above already take
       is a syntax error); a step without either runs at once. A DURATION is
       whole milliseconds or seconds with up to three decimals: 500ms, 2s,
       1.5s.

       Each step prints "[+SECONDS] STEP" when it starts and then its output
       (a matched event for wait-event), indented. The first step that fails
       ends the script: velkorn-simctl prints FILE:LINE and the reason on
       standard error and exits 1. Example (sim/scenarios/ has more):

           # power cycle: on, a host write, off
           host transition On
           wait-event 'host-boot booted' 15s
           +500ms mbox host-write 3 165
           wait-event 'mbox-host-write 3 165'
           wait-event 'mbox-read *'
           +1s host transition Off
           wait-event 'host-boot off' 15s

ENVIRONMENT
       VELKORN_SIM_DIR
              The platform's state directory when --dir is not given.

FILES
       DIR/control
              The control socket the launcher's commands go through.
       DIR/events
              The platform's events, one per line; wait-event and watch
              follow it. sim/README.md lists them.
       DIR/bus/system_bus_socket
              The platform's system bus, the "bus" line of 'status'.
       DIR/gpio/operations
              Every operation on the GPIO lines ('gpio log').
       DIR/journal-root/journal
              journald's files, which 'journal' reads: the service's records
              with their fields. Every record, journald's own too:
              journalctl --directory=DIR/journal-root/journal

EXIT STATUS
       0      The command succeeded (for script: every step did).
       1      The launcher refused the command (its reason is on standard
              error) or could not be reached, or a scenario step failed.
       2      Nothing was sent: no command, an unknown option or --dir
              without its value, wrong arguments to a command of
              velkorn-simctl itself, no DIR, or a scenario file that cannot
              be read or has a syntax error.

EXAMPLES
       A platform without the service; the host running and out of reset,
       core BIOS done, then the service (CoreBiosDone true a second later):

           sudo velkorn-sim --no-service --dir /tmp/p &
           export VELKORN_SIM_DIR=/tmp/p
           velkorn-simctl host state Running
           velkorn-simctl espi send 1
           velkorn-simctl reg sio_status set 1
           velkorn-simctl service start

       A power cycle by hand, and the same as a scenario:

           velkorn-simctl host transition On
           velkorn-simctl host transition Off
           velkorn-simctl script sim/scenarios/power-cycle.scenario

       A slower POST, then the whole boot walk's timing:

           velkorn-simctl host timing post-complete 2000
           velkorn-simctl host timing

       The host writes mailbox register 3, and the bus shows it; a Set on
       the bus goes to the device:

           velkorn-simctl mbox host-write 3 165
           busctl --address=unix:path=/tmp/p/bus/system_bus_socket \
               get-property xyz.openbmc_project.Velkorn \
               /xyz/openbmc_project/misc/mailbox/3 \
               xyz.openbmc_project.Misc.Mailbox Value
           busctl --address=unix:path=/tmp/p/bus/system_bus_socket \
               set-property xyz.openbmc_project.Velkorn \
               /xyz/openbmc_project/misc/mailbox/3 \
               xyz.openbmc_project.Misc.Mailbox Value y 7
           velkorn-simctl mbox writes

       The service's next eSPI read fails:

           velkorn-simctl espi fault eio

       The service's journal records so far, then each new one until
       Ctrl-C; and only the records about a mailbox register:

           velkorn-simctl journal --follow
           velkorn-simctl journal | grep REGISTER=

       Tab completion in this shell:

           source <(velkorn-simctl completion bash)
)";

// `text` as lines of at most pageWidth columns, each after `indent`.
std::string wrap(std::string_view text, std::string_view indent)
{
    // Fills lines greedily: words gather in `line` until the next one would not fit, then the line
    // is flushed. Only spaces separate words, so a newline inside `text` would be kept as part of
    // a word and upset the count. Widths are counted in bytes.
    std::string out;
    std::string line;
    // Emptying `line` also marks the next word as the first on its line, which goes in without a
    // space before it.
    auto flush = [&]
    {
        out += std::string(indent) + line + "\n";
        line.clear();
    };
    while (!text.empty())
    {
        auto end = text.find(' ');
        auto word = text.substr(0, end);
        // The last word has no space after it. Without the separate case, npos + 1 would wrap to
        // 0, nothing would be removed and the loop would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size()
                                                         : end + 1);
        // Leading, trailing and doubled spaces give empty words; skipping them leaves single
        // spaces between words.
        if (word.empty())
        {
            continue;
        }
        // With an indent of 11 and 60 characters in the line, a word of 7 still fits (11 + 60 + 1
        // + 7 = 79), while one of 8 makes 80 and starts a new line. The test for an empty line
        // keeps a very long first word from flushing a line with nothing but the indent.
        if (!line.empty() &&
            indent.size() + line.size() + 1 + word.size() > pageWidth)
        {
            flush();
        }
        line += (line.empty() ? "" : " ") + std::string(word);
    }
    // Writes out the words gathered since the last flush. A text that is empty or all spaces has
    // none and gives an empty string, not an indented blank line.
    if (!line.empty())
    {
        flush();
    }
    return out;
}

// One subject's block: its title, its commands in catalog order, then its notes, closed by a blank
// line that parts it from whatever follows.
std::string commandsOf(const control::SubjectText& subject)
{
    std::string out =
        std::string(subjectIndent) + std::string(subject.title) + "\n";
    // The whole catalog is searched for each subject, so the entries of a subject need not stand
    // together. An entry shows up in the help only if commandSubjects() lists its subject.
    for (const auto& entry : control::commandCatalog())
    {
        if (entry.subject == subject.subject)
        {
            // The synopsis goes out on one line as it is; only the description is wrapped, four
            // columns deeper.
            out += std::string(bodyIndent) + std::string(entry.synopsis) +
                   "\n" + wrap(entry.description, descriptionIndent);
        }
    }
    if (!subject.notes.empty())
    {
        out += "\n" + wrap(subject.notes, bodyIndent);
    }
    return out + "\n";
}

} // namespace

std::string manPage()
{
    std::string page =
        std::string(header) + std::string(synopsis) + std::string(description);
    for (const auto& subject : control::commandSubjects())
    {
        page += commandsOf(subject);
    }
    return page + std::string(reference);
}

// Skips the heading line and the first indent: the newline after SYNOPSIS is at index 8, so the
// text starts at 8 + 1 + 7 = 16, the first "velkorn-simctl".
std::string shortUsage()
{
    // The lines after the heading, the first one's indent replaced.
    auto lines = synopsis.substr(synopsis.find('\n') + 1 + bodyIndent.size());
    // "usage: " is 7 characters, as wide as the indent it replaces, so the remaining lines, which
    // keep theirs, line up below the first.
    return "usage: " + std::string(lines) +
           "(velkorn-simctl --help describes every command)\n";
}

} // namespace sim::ctl
