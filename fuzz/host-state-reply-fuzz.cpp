// The manager's Get of CurrentHostState, answered with fuzzed replies: the
// call goes out through the bus layer's async_method_call with a handler of
// the manager's reply type, so the reply is decoded exactly as the manager's
// is. The decoded result is held to the bus layer's promises: an error reply
// is an error, a body without a variant of a string first is EBADMSG, and
// such a variant reads as its string.
//
// Input: 'e', an error selector byte, the error message (length byte, text);
// or any other byte, then a body as body-generator reads it.

#include "body-generator.hpp"
#include "host-state.hpp"
#include "peer-bus.hpp"
#include "require.hpp"

#include <array>
#include <optional>
#include <string>

namespace
{

constexpr std::array<const char*, 8> errorNames = {
    "org.freedesktop.DBus.Error.ServiceUnknown",
    "org.freedesktop.DBus.Error.UnknownObject",
    "org.freedesktop.DBus.Error.UnknownInterface",
    "org.freedesktop.DBus.Error.UnknownProperty",
    "org.freedesktop.DBus.Error.AccessDenied",
    "org.freedesktop.DBus.Error.NoReply",
    "org.freedesktop.DBus.Error.InvalidArgs",
    "xyz.openbmc_project.Common.Error.InternalFailure",
};

// What the service end answers to the next call.
struct Answer
{
    explicit Answer(std::span<const uint8_t> data) : input(data) {}

    fuzz::ByteReader input;
    bool error = false;
    // Set when the input described no reply: the call was answered with an
    // error of the harness's own.
    bool rejected = false;
    std::vector<fuzz::Value> body;
};

sd_bus_message* errorReply(sd_bus_message* call, Answer& answer)
{
    answer.error = true;
    const uint8_t selector = answer.input.byte();
    const std::string text = answer.input.text();
    sd_bus_error error{};
    if (selector < errorNames.size())
    {
        sd_bus_error_set(&error, errorNames.at(selector), text.c_str());
    }
    else
    {
        sd_bus_error_set_errnof(
            &error, static_cast<int>(selector - errorNames.size() + 1), "%s",
            text.c_str());
    }
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_error(call, &reply, &error);
    sd_bus_error_free(&error);
    return r < 0 ? nullptr : reply;
}

sd_bus_message* methodReturn(sd_bus_message* call, Answer& answer)
{
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(call, &reply) < 0)
    {
        return nullptr;
    }
    std::optional<std::vector<fuzz::Value>> body =
        fuzz::appendBody(reply, answer.input);
    if (!body)
    {
        sd_bus_message_unref(reply);
        return nullptr;
    }
    answer.body = std::move(*body);
    return reply;
}

int answerCall(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/)
{
    if (sd_bus_message_is_method_call(call, nullptr, nullptr) == 0)
    {
        return 0;
    }
    auto& answer = *static_cast<Answer*>(userdata);
    sd_bus_message* reply = answer.input.byte() == 'e'
                                ? errorReply(call, answer)
                                : methodReturn(call, answer);
    if (reply == nullptr)
    {
        answer.rejected = true;
        return sd_bus_reply_method_errorf(call, "org.velkorn.Fuzz.Rejected",
                                          "the input describes no reply");
    }
    int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

struct Harness
{
    Harness() : answer({})
    {
        fuzz::require(sd_bus_add_filter(peers.service.get(), nullptr,
                                        answerCall, &answer) >= 0,
                      "the service end can answer calls");
    }

    fuzz::PeerBus peers;
    Answer answer;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness harness;
    harness.answer = Answer({data, size});

    bool answered = false;
    boost::system::error_code result;
    host_state::StateValue decoded;
    harness.peers.client.async_method_call(
        [&](const boost::system::error_code& ec,
            const host_state::StateValue& state)
        {
            answered = true;
            result = ec;
            decoded = state;
        },
        host_state::service, host_state::path,
        "org.freedesktop.DBus.Properties", "Get", host_state::interface,
        host_state::property);
    harness.peers.runUntil([&] { return answered; });

    const Answer& answer = harness.answer;
    if (answer.rejected)
    {
        return -1;
    }
    if (answer.error)
    {
        fuzz::require(result.failed(), "an error reply is an error");
        return 0;
    }
    const std::vector<fuzz::Value>& body = answer.body;
    if (body.empty() || body.front().type != "v" ||
        body.front().members.front().type != "s")
    {
        fuzz::require(result == boost::system::errc::bad_message,
                      "a body without a variant of a string first is EBADMSG");
        return 0;
    }
    fuzz::require(!result.failed(), "a variant of a string first decodes");
    fuzz::require(std::get<std::string>(decoded) ==
                      body.front().members.front().text,
                  "a variant of a string reads as its string");
    return 0;
}
