/*
 * Puts a growing run of numbered objects on the bus, with `count` as the only record of which
 * exist. The first publish_next registers three sd-bus slots for the prefix, and every call raises
 * `count` by one. sd-bus then comes back through the static callbacks, which get the array as
 * userdata and turn the path into an index with indexOf. Reads and writes go on through answerGet
 * and answerSet to the derived class's append and apply.
 */
#include "object-array.hpp"

#include "property-calls.hpp"
#include "vtable-entries.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace dbus
{

// Registers nothing yet: append and apply belong to the derived class, which is not constructed at
// this point.
ObjectArrayBase::ObjectArrayBase(std::shared_ptr<Connection> conn,
                                 std::string prefix, std::string interface,
                                 std::string property, std::string signature) :
    conn(std::move(conn)),
    prefix(std::move(prefix)), interface(std::move(interface)),
    property(std::move(property)), signature(std::move(signature))
{
}

ObjectArrayBase::~ObjectArrayBase()
{
    // Without an object manager above the prefix there is no one to tell;
    // the objects still disappear.
    for (size_t index = 0; index < count; ++index)
    {
        // The derived part, and its getter with it, is already destroyed here. InterfacesRemoved
        // carries only interface names, so no value has to be read.
        sd_bus_emit_interfaces_removed(conn->get(), pathOf(index).c_str(),
                                       interface.c_str(), nullptr);
    }
    prefixCalls.reset();
    enumerator.reset();
    table.reset();
    if (count > 0)
    {
        conn->kick();
    }
}

// All or nothing: each slot stays in a local handle until the last registration succeeds. A throw
// midway releases the earlier ones and leaves `table` null, so the next publish_next starts
// afresh.
void ObjectArrayBase::registerTable()
{
    // sd-bus keeps pointers to these entries and their strings instead of copying them, hence a
    // member and not a local array.
    vtable = {vtable_entry::start(),
              vtable_entry::property(property.c_str(), signature.c_str(), onGet,
                                     onSet),
              vtable_entry::end()};
    sd_bus_slot* added = nullptr;
    int r = sd_bus_add_fallback_vtable(conn->get(), &added, prefix.c_str(),
                                       interface.c_str(), vtable.data(), onFind,
                                       this);
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to publish " + interface + " below " +
                                    prefix);
    }
    // Takes ownership before `added` is reused for the next slot.
    SlotHandle addedTable(added);
    r = sd_bus_add_node_enumerator(conn->get(), &added, prefix.c_str(),
                                   onEnumerate, this);
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to list the objects below " + prefix);
    }
    SlotHandle addedEnumerator(added);
    r = sd_bus_add_object(conn->get(), &added, prefix.c_str(), onPrefixCall,
                          nullptr);
    if (r < 0)
    {
        throw std::system_error(-r, std::generic_category(),
                                "Failed to answer at " + prefix);
    }
    prefixCalls.reset(added);
    enumerator = std::move(addedEnumerator);
    table = std::move(addedTable);
}

void ObjectArrayBase::publish_next()
{
    if (table == nullptr)
    {
        registerTable();
    }
    // Counted before the signal goes out: sd-bus looks the object up through onFind and reads its
    // value through onGet, and both refuse an index that is not below `count`.
    const size_t index = count++;
    // -ESRCH: no object manager covers the path, so nobody is told.
    sd_bus_emit_interfaces_added(conn->get(), pathOf(index).c_str(),
                                 interface.c_str(), nullptr);
    conn->kick();
}

bool ObjectArrayBase::signal_property(size_t index)
{
    if (index >= count)
    {
        return false;
    }
    // No value is passed; sd-bus fetches it through onGet while it builds the signal.
    int r = sd_bus_emit_properties_changed(conn->get(), pathOf(index).c_str(),
                                           interface.c_str(), property.c_str(),
                                           nullptr);
    conn->kick();
    return r >= 0;
}

std::string ObjectArrayBase::pathOf(size_t index) const
{
    return prefix + '/' + std::to_string(index);
}

