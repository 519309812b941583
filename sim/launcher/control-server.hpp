#pragma once

#include "control-protocol.hpp"
#include "event-loop.hpp"
#include "unique-fd.hpp"

#include <functional>
#include <map>
#include <string>

namespace sim
{

// The control socket: one request and one reply per connection, served
// from the loop without ever blocking it.
class ControlServer
{
  public:
    using Handler =
        std::function<control::Reply(const std::vector<std::string>& args)>;

    // Creates the socket at `path`, mode 0600, in place of a file a launcher
    // that ended without removing it left there.
    ControlServer(EventLoop& eventLoop, std::string path,
                  Handler requestHandler);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

  private:
    struct Connection
    {
        UniqueFd fd;
        std::string request;
        std::string reply;
        size_t sent = 0;
    };

    void onAcceptable();
    void onReadable(Connection& connection);
    void onWritable(Connection& connection);
    void close(int fd);

    EventLoop& loop;
    std::string socketPath;
    Handler handler;
    UniqueFd listener;
    std::map<int, Connection> connections;
};

} // namespace sim
