/*
 * Serves the host state object on the bus and signals its changes. serve puts onObjectCall in
 * front of the vtable: a query for the state goes through the faults first, and what they leave
 * alone reaches onPropertyGet. A Set goes to onTransitionSet and, if valid, on to
 * requestTransition. state and requested are the source for answers and signals alike, and a new
 * state is stored before it is signalled, logged and announced to the state handler.
 */
#include "host/host-state-service.hpp"

#include "bus-handles.hpp"
#include "bus-values.hpp"
#include "escape.hpp"
#include "host/host-state-value.hpp"
#include "system-error.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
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
using PropertyValue = std::variant<std::string, std::int32_t>;
using Changes = std::vector<std::pair<std::string, PropertyValue>>;

// The standard PropertiesChanged of the host state interface: arg0 the
// interface, the changed map in the given order, no invalidated names.
MessagePtr propertiesChanged(sd_bus* bus, const Changes& changes)
{
    sd_bus_message* raw = nullptr;
    checkResult(sd_bus_message_new_signal(bus, &raw, host_state::path,
                                          properties::interface,
                                          properties::changedSignal),
                "new PropertiesChanged");
    // Owns the message before it is filled, so a failure below releases it.
    MessagePtr message(raw);
    checkResult(bus_values::append(raw, host_state::interface, changes,
                                   std::vector<std::string>{}),
                "append PropertiesChanged");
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
    // A call whose arguments do not read counts as no query for the state and is left to sd-bus;
    // testing r first also keeps null pointers from strcmp.
    return r >= 0 && std::strcmp(interface, host_state::interface) == 0 &&
           (!get || std::strcmp(property, host_state::currentState) == 0);
}

} // namespace

// Starts as Off with off as the last request. The hooks capture this, so the object must stay
// where it is, which the deleted copy operations ensure.
HostStateService::HostStateService(EventLoop& loop, EventLog& eventLog,
                                   const std::string& busAddress,
                                   bool startPresent) :
    events(eventLog),
    state(host_state::expandHostState("Off")),
    requested(host_state::transitionValue(host_state::Transition::off)),
    faults(eventLog),
    link(loop, eventLog, busAddress, startPresent,
         {[this](BusConnection& owner) { serve(owner); },
          [this] { faults.dropHeldGets(); },
          [this] {
              // Changes made while the bus was away were stored but not sent; this one signal
              // carries the latest of them.
              sendChanges(link.owner(), {{host_state::currentState, state}});
          }})
{
}

void HostStateService::reconnectWhenLost()
{
    link.reconnectWhenLost();
}

void HostStateService::serve(BusConnection& owner)
{
    // sd-bus keeps a pointer to the table, so it is static. The null slots below tie both
    // registrations to the life of the connection, which is why a new connection needs serve
    // again.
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
    checkResult(sd_bus_add_object(owner.get(), nullptr, host_state::path,
                                  &HostStateService::onObjectCall, this),
                "add the host state object");
    checkResult(sd_bus_add_object_vtable(owner.get(), nullptr, host_state::path,
                                         host_state::interface, vtable, this),
                "add the host state interface");
}

void HostStateService::onTransition(TransitionHandler handler)
{
    transitionHandler = std::move(handler);
}

void HostStateService::requestTransition(host_state::Transition transition)
{
    auto value = host_state::transitionValue(transition);
    // A repeated request sends no signal but is still logged and handed on: asking for off right
    // after the start does just that, as requested begins as off.
    if (value != requested)
    {
        requested = std::move(value);
        sendChanges(link.owner(),
                    {{host_state::requestedTransition, requested}});
    }
    events.add("host-transition " +
               std::string(host_state::transitionName(transition)));
    // For a bus Set this runs before the caller gets its reply, so a state the handler sets at
    // once is signalled first.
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
    // The value is expected in its full form; HostModel expands its short names before the call.
    // It is stored before the signal, so a Get that follows the signal finds the new value.
    state = std::move(value);
    sendChanges(link.owner(), {{host_state::currentState, state}});
    events.add("host-state " + escape(state));
    stateChanged();
}

void HostStateService::restore(std::string value,
                               host_state::Transition lastRequest)
{
    state = std::move(value);
    // The request is stored without a signal, so clients learn it by asking.
    requested = host_state::transitionValue(lastRequest);
    sendChanges(link.owner(), {{host_state::currentState, state}});
    events.add("host-restored " + escape(state));
    stateChanged();
}

// Common end of setState, restore and signalMixed, the three places that change state after
// construction.
void HostStateService::stateChanged()
{
    if (stateHandler)
    {
        stateHandler();
    }
}

void HostStateService::setPresent(bool wanted)
{
    link.setPresent(wanted);
}

void HostStateService::failGets(bool fail)
{
    faults.failGets(fail);
}

void HostStateService::holdGets(bool hold)
{
    faults.holdGets(hold, state);
}

void HostStateService::setReplyShape(ReplyShape shape)
{
    faults.setReplyShape(shape);
}

void HostStateService::signalOtherProperty()
{
    // Sends the value as it stands and stores nothing, so no handler runs.
    sendChanges(link.owner(), {{host_state::requestedTransition, requested}});
    events.add("host-signal-other");
}

void HostStateService::signalMixed(std::string value)
{
    state = std::move(value);
    // The int32 goes first: a client that gives up at a value of another type misses the state
    // after it.
    sendChanges(link.owner(), {{otherTypeProperty, otherTypeValue},
                               {host_state::currentState, state}});
    events.add("host-signal-mixed " + escape(state));
    stateChanged();
}

void HostStateService::spoof(const std::string& value)
{
    // Path, interface and content match a real change, so the sender is what tells them apart. The
    // state handler is not called.
    sendChanges(link.bystander(), {{host_state::currentState, value}});
    events.add("host-spoof " + escape(value));
}

std::string HostStateService::describe() const
{
    return std::string(link.present() ? "present " : "absent ") + escape(state);
}

int HostStateService::onTransitionSet(sd_bus* /*bus*/, const char* /*path*/,
                                      const char* /*interface*/,
                                      const char* /*property*/,
                                      sd_bus_message* value, void* userdata,
                                      sd_bus_error* error)
{
    // sd-bus has already opened the variant around the value, so a plain string is read.
    const char* text = nullptr;
    int r = sd_bus_message_read(value, "s", &text);
    if (r < 0)
    {
        return r;
    }
    auto transition = host_state::parseTransitionValue(text);
    // An unknown value is refused before anything is stored, signalled or logged.
    if (!transition)
    {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "not a host transition: %s", text);
    }
    auto* self = static_cast<HostStateService*>(userdata);
    // The handler may throw, and an exception must not run through sd-bus's C code.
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
    // Both properties share this callback, so the name decides. sd-bus writes the variant around
    // the string.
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
    // Other calls pass to sd-bus, a Get of RequestedHostTransition included, which so gets its
    // answer even with failing Gets on; a GetAll of the interface then fails as a whole.
    if (!(get || all) || !asksForState(call, get))
    {
        return 0;
    }
    auto* self = static_cast<HostStateService*>(userdata);
    return guarded(error,
                   [&]
                   {
                       return self->faults.answer(call, all, self->state,
                                                  self->requested, error);
                   });
}

} // namespace sim
