#pragma once

// A signal subscription: `handler` runs on the event loop for every message
// that the match rule selects, until the Match is destroyed.

#include "connection.hpp"
#include "message.hpp"

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

namespace dbus
{

// A received message, as handed to match handlers.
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

    std::string get_sender() const;
    std::string get_path() const;
    std::string get_member() const;
    sd_bus_message* get() const
    {
        return m;
    }

  private:
    sd_bus_message* m;
};

class Match
{
  public:
    using Handler = std::function<void(Message&)>;

    // Installs the rule synchronously; throws std::system_error on failure.
    Match(Connection& conn, const std::string& rule, Handler handler);
    ~Match();

    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;

  private:
    static int onMessage(sd_bus_message* m, void* userdata,
                         sd_bus_error* error);

    Connection& conn;
    Handler handler;
    sd_bus_slot* slot = nullptr;
};

} // namespace dbus
