#pragma once

#include "event-log.hpp"
#include "unique-fd.hpp"

#include <string>
#include <string_view>

namespace sim
{

// The eSPI platform-reset device: a FIFO at its production path. The
// launcher holds its own end open read-write, so a reader sees end of file
// only once close() drops that end (a read-write open never blocks and
// keeps the FIFO from reaching EOF while the launcher holds it).
class EspiDevice
{
  public:
    // Creates the FIFO (in the platform's /dev) and opens the platform's end.
    explicit EspiDevice(EventLog& events);

    // Writes each byte with its own write(2) and logs it as "espi BYTE".
    // Throws when the end is closed or the FIFO is full (nobody reads).
    void send(std::string_view bytes);
    // Drops the platform's end: readers get the bytes still queued, then
    // EOF. Throws if it is closed already.
    void close();
    // Opens the platform's end again if close() dropped it; a new service
    // run starts with a working device.
    void reopenIfClosed();
    bool isOpen() const
    {
        return static_cast<bool>(platformEnd);
    }

  private:
    void open();

    EventLog& events;
    UniqueFd platformEnd;
};

} // namespace sim
