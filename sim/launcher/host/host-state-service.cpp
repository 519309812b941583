#include "host/host-state-service.hpp"

#include "escape.hpp"
#include "host/host-state-value.hpp"
#include "system-error.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace sim
{

namespace
{

namespace properties
{
constexpr const char* interface = "org.freedesktop.DBus.Properties";
constexpr const char* changedSignal = "PropertiesChanged";
} // namespace properties

// The property of another type in a mixed signal, and its value.
constexpr const char* otherTypeProperty = "RebootAttemptsLeft";
constexpr std::int32_t otherTypeValue = 3;
// What a Get of another shape than a string answers with.
constexpr std::uint32_t uint32Answer = 3;
// Between two tries to reach a bus that is not back yet.
constexpr std::chrono::milliseconds retryDelay(200);

constexpr std::array<std::pair<ReplyShape, const char*>, 4> replyShapeNames = {
    {{ReplyShape::string, "string"},
     {ReplyShape::uint32, "uint32"},
     {ReplyShape::dict, "dict"},
     {ReplyShape::none, "none"}}};

using PropertyValue = std::variant<std::string, std::int32_t>;
using Changes = std::vector<std::pair<const char*, PropertyValue>>;

struct MessageUnref
{
    void operator()(sd_bus_message* message) const
    {
        sd_bus_message_unref(message);
    }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

int appendValue(sd_bus_message* message, const PropertyValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
    {
        return sd_bus_message_append(message, "v", "s", text->c_str());
    }
    return sd_bus_message_append(message, "v", "i",
                                 std::get<std::int32_t>(value));
}

// The standard PropertiesChanged of the host state interface: arg0 the
// interface, the changed map in the given order, no invalidated names.
MessagePtr propertiesChanged(sd_bus* bus, const Changes& changes)
{
    sd_bus_message* raw = nullptr;
    checkResult(sd_bus_message_new_signal(bus, &raw, host_state::path,
                                          properties::interface,
                                          properties::changedSignal),
                "new PropertiesChanged");
    MessagePtr message(raw);
    checkResult(sd_bus_message_append(raw, "s", host_state::interface),
                "append interface");
    checkResult(sd_bus_message_open_container(raw, 'a', "{sv}"), "open map");
    for (const auto& [name, value] : changes)
    {
        checkResult(sd_bus_message_open_container(raw, 'e', "sv"),
                    "open entry");
        checkResult(sd_bus_message_append(raw, "s", name), "append name");
        checkResult(appendValue(raw, value), "append value");
        checkResult(sd_bus_message_close_container(raw), "close entry");
    }
    checkResult(sd_bus_message_close_container(raw), "close map");
    checkResult(sd_bus_message_append(raw, "as", 0), "append invalidated");
    return message;
}

// Sends the PropertiesChanged of `changes` from `from`; nothing while the
// bus is away (null).
void sendChanges(BusConnection* from, const Changes& changes)
{
    if (from)
    {
        from->send(propertiesChanged(from->get(), changes).get());
    }
}

// Whether a Properties call asks for CurrentHostState: a Get of it, or a
// GetAll of the host state interface.
bool asksForState(sd_bus_message* call, bool get)
{
    const char* interface = nullptr;
    const char* property = nullptr;
    int r = get ? sd_bus_message_read(call, "ss", &interface, &property)
                : sd_bus_message_read(call, "s", &interface);
    // sd-bus reads the arguments again when the call is left to it.
    sd_bus_message_rewind(call, true);
    return r >= 0 && std::strcmp(interface, host_state::interface) == 0 &&
           (!get || std::strcmp(property, host_state::currentState) == 0);
}

// Nothing may throw through sd-bus's C frames: a failing handler answers
// the call with an error instead.
template <typename Body> int guarded(sd_bus_error* error, Body&& body) noexcept
{
    try
    {
        return body();
    }
    catch (const std::exception& e)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, e.what());
    }
}

// Appends the state's value, inside a variant, in `shape` (not none).
int appendShaped(sd_bus_message* m, ReplyShape shape, const std::string& state)
{
    switch (shape)
    {
    case ReplyShape::uint32:
        return sd_bus_message_append(m, "v", "u", uint32Answer);
    case ReplyShape::dict:
        // What a confused service might wrap: the whole property map.
        return sd_bus_message_append(
            m, "v", "a{sv}", 1, host_state::currentState, "s", state.c_str());
    case ReplyShape::string:
    case ReplyShape::none:
        break;
    }
    return sd_bus_message_append(m, "v", "s", state.c_str());
}

} // namespace

