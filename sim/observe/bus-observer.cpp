/*
 * Keeps a copy of the service's properties and of the host's state, and sends updates to the sink.
 * The constructor subscribes to the signals first and then sends two asynchronous loads. Answers
 * and signals arrive in the static handlers, which read the message and pass its contents to the
 * set and remove methods; the set methods compare them with the copy before they report. A new
 * owner clears the copied properties, so the load that follows reports them all again. endLoad()
 * decides when both first loads are over.
 */
#include "bus-observer.hpp"

#include "bus-names.hpp"
#include "bus-values.hpp"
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

// `self` is the `this` that addMatch() and callAsync() registered with sd-bus.
BusObserver& observer(void* self)
{
    return *static_cast<BusObserver*>(self);
}

// arg0 limits the signal to one name; without it the daemon would send one for every client that
// comes or goes.
std::string ownerRule(const char* name)
{
    return std::string("type='signal',sender='org.freedesktop.DBus',"
                       "path='/org/freedesktop/DBus',"
                       "interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='") +
           name + "'";
}

// `more` follows a comma, so it must hold at least one further condition.
std::string signalRule(const char* sender, const char* interface,
                       const char* member, const std::string& more)
{
    return std::string("type='signal',sender='") + sender + "',interface='" +
           interface + "',member='" + member + "'," + more;
}

// The path below the object manager, which names the object in updates.
std::string objectName(std::string_view path)
{
    // "/xyz/openbmc_project/misc/mailbox/0" becomes "mailbox/0". The check for the slash keeps
    // "/xyz/openbmc_project/misc2/a" whole, and the root itself is not shortened either.
    std::string_view root = names::objectRoot;
    if (path.size() > root.size() && path.starts_with(root) &&
        path[root.size()] == '/')
    {
        path.remove_prefix(root.size() + 1);
    }
    return std::string(path);
}

std::string senderOf(sd_bus_message* message)
{
    const char* sender = sd_bus_message_get_sender(message);
    return sender ? sender : "";
}

// A message the observer cannot take costs only itself: it goes on, with
// a note on stderr (sd-bus logs a failed callback at debug level only).
template <typename Body> int ignoringFailure(sd_bus_error* error, Body&& body)
{
    int r = guarded(error, std::forward<Body>(body));
    // A failure shows in `error`, not in the returned number.
    if (sd_bus_error_is_set(error))
    {
        std::cerr << "velkorn-simctl: ignored a bus message: " << error->message
                  << '\n';
    }
    return r;
}

} // namespace

// `sink` is declared before `connection` and so outlives it, which the callbacks registered here
// rely on. The slots of the two calls are declared after it and so are released before it.
BusObserver::BusObserver(EventLoop& loop, const std::string& address,
                         Sink changes) :
    sink(std::move(changes)),
    connection(loop, address, "velkorn-simctl-observer")
{
    connection.onLost([this] { sink(Stopped{}); });
    addMatch(ownerRule(names::service), onOwnerChanged);
    addMatch(ownerRule(names::hostService), onOwnerChanged);
    // The object manager sends both of these signals from its own path and names the object in the
    // first argument, so the exact path is enough.
    auto underRoot = std::string("path='") + names::objectRoot + "'";
    addMatch(signalRule(names::service, objectManagerInterface,
                        "InterfacesAdded", underRoot),
             onInterfacesAdded);
    addMatch(signalRule(names::service, objectManagerInterface,
                        "InterfacesRemoved", underRoot),
             onInterfacesRemoved);
    // PropertiesChanged comes from the changed object itself, so this rule has to cover the root
    // and all paths below it.
    addMatch(
        signalRule(names::service, propertiesInterface, "PropertiesChanged",
                   std::string("path_namespace='") + names::objectRoot + "'"),
        onPropertiesChanged);
    addMatch(signalRule(names::hostService, propertiesInterface,
                        "PropertiesChanged",
                        std::string("path='") + names::hostPath + "',arg0='" +
                            names::hostInterface + "'"),
             onHostChanged);
    // Loaded only with the matches in place: a change made after the service has put its answer
    // together then arrives as a signal. In the other order it could be lost.
    loadObjects();
    loadHostState();
}

void BusObserver::addMatch(const std::string& rule, Handler handler)
{
    // This waits for the daemon's answer, so the match is in force on return. As no slot is asked
    // for, it lasts as long as the connection.
    int r = sd_bus_add_match(connection.get(), nullptr, rule.c_str(), handler,
                             this);
    // Comes before the check so that it is done after a failed call too.
    connection.rearm();
    checkResult(r, "add match " + rule);
}

