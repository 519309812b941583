#pragma once

// A signal subscription: `handler` runs on the event loop for every message
// that the match rule selects, until the Match is destroyed.

#include "bus-handles.hpp"
#include "connection.hpp"
#include "message.hpp"

#include <functional>
#include <string>

namespace dbus
{

class Match
{
  public:
    using Handler = std::function<void(Message&)>;

    // Installs the rule synchronously; throws std::system_error on failure.
    Match(Connection& conn, const std::string& rule, Handler handler);

    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;

  private:
    static int onMessage(sd_bus_message* m, void* userdata,
                         sd_bus_error* error);

    Connection& conn;
    Handler handler;
    // Declared last: the subscription ends before the handler goes.
    SlotHandle slot;
};

} // namespace dbus
