/*
 * Times how long a new mailbox value takes to come back to a client as PropertiesChanged. An
 * Action starts one change for a sequence number and returns a function that waits for its reply;
 * changeLatencies gets the Action with the signal's match rule and yields one run's latencies.
 * Before each series a blocking Set puts the value back to startValue. Each run is cut down to its
 * median and p99, and the rows summarize those across the runs.
 */
#include "latency-figures.hpp"

#include "bus-calls.hpp"
#include "bus-pump.hpp"
#include "change-latency.hpp"
#include "control-client.hpp"
#include "control-protocol.hpp"

#include <memory>
#include <stdexcept>
#include <system_error>

namespace bench
{
namespace
{

constexpr std::chrono::seconds latencyReplyDeadline(10);
// Runs start from this value; the changes alternate between two others.
constexpr uint8_t startValue = 0;

// Sequence numbers 0, 1, 2 give 1, 2, 1. With consecutive numbers each write differs from the one
// before, and the first differs from startValue, so no write leaves the value unchanged.
uint8_t changedValue(uint64_t sequence)
{
    return sequence % 2 == 0 ? 1 : 2;
}

// The reply to one asynchronous Set; dropping it cancels the call.
class PendingSet
{
  public:
    PendingSet(sim::BusClient& bus, const char* destination, uint8_t value) :
        bus(bus)
    {
        auto call = newSetByteCall(bus.get(), destination, mailboxValue, value);
        sd_bus_slot* raw = nullptr;
        // sd-bus keeps `this` as the callback's userdata, so the object must stay at this address
        // until the reply comes or the slot is released; hence no copying. Asking for a slot is
        // what makes dropping it cancel the call.
        int r = sd_bus_call_async(bus.get(), &raw, call.get(),
                                  &PendingSet::onReply, this, 0);
        if (r < 0)
        {
            throw std::system_error(-r, std::generic_category(), "send Set");
        }
        slot.reset(raw);
    }
    PendingSet(const PendingSet&) = delete;
    PendingSet& operator=(const PendingSet&) = delete;

    void wait()
    {
        // The callback runs whenever the bus is processed, possibly before wait() is called;
        // `replied` remembers that.
        pumpUntil(
            bus, [this] { return replied; },
            Clock::now() + latencyReplyDeadline, "the reply to Set");
        if (!error.empty())
        {
            throw std::runtime_error("Set failed: " + error);
        }
    }

  private:
    // Only records the outcome: an exception must not unwind through sd-bus's C code, so wait()
    // throws in its place.
    static int onReply(sd_bus_message* reply, void* userdata,
                       sd_bus_error* /*unused*/)
    {
        auto* self = static_cast<PendingSet*>(userdata);
        self->replied = true;
        if (sd_bus_message_is_method_error(reply, nullptr) != 0)
        {
            const sd_bus_error* failure = sd_bus_message_get_error(reply);
            // The fallback text keeps `error` non-empty, since wait() takes an empty one for
            // success.
            self->error = failure->name != nullptr ? failure->name : "error";
        }
        return 0;
    }

    sim::BusClient& bus;
    sim::SlotPtr slot;
    bool replied = false;
    std::string error;
};

void setAndWait(sim::BusClient& bus, const char* destination, uint8_t value)
{
    // The temporary lives until the end of the full expression, so the slot is not dropped while
    // wait() runs.
    PendingSet(bus, destination, value).wait();
}

Action setAction(sim::BusClient& bus, const char* destination)
{
    return [&bus, destination](uint64_t sequence) -> std::function<void()>
    {
        // std::function needs a copyable callable and PendingSet is not one, so the waiter shares
        // it. The shared object also keeps its address while the call is pending. `bus` and
        // `destination` are not copied and must outlive the action.
        auto pending = std::make_shared<PendingSet>(bus, destination,
                                                    changedValue(sequence));
        return [pending] { pending->wait(); };
    };
}

Action hostWriteAction(const std::string& platformDir)
{
    return [platformDir](uint64_t sequence) -> std::function<void()>
    {
        auto connection =
            std::make_shared<sim::UniqueFd>(sim::control::sendRequest(
                platformDir, {"mbox", "host-write", "0",
                              std::to_string(changedValue(sequence))}));
        // The request has already gone out; holding the connection here keeps it open until the
        // reply has been read.
        return [connection]
        {
            auto reply =
                sim::control::decodeReply(sim::control::readReply(*connection));
            if (!reply.ok)
            {
                throw std::runtime_error("mbox host-write: " + reply.output);
            }
        };
    };
}

struct RunStatistics
{
    std::vector<double> medians;
    std::vector<double> p99s;

    void add(const std::vector<double>& latencies)
    {
        medians.push_back(summarize(latencies).median);
        p99s.push_back(percentile(latencies, 99));
    }
};

// Pairs the runs by index, so both vectors need the same length. The median of these ratios can
// differ from the ratio of the medians: 100, 200, 300 over 100, 50, 300 gives 1, 4, 1, median 1,
// while the medians give 200 / 100 = 2.
std::vector<double> ratios(const std::vector<double>& numerators,
                           const std::vector<double>& denominators)
{
    std::vector<double> result;
    for (size_t i = 0; i < numerators.size(); ++i)
    {
        result.push_back(numerators[i] / denominators[i]);
    }
    return result;
}

} // namespace

std::vector<Row> latencyFigures(Servers& servers, const Settings& settings)
{
    sim::BusClient& bus = servers.client();
    const std::string velkornRule =
        propertiesChangedRule(velkornName, mailboxValue);
    const std::string floorRule =
        propertiesChangedRule(floorName, mailboxValue);

    RunStatistics hostWrite;
    RunStatistics velkornSet;
    RunStatistics floorSet;
    for (unsigned run = 0; run < settings.repeats; ++run)
    {
        // The service writes the register too, so the host's first change
        // is a change wherever the Sets left it.
        setAndWait(bus, velkornName, startValue);
        hostWrite.add(changeLatencies(bus, velkornRule,
                                      hostWriteAction(servers.controlDir()),
                                      settings.latencySamples));
        // The series before may have ended on 1 or 2. Without this reset, a first change to the
        // value already there would be no change and would give no signal to time.
        setAndWait(bus, velkornName, startValue);
        velkornSet.add(changeLatencies(bus, velkornRule,
                                       setAction(bus, velkornName),
                                       settings.latencySamples));
        setAndWait(bus, floorName, startValue);
        floorSet.add(changeLatencies(bus, floorRule, setAction(bus, floorName),
                                     settings.latencySamples));
    }

    auto row = [](std::string figure, const std::vector<double>& velkorn,
                  const std::vector<double>* floor) -> Row
    {
        Row result{std::move(figure), formatSummary(summarize(velkorn), 0)};
        // Without a floor the Row keeps its default dashes for floor and ratio.
        if (floor != nullptr)
        {
            result.floor = formatSummary(summarize(*floor), 0);
            result.ratio = formatSummary(summarize(ratios(velkorn, *floor)), 2);
        }
        return result;
    };
    return {
        row("Host `mbox host-write` → PropertiesChanged at a client, median, "
            "µs",
            hostWrite.medians, nullptr),
        row("Host `mbox host-write` → PropertiesChanged at a client, p99, µs",
            hostWrite.p99s, nullptr),
        row("Set `Value` (new value; both write the device first) sent → "
            "PropertiesChanged received, median, µs",
            velkornSet.medians, &floorSet.medians),
        row("Set `Value` (new value; both write the device first) sent → "
            "PropertiesChanged received, p99, µs",
            velkornSet.p99s, &floorSet.p99s),
    };
}

} // namespace bench
