#pragma once

// Two bus connections on one event loop, a service and a client, on a
// private bus: the client's calls and the service's answers are all
// processed by running the loop until the expected event, with a deadline.

#include "bus-client.hpp"
#include "connection.hpp"
#include "match.hpp"
#include "object-server.hpp"
#include "private-bus.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace test
{

// A method reply as the client saw it.
struct Reply
{
    std::string errorName;
    sd_bus_message* message = nullptr;

    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply()
    {
        sd_bus_message_unref(message);
    }
};

// The changed properties of a PropertiesChanged signal that carries bytes.
std::map<std::string, uint8_t> changedBytes(const sim::Signal& signal);

class BusFixture : public testing::Test
{
  protected:
    static constexpr const char* serviceName = "org.velkorn.Test";

    BusFixture();

    std::shared_ptr<dbus::Connection> connect();

    // Runs the loop until `done` holds; false at the deadline.
    bool
    runUntil(const std::function<bool()>& done,
             std::chrono::milliseconds deadline = std::chrono::seconds(10));

    // Runs ready handlers until none is left.
    void settle();

    // Calls a method of the service from the client and waits for the reply.
    template <typename... Args>
    std::unique_ptr<Reply> call(const std::string& path,
                                const std::string& interface,
                                const std::string& method, const Args&... args)
    {
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(client->get(), &m, serviceName,
                                       path.c_str(), interface.c_str(),
                                       method.c_str());
        sim::bus_values::append(m, args...);
        return send(m);
    }

    std::unique_ptr<Reply> setProperty(const std::string& path,
                                       const std::string& interface,
                                       const std::string& name, uint8_t value);
    uint8_t getByte(const std::string& path, const std::string& interface,
                    const std::string& name);

    // The byte properties of every object that the manager at `path` lists.
    using ManagedObjects = std::map<
        sim::ObjectPath,
        std::map<std::string, std::map<std::string, std::variant<uint8_t>>>>;
    ManagedObjects managedObjects(const std::string& path);

    // Records the messages that `rule` selects, on the client.
    void watch(const std::string& rule);

    PrivateBus daemon;
    boost::asio::io_context io;
    std::shared_ptr<dbus::Connection> service;
    std::shared_ptr<dbus::Connection> client;
    dbus::ObjectServer server;
    std::vector<sim::Signal> signals;

  private:
    std::unique_ptr<Reply> send(sd_bus_message* m);
    std::vector<std::unique_ptr<dbus::Match>> matches;
};

} // namespace test
