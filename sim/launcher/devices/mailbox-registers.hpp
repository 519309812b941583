#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim
{

// A one-shot fault that the next read delivers instead of a snapshot.
enum class ReadFault
{
    none,
    eio,       // the read fails with EIO
    shortRead, // the read delivers half the registers asked for (rounded down)
    eof,       // the read returns 0 bytes
};

// The names the control tool and the events log use: "eio", "short",
// "eof" (and "none").
std::string_view readFaultName(ReadFault fault);
// nullopt for anything but "eio", "short" and "eof".
std::optional<ReadFault> parseReadFault(std::string_view name);

// The LPC mailbox as the BMC side sees it, without any I/O: a fixed number
// of one-byte registers and, as the driver keeps it, a queue of whole
// snapshots of them that the host's interrupts fill and reads empty.
class MailboxRegisters
{
  public:
    using HostWrite = std::pair<std::size_t, std::uint8_t>; // register, value

    // Snapshots the queue holds; one more drops the oldest.
    static constexpr std::size_t queueCapacity = 4;

    struct ServiceWrite
    {
        std::size_t reg;
        std::uint8_t value;
        bool refused;
    };

    struct ReadResult
    {
        int error = 0; // errno, 0 on success
        std::string data;
        ReadFault fault = ReadFault::none; // what this read delivered
    };

    explicit MailboxRegisters(std::size_t count);

    std::size_t size() const
    {
        return values.size();
    }
    // Throws std::out_of_range for a register beyond the count.
    std::uint8_t get(std::size_t reg) const;
    const std::vector<std::uint8_t>& bytes() const
    {
        return values;
    }
    // A read would deliver something: a snapshot or an armed fault.
    bool readable() const
    {
        return !queue.empty() || pendingFault != ReadFault::none;
    }

    // The queue becomes one snapshot of the current values, as the driver
    // loads it when the device is opened.
    void loadQueue();
    // The host's interrupt without a change: queues a snapshot of the
    // current values. Returns whether the oldest was dropped for it.
    [[nodiscard]] bool signal();
    // The host side stores every value, then interrupts once: one
    // snapshot, returning as signal(). Throws std::out_of_range (and
    // changes nothing) if a register is beyond the count.
    [[nodiscard]] bool hostWrite(std::span<const HostWrite> writes);
    // Arms `fault` for the next read, which it makes readable.
    void armReadFault(ReadFault fault);

    // Never waits: EAGAIN while nothing is queued (the device makes a
    // blocking read wait for the next snapshot), else the oldest
    // snapshot, taken off the queue, from register 0 on (at most `size` of
    // its registers). An armed fault is delivered instead by the next read,
    // which takes the oldest snapshot with it if there is one.
    ReadResult read(std::size_t size);

    // Stores `data` in the registers from `offset` on; returns the number
    // of bytes taken, -EINVAL beyond the count or the refusal's -errno.
    // Never makes the device readable for the BMC side.
    int write(std::size_t offset, std::span<const std::uint8_t> data);
    // 0 accepts writes again; EIO or EACCES refuses every write with it.
    void refuseWrites(int error)
    {
        refusal = error;
    }
    int writeRefusal() const
    {
        return refusal;
    }
    // Every register write in range so far, accepted or refused, in order.
    const std::vector<ServiceWrite>& writes() const
    {
        return received;
    }

  private:
    std::vector<std::uint8_t> values;
    std::deque<std::vector<std::uint8_t>> queue;
    ReadFault pendingFault = ReadFault::none;
    int refusal = 0;
    std::vector<ServiceWrite> received;
};

} // namespace sim
