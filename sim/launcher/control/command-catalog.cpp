/*
 * Holds the table of velkorn-simctl's commands and the meaning of the placeholders in their
 * synopses. Two constant arrays carry the text and the handler pointers, and callers read them
 * through spans. Placeholders are resolved separately, by name, into the words, number range or
 * file names that fit them. Register, GPIO line and boot step names come from the simulator's own
 * layout tables, so a change there alters which words are valid, while the prose in the
 * descriptions and notes is written by hand and has to be edited along with it.
 */
#include "control/command-catalog.hpp"

#include "chip-layout.hpp"
#include "control/espi-commands.hpp"
#include "control/gpio-commands.hpp"
#include "control/host-state-commands.hpp"
#include "control/journal-commands.hpp"
#include "control/mailbox-commands.hpp"
#include "control/register-commands.hpp"
#include "control/service-commands.hpp"
#include "devices/lpc-registers.hpp"
#include "host/boot-timings.hpp"
#include "host/host-transition.hpp"

#include <array>
#include <limits>
#include <string>

namespace sim::control
{

namespace
{

// One entry for each member of Subject, in the enumeration's order; a new subject needs its entry
// here as well as its commands in the catalog. Empty notes mean that nothing is printed after the
// subject's commands. The notes explain placeholders in prose, such as which names NAME and LINE
// can be, and nothing ties that prose to the tables that placeholder() reads.
constexpr auto subjects = std::to_array<SubjectText>({
    {Subject::status, "Status and service", ""},
    {Subject::registers, "Registers",
     "NAME is sio_status (bit 0 set: core BIOS done; a write of 1 clears "
     "it) or sio29_status (the BIOS update handshake; a write of a decimal "
     "0..255 stores it)."},
    {Subject::gpio, "GPIO lines",
     "LINE is a named line of the two virtual chips: VW_FM_BIOS_POST_CMPLT_N "
     "(active low: 0 is POST complete) and VW_DIMM_I3C_SWITCH (1: the host "
     "hands the DIMM I3C buses to the BMC) are inputs on gpiochip0 that only "
     "'gpio set' changes; SEL_CPU0_I3C_DDR_SW and SEL_CPU1_I3C_DDR_SW are "
     "outputs on gpiochip1 that keep the level the service drives; the other "
     "names are unrelated lines around them."},
    {Subject::mailbox, "Mailbox",
     "REG is a register number below 'mbox size', VALUE a decimal 0..255. "
     "A non-blocking read of /dev/aspeed-mbox answers EAGAIN until the host "
     "writes or signals; a blocking read waits for it."},
    {Subject::espi, "eSPI platform reset", ""},
    {Subject::journal, "journald",
     "Each fails when journald is not in the state it needs; 'status' shows "
     "it."},
    {Subject::host, "Host",
     "The launcher serves xyz.openbmc_project.State.Host at "
     "/xyz/openbmc_project/state/host0 and runs a model of the host on it: "
     "a transition walks the host through its boot (platform reset asserted "
     "and released, core BIOS done, POST complete, the DIMM I3C switch "
     "raised and dropped, occasional mailbox writes) or back to off, as the "
     "real inputs would. The inputs' own commands still work alongside it. "
     "STATE is Off, Running, TransitioningToRunning, TransitioningToOff, "
     "Quiesced, DiagnosticMode, Standby, a full value with dots, or \"\"."},
    {Subject::observation, "Watching", ""},
    {Subject::scripting, "Scenarios and the shell", ""},
    {Subject::help, "Help", ""},
});

// The launcher's commands name their handlers, which their families'
// files hold; those that velkorn-simctl carries out itself have none.
constexpr auto catalog = std::to_array<CommandEntry>({
    {Subject::status, "status",
     "The platform directory, the PIDs of the launcher, journald and "
     "dbus-daemon, the bus address, the service's state, the host state, "
     "whether the eSPI device is open, and every register's read text, one "
     "\"WHAT VALUE\" line each.",
     &service::status},
    {Subject::status, "service start",
     "Start the service (after velkorn-sim --no-service, or once it has "
     "exited) and print \"started running PID\".",
     nullptr, &service::start},
    {Subject::status, "service stop",
     "Stop the running service: SIGTERM, and SIGKILL if it has not ended "
     "after a grace of 5 s; returns once it has ended and prints "
     "\"stopped\", or \"not running\" (and succeeds) when no run of it is "
     "alive.",
     nullptr, &service::stop},
    {Subject::status, "service restart",
     "'service stop', then 'service start': prints \"started running PID\" "
     "of the new run.",
     nullptr, &service::restart},

    {Subject::registers, "reg NAME get",
     R"(The text a read returns now, escaped (\n, \\, \xHH).)", &reg::get},
    {Subject::registers, "reg NAME set N",
     "Set the value (0..255); ends a pinned text.", &reg::set},
    {Subject::registers, "reg NAME text STRING",
     "Pin the raw text reads return (C escapes such as \\n and \\x41 "
     "accepted) until the next 'set'; writes are still taken and logged.",
     &reg::pinText},
    {Subject::registers, "reg NAME refuse-reads on|off",
     "Make reads fail with EIO (each logged).", &reg::refuseReads},
    {Subject::registers, "reg NAME refuse-writes on|off",
     "Make writes fail with EIO (still logged).", &reg::refuseWrites},
    {Subject::registers, "reg NAME writes",
     "Every write so far, one escaped write per line.", &reg::writes},

    {Subject::gpio, "gpio set LINE 0|1",
     "Set a line's level (what reads return; for a select line, as if "
     "something else drove it).",
     &gpio_lines::set},
    {Subject::gpio, "gpio get LINE", "The line's level now: 0 or 1.",
     &gpio_lines::get},
    {Subject::gpio, "gpio input OUTPUT",
     "OUTPUT, a line the BMC drives, becomes an input, as a pin that the "
     "BMC's GPIO set-up has not yet made an output, until a request drives "
     "it again; 'gpio set' sets the level it reads.",
     &gpio_lines::makeInput},
    {Subject::gpio, "gpio absent LINE",
     "The line loses its name: no lookup finds it.", &gpio_lines::makeAbsent},
    {Subject::gpio, "gpio present LINE", "The line has its name again.",
     &gpio_lines::makePresent},
    {Subject::gpio, "gpio rename LINE NEW_NAME",
     "Lookups find the line as NEW_NAME from now on, as if it had been renamed "
     "(velkorn-sim --line-name); a line given another's NAME has moved.",
     &gpio_lines::rename},
    {Subject::gpio, "gpio hold LINE [CONSUMER]",
     "Another consumer (default \"simctl\") holds the line: requests fail "
     "with EBUSY.",
     &gpio_lines::hold},
    {Subject::gpio, "gpio release LINE", "The other consumer lets it go.",
     &gpio_lines::release},
    {Subject::gpio, "gpio log",
     "Every operation on the lines so far, one per line (also in the events "
     "log after \"gpio \").",
     &gpio_lines::operations},

    {Subject::mailbox, "mbox host-write REG VALUE",
     "The host changes one register: the device becomes readable.",
     &mbox::hostWrite},
    {Subject::mailbox, "mbox host-write-many REG=VALUE...",
     "The host changes several registers, in one snapshot.",
     &mbox::hostWriteMany},
    {Subject::mailbox, "mbox signal",
     "The host signals without changing a register.", &mbox::signal},
    {Subject::mailbox, "mbox get REG", "One register's value.", &mbox::get},
    {Subject::mailbox, "mbox dump",
     "Every register, one \"REG VALUE\" line each.", &mbox::dump},
    {Subject::mailbox, "mbox writes",
     "The service's writes in order, \"REG VALUE\" (with \" refused\" when "
     "refused).",
     &mbox::serviceWrites},
    {Subject::mailbox, "mbox size",
     "The register count (velkorn-sim --mailbox-size).", &mbox::size},
    {Subject::mailbox, "mbox fault eio|short|eof",
     "The next read fails with EIO, delivers half the registers asked for, "
     "or returns 0; signals so that it happens.",
     &mbox::failNextRead},
    {Subject::mailbox, "mbox fault refuse-writes on [eio|eacces]",
     "Make the service's writes fail with EIO (the default) or EACCES.",
     &mbox::refuseWrites},
    {Subject::mailbox, "mbox fault refuse-writes off",
     "Take the service's writes again.", &mbox::takeWrites},
    {Subject::mailbox, "mbox fault size-request on|off",
     "Make the size request (0x8004A300) fail with EIO; set it before "
     "'service start' to hit the service's first one.",
     &mbox::refuseSizeRequest},

    {Subject::espi, "espi send BYTES",
     "Drive the PLTRST_N wire to each byte in turn (C escapes: 1, 0, \\x01, "
     "11): '1' high (host out of reset), '0' low; every reader of "
     "/dev/espi-pltrstn gets each, in order.",
     &espi::send},
    {Subject::espi, "espi close",
     "Close the platform's end: readers get what they have pending, then "
     "end of file; the next 'service start' opens it again.",
     &espi::close},
    {Subject::espi, "espi fault eio",
     "The next read fails with EIO, whatever is pending; a reader that waits "
     "gets it at once.",
     &espi::failNextRead},

    {Subject::journal, "journal stop",
     "Stop journald and remove its sockets: senders get ENOENT.",
     &journal::stop},
    {Subject::journal, "journal start",
     "Start journald again on the same journal directory; returns once it "
     "accepts records.",
     &journal::start},
    {Subject::journal, "journal pause",
     "journald stops reading (SIGSTOP): its sockets' queues fill and "
     "blocking senders block.",
     &journal::pause},
    {Subject::journal, "journal resume", "journald reads again (SIGCONT).",
     &journal::resume},

    {Subject::host, "host transition TRANSITION",
     "Request a transition, as a bus Set of RequestedHostTransition does: "
     "TRANSITION is On, Off or Reboot (or the full "
     "xyz.openbmc_project.State.Host.Transition value). The model moves "
     "CurrentHostState and walks the boot, the power-off, or both.",
     &host::requestTransition},
    {Subject::host, "host timing",
     "Every step of the boot walk and its delay, one \"STEP MS\" line each.",
     &host::listTimings},
    {Subject::host, "host timing STEP MS",
     "Set one step's delay in milliseconds. STEP is reset-assert, "
     "reset-release, core-bios-done, post-complete, dimm-switch-on, "
     "dimm-switch-off, mailbox-write (the interval of the host's occasional "
     "mailbox writes; 0 turns them off) or power-off; sim/README.md tells "
     "when each happens.",
     &host::setTiming},
    {Subject::host, "host state STATE",
     "Set CurrentHostState and send PropertiesChanged (also when "
     "unchanged), bypassing the model.",
     &host::setState},
    {Subject::host, "host absent",
     "Release the name xyz.openbmc_project.State.Host (velkorn-sim "
     "--without host-state starts without it).",
     &host::makeAbsent},
    {Subject::host, "host present", "Claim the name again.",
     &host::makePresent},
    {Subject::host, "host get-fails on|off",
     "Get and GetAll of CurrentHostState answer "
     "org.freedesktop.DBus.Error.Failed.",
     &host::failGets},
    {Subject::host, "host hold-gets on|off",
     "While on, a Get of CurrentHostState waits unanswered; off answers "
     "every waiting Get with the state as it is then.",
     &host::holdGets},
    {Subject::host, "host reply-type string|uint32|dict|none",
     "Get and GetAll answer CurrentHostState as a string (the honest "
     "answer), as a variant of a uint32 or of a dict, or not at all (an "
     "empty Get reply; GetAll leaves it out). A failing Get wins.",
     &host::setReplyType},
    {Subject::host, "host signal-other",
     "A PropertiesChanged carrying only RequestedHostTransition.",
     &host::signalOther},
    {Subject::host, "host signal-mixed STATE",
     "Set the state; its PropertiesChanged carries an int32 "
     "RebootAttemptsLeft before CurrentHostState.",
     &host::signalMixed},
    {Subject::host, "host spoof STATE",
     "The same PropertiesChanged as 'host state', sent by another peer that "
     "owns no name; the state stays.",
     &host::spoof},

    {
        Subject::observation,
        "watch",
        "Print the platform's state as found, then 'synced', then each change "
        "as it happens, one timestamped line each: the service's bus "
        "properties (bus OBJECT PROPERTY VALUE; bus service up|gone), its "
        "journal records (journal PRIORITY \"MESSAGE\" FIELD=VALUE...), the "
        "select lines and VW wires (gpio LINE LEVEL) and the host state (host "
        "CurrentHostState STATE). Ends at Ctrl-C or when the platform stops.",
    },
    {
        Subject::observation,
        "view",
        "A live view that updates in place (at most ten times a second, only "
        "on change): the state directory and the velkorn-simctl --dir line "
        "that reaches the platform, the bus address, the service and host "
        "state, the platform-state properties, the mailbox registers, the "
        "handshake value, the GPIO select lines and VW wires and the latest "
        "journal records with their priorities, info and above; the d key "
        "shows the debug records too, and hides them again. Without a "
        "terminal it prints watch's lines instead, debug records included. "
        "Ctrl-C ends it.",
    },
    {
        Subject::observation,
        "journal [--follow]",
        "The service's journal records so far, of every run and at every "
        "priority (debug too), oldest first, one line each as the view lists "
        "them: TIME PRIORITY \"MESSAGE\" FIELD=VALUE... with the fields the "
        "service added (journald's own, CODE_*, SYSLOG_* and TRANSACTION_ID "
        "left out). With --follow, then each new record as journald writes "
        "it, until Ctrl-C or the platform stops. ('journal stop|start|pause|"
        "resume' control journald.)",
    },

    {
        Subject::scripting,
        "script FILE",
        "Run the scenario in FILE (- reads standard input): timed steps of "
        "commands and waits for events; see SCENARIO FILES.",
    },
    {
        Subject::scripting,
        "completion bash",
        "Print the bash completion script, to load into a shell (see "
        "EXAMPLES) or to save as /etc/bash_completion.d/velkorn-simctl.",
    },
    {
        Subject::scripting,
        "completion words [WORD...]",
        "The words that may follow WORD... on a command line, one per line "
        "(what the completion script asks; \":files\" or \":dirs\" when a file "
        "or directory name comes next).",
    },

    {Subject::help, "help", "This text (also -h and --help)."},
});

// The members of the enumeration a `TRANSITION` names.
constexpr std::array<std::string_view, 3> transitions = {"On", "Off", "Reboot"};

// The words that NAME admits, in the order of lpcRegisterLayouts. A register added to that table
// becomes a valid word of the 'reg' commands without a change here; the notes of the registers
// subject do name each register by hand.
std::vector<std::string_view> registerNames()
{
    std::vector<std::string_view> names;
    names.reserve(lpcRegisterLayouts.size());
    // Iterating by reference matters: the views collected here refer to the names in the table
    // itself, not to a copy that would end with each pass of the loop.
    for (const auto& layout : lpcRegisterLayouts)
    {
        names.push_back(layout.name);
    }
    return names;
}

// The named lines; only those the BMC drives when `outputsOnly`.
std::vector<std::string_view> lineNames(bool outputsOnly)
{
    std::vector<std::string_view> names;
    // The result follows the order of the chips and, within a chip, that of its lines, so LINE and
    // OUTPUT list the lines they share in the same order.
    for (const auto& chip : gpio::chips)
    {
        for (const auto& line : chip.lines)
        {
            // A line without a name is skipped, since an empty string would otherwise count among
            // the valid words. With `outputsOnly` false the direction is not looked at. By the
            // notes above, VW_DIMM_I3C_SWITCH is an input and so fits LINE but not OUTPUT, whereas
            // SEL_CPU0_I3C_DDR_SW is an output and fits both.
            if (!line.name.empty() &&
                (!outputsOnly || line.direction == gpio::Direction::output))
            {
                names.push_back(line.name);
            }
        }
    }
    return names;
}

} // namespace

// The span refers to a constant with static storage, so callers may keep it, and the string views
// in it, for as long as the program runs.
std::span<const SubjectText> commandSubjects()
{
    return subjects;
}

// Like commandSubjects(), a view of static storage that callers may keep. The first word alone
// does not identify an entry: 'journal' begins the four commands that control journald as well as
// 'journal [--follow]', which has no handler and is not run in the launcher. Likewise 'host
// timing' is an entry of its own beside 'host timing STEP MS', so a lookup has to compare the
// whole synopsis. The three 'service' commands fill the deferred handler and leave the immediate
// one null.
std::span<const CommandEntry> commandCatalog()
{
    return catalog;
}

// Maps the name of a placeholder to what may stand in its place. The name is compared whole and
// with case, so "name" or "REG=VALUE" matches none of the branches and gets the unrestricted
// default at the end. A new placeholder in a synopsis needs a branch here only if its words are to
// be restricted or completed. The word lists are built anew on each call and belong to the
// returned object. The designated initialisers must follow the order in which Placeholder declares
// its members, so `noun` precedes `prefix` and `range`.
Placeholder placeholder(std::string_view name)
{
    if (name == "NAME")
    {
        return {.words = registerNames(), .closed = true, .noun = "register"};
    }
    // Inputs and outputs alike, because 'gpio set', 'gpio hold' and the other LINE commands apply
    // to either direction.
    if (name == "LINE")
    {
        return {.words = lineNames(false), .closed = true, .noun = "GPIO line"};
    }
    // Narrower than LINE: 'gpio input' turns a line the BMC drives into an input, so naming a line
    // that is an input already is refused with this noun.
    if (name == "OUTPUT")
    {
        return {.words = lineNames(true),
                .closed = true,
                .noun = "GPIO line the BMC drives"};
    }
    if (name == "STEP")
    {
        // The braces hold a pair of iterators, which the vector takes as a range to copy, so the
        // result has one word per boot step rather than two elements. The description of 'host
        // timing STEP MS' lists the steps by hand and has to be kept in line with stepNameList.
        return {.words = {host_boot::stepNameList.begin(),
                          host_boot::stepNameList.end()},
                .closed = true,
                .noun = "boot step"};
    }
    if (name == "TRANSITION")
    {
        // The prefix doubles what is accepted without adding to the words: "On" fits, and so does
        // transitionPrefix followed by "On", while completion offers just On, Off and Reboot. As
        // the list is closed, any other word is refused before a handler sees it.
        return {.words = {transitions.begin(), transitions.end()},
                .closed = true,
                .noun = "host transition",
                .prefix = host_state::transitionPrefix};
    }
    if (name == "FILE")
    {
        // No words and not closed, so a name that does not exist is not refused at this point, and
        // the "-" that 'script FILE' takes for standard input passes as well.
        return {.files = true};
    }
    if (name == "VALUE" || name == "N")
    {
        // Both names stand for one byte: 0 and 255 are the smallest and the largest number that
        // fit. The noun spells out the same limits for messages, so the text and the range have to
        // be changed together.
        return {.noun = "value 0..255", .range = NumberRange{0, 255}};
    }
    // Any number: the mailbox knows which registers it has.
    if (name == "REG")
    {
        // The upper limit is the largest number that CommandArgs::number() can return, so a word
        // within the range converts without overflow. The real limit is the mailbox size, which is
        // an option of velkorn-sim and not a constant this table could hold. A register number
        // that is too high therefore passes this check and is left to the handler.
        return {.noun = "register number",
                .range =
                    NumberRange{0, std::numeric_limits<unsigned long>::max()}};
    }
    if (name == "MS")
    {
        // Static because `noun` is only a view: a local string would be gone when the function
        // returns and leave the view dangling. The text is put together once, on the first call
        // for MS, and later calls share it.
        static const std::string delay =
            "delay of 0.." + std::to_string(host_boot::longestDelay.count()) +
            " ms";
        // The limit comes from the same longestDelay as the text above, so message and check
        // agree. The lower end is 0 and not 1 because a delay of 0 has a meaning of its own for
        // the step mailbox-write, where it turns the writes off. The cast makes the conversion
        // from the duration's signed count explicit, as braces reject an implicit narrowing one.
        return {.noun = delay,
                .range = NumberRange{0, static_cast<unsigned long>(
                                            host_boot::longestDelay.count())}};
    }
    // Free text: no words to offer, no closed set and no range. STRING, BYTES, NEW_NAME, CONSUMER
    // and STATE end up here, so whatever is wrong with such a word is for the command's handler to
    // report. An unknown name gets the same answer and raises no error, so a misspelt placeholder
    // in a synopsis shows up as a missing check and not as a failure.
    return {};
}

} // namespace sim::control
