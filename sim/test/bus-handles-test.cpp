/*
 * Checks that guarded runs a callback's body, passes its result through, and turns an exception
 * into an sd-bus error with a negative return value. A table calls it directly with bodies that
 * return or throw. Two more tests put it behind a signal match and an object callback on the
 * server side of PeerBuses, with the client side sending. There the callbacks report through
 * userdata into locals of the test, and processUntil runs until a condition on those locals holds.
 */
#include "bus-handles.hpp"
#include "peer-buses.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace sim
{
namespace
{

using namespace std::chrono_literals;

constexpr auto deadline = 10s;
constexpr const char* testInterface = "org.velkorn.Test";
constexpr const char* testPath = "/org/velkorn/test";

struct GuardedCase
{
    const char* name;
    std::function<int()> body;
    // The callback's result when the body returns.
    int result;
    // The failure's text when it throws, or "".
    std::string failure;
};

void PrintTo(const GuardedCase& guardedCase, std::ostream* out)
{
    *out << guardedCase.name;
}

class GuardedTest : public testing::TestWithParam<GuardedCase>
{
};

TEST_P(GuardedTest, ReturnsTheResultOrFailsTheSdBusWay)
{
    sd_bus_error error{};
    int r = guarded(&error, GetParam().body);
    // An empty failure text picks the branch for bodies that return, so the result field of the
    // throwing cases is never looked at.
    if (GetParam().failure.empty())
    {
        EXPECT_EQ(r, GetParam().result);
        EXPECT_FALSE(sd_bus_error_is_set(&error));
    }
    else
    {
        ASSERT_TRUE(sd_bus_error_is_set(&error));
        EXPECT_STREQ(error.name, SD_BUS_ERROR_FAILED);
        // One side is a std::string, so this compares characters and not pointers.
        EXPECT_EQ(error.message, GetParam().failure);
        EXPECT_LT(r, 0);
        // The return value and the errno that sd-bus derives from the error's name must agree, so
        // that a caller sees the same failure whichever of the two it looks at.
        EXPECT_EQ(r, -sd_bus_error_get_errno(&error));
    }
    // Does nothing for an error that was never set, so both branches can share it.
    sd_bus_error_free(&error);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, GuardedTest,
    testing::Values(
        GuardedCase{"Returns", [] { return 7; }, 7, ""},
        GuardedCase{"ReturnsAnErrno", [] { return -ENOENT; }, -ENOENT, ""},
        GuardedCase{"ThrowsAStandardException",
                    []() -> int { throw std::runtime_error("no host state"); },
                    0, "no host state"},
        GuardedCase{"ThrowsSomethingElse", []() -> int { throw 42; }, 0,
                    "an exception of unknown type"}),
    [](const auto& info) { return info.param.name; });

int throwOnFirst(sd_bus_message* /*signal*/, void* userdata,
                 sd_bus_error* error)
{
    return guarded(error,
                   [userdata]
                   {
                       int& calls = *static_cast<int*>(userdata);
                       // Counted before the throw, so the failed call counts too: "First" takes
                       // calls to 1 and throws, "Second" takes it to 2 and returns 0.
                       if (++calls == 1)
                       {
                           throw 42;
                       }
                       return 0;
                   });
}

TEST(GuardedCallbackTest, ASignalCallbackThatThrowsLeavesTheConnectionWorking)
{
    PeerBuses buses;
    int calls = 0;
    // The match names no member, so both signals sent below reach the same callback.
    ASSERT_GE(sd_bus_add_match(buses.server(), nullptr,
                               "type='signal',interface='org.velkorn.Test'",
                               throwOnFirst, &calls),
              0);
    for (const char* member : {"First", "Second"})
    {
        ASSERT_GE(sd_bus_emit_signal(buses.client(), testPath, testInterface,
                                     member, ""),
                  0);
    }
    // A failing sd_bus_process would end the wait early.
    EXPECT_TRUE(buses.processUntil([&] { return calls == 2; }, deadline));
}

int throwOnCall(sd_bus_message* /*call*/, void* /*userdata*/,
                sd_bus_error* error)
{
    return guarded(error,
                   []() -> int { throw std::runtime_error("no host state"); });
}

struct Answer
{
    bool arrived = false;
    std::string errorName;
    std::string errorMessage;
};

int onAnswer(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
{
    auto& answer = *static_cast<Answer*>(userdata);
    answer.arrived = true;
    if (const sd_bus_error* failed = sd_bus_message_get_error(reply))
    {
        answer.errorName = failed->name;
        // sd-bus allows an error without a message, and a std::string must not be built from a
        // null pointer.
        answer.errorMessage = failed->message ? failed->message : "";
    }
    return 0;
}

TEST(GuardedCallbackTest, AMethodThatThrowsAnswersWithTheExceptionsText)
{
    PeerBuses buses;
    // The callback is registered for the path as a whole, not for an interface or member, so the
    // call to "Get" reaches it without a vtable.
    ASSERT_GE(sd_bus_add_object(buses.server(), nullptr, testPath, throwOnCall,
                                nullptr),
              0);
    Answer answer;
    sd_bus_slot* raw = nullptr;
    ASSERT_GE(sd_bus_call_method_async(buses.client(), &raw, nullptr, testPath,
                                       testInterface, "Get", onAnswer, &answer,
                                       ""),
              0);
    // Declared after answer and therefore destroyed before it, so the pending call does not
    // outlast the object its callback writes to.
    SlotPtr call(raw);
    ASSERT_TRUE(buses.processUntil([&] { return answer.arrived; }, deadline));
    EXPECT_EQ(answer.errorName, SD_BUS_ERROR_FAILED);
    EXPECT_EQ(answer.errorMessage, "no host state");
}

} // namespace
} // namespace sim
