/*
 * Keeps a fixed number of asynchronous calls outstanding on one bus connection and counts the
 * replies. roundTrips sends the first calls, and from then on each reply's callback sends the next
 * one while the bus is pumped. When the window ends the stream is closed, and the bus is pumped
 * again until no call is pending. The rate uses only the replies counted before closing, the total
 * uses all of them.
 */
#include "round-trips.hpp"

#include "bus-handles.hpp"
#include "bus-pump.hpp"

#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>

namespace bench
{
namespace
{

constexpr std::chrono::seconds replyDeadline(10);

// Each reply sends the next call while the stream is open. Pending calls
// are cancelled when the stream goes, so no reply reaches a dead stream.
class CallStream
{
  public:
    CallStream(sd_bus* bus, const CallFactory& makeCall) :
        bus(bus), makeCall(makeCall)
    {
    }
    // Each pending call carries this object's address as its callback data, so the stream must not
    // be copied.
    CallStream(const CallStream&) = delete;
    CallStream& operator=(const CallStream&) = delete;

    void send()
    {
        auto call = makeCall(sequence++);
        sd_bus_slot* slot = nullptr;
        int r = sd_bus_call_async(bus, &slot, call.get(), &CallStream::onReply,
                                  this, 0);
        if (r < 0)
        {
            throw std::system_error(-r, std::generic_category(), "send call");
        }
        // The reply is dispatched only when the bus is processed later, so the slot is in the map
        // before onReply looks for it.
        pending.emplace(slot, sim::SlotPtr(slot));
    }

    void close()
    {
        open = false;
    }
    uint64_t completed() const
    {
        return replies;
    }
    bool idle() const
    {
        return pending.empty();
    }
    const std::string& failure() const
    {
        return error;
    }

  private:
    static int onReply(sd_bus_message* reply, void* userdata,
                       sd_bus_error* /*unused*/)
    {
        auto* self = static_cast<CallStream*>(userdata);
        // sd-bus keeps the slot alive until its callback returns.
        self->pending.erase(sd_bus_get_current_slot(self->bus));
        // An error reply is not counted and sends no successor. The recorded error also keeps the
        // other pending calls from sending more.
        if (sd_bus_message_is_method_error(reply, nullptr) != 0)
        {
            const sd_bus_error* error = sd_bus_message_get_error(reply);
            self->error = error != nullptr && error->name != nullptr
                              ? error->name
                              : "error reply";
            return 0;
        }
        ++self->replies;
        if (self->open && self->error.empty())
        {
            // An exception must not travel through sd-bus, which is C code, so it is kept as the
            // failure and thrown by roundTrips.
            try
            {
                self->send();
            }
            catch (const std::exception& e)
            {
                self->error = e.what();
            }
        }
        return 0;
    }

    sd_bus* bus;
    // Held by reference: the factory must outlive the stream.
    const CallFactory& makeCall;
    // Each call's slot, found by the one sd-bus names in its reply.
    std::unordered_map<sd_bus_slot*, sim::SlotPtr> pending;
    uint64_t sequence = 0;
    uint64_t replies = 0;
    bool open = true;
    std::string error;
};

} // namespace

RoundTrips roundTrips(sim::BusClient& bus, const CallFactory& makeCall,
                      unsigned inFlight, std::chrono::milliseconds window)
{
    CallStream stream(bus.get(), makeCall);
    auto start = Clock::now();
    auto end = start + window;
    for (unsigned i = 0; i < inFlight; ++i)
    {
        stream.send();
    }
    pumpUntil(
        bus, [&] { return !stream.failure().empty() || Clock::now() >= end; },
        end + replyDeadline, "round trips");
    auto stopped = Clock::now();
    // Read before the drain. With 16 in flight and 2500 replies in 0.25 s, the rate is 10000 per
    // second, while answered ends at 2516.
    uint64_t completed = stream.completed();
    // Without closing, each late reply would send another call and the stream would never become
    // idle.
    stream.close();
    pumpUntil(
        bus, [&] { return stream.idle(); }, stopped + replyDeadline,
        "the last replies");
    if (!stream.failure().empty())
    {
        throw std::runtime_error("round trips: " + stream.failure());
    }
    return {static_cast<double>(completed) /
                std::chrono::duration<double>(stopped - start).count(),
            stream.completed()};
}

} // namespace bench
