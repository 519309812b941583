#pragma once

#include "bus-connection.hpp"
#include "bus-handles.hpp"
#include "bus-message.hpp"
#include "event-loop.hpp"
#include "update.hpp"

#include <systemd/sd-bus.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace sim::observe
{

// Follows the service's objects and the host's state on the platform's
// bus: loads the objects with GetManagedObjects whenever the service's name
// gets an owner, then follows InterfacesAdded, InterfacesRemoved and
// PropertiesChanged; gets CurrentHostState whenever the host state service
// appears and follows its PropertiesChanged. Reports only what differs from
// what it reported before (a new owner starts afresh), Synced once both
// first loads have answered, and Stopped when the bus goes away.
class BusObserver
{
  public:
    using Sink = std::function<void(Change)>;

    // Throws if the bus cannot be reached.
    BusObserver(EventLoop& loop, const std::string& address, Sink sink);
    BusObserver(const BusObserver&) = delete;
    BusObserver& operator=(const BusObserver&) = delete;

  private:
    using Handler = int (*)(sd_bus_message*, void*, sd_bus_error*);

    void addMatch(const std::string& rule, Handler handler);
    // Calls a method of `destination` without waiting; a later call through
    // the same slot cancels an earlier one's answer.
    void callAsync(SlotPtr& slot, const char* destination, const char* path,
                   const char* interface, const char* member, Handler handler,
                   const char* types = nullptr, const char* first = nullptr,
                   const char* second = nullptr);
    void loadObjects();
    void loadHostState();
    // Takes the answer to a load: its sender as the owner, and the objects
    // it lists. A negative errno if they cannot be read.
    int takeObjects(sd_bus_message* reply);
    // Takes the answer to a Get of the host state; a negative errno if it
    // cannot be read.
    int takeHostState(sd_bus_message* reply);
    void setOwner(std::string owner);
    void setInterfaces(const std::string& object,
                       const message::Interfaces& interfaces);
    void setProperties(const std::string& object, const std::string& interface,
                       const message::Properties& changed);
    // Reports a property whose value is new; a reload repeats the rest.
    void setProperty(PropertyChange change);
    void removeInterface(InterfaceRemoved removed);
    void setHostState(std::string state);
    // Ends a load, its answer taken with the result `taken`: readable or
    // not, the load is over, and Synced follows once both first loads are.
    // Then throws, with `what`, if the answer could not be read.
    int endLoad(bool& loaded, int taken, const char* what);

    static int onObjects(sd_bus_message* reply, void* self, sd_bus_error*);
    static int onHostState(sd_bus_message* reply, void* self, sd_bus_error*);
    static int onOwnerChanged(sd_bus_message* signal, void* self,
                              sd_bus_error*);
    static int onInterfacesAdded(sd_bus_message* signal, void* self,
                                 sd_bus_error*);
    static int onInterfacesRemoved(sd_bus_message* signal, void* self,
                                   sd_bus_error*);
    static int onPropertiesChanged(sd_bus_message* signal, void* self,
                                   sd_bus_error*);
    static int onHostChanged(sd_bus_message* signal, void* self, sd_bus_error*);

    Sink sink;
    BusConnection connection;
    SlotPtr objectsCall;
    SlotPtr hostCall;
    // Unknown until the first load has answered.
    std::optional<std::string> owner;
    std::optional<std::string> hostState;
    // The reported values: object, interface and property to value.
    std::map<std::tuple<std::string, std::string, std::string>, BusValue>
        properties;
    bool objectsLoaded = false;
    bool hostLoaded = false;
    bool synced = false;
};

} // namespace sim::observe
