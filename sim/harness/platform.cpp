/*
 * Runs a launcher process in a fresh directory under /tmp on behalf of a test, and lets the test
 * drive and observe it. The constructor spawns the launcher and waits until its events file says
 * it is ready. After that the event waits read that file, the journal waits pick records by
 * process id, and a test's own programs can run in the launcher's mount namespace. Deadlines are
 * scaled once, inside the waiting methods, so callers pass plain ones. The recorded launcher
 * status tells the tear-down whether a process is still to be stopped before the directory goes.
 */
#include "platform.hpp"

#include "preload-environment.hpp"
#include "process.hpp"
#include "state-dir.hpp"
#include "system-error.hpp"

#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <span>
#include <stdexcept>
#include <unistd.h>

namespace sim
{

namespace
{

using Clock = std::chrono::steady_clock;
// Applies to each of the constructor's two waits separately: 20 s for "ready", then another 20 s
// for the service, or 80 s each under a wrapper.
constexpr std::chrono::seconds startDeadline(20);
// Beyond the launcher's own grace for stopping the service.
constexpr std::chrono::seconds stopDeadline(30);
constexpr std::string_view launcherLog = "launcher.log";
constexpr const char* serviceWrapperVariable = "VELKORN_SERVICE_WRAPPER";
// Memcheck starts the service about five times slower; the deadlines are
// for a service that does not answer at all.
constexpr int wrappedDeadlineScale = 4;

std::string makeTemporaryDirectory()
{
    // mkdtemp overwrites the six X characters in place, so the string has to be writable and holds
    // the real path afterwards.
    std::string pattern = "/tmp/velkorn-platform.XXXXXX";
    if (!::mkdtemp(pattern.data()))
    {
        throwErrno("mkdtemp");
    }
    return pattern;
}

// A test's own wrapper, or for this build's service the one that runs the
// whole suite under a tool such as valgrind.
std::string serviceWrapper(const PlatformOptions& options)
{
    // A test that brings its own command gets just the wrapper it asked for, possibly none. The
    // environment variable must not slip a tool in front of a command that is not this build's
    // service.
    if (!options.serviceWrapper.empty() || !options.serviceCommand.empty())
    {
        return options.serviceWrapper;
    }
    const char* fromEnvironment = std::getenv(serviceWrapperVariable);
    return fromEnvironment ? fromEnvironment : "";
}

// Turns the options into the launcher's argument vector. The launcher's own options have to come
// first, because what follows "--" is the service's command line.
std::vector<std::string> launcherCommand(const std::string& dir,
                                         const PlatformOptions& options)
{
    std::vector<std::string> argv = {SIM_LAUNCHER_PATH, "--dir", dir};
    if (!options.startService)
    {
        argv.emplace_back("--no-service");
    }
    for (const auto& name : options.without)
    {
        argv.insert(argv.end(), {"--without", name});
    }
    if (!options.policyDir.empty())
    {
        argv.insert(argv.end(), {"--policy-dir", options.policyDir});
    }
    // Tests whether a size was given, not its value, so a size of 0 is still passed on.
    if (options.mailboxSize)
    {
        argv.insert(argv.end(),
                    {"--mailbox-size", std::to_string(*options.mailboxSize)});
    }
    if (options.mailboxQuietOpen)
    {
        argv.emplace_back("--mailbox-quiet-open");
    }
    for (const auto& lineName : options.lineNames)
    {
        argv.insert(argv.end(), {"--line-name", lineName});
    }
    for (const auto& devicePath : options.devicePaths)
    {
        argv.insert(argv.end(), {"--device-path", devicePath});
    }
    if (options.espiQuietOpen)
    {
        argv.emplace_back("--espi-quiet-open");
    }
    if (options.floorMailbox)
    {
        argv.emplace_back("--floor-mailbox");
    }
    auto wrapper = serviceWrapper(options);
    if (!wrapper.empty())
    {
        argv.insert(argv.end(), {"--service-wrapper", wrapper});
    }
    // With neither a command nor arguments the short "--service" form is enough. With
    // serviceArguments {"--help"} alone, the vector ends in "--", this build's service path,
    // "--help"; a serviceCommand takes the place of that path.
    if (options.serviceCommand.empty() && options.serviceArguments.empty())
    {
        argv.insert(argv.end(), {"--service", VELKORN_SERVICE_PATH});
        return argv;
    }
    argv.emplace_back("--");
    if (options.serviceCommand.empty())
    {
        argv.emplace_back(VELKORN_SERVICE_PATH);
    }
    argv.insert(argv.end(), options.serviceCommand.begin(),
                options.serviceCommand.end());
    argv.insert(argv.end(), options.serviceArguments.begin(),
                options.serviceArguments.end());
    return argv;
}

// SIGTERM if the test dies: the launcher then takes the platform down, so a
// crashed test leaves nothing behind.
ChildProcess spawnLauncher(const std::vector<std::string>& argv,
                           const std::string& logPath)
{
    // The descriptor has to stay open until spawn has returned. Standard output and standard error
    // share it, so the log keeps both in the order they were written.
    UniqueFd log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!log)
    {
        throwErrno("open " + logPath);
    }
    SpawnRequest request;
    request.argv = argv;
    request.env = environmentWith({});
    request.stdoutFd = log.get();
    request.stderrFd = log.get();
    request.parentDeathSignal = SIGTERM;
    return ChildProcess::spawn(request);
}

bool startsWith(std::string_view line, std::string_view prefix)
{
    return line.starts_with(prefix);
}

// Callback for nftw. remove() handles files and empty directories alike, and a non-zero result
// ends the walk.
int removeEntry(const char* path, const struct stat*, int, FTW*)
{
    return ::remove(path);
}

// FTW_DEPTH visits a directory after its contents, when it is empty and can be removed. FTW_PHYS
// keeps the walk from following symbolic links, so that what a link points to outside the
// directory stays.
void removeTree(const std::string& dir)
{
    ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The platform's destructor does not run if this throws from its member
// initialisers: remove the fresh directory here instead.
EventsFile watchEvents(const std::string& dir)
{
    try
    {
        return EventsFile(dir);
    }
    catch (...)
    {
        removeTree(dir);
        throw;
    }
}

// The last `count` items, or all of them when there are fewer.
template <typename T>
std::span<const T> lastOf(const std::vector<T>& items, size_t count)
{
    // last() requires a count no larger than the span, hence the minimum: 3 items with a count of
    // 8 give all 3. The span only refers to the vector, which must outlive it.
    return std::span<const T>(items).last(std::min(count, items.size()));
}

// How many records and lines a failure shows.
constexpr size_t shownRecords = 8;
constexpr size_t shownLines = 20;

// The MESSAGE of the last few records, to show where a run stood when a
// wait for a record failed.
std::string lastMessages(const std::vector<JournalRecord>& records)
{
    std::string text = "; the last records:";
    for (const auto& record : lastOf(records, shownRecords))
    {
        text += "\n  " + record.field("MESSAGE");
    }
    return records.empty() ? "; no records" : text;
}

// The last records of every sender, with their pid and transport: a record
// of the service's that carries another pid, or none, shows here.
std::string anyonesLastRecords(JournalReader& reader)
{
    // Reads the journal without a process id filter, unlike journal(), so records that the filter
    // left out can be seen.
    auto records = reader.records();
    std::string text = "; the journal's last records of any process:";
    for (const auto& record : lastOf(records, shownRecords))
    {
        text += "\n  _PID=" + record.field("_PID") +
                " _TRANSPORT=" + record.field("_TRANSPORT") + " " +
                record.field("MESSAGE");
    }
    return text;
}

// The last lines of a file, "" when it is missing or empty.
std::string fileTail(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
    {
        lines.push_back(std::move(line));
    }
    std::string text;
    for (const auto& line : lastOf(lines, shownLines))
    {
        text += line + "\n";
    }
    return text;
}

} // namespace

// The members are initialised in their order of declaration: stateDir has to come before address
// and eventsFile, which are built from it. The events file is set up before the launcher is
// spawned in the body.
Platform::Platform(const PlatformOptions& options) :
    wrappedService(wrapsService(options)), stateDir(makeTemporaryDirectory()),
    address("unix:path=" + stateDir + "/" + std::string(state_dir::busSocket)),
    eventsFile(watchEvents(stateDir))
{
    // From here on the destructor does not run: clean up on failure.
    try
    {
        launcher = spawnLauncher(launcherCommand(stateDir, options),
                                 stateDir + "/" + std::string(launcherLog));
        waitEvent([](std::string_view line) { return line == "ready"; },
                  startDeadline);
        if (options.startService)
        {
            // Searches from the first event again, so a service event logged before "ready" counts
            // too. Accepting the failure event as well ends the wait at once instead of at the
            // deadline.
            auto at = waitEvent(
                [](std::string_view line)
                {
                    return startsWith(line, "service-started ") ||
                           startsWith(line, "service-failed ");
                },
                startDeadline);
            if (startsWith(events().at(at), "service-failed "))
            {
                fail("the service did not start");
            }
        }
    }
    catch (...)
    {
        tearDown();
        throw;
    }
}

Platform::~Platform()
{
    tearDown();
}

// Shared by the destructor and the constructor's failure path. A launcher that was never spawned,
// or whose status is already recorded, is not signalled again; the directory is removed in each
// case, and last, when the launcher is gone.
void Platform::tearDown() noexcept
{
    try
    {
        if (launcher && !launcherStatus)
        {
            stop(stopDeadline);
        }
    }
    catch (const std::exception& e)
    {
        // stop() gave up, so the launcher is killed outright and reaped. Getting here means that
        // launcher is set, so launched() does not throw its logic_error.
        launched().signal(SIGKILL);
        launched().reap();
        // 128 + 9 = 137, the same form that stop() records for a death by signal.
        launcherStatus = 128 + SIGKILL;
        std::fprintf(stderr, "velkorn platform %s: %s\n", stateDir.c_str(),
                     e.what());
    }
    removeTree(stateDir);
}

ChildProcess& Platform::launched()
{
    if (!launcher)
    {
        throw std::logic_error("the launcher was never started");
    }
    return *launcher;
}

// Asks the launcher to end and waits on its pidfd, which becomes readable when the process exits.
// The status is kept because a child can be reaped only once; later calls return it without
// waiting. After a timeout it stays unset, so the tear-down tries again and then kills.
int Platform::stop(std::chrono::milliseconds deadline)
{
    if (launcherStatus)
    {
        return *launcherStatus;
    }
    launched().signal(SIGTERM);
    pollfd exited{launched().pidFd(), POLLIN, 0};
    if (::poll(&exited, 1, static_cast<int>(scaled(deadline).count())) <= 0)
    {
        throw std::runtime_error("the launcher did not stop in time");
    }
    int status = launched().reap();
    // Folds both kinds of ending into one number, as a shell does: exit status 3 stays 3, a death
    // by SIGTERM becomes 128 + 15 = 143.
    launcherStatus =
        WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return *launcherStatus;
}

// Builds the whole message before it throws, since in the constructor the throw leads straight to
// tearDown(), which deletes the files quoted here. Missing or empty files are left out of the
// message.
void Platform::fail(const std::string& what)
{
    std::string message = what + " (platform " + stateDir + ")";
    // What a failure seen only on a busy CI machine needs to be understood
    // afterwards: the directory is gone by then.
    const std::pair<std::string_view, std::string_view> logs[] = {
        {"launcher output", launcherLog},
        {"events", state_dir::events},
        {"service's standard error", state_dir::serviceStderr},
        {"journald output", state_dir::journaldLog},
    };
    for (const auto& [title, name] : logs)
    {
        auto text = fileTail(stateDir + "/" + std::string(name));
        if (!text.empty())
        {
            message += "; " + std::string(title) + ":\n" + text;
        }
    }
    throw std::runtime_error(message);
}

// Waits for the control program to end, so its output is complete on return; any status other than
// 0 becomes an exception.
std::string Platform::ctl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {SIM_CTL_PATH, "--dir", stateDir};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = runProcess(argv, environmentWith({}));
    if (result.status != 0)
    {
        throw std::runtime_error("velkorn-simctl failed: " + result.err);
    }
    return result.out;
}

