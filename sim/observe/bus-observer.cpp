/*
 * Connects to the message bus and turns what it hears there into changes for one sink. Static
 * handlers receive sd-bus replies and signals, get the observer back from the user data pointer
 * and pass what they read to the set and remove methods. Those methods compare it with the values
 * last reported and call the sink only for a difference, so a full reload and the signals around
 * it can overlap freely. Two asynchronous loads, one for the objects and one for the host state,
 * supply the starting picture, and each runs again when its service gets an owner.
 */
#include "bus-observer.hpp"

#include "bus-message.hpp"
#include "bus-names.hpp"
#include "system-error.hpp"

#include <iostream>
#include <string_view>
#include <system_error>

namespace sim::observe
{

namespace
{

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* objectManagerInterface =
    "org.freedesktop.DBus.ObjectManager";
constexpr std::string_view standardInterfacePrefix = "org.freedesktop.DBus.";

// Gets the observer back from the user data pointer that addMatch and callAsync hand to sd-bus.
// Both pass this, so the object must stay at its address while a match or a call is alive.
BusObserver& observer(void* self)
{
    return *static_cast<BusObserver*>(self);
}

// The arg0 key limits the match to one bus name; without it the handler would run for every name
// that comes or goes on the bus.
std::string ownerRule(const char* name)
{
    return std::string("type='signal',sender='org.freedesktop.DBus',"
                       "path='/org/freedesktop/DBus',"
                       "interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='") +
           name + "'";
}

// The text ends with a comma before more, so more must hold at least one key and must not start
// with a comma itself.
std::string signalRule(const char* sender, const char* interface,
                       const char* member, const std::string& more)
{
    return std::string("type='signal',sender='") + sender + "',interface='" +
           interface + "',member='" + member + "'," + more;
}

// The path below the object manager, which names the object in updates.
std::string objectName(std::string_view path)
{
    std::string_view root = names::objectRoot;
    // The check for '/' keeps a sibling path whole. With a root of "/a/b", "/a/b/mailbox/3"
    // becomes "mailbox/3", while "/a/bc" and the root "/a/b" itself come back unchanged.
    if (path.size() > root.size() && path.starts_with(root) &&
        path[root.size()] == '/')
    {
        path.remove_prefix(root.size() + 1);
    }
    return std::string(path);
}

std::string senderOf(sd_bus_message* message)
{
    // A message may carry no sender, and building a string from a null pointer is undefined, so
    // that case becomes "".
    const char* sender = sd_bus_message_get_sender(message);
    return sender ? sender : "";
}

// A malformed message costs only itself; the observer goes on.
template <typename Body> int guarded(Body body)
{
    try
    {
        body();
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-simctl: ignored a bus message: " << e.what()
                  << '\n';
    }
    return 0;
}

} // namespace

BusObserver::BusObserver(EventLoop& loop, const std::string& address,
                         Sink changes) :
    sink(std::move(changes)),
    connection(loop, address, "velkorn-simctl-observer")
{
    // Set before the matches and loads, so that a loss of the bus during the rest of the setup has
    // a handler to go to.
    connection.onLost([this] { sink(Stopped{}); });
    // All matches come before the two loads. A change made while a load is under way then arrives
    // as a signal; with the loads first, a change between the answer and the match would be
    // missed.
    addMatch(ownerRule(names::service), onOwnerChanged);
    addMatch(ownerRule(names::hostService), onOwnerChanged);
    auto underRoot = std::string("path='") + names::objectRoot + "'";
    addMatch(signalRule(names::service, objectManagerInterface,
                        "InterfacesAdded", underRoot),
             onInterfacesAdded);
    addMatch(signalRule(names::service, objectManagerInterface,
                        "InterfacesRemoved", underRoot),
             onInterfacesRemoved);
    // Uses path_namespace rather than path because each object sends PropertiesChanged from its
    // own path, whereas the object manager's signals above come from the root alone.
    addMatch(
        signalRule(names::service, propertiesInterface, "PropertiesChanged",
                   std::string("path_namespace='") + names::objectRoot + "'"),
        onPropertiesChanged);
    addMatch(signalRule(names::hostService, propertiesInterface,
                        "PropertiesChanged",
                        std::string("path='") + names::hostPath + "',arg0='" +
                            names::hostInterface + "'"),
             onHostChanged);
    loadObjects();
    loadHostState();
}

void BusObserver::addMatch(const std::string& rule, Handler handler)
{
    // With no slot requested, the match belongs to the connection and lasts as long as it does, so
    // nothing here has to remove it.
    int r = sd_bus_add_match(connection.get(), nullptr, rule.c_str(), handler,
                             this);
    connection.rearm();
    checkResult(r, "add match " + rule);
}

void BusObserver::callAsync(Slot& slot, const char* destination,
                            const char* path, const char* interface,
                            const char* member, Handler handler,
                            const char* types, const char* first,
                            const char* second)
{
    // The new call is started before the slot lets go of the old one. If starting fails,
    // checkResult throws first and the earlier call stays pending.
    sd_bus_slot* call = nullptr;
    int r = sd_bus_call_method_async(connection.get(), &call, destination, path,
                                     interface, member, handler, this, types,
                                     first, second);
    connection.rearm();
    checkResult(r, std::string("call ") + member);
    // Releasing the previous slot cancels its call, so its handler no longer runs and an outdated
    // answer cannot overwrite a newer one.
    slot.reset(call);
}

void BusObserver::loadObjects()
{
    callAsync(objectsCall, names::service, names::objectRoot,
              objectManagerInterface, "GetManagedObjects", onObjects);
}

void BusObserver::loadHostState()
{
    callAsync(hostCall, names::hostService, names::hostPath,
              propertiesInterface, "Get", onHostState, "ss",
              names::hostInterface, names::hostProperty);
}

void BusObserver::setOwner(std::string newOwner)
{
    // An owner that is still unset differs from every string, so the first answer is reported even
    // when it is "", meaning that nobody owns the name.
    if (newOwner != owner)
    {
        owner = newOwner;
        // Forgets the old owner's values, so that the new owner's are all reported again, equal
        // ones included. The receiver drops its objects on ServiceOwner and would otherwise lack
        // them.
        properties.clear();
        sink(ServiceOwner{std::move(newOwner)});
    }
}

void BusObserver::setProperty(PropertyChange change)
{
    auto key =
        std::make_tuple(change.object, change.interface, change.property);
    // Drops a value equal to the one last reported. A signal that overtakes the load and the
    // load's own copy of the same value thus give one report.
    auto known = properties.find(key);
    if (known != properties.end() && known->second == change.value)
    {
        return;
    }
    // Stores the value before the sink gets the change, because the move leaves nothing reliable
    // to copy from.
    properties.insert_or_assign(std::move(key), change.value);
    sink(std::move(change));
}

void BusObserver::removeInterface(InterfaceRemoved removed)
{
    // Clears the remembered values of this interface on this object. If it is added again with the
    // same values, setProperty sees them as new and reports them.
    std::erase_if(properties,
                  [&](const auto& entry)
                  {
                      return std::get<0>(entry.first) == removed.object &&
                             std::get<1>(entry.first) == removed.interface;
                  });
    sink(std::move(removed));
}

void BusObserver::setHostState(std::string state)
{
    // As with the owner, an unset state differs from "", so the first answer is reported even if
    // the state is unknown.
    if (state != hostState)
    {
        hostState = state;
        sink(HostState{std::move(state)});
    }
}

void BusObserver::syncedIfLoaded()
{
    // Called after either load, in whichever order they answer. The synced flag keeps later
    // reloads from reporting Synced a second time.
    if (objectsLoaded && hostLoaded && !synced)
    {
        synced = true;
        sink(Synced{});
    }
}

int BusObserver::onObjects(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto& bus = observer(self);
    int result = guarded(
        [&]
        {
            auto sender = senderOf(reply);
            if (sd_bus_message_is_method_error(reply, nullptr))
            {
                // The daemon answers for a name that nobody owns.
                bus.setOwner(sender.starts_with(':') ? sender : "");
                return;
            }
            // Sets the owner before reading any object, since a change of owner clears the
            // remembered properties and would wipe out those just loaded.
            bus.setOwner(sender);
            checkResult(sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY,
                                                       "{oa{sa{sv}}}"),
                        "enter the objects");
            while (true)
            {
                // Returns 1 for a further entry and 0 at the end of the array, so the check lets 0
                // through and the loop ends on it.
                int r = sd_bus_message_enter_container(
                    reply, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}");
                checkResult(r, "enter an object");
                if (r == 0)
                {
                    break;
                }
                auto object = objectName(message::readObjectPath(reply));
                for (auto& [interface, properties] :
                     message::readInterfaces(reply))
                {
                    for (auto& [property, value] : properties)
                    {
                        bus.setProperty(PropertyChange{
                            object, interface, property, std::move(value)});
                    }
                }
                // Each entry must be left before the next can be entered; this fails if part of
                // the entry is still unread.
                checkResult(sd_bus_message_exit_container(reply),
                            "leave an object");
            }
        });
    // Stands outside the guarded body, so that an error reply or a malformed one still counts as
    // an answer and cannot hold Synced back.
    bus.objectsLoaded = true;
    bus.syncedIfLoaded();
    return result;
}

