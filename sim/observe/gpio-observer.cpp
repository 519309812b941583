/*
 * Watches the directories of a fixed set of lines with inotify and passes level changes to the
 * sink. An event serves only as a wake-up: the handler empties the queue and rereads every line,
 * and the comparison with the remembered levels decides what is reported.
 */
#include "gpio-observer.hpp"

#include "chip-layout.hpp"
#include "state-dir.hpp"
#include "system-error.hpp"

#include <sys/inotify.h>

#include <unistd.h>

namespace sim::observe
{

GpioObserver::GpioObserver(EventLoop& eventLoop, const std::string& stateDir,
                           Sink changes) :
    loop(eventLoop),
    sink(std::move(changes)), lines(stateDir),
    inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (!inotify)
    {
        throwErrno("inotify_init1");
    }
    // A level is replaced by a rename into the line's directory.
    for (auto name : observedLines)
    {
        auto dir = stateDir + "/" + std::string(state_dir::gpioDir) + "/" +
                   std::string(name);
        if (::inotify_add_watch(inotify.get(), dir.c_str(),
                                IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE) < 0)
        {
            throwErrno("watch " + dir);
        }
    }
    // The watches already exist when the levels are first read, so a change during that read still
    // wakes the loop.
    loop.watch(inotify.get(), POLLIN, [this](short) { onChange(); });
    reportChangedLevels();
}

GpioObserver::~GpioObserver()
{
    // Must come before the members are destroyed, as the loop would otherwise keep a descriptor
    // that is already closed.
    loop.unwatch(inotify.get());
}

void GpioObserver::onChange()
{
    alignas(inotify_event) std::array<char, 4096> buffer{};
    // Reads until the nonblocking descriptor has nothing left, since leftover events would keep it
    // readable. The buffer has ample room for the largest single event, 16 bytes plus a name of up
    // to 256.
    while (::read(inotify.get(), buffer.data(), buffer.size()) > 0)
    {
        // Which file changed does not matter: every level is read again.
    }
    reportChangedLevels();
}

void GpioObserver::reportChangedLevels()
{
    for (size_t i = 0; i < observedLines.size(); ++i)
    {
        auto location = gpio::findLine(observedLines[i]);
        if (!location)
        {
            continue;
        }
        int level = lines.level(*location->layout);
        // An empty optional differs from every level, so the first pass reports each line found.
        // Several changes between two passes give one report with the last level.
        if (levels[i] != level)
        {
            levels[i] = level;
            sink(GpioLevel{std::string(observedLines[i]), level});
        }
    }
}

} // namespace sim::observe
