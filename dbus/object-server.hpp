#pragma once

// Creates the service's interface objects and object managers, and keeps a
// reference to every interface it created until it is removed or the server
// is destroyed.

#include "bus-handles.hpp"
#include "connection.hpp"
#include "interface.hpp"

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <vector>

namespace dbus
{

class ObjectServer
{
  public:
    // Without `skipManager`, an object manager is added at "/".
    explicit ObjectServer(std::shared_ptr<Connection> conn,
                          bool skipManager = false);
    // Removes the object managers first, then drops every interface.
    ~ObjectServer();

    ObjectServer(const ObjectServer&) = delete;
    ObjectServer& operator=(const ObjectServer&) = delete;

    std::shared_ptr<Interface> add_interface(const std::string& path,
                                             const std::string& name);
    void add_manager(const std::string& path);
    // Drops the server's reference; false if it holds none for `iface`.
    bool remove_interface(const std::shared_ptr<Interface>& iface);

  private:
    std::shared_ptr<Connection> conn;
    std::vector<SlotHandle> managers;
    std::vector<std::shared_ptr<Interface>> interfaces;
};

} // namespace dbus