const char* replyShapeName(ReplyShape shape)
{
    for (const auto& [each, name] : replyShapeNames)
    {
        if (each == shape)
        {
            return name;
        }
    }
    return "string";
}

std::optional<ReplyShape> parseReplyShape(const std::string& name)
{
    for (const auto& [shape, each] : replyShapeNames)
    {
        if (name == each)
        {
            return shape;
        }
    }
    return std::nullopt;
}

HostStateService::HostStateService(EventLoop& eventLoop, EventLog& eventLog,
                                   const std::string& busAddress,
                                   bool startPresent) :
    loop(eventLoop),
    events(eventLog), address(busAddress),
    state(host_state::expandHostState("Off")),
    requested(host_state::transitionValue(host_state::Transition::off)),
    present(startPresent)
{
    connect();
    if (present)
    {
        owner->requestName(host_state::busName);
    }
}

HostStateService::~HostStateService()
{
    if (reconnectTimer)
    {
        loop.cancelTimer(*reconnectTimer);
    }
}

void HostStateService::reconnectWhenLost()
{
    owner->onLost([this] { onLost(); });
    bystander->onLost([this] { onLost(); });
}

// Both connections and the object on the owner's; the name is the
// caller's.
void HostStateService::connect()
{
    owner = std::make_unique<BusConnection>(loop, address, "host-state");
    bystander =
        std::make_unique<BusConnection>(loop, address, "host-state-spoofer");
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY(host_state::currentState, "s",
                        &HostStateService::onPropertyGet, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_WRITABLE_PROPERTY(host_state::requestedTransition, "s",
                                 &HostStateService::onPropertyGet,
                                 &HostStateService::onTransitionSet, 0,
                                 SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END};
    // Object callbacks run before sd-bus looks at the vtable, so faults
    // can pre-empt the honest answers.
    checkResult(sd_bus_add_object(owner->get(), nullptr, host_state::path,
                                  &HostStateService::onObjectCall, this),
                "add the host state object");
    checkResult(sd_bus_add_object_vtable(owner->get(), nullptr,
                                         host_state::path,
                                         host_state::interface, vtable, this),
                "add the host state interface");
}

// Both connections go when the daemon does; the first to notice starts
// one reconnection, outside the connection's own handler, which must not
// destroy it.
void HostStateService::onLost()
{
    if (lost)
    {
        return;
    }
    lost = true;
    // Their callers went with the old bus.
    heldGets.clear();
    events.add("host-bus-lost");
    reconnectTimer =
        loop.addTimer(EventLoop::Clock::now(), [this] { reconnect(); });
}

void HostStateService::reconnect()
{
    reconnectTimer.reset();
    try
    {
        connect();
        reconnectWhenLost();
        if (present)
        {
            checkResult(sd_bus_request_name_async(
                            owner->get(), nullptr, host_state::busName, 0,
                            &HostStateService::onNameClaimedAgain, this),
                        std::string("request ") + host_state::busName);
            owner->rearm();
        }
    }
    catch (const std::exception&)
    {
        // Without socket activation the daemon's socket is back only once
        // the daemon is: try again shortly.
        owner.reset();
        bystander.reset();
        reconnectTimer = loop.addTimer(EventLoop::Clock::now() + retryDelay,
                                       [this] { reconnect(); });
        return;
    }
    lost = false;
    if (!present)
    {
        events.add("host-bus-back");
    }
}

int HostStateService::onNameClaimedAgain(sd_bus_message* reply, void* userdata,
                                         sd_bus_error* /*error*/)
{
    auto* self = static_cast<HostStateService*>(userdata);
    if (const sd_bus_error* failed = sd_bus_message_get_error(reply))
    {
        std::cerr << "velkorn-sim: host state: " << host_state::busName
                  << " not claimed again: " << failed->message << std::endl;
        return 0;
    }
    try
    {
        sendChanges(self->live(self->owner),
                    {{host_state::currentState, self->state}});
        self->events.add("host-bus-back");
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-sim: host state: signalling the state again: "
                  << e.what() << std::endl;
    }
    return 0;
}

BusConnection*
HostStateService::live(const std::unique_ptr<BusConnection>& connection) const
{
    return lost ? nullptr : connection.get();
}

void HostStateService::onTransition(TransitionHandler handler)
{
    transitionHandler = std::move(handler);
}

void HostStateService::requestTransition(host_state::Transition transition)
{
    auto value = host_state::transitionValue(transition);
    if (value != requested)
    {
        requested = std::move(value);
        sendChanges(live(owner),
                    {{host_state::requestedTransition, requested}});
    }
    events.add("host-transition " +
               std::string(host_state::transitionName(transition)));
    if (transitionHandler)
    {
        transitionHandler(transition);
    }
}

void HostStateService::onStateChange(StateHandler handler)
{
    stateHandler = std::move(handler);
}

void HostStateService::setState(std::string value)
{
    state = std::move(value);
    sendChanges(live(owner), {{host_state::currentState, state}});
    events.add("host-state " + escape(state));
    stateChanged();
}

void HostStateService::restore(std::string value,
                               host_state::Transition lastRequest)
{
    state = std::move(value);
    requested = host_state::transitionValue(lastRequest);
    sendChanges(live(owner), {{host_state::currentState, state}});
    events.add("host-restored " + escape(state));
    stateChanged();
}

void HostStateService::stateChanged()
{
    if (stateHandler)
    {
        stateHandler();
    }
}

void HostStateService::setPresent(bool wanted)
{
    // While the bus is away the reconnection claims the name, or not.
    if (!lost && wanted)
    {
        owner->requestName(host_state::busName);
    }
    else if (!lost)
    {
        owner->releaseName(host_state::busName);
    }
    present = wanted;
    events.add(present ? "host-present" : "host-absent");
}

void HostStateService::failGets(bool fail)
{
    getsFail = fail;
    events.add(std::string("host-get-fails ") + (fail ? "on" : "off"));
}

void HostStateService::holdGets(bool hold)
{
    getsHeld = hold;
    events.add(std::string("host-hold-gets ") + (hold ? "on" : "off"));
    if (hold)
    {
        return;
    }
    for (const auto& call : std::exchange(heldGets, {}))
    {
        sd_bus_message* raw = nullptr;
        checkResult(sd_bus_message_new_method_return(call.get(), &raw),
                    "new reply");
        MessagePtr reply(raw);
        checkResult(sd_bus_message_append(raw, "v", "s", state.c_str()),
                    "append state");
        checkResult(sd_bus_send(nullptr, raw, nullptr), "send reply");
        events.add("host-get " + escape(state));
    }
}

void HostStateService::setReplyShape(ReplyShape shape)
{
    replyShape = shape;
    events.add(std::string("host-reply-type ") + replyShapeName(shape));
}

void HostStateService::signalOtherProperty()
{
    sendChanges(live(owner), {{host_state::requestedTransition, requested}});
    events.add("host-signal-other");
}

void HostStateService::signalMixed(std::string value)
{
    state = std::move(value);
    sendChanges(live(owner), {{otherTypeProperty, otherTypeValue},
                              {host_state::currentState, state}});
    events.add("host-signal-mixed " + escape(state));
    stateChanged();
}

void HostStateService::spoof(const std::string& value)
{
    sendChanges(live(bystander), {{host_state::currentState, value}});
    events.add("host-spoof " + escape(value));
}

std::string HostStateService::describe() const
{
    return std::string(present ? "present " : "absent ") + escape(state);
}

int HostStateService::onTransitionSet(sd_bus* /*bus*/, const char* /*path*/,
                                      const char* /*interface*/,
                                      const char* /*property*/,
                                      sd_bus_message* value, void* userdata,
                                      sd_bus_error* error)
{
    const char* text = nullptr;
    int r = sd_bus_message_read(value, "s", &text);
    if (r < 0)
    {
        return r;
    }
    auto transition = host_state::parseTransitionValue(text);
    if (!transition)
    {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "not a host transition: %s", text);
    }
    auto* self = static_cast<HostStateService*>(userdata);
    return guarded(error,
                   [&]
                   {
                       self->requestTransition(*transition);
                       return 0;
                   });
}