void Platform::startService()
{
    // Taken before the command is sent, so that the start of an earlier run cannot satisfy the
    // wait. With 5 events logged so far, the search begins at index 5, the first new one.
    auto from = events().size();
    ctl({"service", "start"});
    waitEvent([](std::string_view line)
              { return startsWith(line, "service-started "); },
              std::chrono::seconds(5), from);
}

// The predicate sees the text without the prefix, but the index returned counts all events. To
// look for the next operation, pass that index plus one as `from`.
size_t Platform::waitGpioOperation(std::function<bool(std::string_view)> pred,
                                   std::chrono::milliseconds deadline,
                                   size_t from)
{
    constexpr std::string_view prefix = "gpio ";
    return waitEvent(
        [&](std::string_view line) {
            return line.starts_with(prefix) && pred(line.substr(prefix.size()));
        },
        deadline, from);
}

// Alternates between reading the events and sleeping until something changes. The launcher's pidfd
// is watched too, so its exit ends the wait early with the logs instead of letting the deadline
// run out.
size_t Platform::waitEvent(const std::function<bool(std::string_view)>& pred,
                           std::chrono::milliseconds deadline, size_t from)
{
    deadline = scaled(deadline);
    auto until = Clock::now() + deadline;
    for (;;)
    {
        const auto& lines = eventsFile.lines();
        for (size_t i = from; i < lines.size(); ++i)
        {
            if (pred(lines[i]))
            {
                return i;
            }
        }
        // Lines already tested are not offered to the predicate again. The maximum keeps a `from`
        // that lies past the end: with 7 lines and `from` 10, it stays 10.
        from = std::max(from, lines.size());
        pollfd exited{launched().pidFd(), POLLIN, 0};
        // A timeout of 0 only asks whether the launcher has exited. The check comes after the
        // first reading, so a line written between the two would be missed without the second look
        // below.
        if (::poll(&exited, 1, 0) > 0)
        {
            // Whatever it logged is complete: one last look, then give up.
            const auto& last = eventsFile.lines();
            for (size_t i = from; i < last.size(); ++i)
            {
                if (pred(last[i]))
                {
                    return i;
                }
            }
            fail("the launcher exited while a test waited for an event");
        }
        if (!eventsFile.waitForChange(launched().pidFd(), until))
        {
            fail("no matching event within " +
                 std::to_string(deadline.count()) + " ms");
        }
    }
}

