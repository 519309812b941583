// PropertiesChanged signals of the host's object with fuzzed bodies, sent
// through the bus layer to a Match on the manager's side and decoded there
// by host_state::changedState, the manager's own decoding. The result is held
// to its promise: the last CurrentHostState among the changed properties of
// an (s, a{sv}, ...) body, read as empty when its variant holds another
// type; nothing from a body of another shape or without the property.
//
// Input: a body as body-generator reads it.

#include "body-generator.hpp"
#include "host-state.hpp"
#include "match.hpp"
#include "peer-bus.hpp"
#include "require.hpp"

#include <optional>
#include <string>

namespace
{

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* propertiesChanged = "PropertiesChanged";

// What the manager's handler saw of the last signal.
struct Delivery
{
    bool delivered = false;
    std::optional<std::string> state;
};

struct Harness
{
    fuzz::PeerBus peers;
    Delivery delivery;
    // No sender and no arg0 in the rule: a direct connection names no
    // sender, and every body shape must reach the decoding.
    dbus::Match match{peers.client,
                      std::string("type='signal',interface='") +
                          propertiesInterface + "',member='" +
                          propertiesChanged + "',path='" + host_state::path +
                          "'",
                      [this](dbus::Message& message)
                      {
                          delivery.state = host_state::changedState(message);
                          delivery.delivered = true;
                      }};
};

// The state that an (s, a{sv}, ...) body announces.
std::optional<std::string> announced(const std::vector<fuzz::Value>& body)
{
    if (body.size() < 2 || body[0].type != "s" || body[1].type != "a{sv}")
    {
        return std::nullopt;
    }
    std::optional<std::string> state;
    for (const fuzz::Value& entry : body[1].members)
    {
        const fuzz::Value& name = entry.members.at(0);
        const fuzz::Value& content = entry.members.at(1).members.at(0);
        if (name.text == host_state::property)
        {
            state = content.type == "s" ? content.text : std::string();
        }
    }
    return state;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness harness;
    sd_bus_message* signal = nullptr;
    fuzz::require(sd_bus_message_new_signal(
                      harness.peers.service.get(), &signal, host_state::path,
                      propertiesInterface, propertiesChanged) >= 0,
                  "a signal can be made");
    fuzz::ByteReader input({data, size});
    std::optional<std::vector<fuzz::Value>> body =
        fuzz::appendBody(signal, input);
    if (!body)
    {
        sd_bus_message_unref(signal);
        return -1;
    }
    int r = sd_bus_send(nullptr, signal, nullptr);
    sd_bus_message_unref(signal);
    fuzz::require(r >= 0, "a signal with any allowed body can be sent");
    // Sent at once: the service's loop only learns of what the layer
    // queues.
    sd_bus_flush(harness.peers.service.get());

    harness.delivery = Delivery{};
    harness.peers.runUntil([] { return harness.delivery.delivered; });
    fuzz::require(harness.delivery.state == announced(*body),
                  "the state is the last CurrentHostState of an (s, a{sv}) "
                  "body, empty when not a string");
    return 0;
}
