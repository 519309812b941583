#pragma once

// The service's one bus connection, processed on the Asio event loop.

#include "bus-handles.hpp"
#include "bus-loop.hpp"
#include "message-codec.hpp"
#include "set-access.hpp"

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

} // namespace details

class Connection
{
  public:
    // Connects to the process's default bus (the system bus for a system
    // service, or what DBUS_STARTER_BUS_TYPE names).
    explicit Connection(boost::asio::io_context& io);
    // Adopts an already connected bus.
    Connection(boost::asio::io_context& io, BusHandle bus);
    ~Connection();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sd_bus* get() const
    {
        return bus.get();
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
    // Never throws for the call itself: a call that cannot be built or
    // queued (a bad argument, a lost connection, a full queue) reaches the
    // handler as its error, as an error reply would, and later, from the
    // loop. An error reply carries its errno, a body that is not the
    // expected type EBADMSG.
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

  private:
    // The layer's own objects queue messages and carry exceptions out of
    // sd-bus through the connection's loop.
    friend class Interface;
    friend class ObjectArrayBase;
    friend class Match;

    // See BusLoop.
    void kick()
    {
        loop->kick();
    }
    void defer(std::exception_ptr error)
    {
        loop->defer(std::move(error));
    }

    // Gets the reply, or no message (nullptr) when the call failed before
    // any reply could come; the error code is set for either failure.
    using ReplyCallback =
        std::function<void(const boost::system::error_code&, sd_bus_message*)>;

    // sd-bus style: a negative errno on failure.
    int newMethodCall(MessageHandle& call, const std::string& service,
                      const std::string& path, const std::string& interface,
                      const std::string& method);
    // Sends `call` unless `built` (the result of building it) is an error;
    // any failure goes to `callback` from the loop. `call` may be null when
    // building failed.
    void callAsync(MessageHandle call, int built, uint64_t timeoutUsec,
                   ReplyCallback callback);

    boost::asio::io_context& io;
    BusHandle bus;
    std::shared_ptr<BusLoop> loop;
    // Asked by the objects' Set handlers.
    SetAccess setAccess;
};

template <typename Handler, typename... Args>
void Connection::async_method_call_timed(
    Handler&& handler, const std::string& service, const std::string& path,
    const std::string& interface, const std::string& method,
    uint64_t timeoutUsec, const Args&... args)
{
    using Reply =
        typename details::HandlerTraits<std::decay_t<Handler>>::ReplyType;

    MessageHandle call;
    int r = newMethodCall(call, service, path, interface, method);
    if (r >= 0)
    {
        r = message::append(call.get(), args...);
    }
    callAsync(std::move(call), r, timeoutUsec,
              [handler = std::forward<Handler>(handler)](
                  boost::system::error_code ec, sd_bus_message* reply) mutable
              {
                  if constexpr (std::is_void_v<Reply>)
                  {
                      handler(ec);
                  }
                  else
                  {
                      Reply value{};
                      if (!ec && message::readReply(reply, value) < 0)
                      {
                          ec = boost::system::errc::make_error_code(
                              boost::system::errc::bad_message);
                      }
                      handler(ec, std::move(value));
                  }
              });
}

} // namespace dbus
