#pragma once

// A received message, as handed to match handlers; borrowed from sd-bus for
// the handler's call.

#include "message-codec.hpp"

#include <systemd/sd-bus.h>

#include <string>
#include <system_error>

namespace dbus
{

class Message
{
  public:
    explicit Message(sd_bus_message* m) : m(m) {}

    // Reads the next values; throws std::system_error when they are missing
    // or of another type.
    template <typename... Ts> void read(Ts&... values)
    {
        int r = message::read(m, values...);
        if (r < 0)
        {
            throw std::system_error(-r, std::generic_category(),
                                    "Failed to read message");
        }
    }

    // Empty when the message carries no sender.
    std::string get_sender() const;
    sd_bus_message* get() const
    {
        return m;
    }

  private:
    sd_bus_message* m;
};

} // namespace dbus
