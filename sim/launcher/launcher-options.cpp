/*
 * Turns the command line into a LauncherOptions and holds the help text. OptionScan walks the
 * arguments against the option table, and a switch stores what each code brings, through small
 * parsers where the text has a form to check. Operands are handled after the loop, because a
 * command after -- replaces the service command. Bad values end in a UsageError, but whether a
 * named device or line exists is not checked here.
 */
#include "launcher-options.hpp"

#include "shell-words.hpp"

#include <stdexcept>

namespace sim
{

// The defaults and limits in this text are written by hand: 16 and 65536 must be kept equal to
// LauncherOptions::mailboxSize and maxMailboxSize.
const char* const launcherUsage =
    R"(usage: velkorn-sim [OPTIONS] [-- COMMAND [ARGS...]]

Runs the simulated BMC platform in a private mount namespace (needs root) and
the service on it. Stop it with Ctrl-C or SIGTERM.

  --dir DIR                platform state directory, one launcher at a time
                           (created if missing, never removed; default: a
                           new /tmp/velkorn-sim.XXXXXX, removed when it
                           stops)
  --keep                   keep the directory it made (no --dir) when it
                           stops
  --service PATH           service binary (default: the velkorn of this build)
  -- COMMAND [ARGS...]     run this command as the service instead
  --service-wrapper WORDS  words put before the service command (valgrind
                           ...), split and quoted as a shell does
  --no-service             do not start the service; see 'service start'
  --without NAME           leave out a device file (sio_status, sio29_status,
                           espi-pltrstn, ...) or the host state service
                           (host-state; 'host present' claims it later)
  --mailbox-size N         registers of /dev/aspeed-mbox, 0..65536 (default
                           16; 0 makes the size request answer 0)
  --mailbox-quiet-open     an open of /dev/aspeed-mbox does not load its
                           snapshot queue: the first snapshot waits for a
                           host write (by default each open loads the
                           current values, as the driver does)
  --floor-mailbox          a second mailbox like /dev/aspeed-mbox at
                           /dev/aspeed-mbox-floor, for the benchmark's floor
                           server (its events: floor-mbox-...)
  --espi-quiet-open        /dev/espi-pltrstn reports nothing at open: the
                           first read waits for the host (by default each
                           open reads the wire's current sample first)
  --policy-dir DIR         D-Bus policy directory included after the default
  --device-path NAME=PATH  put the device file NAME (as for --without) at
                           PATH, below /dev or /sys/devices/platform;
                           repeatable
  --line-name LINE=NAME    present the simulated line LINE (VW_..., SEL_...)
                           as NAME, as a board with other line names does;
                           repeatable
  --demo                   power the host on, show how to reach the
                           platform, then a live view of it (velkorn-simctl
                           view) until Ctrl-C
  -h, --help               this text
)";

namespace
{

enum
{
    // Starts above the range of a char, so that no long option's code can equal a short option's
    // letter such as 'h'.
    dirOption = 0x100,
    keepOption,
    serviceOption,
    serviceWrapperOption,
    noServiceOption,
    withoutOption,
    mailboxSizeOption,
    mailboxQuietOpenOption,
    floorMailboxOption,
    espiQuietOpenOption,
    policyDirOption,
    lineNameOption,
    devicePathOption,
    demoOption,
};

// The row of nulls ends the table, as getopt_long tables require. --help gives the same code as
// -h, so one case serves both. A new option needs a code above, a row here and a case in
// parseLauncherOptions.
const option longOptions[] = {
    {"dir", required_argument, nullptr, dirOption},
    {"keep", no_argument, nullptr, keepOption},
    {"service", required_argument, nullptr, serviceOption},
    {"service-wrapper", required_argument, nullptr, serviceWrapperOption},
    {"no-service", no_argument, nullptr, noServiceOption},
    {"without", required_argument, nullptr, withoutOption},
    {"mailbox-size", required_argument, nullptr, mailboxSizeOption},
    {"mailbox-quiet-open", no_argument, nullptr, mailboxQuietOpenOption},
    {"floor-mailbox", no_argument, nullptr, floorMailboxOption},
    {"espi-quiet-open", no_argument, nullptr, espiQuietOpenOption},
    {"policy-dir", required_argument, nullptr, policyDirOption},
    {"line-name", required_argument, nullptr, lineNameOption},
    {"device-path", required_argument, nullptr, devicePathOption},
    {"demo", no_argument, nullptr, demoOption},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

std::size_t parseMailboxSize(const std::string& text)
{
    auto size = wholeNumber<std::size_t>(text);
    // Text that gives no number and a number over the limit get the same message. 0 and 65536
    // pass, 65537 throws.
    if (!size || *size > maxMailboxSize)
    {
        throw UsageError("--mailbox-size takes 0.." +
                         std::to_string(maxMailboxSize) + ": " + text);
    }
    return *size;
}

std::vector<std::string> parseServiceWrapper(const std::string& words)
{
    // splitWords reports bad quoting as std::invalid_argument. It is turned into a UsageError so
    // that callers have one type to catch, and the message names the option.
    try
    {
        return splitWords(words);
    }
    catch (const std::invalid_argument& e)
    {
        throw UsageError("--service-wrapper: " + std::string(e.what()));
    }
}

// KEY=VALUE, both given; which keys there are is the launcher's to check.
std::pair<std::string, std::string> parsePair(const std::string& option,
                                              const std::string& form,
                                              const std::string& text)
{
    // Splits at the first equals sign, so the value may hold more of them: "A=B=C" gives A and
    // "B=C". "=B", "A=" and text without the sign are refused.
    auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
    {
        throw UsageError(option + " takes " + form + ": " + text);
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

} // namespace

LauncherOptions parseLauncherOptions(const std::vector<std::string>& args,
                                     const std::string& defaultService)
{
    LauncherOptions options;
    // Set first and later replaced as a whole, so the command has at least one word on return; the
    // launcher relies on that when it takes front().
    options.serviceCommand = {defaultService};
    OptionScan scan(args, "h", longOptions);
    // The scan ends at -1. A repeated option overwrites its earlier value, except --without,
    // --line-name and --device-path, which add to their lists in the order given.
    for (int code = scan.next(); code != -1; code = scan.next())
    {
        switch (code)
        {
        case dirOption:
            options.dir = scan.value();
            break;
        case keepOption:
            options.keep = true;
            break;
        case serviceOption:
            // The path stays one argument even with spaces in it, unlike the wrapper's words,
            // which are split.
            options.serviceCommand = {scan.value()};
            break;
        case serviceWrapperOption:
            options.serviceWrapper = parseServiceWrapper(scan.value());
            break;
        case noServiceOption:
            options.startService = false;
            break;
        case withoutOption:
            options.without.push_back(scan.value());
            break;
        case mailboxSizeOption:
            options.mailboxSize = parseMailboxSize(scan.value());
            break;
        case mailboxQuietOpenOption:
            options.mailboxQuietOpen = true;
            break;
        case floorMailboxOption:
            options.floorMailbox = true;
            break;
        case espiQuietOpenOption:
            options.espiQuietOpen = true;
            break;
        case policyDirOption:
            options.policyDir = scan.value();
            break;
        case lineNameOption:
            options.lineNames.push_back(
                parsePair("--line-name", "LINE=NAME", scan.value()));
            break;
        case devicePathOption:
            options.devicePaths.push_back(
                parsePair("--device-path", "NAME=PATH", scan.value()));
            break;
        case demoOption:
            options.demo = true;
            break;
        case 'h':
            // Only sets the flag and goes on scanning, so a bad value after --help still throws.
            options.help = true;
            break;
        }
    }
    auto operands = scan.operands();
    // Operands are a command only after --: "velkorn-sim -- prog -x" runs prog with -x, while
    // "velkorn-sim prog" is refused. As this comes after the loop, such a command wins over
    // --service.
    if (scan.endedByDoubleDash())
    {
        // A bare -- would otherwise put an empty command in place of the default, with no program
        // to run.
        if (operands.empty())
        {
            throw UsageError("-- needs a command");
        }
        options.serviceCommand = std::move(operands);
    }
    else if (!operands.empty())
    {
        throw UsageError("unknown argument: " + operands.front());
    }
    return options;
}

} // namespace sim