// Static, and based on the options and the environment alone, so the constructor can call it for
// its first member and a test can ask before it builds a platform.
bool Platform::wrapsService(const PlatformOptions& options)
{
    return !serviceWrapper(options).empty();
}

int Platform::deadlineScale() const
{
    return wrappedService ? wrappedDeadlineScale : 1;
}

// Applied by waitEvent, waitRecord and stop themselves. A caller that scaled its deadline first
// would get it multiplied twice: 5 s under a wrapper would become 80 s instead of 20 s.
std::chrono::milliseconds
Platform::scaled(std::chrono::milliseconds deadline) const
{
    return deadline * deadlineScale();
}

std::vector<std::string> Platform::events()
{
    return eventsFile.lines();
}

size_t Platform::lastServiceStart()
{
    const auto& lines = eventsFile.lines();
    auto it = std::find_if(lines.rbegin(), lines.rend(),
                           [](const auto& line)
                           { return startsWith(line, "service-started "); });
    if (it == lines.rend())
    {
        throw std::runtime_error("the service was never started");
    }
    // Turns the reverse iterator into a forward index. With 6 lines and the last start at index 4,
    // rend() - it is 5, and 5 - 1 gives 4.
    return static_cast<size_t>(lines.rend() - it - 1);
}

// Searches from the latest start, so the exit of an earlier run is not taken for this one's. If
// the run has already ended, its event is found at once. Throws if the service was never started.
int Platform::waitExit(std::chrono::milliseconds deadline)
{
    auto at = waitEvent(
        [](std::string_view line)
        { return startsWith(line, "exit ") || startsWith(line, "killed "); },
        deadline, lastServiceStart());
    const auto& line = eventsFile.lines().at(at);
    if (startsWith(line, "killed "))
    {
        throw std::runtime_error("the service was killed by signal " +
                                 line.substr(7));
    }
    // Skips the 5 characters of "exit ", so "exit 3" gives 3; the 7 above is the length of "killed
    // ".
    return std::stoi(line.substr(5));
}

