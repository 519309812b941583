#pragma once

#include "child-process.hpp"
#include "escape.hpp"
#include "events-file.hpp"
#include "journal-reader.hpp"
#include "unique-fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim
{

struct PlatformOptions
{
    bool startService = true;
    // Initialised members keep designated initialisers free of
    // -Wmissing-field-initializers (GCC 12).
    std::vector<std::string> without{};        // --without
    std::vector<std::string> serviceCommand{}; // empty: this build's velkorn
    // Given to the service after its command, e.g. "--help".
    std::vector<std::string> serviceArguments{};
    // --service-wrapper, e.g. "valgrind -q". Empty: VELKORN_SERVICE_WRAPPER
    // from the environment when the service is this build's velkorn.
    std::string serviceWrapper{};
    std::string policyDir{};                  // optional
    std::optional<std::size_t> mailboxSize{}; // --mailbox-size
    bool mailboxQuietOpen = false;            // --mailbox-quiet-open
    bool espiQuietOpen = false;               // --espi-quiet-open
    bool floorMailbox = false;                // --floor-mailbox
    // --line-name LINE=NAME, each "LINE=NAME".
    std::vector<std::string> lineNames{};
    // --device-path NAME=PATH, each "NAME=PATH".
    std::vector<std::string> devicePaths{};
};

// One simulated platform for a test: a velkorn-sim launcher of this build
// directory in a fresh mkdtemp directory, observed only from outside.
class Platform
{
  public:
    using JournalRecord = sim::JournalRecord;

    // Waits for "ready" and, when the service is started, for
    // "service-started"; throws with the launcher's output otherwise.
    explicit Platform(const PlatformOptions& options = {});
    // Stops the launcher and removes the directory.
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    const std::string& dir() const
    {
        return stateDir;
    }
    const std::string& busAddress() const
    {
        return address;
    }
    // Whether a platform with `options` runs its service under a wrapper
    // (such as valgrind), for tests that cannot run wrapped.
    static bool wrapsService(const PlatformOptions& options);
    // What every deadline given to this platform is multiplied by: more
    // than 1 when a wrapper slows the service down.
    int deadlineScale() const;

    // Runs velkorn-simctl on this platform; returns its stdout, throws
    // std::runtime_error with its stderr on failure.
    std::string ctl(const std::vector<std::string>& args);
    // 'service start', then waits for its "service-started".
    void startService();

    // Index of the first event at or after `from` that `pred` accepts;
    // follows the events file with inotify and throws at the deadline.
    size_t waitEvent(const std::function<bool(std::string_view)>& pred,
                     std::chrono::milliseconds deadline, size_t from = 0);
    // Like waitEvent, for the operation on a GPIO line that `pred` accepts
    // (the text after "gpio " in the events log, see sim/README.md).
    size_t waitGpioOperation(std::function<bool(std::string_view)> pred,
                             std::chrono::milliseconds deadline,
                             size_t from = 0);
    std::vector<std::string> events();
    // Process id of the latest service run; -1 before the first.
    pid_t servicePid();
    // Exit status of the latest service run; throws at the deadline or if
    // a signal killed it.
    int waitExit(std::chrono::milliseconds deadline);

    // The service's journal records so far (by _PID of every run).
    std::vector<JournalRecord> journal();
    JournalRecord
    waitJournal(const std::function<bool(const JournalRecord&)>& pred,
                std::chrono::milliseconds deadline);
    // The same for the records of process `pid`, such as one started with
    // spawnInside.
    std::vector<JournalRecord> journalOf(pid_t pid);
    JournalRecord
    waitJournalOf(pid_t pid,
                  const std::function<bool(const JournalRecord&)>& pred,
                  std::chrono::milliseconds deadline);

    // Runs argv inside the platform's mount namespace, with the platform's
    // bus as the system bus. Returns the exit status (128 + signal if
    // killed); stdout goes to *out if given, stderr to the test's stderr.
    int runInside(const std::vector<std::string>& argv,
                  std::string* out = nullptr);
    // Like runInside, with the virtual GPIO chips as the launcher gives them
    // to the service (whether the preload can go in depends on argv[0]).
    int runWithGpio(const std::vector<std::string>& argv,
                    std::string* out = nullptr);
    // Starts `request` inside the platform's mount namespace, where it
    // sees the platform's devices and journald, as the service does, and
    // returns at once. Its environment is the request's with the
    // platform's bus as the system bus.
    ChildProcess spawnInside(SpawnRequest request);

    // Stops the launcher (SIGTERM) and returns its exit status; throws if
    // it does not end within `deadline`. The destructor calls it if needed.
    int stop(std::chrono::milliseconds deadline);

  private:
    // The launcher's mount namespace, for a child to enter.
    UniqueFd openMountNamespace();
    int runInsideWith(const std::vector<std::string>& argv,
                      const std::vector<std::string>& variables,
                      std::string* out);
    // Stops the launcher if it runs and removes the directory.
    void tearDown() noexcept;
    // The launcher; throws if the constructor did not get to start it.
    ChildProcess& launched();
    [[noreturn]] void fail(const std::string& what);
    std::vector<pid_t> servicePids();
    size_t lastServiceStart();
    // The journal reader, opened on first use.
    JournalReader& reader();
    // Waits for a record of those that `records` gives, which it reads
    // afresh at every change of the journal.
    JournalRecord
    waitRecord(const std::function<std::vector<JournalRecord>()>& records,
               const std::function<bool(const JournalRecord&)>& pred,
               std::chrono::milliseconds deadline);
    std::chrono::milliseconds scaled(std::chrono::milliseconds deadline) const;

    bool wrappedService;
    std::string stateDir;
    std::string address;
    // Empty until started; the destructor's tear-down stops it first.
    std::optional<ChildProcess> launcher;
    std::optional<int> launcherStatus;
    EventsFile eventsFile;
    std::optional<JournalReader> journalReader;
};

} // namespace sim
