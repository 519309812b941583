#include "platform/line-splitter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sim
{
namespace
{

using testing::ElementsAre;
using testing::IsEmpty;

TEST(LineSplitterTest, LineSplitAcrossChunksComesOutWhole)
{
    LineSplitter splitter;
    EXPECT_THAT(splitter.feed("hel"), IsEmpty());
    EXPECT_THAT(splitter.feed("lo\nwor"), ElementsAre("hello"));
    // The second of two adjacent newlines ends an empty line, which is reported too.
    EXPECT_THAT(splitter.feed("ld\n\nlast"), ElementsAre("world", ""));
    EXPECT_THAT(splitter.finish(), ElementsAre("last"));
    EXPECT_THAT(splitter.finish(), IsEmpty());
}

TEST(LineSplitterTest, FinishAfterNewlineGivesNothing)
{
    LineSplitter splitter;
    EXPECT_THAT(splitter.feed("a\n"), ElementsAre("a"));
    EXPECT_THAT(splitter.finish(), IsEmpty());
}

} // namespace
} // namespace sim
