#pragma once

// Creates the service's interface objects, object arrays and object
// managers, and keeps a reference to every interface and array it created
// until it is removed or the server is destroyed.

#include "bus-handles.hpp"
#include "connection.hpp"
#include "interface.hpp"
#include "object-array.hpp"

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
    // Removes the object managers first, then drops every interface and
    // array.
    ~ObjectServer();

    ObjectServer(const ObjectServer&) = delete;
    ObjectServer& operator=(const ObjectServer&) = delete;

    std::shared_ptr<Interface> add_interface(const std::string& path,
                                             const std::string& name);
    // Objects "<prefix>/N" with `interface` and its one property, published
    // by the caller one at a time.
    template <typename T>
    std::shared_ptr<ObjectArray<T>>
    add_object_array(const std::string& prefix, const std::string& interface,
                     const std::string& property,
                     typename ObjectArray<T>::Getter getter,
                     typename ObjectArray<T>::Setter setter)
    {
        auto array = std::make_shared<ObjectArray<T>>(
            conn, prefix, interface, property, std::move(getter),
            std::move(setter));
        arrays.push_back(array);
        return array;
    }
    void add_manager(const std::string& path);
    // Drops the server's reference; false if it holds none for `iface`.
    bool remove_interface(const std::shared_ptr<Interface>& iface);

  private:
    std::shared_ptr<Connection> conn;
    std::vector<SlotHandle> managers;
    std::vector<std::shared_ptr<Interface>> interfaces;
    std::vector<std::shared_ptr<ObjectArrayBase>> arrays;
};

} // namespace dbus
