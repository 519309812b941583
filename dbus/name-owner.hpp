#pragma once

// Which unique name owns a well-known name, known without a blocking call:
// an asynchronous GetNameOwner at start, then every NameOwnerChanged for the
// name, taken in the order the bus daemon sent them.

#include "connection.hpp"
#include "match.hpp"

#include <boost/system/error_code.hpp>

#include <memory>
#include <string>

namespace dbus
{

class NameOwner
{
  public:
    // Subscribes to the name's owner changes synchronously, then asks for
    // the owner. Throws std::system_error when the subscription cannot be
    // made. A subscription made after this one selects only messages the
    // daemon handled after the GetNameOwner, so their handlers find the
    // owner known.
    NameOwner(Connection& conn, std::string name);

    NameOwner(const NameOwner&) = delete;
    NameOwner& operator=(const NameOwner&) = delete;

    // The owner's unique name; empty while the name has no owner, and
    // before the first answer.
    const std::string& get() const
    {
        return owner;
    }

  private:
    void onOwnerChanged(Message& message);
    void onOwner(const boost::system::error_code& ec,
                 const std::string& unique);

    std::string name;
    std::string owner;
    Match changes;
    // The GetNameOwner reply may come after this object is gone.
    std::shared_ptr<bool> lifetime = std::make_shared<bool>(true);
};

} // namespace dbus
