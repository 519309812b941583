#pragma once

// A stand-in for the host state service and the manager's connection to it:
// two bus connections joined directly by a socket pair, both processed by
// the bus layer on one event loop. Messages are serialised, sent and parsed
// by sd-bus as on the BMC, with no bus daemon, so it runs anywhere.

#include "connection.hpp"

#include <boost/asio/io_context.hpp>

#include <array>
#include <functional>

namespace fuzz
{

class PeerBus
{
  public:
    PeerBus();

    // Runs the loop until `done` holds; aborts when the loop has nothing
    // left to wait for, since `done` can then never come.
    void runUntil(const std::function<bool()>& done);

    boost::asio::io_context io;
    dbus::Connection service;
    dbus::Connection client;

  private:
    explicit PeerBus(const std::array<int, 2>& sockets);
};

} // namespace fuzz
