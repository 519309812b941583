#pragma once

#include "devices/espi-device.hpp"
#include "devices/mailbox-device.hpp"
#include "devices/register-attribute.hpp"
#include "host/host-model.hpp"
#include "host/host-state-service.hpp"
#include "line-state.hpp"
#include "operation-log.hpp"
#include "platform/event-log.hpp"
#include "platform/journald.hpp"
#include "platform/service.hpp"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace sim::control
{

using RegisterMap = std::map<std::string, RegisterAttribute*, std::less<>>;

// The simulated lines and the log of what was done to them.
struct GpioTargets
{
    gpio::LineState lines;
    gpio::OperationLog log;
};

// What the service commands act on. `startRun` starts a run the way the
// launcher does (throws if it cannot); `platformStopping` is true once the
// platform is going down, when no command may start or stop a run.
struct ServiceRuns
{
    Service& service;
    std::function<void()> startRun;
    std::function<bool()> platformStopping;
};

// Everything the control commands act on. A platform fills in what it
// has; a command whose target is missing is refused with the reason.
struct CommandTargets
{
    std::function<std::string()> status;
    RegisterMap registers;
    std::optional<GpioTargets> gpio;
    EspiDevice* espi = nullptr;
    MailboxDevice* mailbox = nullptr;
    HostStateService* hostState = nullptr;
    HostModel* hostModel = nullptr;
    Journald* journald = nullptr;
    EventLog* events = nullptr;
    std::optional<ServiceRuns> service;
};

// The target a command needs, or its refusal with `missing` where the
// platform lacks it.
template <typename Target> Target& required(Target* target, const char* missing)
{
    if (!target)
    {
        throw std::invalid_argument(missing);
    }
    return *target;
}

} // namespace sim::control
