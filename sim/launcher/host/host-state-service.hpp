#pragma once

#include "bus-connection.hpp"
#include "event-loop.hpp"
#include "host/host-bus-link.hpp"
#include "host/host-state-faults.hpp"
#include "host/host-transition.hpp"
#include "platform/event-log.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim
{

// The BMC's host state service as the platform's clients see it: the
// object /xyz/openbmc_project/state/host0 with the string property
// CurrentHostState (Get, GetAll, PropertiesChanged) and the writable
// RequestedHostTransition, whose accepted values go to the transition
// handler (the host model), plus the faults tests
// need: an absent name, failing or lying Gets, signals without the state or
// with values of other types, and a spoofed signal from a second peer.
// Every change, and every Get of the state, is logged as an event.
//
// It runs in the launcher (or the board's host side), on two connections of
// its own driven by that program's loop (HostBusLink), and lives until the
// loop stops. The faults of its answers are StateQueryFaults'.
class HostStateService
{
  public:
    // Connects the service (owning its bus name when `present`) and the
    // bystander that sends spoofed signals. Throws.
    HostStateService(EventLoop& loop, EventLog& events,
                     const std::string& address, bool present);
    HostStateService(const HostStateService&) = delete;
    HostStateService& operator=(const HostStateService&) = delete;

    // From now on a lost bus (its daemon restarted under the host side) is
    // connected to again, as often as it goes, with the state kept: both
    // connections are opened anew, the object served, the name claimed
    // again if present, and once it is owned the state is signalled for the
    // clients that started meanwhile. Logs "host-bus-lost" and
    // "host-bus-back". Until then nothing is sent. Without it a lost bus is
    // only reported on stderr: the launcher ends with its bus daemon.
    void reconnectWhenLost();

    using TransitionHandler = std::function<void(host_state::Transition)>;
    // Called for every accepted request, after it is stored and signalled.
    void onTransition(TransitionHandler handler);
    // What a bus Set of RequestedHostTransition does with a valid value:
    // stores it, signals it if it changed (as the ecosystem's services do),
    // logs "host-transition NAME" and hands it to the transition handler.
    void requestTransition(host_state::Transition transition);

    using StateHandler = std::function<void()>;
    // Called after every change of CurrentHostState, once it is signalled.
    void onStateChange(StateHandler handler);

    const std::string& currentState() const
    {
        return state;
    }
    const std::string& requestedTransition() const
    {
        return requested;
    }
    // Takes up the state and the last request a previous run of the host
    // side left: stores both without a call of the transition handler, and
    // signals the state. Logs "host-restored VALUE".
    void restore(std::string value, host_state::Transition lastRequest);
    // Sets CurrentHostState and signals it, changed or not. While absent the
    // signal still leaves, from a peer that owns no name.
    void setState(std::string value);
    // Releases or claims the bus name; throws if that is the case already.
    void setPresent(bool present);
    // Gets (and GetAll) of CurrentHostState answer with an error.
    void failGets(bool fail);
    // While on, a Get of the state waits unanswered; turned off, every
    // waiting Get is answered with the state as it is then. So a test can
    // have a signal reach a client before its Get's answer.
    void holdGets(bool hold);
    // How Gets (and GetAll) answer CurrentHostState: see ReplyShape. A
    // failing Get wins over any shape.
    void setReplyShape(ReplyShape shape);
    // A PropertiesChanged of the interface carrying only
    // RequestedHostTransition.
    void signalOtherProperty();
    // Sets CurrentHostState and signals it after an int32 property in the
    // same changed map.
    void signalMixed(std::string value);
    // The same PropertiesChanged as setState(value), sent by the bystander;
    // the state stays as it is.
    void spoof(const std::string& value);
    // "present|absent VALUE" for the status command.
    std::string describe() const;

  private:
    // Serves the object on the owner connection of a (new) bus.
    void serve(BusConnection& owner);
    void stateChanged();

    static int onTransitionSet(sd_bus* bus, const char* path,
                               const char* interface, const char* property,
                               sd_bus_message* value, void* userdata,
                               sd_bus_error* error);
    static int onPropertyGet(sd_bus* bus, const char* path,
                             const char* interface, const char* property,
                             sd_bus_message* reply, void* userdata,
                             sd_bus_error* error);
    static int onObjectCall(sd_bus_message* call, void* userdata,
                            sd_bus_error* error);

    EventLog& events;
    std::string state;
    std::string requested;
    TransitionHandler transitionHandler;
    StateHandler stateHandler;
    StateQueryFaults faults;
    // Last: it serves the object, which reads all of the above.
    HostBusLink link;
};

} // namespace sim
