#pragma once

#include <cstddef>
#include <cstdint>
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
// of one-byte registers and a readable status that the host side sets and a
// read clears.
class MailboxRegisters
{
  public:
    using HostWrite = std::pair<std::size_t, std::uint8_t>; // register, value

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
    bool readable() const
    {
        return hostSignalled;
    }

    // The host side signals a change without changing a byte.
    void signal();
    // The host side stores every value, then signals once: one snapshot.
    // Throws std::out_of_range (and changes nothing) if a register is
    // beyond the count.
    void hostWrite(std::span<const HostWrite> writes);
    // Arms `fault` for the next read and signals so that the read happens.
    void armReadFault(ReadFault fault);

    // A read never blocks: EAGAIN until the host has signalled, then the
    // registers from register 0 on (at most `size` of them, or the armed
    // fault instead). Every read that does not answer EAGAIN clears the
    // readable status.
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
    bool hostSignalled = false;
    ReadFault pendingFault = ReadFault::none;
    int refusal = 0;
    std::vector<ServiceWrite> received;
};

} // namespace sim
