#include "launcher-options.hpp"

#include "shell-words.hpp"

#include <charconv>

namespace sim
{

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
  --espi-quiet-open        /dev/espi-pltrstn reports nothing at open: the
                           first read waits for the host (by default each
                           open reads the wire's current sample first)
  --policy-dir DIR         D-Bus policy directory included after the default
  --demo                   power the host on, show how to reach the
                           platform, then a live view of it (velkorn-simctl
                           view) until Ctrl-C
  -h, --help               this text
)";

namespace
{

std::size_t parseMailboxSize(const std::string& text)
{
    std::size_t size = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), size);
    if (text.empty() || error != std::errc() ||
        end != text.data() + text.size() || size > maxMailboxSize)
    {
        throw UsageError("--mailbox-size takes 0.." +
                         std::to_string(maxMailboxSize) + ": " + text);
    }
    return size;
}

} // namespace

LauncherOptions parseLauncherOptions(const std::vector<std::string>& args,
                                     const std::string& defaultService)
{
    LauncherOptions options;
    options.serviceCommand = {defaultService};
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto value = [&]() -> const std::string&
        {
            if (i + 1 >= args.size())
            {
                throw UsageError(arg + " needs a value");
            }
            return args[++i];
        };
        if (arg == "--dir")
        {
            options.dir = value();
        }
        else if (arg == "--service")
        {
            options.serviceCommand = {value()};
        }
        else if (arg == "--service-wrapper")
        {
            try
            {
                options.serviceWrapper = splitWords(value());
            }
            catch (const std::invalid_argument& e)
            {
                throw UsageError("--service-wrapper: " + std::string(e.what()));
            }
        }
        else if (arg == "--no-service")
        {
            options.startService = false;
        }
        else if (arg == "--without")
        {
            options.without.push_back(value());
        }
        else if (arg == "--mailbox-size")
        {
            options.mailboxSize = parseMailboxSize(value());
        }
        else if (arg == "--mailbox-quiet-open")
        {
            options.mailboxQuietOpen = true;
        }
        else if (arg == "--espi-quiet-open")
        {
            options.espiQuietOpen = true;
        }
        else if (arg == "--policy-dir")
        {
            options.policyDir = value();
        }
        else if (arg == "--demo")
        {
            options.demo = true;
        }
        else if (arg == "--keep")
        {
            options.keep = true;
        }
        else if (arg == "--help" || arg == "-h")
        {
            options.help = true;
        }
        else if (arg == "--")
        {
            if (i + 1 >= args.size())
            {
                throw UsageError("-- needs a command");
            }
            options.serviceCommand.assign(
                args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
            break;
        }
        else
        {
            throw UsageError("unknown argument: " + arg);
        }
    }
    return options;
}

} // namespace sim
