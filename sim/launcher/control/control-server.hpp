#pragma once

#include "control-protocol.hpp"
#include "event-loop.hpp"
#include "unique-fd.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace sim
{

// The control socket: one request and one reply per connection, served
// from the loop without ever blocking it. The handler answers through
// `respond`, at once or later; an answer that comes after the server has
// gone is dropped (its client sees the connection close).
class ControlServer
{
  public:
    using Handler = std::function<void(const std::vector<std::string>& args,
                                       const control::Respond& respond)>;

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
    void onReply(int fd, const control::Reply& reply);
    void onWritable(Connection& connection);
    void close(int fd);

    EventLoop& loop;
    std::string socketPath;
    Handler handler;
    UniqueFd listener;
    std::map<int, Connection> connections;
    // Replies given later hold it weakly, to find out whether the server
    // still exists.
    std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
};

} // namespace sim
