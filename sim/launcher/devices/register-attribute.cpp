/*
 * Serves one register as a small text file, logging accesses as events and leaving the text and
 * the write rule to the RegisterValue in state. write(), set() and pin() each take the text before
 * their change and hand it to notifyIfChanged(), so waiters wake only when a reader would see a
 * difference. The refusal flags are tested before the value is touched, so a refused write leaves
 * it alone.
 */
#include "devices/register-attribute.hpp"

#include "escape.hpp"

#include <cerrno>
#include <poll.h>

namespace sim
{

namespace
{
// What sysfs reports for every attribute, whatever its content.
constexpr off_t sysfsAttributeSize = 4096;
} // namespace

RegisterAttribute::RegisterAttribute(std::string name,
                                     std::string productionPath, WriteRule rule,
                                     EventLog& eventLog) :
    DeviceFile(std::move(name), std::move(productionPath)),
    events(eventLog), state(rule)
{
}

void RegisterAttribute::describe(struct stat& attributes) const
{
    attributes.st_mode = S_IFREG | 0644;
    attributes.st_size = sysfsAttributeSize;
}

// Every reader sees the same text.
DeviceFile::ReadResult RegisterAttribute::read(OpenFileId, size_t size,
                                               off_t offset)
{
    if (refusingReads)
    {
        events.add("read-refused " + name());
        return {EIO, {}};
    }
    // One event per access: readers start at offset 0 and may come back
    // for the end of the file.
    if (offset == 0)
    {
        events.add("read " + name());
    }
    auto text = state.readText();
    // The sign is tested first, since the cast would turn a negative offset into a huge one. For
    // the text "42\n", offset 3 already gives the empty result, whatever st_size says.
    if (offset < 0 || static_cast<size_t>(offset) >= text.size())
    {
        return {};
    }
    return {0, text.substr(offset, size)};
}

int RegisterAttribute::write(std::string_view data, off_t offset)
{
    received.emplace_back(data);
    if (refusingWrites)
    {
        events.add("write-refused " + name() + " " + escape(data));
        return -EIO;
    }
    // Logged before the rule is applied, so data that then fails with EINVAL still leaves a
    // "write" event.
    events.add("write " + name() + " " + escape(data));
    auto before = state.readText();
    if (!state.applyWrite(data, offset))
    {
        return -EINVAL;
    }
    notifyIfChanged(before);
    return static_cast<int>(data.size());
}

unsigned RegisterAttribute::pollEvents(OpenFileId) const
{
    // Ready in both directions whatever the state, refusals included, because no read or write
    // here has to wait.
    return POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM;
}

void RegisterAttribute::set(std::uint8_t value)
{
    auto before = state.readText();
    state.set(value);
    notifyIfChanged(before);
}

void RegisterAttribute::pin(std::string text)
{
    auto before = state.readText();
    state.pin(std::move(text));
    notifyIfChanged(before);
}

void RegisterAttribute::notifyIfChanged(const std::string& textBefore)
{
    // Compares the text, not the value: storing 7 over 7, or writing beneath a pinned text, wakes
    // nobody.
    if (state.readText() != textBefore)
    {
        wakeWaiters();
    }
}

} // namespace sim
