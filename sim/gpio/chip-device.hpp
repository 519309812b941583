#pragma once

#include "line-state.hpp"
#include "operation-log.hpp"
#include "placeholder-table.hpp"

namespace sim::gpio
{

// What the kernel's GPIO character device (uAPI v1) does for the ioctls of
// libgpiod 1.6, on the virtual lines: chip and line information, line
// handle requests, and values through a handle. Every call reads the lines'
// state afresh, and every operation on a line is logged.
//
// Not synchronised: its owner serialises the calls. State file failures
// throw std::system_error.
class ChipDevice
{
  public:
    ChipDevice(PlaceholderTable& placeholderTable, const LineState& lineState,
               const OperationLog& operationLog);

    // The ioctl on the fd that `what` stands for; 0 or an errno value.
    int ioctl(const Placeholder& what, unsigned long request, void* argument);
    // The handle's fd is gone: its lines are free again.
    void release(const LineHandle& handle) const;

  private:
    int chipIoctl(const ChipFd& chip, unsigned long request, void* argument);
    int handleIoctl(const LineHandle& handle, unsigned long request,
                    void* argument) const;
    int lineInfo(size_t chip, void* argument) const;
    int requestLines(size_t chip, void* argument);
    int refuse(size_t chip, unsigned offset, const std::string& consumer,
               int error) const;
    int getValues(const LineHandle& handle, void* argument) const;
    int setValues(const LineHandle& handle, void* argument) const;

    PlaceholderTable& placeholders;
    const LineState& state;
    const OperationLog& log;
};

} // namespace sim::gpio