int HostStateService::onPropertyGet(sd_bus* /*bus*/, const char* /*path*/,
                                    const char* /*interface*/,
                                    const char* property, sd_bus_message* reply,
                                    void* userdata, sd_bus_error* /*error*/)
{
    const auto* self = static_cast<HostStateService*>(userdata);
    const char* value = std::strcmp(property, host_state::currentState) == 0
                            ? self->state.c_str()
                            : self->requested.c_str();
    return sd_bus_message_append(reply, "s", value);
}

int HostStateService::onObjectCall(sd_bus_message* call, void* userdata,
                                   sd_bus_error* error)
{
    bool get =
        sd_bus_message_is_method_call(call, properties::interface, "Get");
    bool all =
        sd_bus_message_is_method_call(call, properties::interface, "GetAll");
    if (!(get || all) || !asksForState(call, get))
    {
        return 0;
    }
    auto* self = static_cast<HostStateService*>(userdata);
    return guarded(error,
                   [&] { return self->answerStateQuery(call, all, error); });
}

int HostStateService::answerStateQuery(sd_bus_message* call, bool all,
                                       sd_bus_error* error)
{
    if (getsFail)
    {
        events.add("host-get-failed");
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED,
                                "the host state is unavailable (get-fails on)");
    }
    if (getsHeld && !all)
    {
        heldGets.emplace_back(sd_bus_message_ref(call), sd_bus_message_unref);
        events.add("host-get-held");
        return 1;
    }
    if (replyShape == ReplyShape::string)
    {
        events.add("host-get " + escape(state));
        return 0;
    }
    events.add(std::string("host-get-shaped ") + replyShapeName(replyShape));
    sd_bus_message* raw = nullptr;
    checkResult(sd_bus_message_new_method_return(call, &raw), "new reply");
    MessagePtr reply(raw);
    if (all)
    {
        checkResult(sd_bus_message_open_container(raw, 'a', "{sv}"),
                    "open map");
        if (replyShape != ReplyShape::none)
        {
            checkResult(sd_bus_message_open_container(raw, 'e', "sv"),
                        "open entry");
            checkResult(
                sd_bus_message_append(raw, "s", host_state::currentState),
                "append name");
            checkResult(appendShaped(raw, replyShape, state), "append state");
            checkResult(sd_bus_message_close_container(raw), "close entry");
        }
        checkResult(sd_bus_message_append(raw, "{sv}",
                                          host_state::requestedTransition, "s",
                                          requested.c_str()),
                    "append transition");
        checkResult(sd_bus_message_close_container(raw), "close map");
    }
    else if (replyShape != ReplyShape::none)
    {
        checkResult(appendShaped(raw, replyShape, state), "append state");
    }
    return sd_bus_send(nullptr, raw, nullptr) < 0 ? -EIO : 1;
}

} // namespace sim