pid_t Platform::servicePid()
{
    auto pids = servicePids();
    return pids.empty() ? -1 : pids.back();
}

// Collects the process ids in the order of the starts, which servicePid() relies on when it takes
// the last one.
std::vector<pid_t> Platform::servicePids()
{
    std::vector<pid_t> pids;
    for (const auto& line : eventsFile.lines())
    {
        if (startsWith(line, "service-started "))
        {
            // "service-started " is 16 characters long; stoi reads the number there and stops at
            // the first character that is not a digit.
            pids.push_back(std::stoi(line.substr(16)));
        }
    }
    return pids;
}

std::vector<Platform::JournalRecord> Platform::journal()
{
    return reader().recordsOf(servicePids());
}

std::vector<Platform::JournalRecord> Platform::journalOf(pid_t pid)
{
    return reader().recordsOf({pid});
}

JournalReader& Platform::reader()
{
    if (!journalReader)
    {
        journalReader.emplace(stateDir + "/" +
                              std::string(state_dir::journalDirectory));
    }
    return *journalReader;
}

Platform::JournalRecord
Platform::waitJournal(const std::function<bool(const JournalRecord&)>& pred,
                      std::chrono::milliseconds deadline)
{
    return waitRecord([this] { return journal(); }, pred, deadline);
}

