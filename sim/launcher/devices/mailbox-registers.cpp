/*
 * Keeps a fixed row of byte registers that two sides change: hostWrite() stores values and queues
 * a snapshot for read(), while write() stores bytes and records them without queueing anything.
 * Snapshots are whole copies, so a queued one keeps the values of its moment whatever is stored
 * later. An armed fault replaces or shortens the answer of one read().
 */
#include "devices/mailbox-registers.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace sim
{

std::string_view readFaultName(ReadFault fault)
{
    switch (fault)
    {
    case ReadFault::eio:
        return "eio";
    case ReadFault::shortRead:
        return "short";
    case ReadFault::eof:
        return "eof";
    case ReadFault::none:
        break;
    }
    return "none";
}

std::optional<ReadFault> parseReadFault(std::string_view name)
{
    // ReadFault::none is not among the candidates, so "none" gives nullopt although
    // readFaultName() can return it.
    for (auto fault : {ReadFault::eio, ReadFault::shortRead, ReadFault::eof})
    {
        if (readFaultName(fault) == name)
        {
            return fault;
        }
    }
    return std::nullopt;
}

MailboxRegisters::MailboxRegisters(std::size_t count) : values(count, 0) {}

std::uint8_t MailboxRegisters::get(std::size_t reg) const
{
    if (reg >= values.size())
    {
        throw std::out_of_range(
            "no mailbox register " + std::to_string(reg) +
            (values.empty() ? " (the mailbox has none)"
                            : " (the registers are 0-" +
                                  std::to_string(values.size() - 1) + ")"));
    }
    return values[reg];
}

void MailboxRegisters::loadQueue()
{
    queue.assign(1, values);
}

bool MailboxRegisters::signal()
{
    // Pushed before the size is checked: with four snapshots queued, the fifth goes in, the first
    // is dropped and the result is true.
    queue.push_back(values);
    if (queue.size() <= queueCapacity)
    {
        return false;
    }
    queue.pop_front();
    return true;
}

bool MailboxRegisters::hostWrite(std::span<const HostWrite> writes)
{
    // A pass of its own, because get() throws on a bad register and a single loop would already
    // have stored the entries before it.
    for (const auto& [reg, value] : writes)
    {
        get(reg);
    }
    for (const auto& [reg, value] : writes)
    {
        values[reg] = value;
    }
    return signal();
}

void MailboxRegisters::armReadFault(ReadFault fault)
{
    pendingFault = fault;
}

MailboxRegisters::ReadResult MailboxRegisters::read(std::size_t size)
{
    if (!readable())
    {
        return {EAGAIN, {}, ReadFault::none};
    }
    // The current values stand in when only an armed fault made the read possible, so a short read
    // has bytes to deliver even with an empty queue.
    auto snapshot = values;
    if (!queue.empty())
    {
        snapshot = std::move(queue.front());
        queue.pop_front();
    }
    // Taking the fault also disarms it, so the read after this one is normal again.
    auto fault = std::exchange(pendingFault, ReadFault::none);
    auto count = std::min(size, snapshot.size());
    switch (fault)
    {
    case ReadFault::eio:
        return {EIO, {}, fault};
    case ReadFault::eof:
        return {0, {}, fault};
    case ReadFault::shortRead:
        // A size of 5 on 16 registers delivers 2 bytes; a size of 1 delivers none.
        count /= 2;
        break;
    case ReadFault::none:
        break;
    }
    auto delivered = snapshot.begin() + static_cast<std::ptrdiff_t>(count);
    return {0, std::string(snapshot.begin(), delivered), fault};
}

int MailboxRegisters::write(std::size_t offset,
                            std::span<const std::uint8_t> data)
{
    // Comparing with the room left avoids the wraparound that offset + data.size() could have.
    // With 16 registers, offset 14 takes at most 2 bytes, and offset 16 passes only with empty
    // data.
    if (offset > values.size() || data.size() > values.size() - offset)
    {
        return -EINVAL;
    }
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        // Recorded before the refusal returns, so refused bytes are listed although the registers
        // keep their values.
        received.push_back({offset + i, data[i], refusal != 0});
    }
    if (refusal != 0)
    {
        return -refusal;
    }
    std::copy(data.begin(), data.end(),
              values.begin() + static_cast<std::ptrdiff_t>(offset));
    return static_cast<int>(data.size());
}

} // namespace sim
