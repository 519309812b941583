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

// What velkorn-simctl carries out itself; the launcher's commands come
// from the tables of their families.
constexpr auto toolCommands = std::to_array<CommandEntry>({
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

std::vector<std::string_view> registerNames()
{
    std::vector<std::string_view> names;
    names.reserve(lpcRegisterLayouts.size());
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
    for (const auto& chip : gpio::chips)
    {
        for (const auto& line : chip.lines)
        {
            if (!line.name.empty() &&
                (!outputsOnly || line.direction == gpio::Direction::output))
            {
                names.push_back(line.name);
            }
        }
    }
    return names;
}

// In the order of the help text.
std::vector<CommandEntry> allCommands()
{
    std::vector<CommandEntry> all;
    for (auto family :
         {serviceCommands(), registerCommands(), gpioCommands(),
          mailboxCommands(), espiCommands(), journalCommands(),
          hostStateCommands(), std::span<const CommandEntry>(toolCommands)})
    {
        all.insert(all.end(), family.begin(), family.end());
    }
    return all;
}

} // namespace

std::span<const SubjectText> commandSubjects()
{
    return subjects;
}

std::span<const CommandEntry> commandCatalog()
{
    static const std::vector<CommandEntry> all = allCommands();
    return all;
}

Placeholder placeholder(std::string_view name)
{
    if (name == "NAME")
    {
        return {.words = registerNames(), .closed = true, .noun = "register"};
    }
    if (name == "LINE")
    {
        return {.words = lineNames(false), .closed = true, .noun = "GPIO line"};
    }
    if (name == "OUTPUT")
    {
        return {.words = lineNames(true),
                .closed = true,
                .noun = "GPIO line the BMC drives"};
    }
    if (name == "STEP")
    {
        return {.words = {host_boot::stepNameList.begin(),
                          host_boot::stepNameList.end()},
                .closed = true,
                .noun = "boot step"};
    }
    if (name == "TRANSITION")
    {
        return {.words = {transitions.begin(), transitions.end()},
                .closed = true,
                .noun = "host transition",
                .prefix = host_state::transitionPrefix};
    }
    if (name == "FILE")
    {
        return {.files = true};
    }
    if (name == "VALUE" || name == "N")
    {
        return {.noun = "value 0..255", .range = NumberRange{0, 255}};
    }
    // Any number: the mailbox knows which registers it has.
    if (name == "REG")
    {
        return {.noun = "register number",
                .range =
                    NumberRange{0, std::numeric_limits<unsigned long>::max()}};
    }
    if (name == "MS")
    {
        static const std::string delay =
            "delay of 0.." + std::to_string(host_boot::longestDelay.count()) +
            " ms";
        return {.noun = delay,
                .range = NumberRange{0, static_cast<unsigned long>(
                                            host_boot::longestDelay.count())}};
    }
    return {};
}

} // namespace sim::control
