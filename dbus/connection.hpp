#pragma once

// The service's one bus connection, processed on the Asio event loop.

#include "bus_loop.hpp"
#include "message.hpp"

#include <systemd/sd-bus.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>

namespace dbus
{

namespace details
{

template <typename Handler>
struct HandlerTraits : HandlerTraits<decltype(&Handler::operator())>
{
};

template <typename Class, typename Result, typename Error, typename Reply>
struct HandlerTraits<Result (Class::*)(Error, Reply) const>
{
    using ReplyType = std::decay_t<Reply>;
};

// A handler of (error_code) alone wants no reply body.
template <typename Class, typename Result, typename Error>
struct HandlerTraits<Result (Class::*)(Error) const>
{
    using ReplyType = void;
};

template <typename Class, typename Result, typename Error, typename Reply>
struct HandlerTraits<Result (Class::*)(Error, Reply)>
{
    using ReplyType = std::decay_t<Reply>;
};

// Maps an error reply onto its errno (a timeout arrives as a synthetic error
// reply). A body that cannot be read as the expected type is EBADMSG, decided
// by the caller.
boost::system::error_code replyError(sd_bus_message* reply);

} // namespace details

class Connection
{
  public:
    // Connects to the process's default bus (the system bus for a system
    // service, or what DBUS_STARTER_BUS_TYPE names).
    explicit Connection(boost::asio::io_context& io);
    // Adopts an already connected bus.
    Connection(boost::asio::io_context& io, sd_bus* bus);
    ~Connection();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sd_bus* get() const
    {
        return bus;
    }
    boost::asio::io_context& get_io_context()
    {
        return io;
    }
    std::string unique_name() const;

    // The unique name that owns `name` now, asked synchronously; empty when
    // the name has no owner.
    std::string name_owner(const std::string& name);

    // Claims a well-known name synchronously; throws std::system_error when
    // the name cannot be had at once.
    void request_name(const std::string& name, uint64_t flags);

    // Calls a method and hands the decoded reply to `handler(error_code,
    // Reply)` on the event loop. `timeoutUsec` 0 means sd-bus's default.
    template <typename Handler, typename... Args>
    void async_method_call_timed(Handler&& handler, const std::string& service,
                                 const std::string& path,
                                 const std::string& interface,
                                 const std::string& method,
                                 uint64_t timeoutUsec, const Args&... args);

    template <typename Handler, typename... Args>
    void async_method_call(Handler&& handler, const std::string& service,
                           const std::string& path,
                           const std::string& interface,
                           const std::string& method, const Args&... args)
    {
        async_method_call_timed(std::forward<Handler>(handler), service, path,
                                interface, method, 0, args...);
    }

    // For the layer's own objects: see BusLoop.
    void kick()
    {
        loop->kick();
    }
    void defer(std::exception_ptr error)
    {
        loop->defer(std::move(error));
    }

  private:
    using ReplyCallback = std::function<void(sd_bus_message*)>;

    sd_bus_message* newMethodCall(const std::string& service,
                                  const std::string& path,
                                  const std::string& interface,
                                  const std::string& method);
    void callAsync(sd_bus_message* call, uint64_t timeoutUsec,
                   ReplyCallback callback);

    boost::asio::io_context& io;
    sd_bus* bus;
    std::shared_ptr<BusLoop> loop;
};

template <typename Handler, typename... Args>
void Connection::async_method_call_timed(
    Handler&& handler, const std::string& service, const std::string& path,
    const std::string& interface, const std::string& method,
    uint64_t timeoutUsec, const Args&... args)
{
    using Reply =
        typename details::HandlerTraits<std::decay_t<Handler>>::ReplyType;

    sd_bus_message* call = newMethodCall(service, path, interface, method);
    int r = message::append(call, args...);
    if (r < 0)
    {
        sd_bus_message_unref(call);
        throw std::system_error(-r, std::generic_category(),
                                "Failed to append method arguments");
    }
    callAsync(call, timeoutUsec,
              [handler = std::forward<Handler>(handler)](
                  sd_bus_message* reply) mutable
              {
                  boost::system::error_code ec = details::replyError(reply);
                  if constexpr (std::is_void_v<Reply>)
                  {
                      handler(ec);
                  }
                  else
                  {
                      Reply value{};
                      if (!ec && message::read(reply, value) < 0)
                      {
                          ec = boost::system::errc::make_error_code(
                              boost::system::errc::bad_message);
                      }
                      handler(ec, std::move(value));
                  }
              });
}

} // namespace dbus
