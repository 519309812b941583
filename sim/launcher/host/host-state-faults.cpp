/*
 * Decides how a query for the host state is answered. Each switch sets a flag or shape and logs
 * it, and answer checks them in a fixed order, failing before holding before shape; with none set
 * it logs the query and leaves the reply to sd-bus. A held Get is kept as a reference to its
 * message until holdGets is turned off or dropHeldGets discards it.
 */
#include "host/host-state-faults.hpp"

#include "bus-values.hpp"
#include "escape.hpp"
#include "host/host-state-value.hpp"
#include "system-error.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sim
{

namespace
{

// What a Get of another shape than a string answers with.
constexpr std::uint32_t uint32Answer = 3;

constexpr std::array<std::pair<ReplyShape, const char*>, 4> replyShapeNames = {
    {{ReplyShape::string, "string"},
     {ReplyShape::uint32, "uint32"},
     {ReplyShape::dict, "dict"},
     {ReplyShape::none, "none"}}};

// A dict of strings: the whole property map, which a confused service
// might wrap.
using StringDict =
    std::vector<std::pair<std::string, std::variant<std::string>>>;
// The state's value as a Get answers it.
using ShapedValue = std::variant<std::string, std::uint32_t, StringDict>;

// The state's value in `shape` (not none).
ShapedValue shaped(ReplyShape shape, const std::string& state)
{
    switch (shape)
    {
    case ReplyShape::uint32:
        return uint32Answer;
    case ReplyShape::dict:
        return StringDict{{host_state::currentState, state}};
    case ReplyShape::string:
    case ReplyShape::none:
        break;
    }
    return state;
}

} // namespace

const char* replyShapeName(ReplyShape shape)
{
    for (const auto& [each, name] : replyShapeNames)
    {
        if (each == shape)
        {
            return name;
        }
    }
    // Reached for a value outside the table, so the result is never null and can be joined to a
    // string.
    return "string";
}

std::optional<ReplyShape> parseReplyShape(const std::string& name)
{
    for (const auto& [shape, each] : replyShapeNames)
    {
        if (name == each)
        {
            return shape;
        }
    }
    return std::nullopt;
}

StateQueryFaults::StateQueryFaults(EventLog& eventLog) : events(eventLog) {}

void StateQueryFaults::failGets(bool fail)
{
    getsFail = fail;
    events.add(std::string("host-get-fails ") + (fail ? "on" : "off"));
}

void StateQueryFaults::holdGets(bool hold, const std::string& state)
{
    getsHeld = hold;
    events.add(std::string("host-hold-gets ") + (hold ? "on" : "off"));
    if (hold)
    {
        return;
    }
    // The list is emptied first and the loop owns the old one, so a Get is answered at most once
    // and its reference is released afterwards. The answer is the plain string even if failing or
    // another shape is on by now.
    for (const auto& call : std::exchange(heldGets, {}))
    {
        sd_bus_message* raw = nullptr;
        checkResult(sd_bus_message_new_method_return(call.get(), &raw),
                    "new reply");
        MessagePtr reply(raw);
        checkResult(bus_values::append(raw, std::variant<std::string>(state)),
                    "append state");
        // A null bus means the one the message belongs to.
        checkResult(sd_bus_send(nullptr, raw, nullptr), "send reply");
        events.add("host-get " + escape(state));
    }
}

void StateQueryFaults::setReplyShape(ReplyShape shape)
{
    replyShape = shape;
    events.add(std::string("host-reply-type ") + replyShapeName(shape));
}

void StateQueryFaults::dropHeldGets()
{
    // A later holdGets(false) would otherwise reply on the dead connection. getsHeld keeps its
    // value, so if it is on, Gets from a new bus wait as well.
    heldGets.clear();
}

int StateQueryFaults::answer(sd_bus_message* call, bool all,
                             const std::string& state,
                             const std::string& requested, sd_bus_error* error)
{
    // The order of these tests is the order of precedence. With holding on and the shape dict, a
    // Get waits while a GetAll is answered at once with the dict.
    if (getsFail)
    {
        events.add("host-get-failed");
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED,
                                "the host state is unavailable (get-fails on)");
    }
    if (getsHeld && !all)
    {
        // sd-bus drops its reference after the callback, so the call needs one of its own to be
        // answered later. Returning 1 keeps sd-bus from replying itself.
        heldGets.push_back(MessagePtr(sd_bus_message_ref(call)));
        events.add("host-get-held");
        return 1;
    }
    if (replyShape == ReplyShape::string)
    {
        events.add("host-get " + escape(state));
        return 0;
    }
    events.add(std::string("host-get-shaped ") + replyShapeName(replyShape));
    sd_bus_message* raw = nullptr;
    checkResult(sd_bus_message_new_method_return(call, &raw), "new reply");
    MessagePtr reply(raw);
    if (all)
    {
        std::vector<std::pair<std::string, ShapedValue>> properties;
        // A GetAll without the state still carries the requested transition.
        if (replyShape != ReplyShape::none)
        {
            properties.emplace_back(host_state::currentState,
                                    shaped(replyShape, state));
        }
        properties.emplace_back(host_state::requestedTransition, requested);
        checkResult(bus_values::append(raw, properties), "append properties");
    }
    else if (replyShape != ReplyShape::none)
    {
        checkResult(bus_values::append(raw, shaped(replyShape, state)),
                    "append state");
    }
    return sd_bus_send(nullptr, raw, nullptr) < 0 ? -EIO : 1;
}

} // namespace sim