Platform::JournalRecord
Platform::waitJournalOf(pid_t pid,
                        const std::function<bool(const JournalRecord&)>& pred,
                        std::chrono::milliseconds deadline)
{
    return waitRecord([this, pid] { return journalOf(pid); }, pred, deadline);
}

// Looks at the records before it checks the time, so even a deadline of 0 gets one look, and a
// wait that runs out gets a last one. There is no starting index: a record written before the call
// also matches.
Platform::JournalRecord
Platform::waitRecord(const std::function<std::vector<JournalRecord>()>& records,
                     const std::function<bool(const JournalRecord&)>& pred,
                     std::chrono::milliseconds deadline)
{
    deadline = scaled(deadline);
    auto until = Clock::now() + deadline;
    for (;;)
    {
        // Calling the source again matters for waitJournal: journal() collects the process ids
        // anew, so a run started during the wait is included.
        auto found = records();
        for (auto& record : found)
        {
            if (pred(record))
            {
                return record;
            }
        }
        if (Clock::now() >= until)
        {
            fail("no matching journal record within " +
                 std::to_string(deadline.count()) + " ms" +
                 lastMessages(found) + anyonesLastRecords(reader()));
        }
        reader().waitForChange(until);
    }
}

int Platform::runInside(const std::vector<std::string>& argv, std::string* out)
{
    return runInsideWith(argv, {}, out);
}

int Platform::runWithGpio(const std::vector<std::string>& argv,
                          std::string* out)
{
    const char* searchPath = std::getenv("PATH");
    // PATH is handed over along with argv[0]; when it is unset an empty string stands in for the
    // null pointer. An empty argv throws from at().
    auto preload = gpio::preloadEnvironment(stateDir, argv.at(0),
                                            searchPath ? searchPath : "");
    return runInsideWith(argv, preload, out);
}

// The open descriptor refers to the launcher's namespace itself. It is opened by this process
// before the child exists, and O_CLOEXEC keeps it out of the program that the child then executes.
UniqueFd Platform::openMountNamespace()
{
    auto namespacePath =
        "/proc/" + std::to_string(launched().pid()) + "/ns/mnt";
    UniqueFd mountNamespace(
        ::open(namespacePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!mountNamespace)
    {
        throwErrno("open " + namespacePath);
    }
    return mountNamespace;
}

int Platform::runInsideWith(const std::vector<std::string>& argv,
                            const std::vector<std::string>& variables,
                            std::string* out)
{
    auto mountNamespace = openMountNamespace();
    auto overrides = variables;
    overrides.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
    auto result =
        runProcess(argv, environmentWith(overrides),
                   [&]
                   {
                       // Runs in the forked child, so the test process stays in its own mount
                       // namespace. The kernel also refuses this call to a process that shares its
                       // filesystem attributes, as threads do; the child has a single thread. A
                       // failure here shows up as exit status 127.
                       if (::setns(mountNamespace.get(), CLONE_NEWNS) < 0)
                       {
                           throwErrno("setns");
                       }
                   });
    if (out)
    {
        *out = result.out;
    }
    // Passed on in one piece once the program has ended, not while it runs.
    if (!result.err.empty())
    {
        std::fputs(result.err.c_str(), stderr);
    }
    return result.status;
}

ChildProcess Platform::spawnInside(SpawnRequest request)
{
    // This descriptor must stay open until spawn returns, as the request carries only its number.
    auto mountNamespace = openMountNamespace();
    request.mountNamespaceFd = mountNamespace.get();
    // An entry already in the request is dropped first: with two of the same name, a lookup that
    // takes the first match would find the wrong bus.
    std::erase_if(request.env, [](const std::string& variable)
                  { return variable.starts_with("DBUS_SYSTEM_BUS_ADDRESS="); });
    request.env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
    return ChildProcess::spawn(request);
}

} // namespace sim