int BusObserver::onHostState(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto& bus = observer(self);
    int result = guarded(
        [&]
        {
            // An error reply, for instance because nobody owns the name, counts as an unknown
            // state, which is "".
            if (sd_bus_message_is_method_error(reply, nullptr))
            {
                bus.setHostState("");
                return;
            }
            auto value = message::readVariant(reply);
            const auto* text = std::get_if<std::string>(&value);
            // A value of another type is shown as a marker text, which keeps it apart from the ""
            // of a state that could not be read.
            bus.setHostState(text ? *text : "<not a string>");
        });
    bus.hostLoaded = true;
    bus.syncedIfLoaded();
    return result;
}

int BusObserver::onOwnerChanged(sd_bus_message* signal, void* self,
                                sd_bus_error*)
{
    auto& bus = observer(self);
    return guarded(
        [&]
        {
            auto name = message::readString(signal);
            // Arguments are read in sequence, so the old owner has to be consumed to reach the new
            // one.
            message::readString(signal); // the old owner
            auto newOwner = message::readString(signal);
            if (name == names::service)
            {
                if (newOwner.empty())
                {
                    // Cancels a load still under way, so that a late answer from the departed
                    // owner cannot set it as the owner again.
                    bus.objectsCall.reset();
                    bus.setOwner("");
                }
                else
                {
                    // Before the new owner's signals, which may come ahead
                    // of its objects.
                    bus.setOwner(newOwner);
                    bus.loadObjects();
                }
            }
            else if (name == names::hostService)
            {
                if (newOwner.empty())
                {
                    // Without this, an answer still on its way could bring back the state of a
                    // service that has gone.
                    bus.hostCall.reset();
                    bus.setHostState("");
                }
                else
                {
                    // The old state stays in place until the answer comes, so a restart that leads
                    // to the same state reports nothing.
                    bus.loadHostState();
                }
            }
        });
}

