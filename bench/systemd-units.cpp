/*
 * Looks up units and queues jobs by calling systemd's manager over a borrowed bus client, which
 * must outlive this object. Finding a main process takes two calls: the manager returns the unit's
 * object path, and the PID is a property of that object.
 */
#include "systemd-units.hpp"

namespace bench
{
namespace
{

constexpr const char* manager = "org.freedesktop.systemd1";
constexpr const char* managerPath = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";

} // namespace

SystemdUnits::SystemdUnits(sim::BusClient& bus) : bus(bus) {}

pid_t SystemdUnits::mainPid(const std::string& unit)
{
    // LoadUnit, not GetUnit: a unit that has not run yet is not loaded.
    auto reply = bus.call(manager, managerPath, managerInterface, "LoadUnit",
                          "s", unit.c_str());
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &path) < 0)
    {
        throw std::runtime_error("LoadUnit " + unit + ": no object path");
    }
    // `path` points into `reply`, so the message has to live until this call is done.
    return static_cast<pid_t>(bus.getProperty<uint32_t>(
        manager, path, "org.freedesktop.systemd1.Service", "MainPID"));
}

void SystemdUnits::start(const std::string& unit)
{
    // "replace" lets this job displace a conflicting one already queued.
    bus.call(manager, managerPath, managerInterface, "StartUnit", "ss",
             unit.c_str(), "replace");
}

void SystemdUnits::restart(const std::string& unit)
{
    bus.call(manager, managerPath, managerInterface, "RestartUnit", "ss",
             unit.c_str(), "replace");
}

} // namespace bench
