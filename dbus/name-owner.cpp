#include "name-owner.hpp"

namespace dbus
{
namespace
{

constexpr const char* busService = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";
constexpr const char* busInterface = "org.freedesktop.DBus";

std::string ownerChangedRule(const std::string& name)
{
    return std::string("type='signal',sender='") + busService + "',path='" +
           busPath + "',interface='" + busInterface +
           "',member='NameOwnerChanged',arg0='" + name + "'";
}

} // namespace

NameOwner::NameOwner(Connection& conn, std::string name) :
    name(std::move(name)),
    changes(conn, ownerChangedRule(this->name),
            [this](Message& message) { onOwnerChanged(message); })
{
    conn.async_method_call(
        [this, alive = std::weak_ptr<bool>(lifetime)](
            const boost::system::error_code& ec, const std::string& unique)
        {
            if (!alive.expired())
            {
                onOwner(ec, unique);
            }
        },
        busService, busPath, busInterface, "GetNameOwner", this->name);
}

void NameOwner::onOwnerChanged(Message& message)
{
    // Only the daemon's word counts: a peer may send a signal of this shape
    // straight to us, and sd-bus does not check its sender.
    if (message.get_sender() != busService)
    {
        return;
    }
    std::string changed;
    std::string oldOwner;
    std::string newOwner;
    message.read(changed, oldOwner, newOwner);
    owner = newOwner;
}

void NameOwner::onOwner(const boost::system::error_code& ec,
                        const std::string& unique)
{
    // An error (mostly: the name has no owner) leaves the name unowned
    // until a NameOwnerChanged says otherwise.
    owner = ec ? std::string() : unique;
}

} // namespace dbus