int BusObserver::onInterfacesAdded(sd_bus_message* signal, void* self,
                                   sd_bus_error*)
{
    auto& bus = observer(self);
    return guarded(
        [&]
        {
            auto object = objectName(message::readObjectPath(signal));
            for (auto& [interface, properties] :
                 message::readInterfaces(signal))
            {
                for (auto& [property, value] : properties)
                {
                    // Goes through the same comparison as the load, so an object that appears both
                    // in the load and in this signal is reported once.
                    bus.setProperty(PropertyChange{object, interface, property,
                                                   std::move(value)});
                }
            }
        });
}

int BusObserver::onInterfacesRemoved(sd_bus_message* signal, void* self,
                                     sd_bus_error*)
{
    auto& bus = observer(self);
    return guarded(
        [&]
        {
            auto object = objectName(message::readObjectPath(signal));
            for (auto& interface : message::readStrings(signal))
            {
                // Standard interfaces such as org.freedesktop.DBus.Properties are skipped, so
                // their removal is not passed to the sink.
                if (!interface.starts_with(standardInterfacePrefix))
                {
                    bus.removeInterface(
                        InterfaceRemoved{object, std::move(interface)});
                }
            }
        });
}

int BusObserver::onPropertiesChanged(sd_bus_message* signal, void* self,
                                     sd_bus_error*)
{
    auto& bus = observer(self);
    return guarded(
        [&]
        {
            // The object comes from the message's path, because the body names only the interface
            // and its properties.
            auto object = objectName(sd_bus_message_get_path(signal));
            auto interface = message::readString(signal);
            for (auto& [property, value] : message::readProperties(signal))
            {
                bus.setProperty(PropertyChange{object, interface, property,
                                               std::move(value)});
            }
        });
}

int BusObserver::onHostChanged(sd_bus_message* signal, void* self,
                               sd_bus_error*)
{
    auto& bus = observer(self);
    return guarded(
        [&]
        {
            message::readString(signal); // the interface, selected by arg0
            for (auto& [property, value] : message::readProperties(signal))
            {
                const auto* text = std::get_if<std::string>(&value);
                // Other properties of the interface are passed over, and so is a value that is not
                // a string, which leaves the last state standing.
                if (property == names::hostProperty && text)
                {
                    bus.setHostState(*text);
                }
            }
        });
}

} // namespace sim::observe
