#pragma once

#include "devices/device-file.hpp"
#include "devices/register-value.hpp"
#include "platform/event-log.hpp"

#include <string>
#include <vector>

namespace sim
{

// A sysfs register attribute (regular file, 0644, size 4096) whose writes
// follow a WriteRule. Every write is kept and logged as an event; the
// control side can set the value, pin raw text and refuse reads or writes.
class RegisterAttribute : public DeviceFile
{
  public:
    RegisterAttribute(std::string name, std::string productionPath,
                      WriteRule rule, EventLog& events);

    void describe(struct stat& attributes) const override;
    ReadResult read(OpenFileId openFile, size_t size, off_t offset) override;
    int write(std::string_view data, off_t offset) override;
    unsigned pollEvents(OpenFileId openFile) const override;

    std::string readText() const
    {
        return state.readText();
    }
    void set(std::uint8_t value);
    void pin(std::string text);
    void refuseReads(bool refuse)
    {
        refusingReads = refuse;
    }
    void refuseWrites(bool refuse)
    {
        refusingWrites = refuse;
    }
    // Every write received so far, accepted or not, oldest first.
    const std::vector<std::string>& writes() const
    {
        return received;
    }

  private:
    // Wakes pollers when what a read returns has changed.
    void notifyIfChanged(const std::string& textBefore);

    EventLog& events;
    RegisterValue state;
    bool refusingReads = false;
    bool refusingWrites = false;
    std::vector<std::string> received;
};

} // namespace sim