void BusObserver::callAsync(SlotPtr& slot, const char* destination,
                            const char* path, const char* interface,
                            const char* member, Handler handler,
                            const char* types, const char* first,
                            const char* second)
{
    sd_bus_slot* call = nullptr;
    // With `types` null the message has no body and sd-bus does not look at `first` and `second`;
    // with "ss" it reads both as strings.
    int r = sd_bus_call_method_async(connection.get(), &call, destination, path,
                                     interface, member, handler, this, types,
                                     first, second);
    connection.rearm();
    checkResult(r, std::string("call ") + member);
    // The earlier call is given up only now, so a call that could not be sent leaves it waiting.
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

int BusObserver::takeObjects(sd_bus_message* reply)
{
    auto sender = senderOf(reply);
    // An error still is a valid answer, so the load succeeds. One from a unique name such as
    // ":1.42" shows that the service is there but gives no objects; one from
    // "org.freedesktop.DBus" leaves the owner empty.
    if (sd_bus_message_is_method_error(reply, nullptr))
    {
        // The daemon answers for a name that nobody owns.
        setOwner(sender.starts_with(':') ? sender : "");
        return 0;
    }
    // The owner goes first, because a new one clears `properties` and would wipe out the objects
    // taken below. If NameOwnerChanged has already named this owner, nothing is cleared, and
    // values that came by signal stay.
    setOwner(sender);
    message::Objects objects;
    int r = bus_values::read(reply, objects);
    // Objects are taken only from an answer that was read in full.
    if (r >= 0)
    {
        for (const auto& [path, interfaces] : objects)
        {
            setInterfaces(objectName(path.str), interfaces);
        }
    }
    return r;
}

int BusObserver::takeHostState(sd_bus_message* reply)
{
    if (sd_bus_message_is_method_error(reply, nullptr))
    {
        setHostState("");
        return 0;
    }
    message::WireValue value;
    int r = bus_values::read(reply, value);
    if (r >= 0)
    {
        auto state = message::busValue(value);
        const auto* text = std::get_if<std::string>(&state);
        // A value of another type still gives an update, with a text that says so.
        setHostState(text ? *text : "<not a string>");
    }
    return r;
}

void BusObserver::setOwner(std::string newOwner)
{
    // While `owner` is unset it differs from any string, so the first answer is reported even when
    // it is empty.
    if (newOwner != owner)
    {
        owner = newOwner;
        // No InterfaceRemoved is sent for what is dropped here: ServiceOwner tells the sink that
        // the earlier values are void.
        properties.clear();
        sink(ServiceOwner{std::move(newOwner)});
    }
}

void BusObserver::setInterfaces(const std::string& object,
                                const message::Interfaces& interfaces)
{
    // An interface without properties gives no update. Inside the loop `properties` is the
    // message's list and hides the member.
    for (const auto& [interface, properties] : interfaces)
    {
        setProperties(object, interface, properties);
    }
}

void BusObserver::setProperties(const std::string& object,
                                const std::string& interface,
                                const message::Properties& changed)
{
    for (const auto& [property, value] : changed)
    {
        // Converted before it is compared, so a number that comes back in another integer type,
        // say 5 as a byte and then as an int32, counts as unchanged.
        setProperty(PropertyChange{object, interface, property,
                                   message::busValue(value)});
    }
}

void BusObserver::setProperty(PropertyChange change)
{
    auto key =
        std::make_tuple(change.object, change.interface, change.property);
    auto known = properties.find(key);
    if (known != properties.end() && known->second == change.value)
    {
        return;
    }
    // Stored before the sink is called and while `change` is still whole; the next line moves it
    // away.
    properties.insert_or_assign(std::move(key), change.value);
    sink(std::move(change));
}

void BusObserver::removeInterface(InterfaceRemoved removed)
{
    // Once forgotten, an interface that returns with the same values is reported again instead of
    // being taken for a repeat.
    std::erase_if(properties,
                  [&](const auto& entry)
                  {
                      return std::get<0>(entry.first) == removed.object &&
                             std::get<1>(entry.first) == removed.interface;
                  });
    // Sent even if no property of the interface was known.
    sink(std::move(removed));
}

void BusObserver::setHostState(std::string state)
{
    // As with the owner, the first state is reported even if it is empty.
    if (state != hostState)
    {
        hostState = state;
        sink(HostState{std::move(state)});
    }
}

int BusObserver::endLoad(bool& loaded, int taken, const char* what)
{
    loaded = true;
    // Every reload passes here too; `synced` keeps it from reporting a second time.
    if (objectsLoaded && hostLoaded && !synced)
    {
        synced = true;
        sink(Synced{});
    }
    checkResult(taken, what);
    return 0;
}

int BusObserver::onObjects(sd_bus_message* reply, void* self,
                           sd_bus_error* error)
{
    auto& bus = observer(self);
    return ignoringFailure(error,
                           [&]
                           {
                               // takeObjects() runs as an argument, before the body of endLoad(),
                               // so the objects it reports reach the sink ahead of Synced.
                               return bus.endLoad(bus.objectsLoaded,
                                                  bus.takeObjects(reply),
                                                  "read GetManagedObjects");
                           });
}

int BusObserver::onHostState(sd_bus_message* reply, void* self,
                             sd_bus_error* error)
{
    auto& bus = observer(self);
    return ignoringFailure(error,
                           [&]
                           {
                               return bus.endLoad(bus.hostLoaded,
                                                  bus.takeHostState(reply),
                                                  "read the host state");
                           });
}

int BusObserver::onOwnerChanged(sd_bus_message* signal, void* self,
                                sd_bus_error* error)
{
    auto& bus = observer(self);
    return ignoringFailure(
        error,
        [&]
        {
            std::string name;
            std::string oldOwner;
            std::string newOwner;
            checkResult(bus_values::read(signal, name, oldOwner, newOwner),
                        "read NameOwnerChanged");
            // Both owner matches lead here, so the name decides which side changed.
            if (name == names::service)
            {
                if (newOwner.empty())
                {
                    // Drops an answer still on its way, which could otherwise bring the old owner
                    // back.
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
                    bus.hostCall.reset();
                    bus.setHostState("");
                }
                else
                {
                    // The old state stands until the answer comes, so a restart of the host state
                    // service that changes nothing gives no update.
                    bus.loadHostState();
                }
            }
            return 0;
        });
}

int BusObserver::onInterfacesAdded(sd_bus_message* signal, void* self,
                                   sd_bus_error* error)
{
    auto& bus = observer(self);
    return ignoringFailure(
        error,
        [&]
        {
            ObjectPath path;
            message::Interfaces interfaces;
            checkResult(bus_values::read(signal, path, interfaces),
                        "read InterfacesAdded");
            // This may come before the answer to GetManagedObjects; the values that answer repeats
            // are then filtered out in setProperty().
            bus.setInterfaces(objectName(path.str), interfaces);
            return 0;
        });
}

int BusObserver::onInterfacesRemoved(sd_bus_message* signal, void* self,
                                     sd_bus_error* error)
{
    auto& bus = observer(self);
    return ignoringFailure(
        error,
        [&]
        {
            ObjectPath path;
            std::vector<std::string> interfaces;
            checkResult(bus_values::read(signal, path, interfaces),
                        "read InterfacesRemoved");
            auto object = objectName(path.str);
            for (auto& interface : interfaces)
            {
                // Removals of the standard D-Bus interfaces, such as
                // org.freedesktop.DBus.Properties, give no update.
                if (!interface.starts_with(standardInterfacePrefix))
                {
                    bus.removeInterface(
                        InterfaceRemoved{object, std::move(interface)});
                }
            }
            return 0;
        });
}

int BusObserver::onPropertiesChanged(sd_bus_message* signal, void* self,
                                     sd_bus_error* error)
{
    auto& bus = observer(self);
    return ignoringFailure(
        error,
        [&]
        {
            std::string interface;
            message::Properties changed;
            // The third argument, the names of invalidated properties, is not read: a property
            // announced without its value gives no update.
            checkResult(bus_values::read(signal, interface, changed),
                        "read PropertiesChanged");
            bus.setProperties(objectName(sd_bus_message_get_path(signal)),
                              interface, changed);
            return 0;
        });
}

int BusObserver::onHostChanged(sd_bus_message* signal, void* self,
                               sd_bus_error* error)
{
    auto& bus = observer(self);
    return ignoringFailure(
        error,
        [&]
        {
            // The interface, selected by arg0.
            std::string interface;
            message::Properties changed;
            checkResult(bus_values::read(signal, interface, changed),
                        "read PropertiesChanged");
            for (const auto& [property, value] : changed)
            {
                auto state = message::busValue(value);
                const auto* text = std::get_if<std::string>(&state);
                // Values that are not text are passed over here, while takeHostState() reports a
                // substitute text for them.
                if (property == names::hostProperty && text)
                {
                    bus.setHostState(*text);
                }
            }
            return 0;
        });
}

} // namespace sim::observe
