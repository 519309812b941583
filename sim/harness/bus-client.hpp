#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim
{

// An error reply, with its D-Bus error name.
struct BusError : std::runtime_error
{
    BusError(std::string errorName, const std::string& text) :
        std::runtime_error(errorName + ": " + text), name(std::move(errorName))
    {
    }
    std::string name;
};

// The D-Bus error name `call` fails with, or "" if it is answered.
inline std::string errorOf(const std::function<void()>& call)
{
    try
    {
        call();
        return "";
    }
    catch (const BusError& e)
    {
        return e.name;
    }
}

struct MessageUnref
{
    void operator()(sd_bus_message* message) const
    {
        sd_bus_message_unref(message);
    }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// A plain client of a platform's bus for tests: method calls, and a
// recorder of the signals its match rules select. Waits process the bus
// and end at a deadline.
class BusClient
{
  public:
    // Throws std::system_error if the bus cannot be reached.
    explicit BusClient(const std::string& address);
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    sd_bus* get() const
    {
        return bus.get();
    }

    // Calls a method with sd_bus_call_method's typed arguments and returns
    // the reply; throws BusError for an error reply.
    template <typename... Args>
    MessagePtr call(const char* destination, const char* path,
                    const char* interface, const char* member,
                    const char* types, Args... args)
    {
        // SD_BUS_ERROR_NULL, without its C compound literal.
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(get(), destination, path, interface, member,
                                   &error, &reply, types, args...);
        return takeReply(r, error, reply);
    }
    // The unique name that owns `name`; throws BusError if nobody does.
    std::string nameOwner(const std::string& name);

    // Records every signal that `rule` selects from now on.
    void watch(const std::string& rule);
    // Processes the bus until at least `count` signals are recorded;
    // returns false if the deadline passes first.
    bool waitSignals(size_t count, std::chrono::milliseconds deadline);
    const std::vector<MessagePtr>& signals() const
    {
        return received;
    }

  private:
    struct Closer
    {
        void operator()(sd_bus* connection) const
        {
            sd_bus_flush_close_unref(connection);
        }
    };

    static MessagePtr takeReply(int r, sd_bus_error& error,
                                sd_bus_message* reply);
    static int onSignal(sd_bus_message* message, void* userdata,
                        sd_bus_error* error);

    std::unique_ptr<sd_bus, Closer> bus;
    std::vector<MessagePtr> received;
};

} // namespace sim
