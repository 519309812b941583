/*
 * Checks that argument lists and replies come back unchanged after encoding and decoding, and that
 * malformed input makes the decoders throw std::invalid_argument.
 */
#include "control-protocol.hpp"

#include <gtest/gtest.h>

namespace sim::control
{
namespace
{

TEST(ControlProtocolTest, RequestKeepsEveryArgumentIntact)
{
    // The empty last argument must come back as an element of its own.
    std::vector<std::string> args = {"reg", "sio_status", "text",
                                     "two words\nand a line", ""};
    EXPECT_EQ(decodeRequest(encodeRequest(args)), args);
}

TEST(ControlProtocolTest, EmptyRequestHasNoArguments)
{
    EXPECT_TRUE(decodeRequest(encodeRequest({})).empty());
}

TEST(ControlProtocolTest, UnterminatedArgumentIsRejected)
{
    // The length 7 keeps the embedded NUL, so "reg" is terminated and "get" is not; without it the
    // string would end after "reg".
    EXPECT_THROW(decodeRequest(std::string("reg\0get", 7)),
                 std::invalid_argument);
}

TEST(ControlProtocolTest, RepliesRoundTripWithStatus)
{
    for (bool ok : {true, false})
    {
        auto reply = decodeReply(encodeReply({ok, "line one\nline two\n"}));
        EXPECT_EQ(reply.ok, ok);
        EXPECT_EQ(reply.output, "line one\nline two\n");
    }
}

TEST(ControlProtocolTest, ReplyWithoutStatusLineIsRejected)
{
    EXPECT_THROW(decodeReply("maybe\nout"), std::invalid_argument);
    EXPECT_THROW(decodeReply(""), std::invalid_argument);
}

} // namespace
} // namespace sim::control
