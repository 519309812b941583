/*
 * Creates interfaces and object managers on one connection and holds them for the service.
 * Interfaces are shared with the caller, so dropping the server's reference ends one only when
 * nobody else holds it.
 */
#include "object-server.hpp"

#include <algorithm>
#include <system_error>

namespace dbus
{

ObjectServer::ObjectServer(std::shared_ptr<Connection> conn, bool skipManager) :
    conn(std::move(conn))
{
    if (!skipManager)
    {
        add_manager("/");
    }
}

ObjectServer::~ObjectServer()
{
    // Once the managers are gone, an array destroyed below finds none of them to announce its
    // InterfacesRemoved signals.
    managers.clear();
    interfaces.clear();
    arrays.clear();
}

std::shared_ptr<Interface> ObjectServer::add_interface(const std::string& path,
                                                       const std::string& name)
{
    auto iface = std::make_shared<Interface>(conn, path, name);
    interfaces.push_back(iface);
    return iface;
}

void ObjectServer::add_manager(const std::string& path)
{
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_object_manager(conn->get(), &slot, path.c_str());
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to add object manager at " + path);
    }
    managers.emplace_back(slot);
}

bool ObjectServer::remove_interface(const std::shared_ptr<Interface>& iface)
{
    // Matches by pointer identity, so another interface with the same path and name is not
    // removed.
    auto it = std::find(interfaces.begin(), interfaces.end(), iface);
    if (it == interfaces.end())
    {
        return false;
    }
    interfaces.erase(it);
    return true;
}

} // namespace dbus