std::optional<size_t> ObjectArrayBase::indexOf(std::string_view path) const
{
    // The length test comes first, so that path[prefix.size()] exists and at least one character
    // follows it. With prefix "/x/led", "/x/led/0" passes, while "/x/leds/0" fails on the
    // separator.
    if (path.size() <= prefix.size() + 1 || !path.starts_with(prefix) ||
        path[prefix.size()] != '/')
    {
        return std::nullopt;
    }
    std::string_view digits = path.substr(prefix.size() + 1);
    // Only the path an object was published at names it: no leading zeros.
    if (digits.size() > 1 && digits.front() == '0')
    {
        return std::nullopt;
    }
    size_t index = 0;
    auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // from_chars stops at the first non-digit, so "3x" and "1/2" are caught by `end`, and a number
    // too big for size_t by `ec`. With three objects published, "2" is accepted and "3" is not.
    if (ec != std::errc() || end != digits.data() + digits.size() ||
        index >= count)
    {
        return std::nullopt;
    }
    return index;
}

int ObjectArrayBase::onFind(sd_bus* /*bus*/, const char* path,
                            const char* /*interface*/, void* userdata,
                            void** found, sd_bus_error* /*error*/)
{
    auto* self = static_cast<ObjectArrayBase*>(userdata);
    if (!self->indexOf(path))
    {
        return 0;
    }
    *found = self;
    // 1 tells sd-bus the object exists, 0 that it does not. What is found is the whole array, so
    // onGet and onSet work out the index from the path again.
    return 1;
}

int ObjectArrayBase::onEnumerate(sd_bus* /*bus*/, const char* prefix,
                                 void* userdata, char*** nodes,
                                 sd_bus_error* /*error*/)
{
    auto* self = static_cast<ObjectArrayBase*>(userdata);
    // Asked about one object (to introspect it, say), the answer is that
    // object alone: nothing lies below an object of the array. Otherwise
    // newest first, the order sd-bus lists objects with tables of their own.
    std::optional<size_t> only = self->indexOf(prefix);
    const size_t first = only.value_or(0);
    const size_t last = only ? *only + 1 : self->count;
    // sd-bus frees the list and its strings with free(), hence calloc and strdup. The extra zeroed
    // slot ends the list: three objects take four slots, holding 2, 1, 0 and null.
    auto* list = static_cast<char**>(calloc(last - first + 1, sizeof(char*)));
    if (list == nullptr)
    {
        return -ENOMEM;
    }
    for (size_t n = 0; n < last - first; ++n)
    {
        list[n] = strdup(self->pathOf(last - 1 - n).c_str());
        if (list[n] == nullptr)
        {
            for (size_t i = 0; i < n; ++i)
            {
                free(list[i]);
            }
            free(list);
            return -ENOMEM;
        }
    }
    *nodes = list;
    return 0;
}

int ObjectArrayBase::onPrefixCall(sd_bus_message* m, void* /*userdata*/,
                                  sd_bus_error* /*error*/)
{
    if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Introspectable",
                                      "Introspect") > 0)
    {
        // 0 leaves the call unanswered here, so sd-bus goes on to its own introspection.
        return 0;
    }
    return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_OBJECT,
                                      "Unknown object '%s'.",
                                      sd_bus_message_get_path(m));
}

// sd-bus calls these only for paths that onFind accepted; an index that is
// gone all the same answers an error rather than reading past the values.
int ObjectArrayBase::onGet(sd_bus* bus, const char* path,
                           const char* /*interface*/, const char* /*property*/,
                           sd_bus_message* reply, void* userdata,
                           sd_bus_error* error)
{
    auto* self = static_cast<ObjectArrayBase*>(userdata);
    // Also runs while a signal is being built, perhaps with no current message, which
    // transactionIdOf allows for. value() throws on a missing index, and answerGet turns that into
    // Failed.
    return answerGet(
        bus, error,
        [&] { return self->append(self->indexOf(path).value(), reply); });
}

int ObjectArrayBase::onSet(sd_bus* bus, const char* path, const char* interface,
                           const char* property, sd_bus_message* value,
                           void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<ObjectArrayBase*>(userdata);
    size_t index = 0;
    return answerSet(
        bus, self->conn->setAccess, interface, property, error,
        [&](SetResult& result)
        {
            // Kept for the signal step, which runs only after apply has reported a change, so the
            // initial 0 is never signalled by mistake. A missing index throws here and is answered
            // InvalidArgs.
            index = self->indexOf(path).value();
            return self->apply(index, value, result);
        },
        [&] { self->signal_property(index); });
}

} // namespace dbus
