#pragma once

#include "bus-handles.hpp"
#include "platform/event-log.hpp"

#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <vector>

namespace sim
{

// The value a Get of CurrentHostState answers with: the honest string
// variant, a variant of a uint32 or of a dict (a{sv}), or nothing (an empty
// body). GetAll answers the state in the same shape, or leaves it out.
enum class ReplyShape
{
    string,
    uint32,
    dict,
    none,
};

// "string", "uint32", "dict" or "none", as commands and events name them.
const char* replyShapeName(ReplyShape shape);
std::optional<ReplyShape> parseReplyShape(const std::string& name);

// The faults of the host state service's answers to Get and GetAll of the
// state, which tests need: failing, held back, or in another shape. Each
// switch and each query is logged as an event.
class StateQueryFaults
{
  public:
    explicit StateQueryFaults(EventLog& events);

    // Gets (and GetAll) of CurrentHostState answer with an error.
    void failGets(bool fail);
    // While on, a Get of the state waits unanswered; turned off, every
    // waiting Get is answered with `state`.
    void holdGets(bool hold, const std::string& state);
    // How Gets (and GetAll) answer the state; a failing Get wins.
    void setReplyShape(ReplyShape shape);
    // Forgets the waiting Gets, whose callers went with a lost bus.
    void dropHeldGets();

    // Logs the query `call` (a Get of the state, or a GetAll with
    // `all`) and answers it as the faults say; returns 0 to leave the
    // honest answer to sd-bus's property handling.
    int answer(sd_bus_message* call, bool all, const std::string& state,
               const std::string& requested, sd_bus_error* error);

  private:
    EventLog& events;
    bool getsFail = false;
    bool getsHeld = false;
    // The Gets waiting while getsHeld, each a reference of its own.
    std::vector<MessagePtr> heldGets;
    ReplyShape replyShape = ReplyShape::string;
};

} // namespace sim
