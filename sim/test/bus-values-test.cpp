/*
 * Tests the typed read and append of bus_values against plain sd-bus, which serves as the
 * reference in both directions. For reading, sd_bus_message_append builds a body and read takes it
 * apart into C++ values. For appending, the same body is built once by each side and the two dumps
 * are compared. PeerBuses turns a callable that appends to a raw message into a message the test
 * can read, and each test declares it first so that it outlives its messages.
 */
#include "bus-values.hpp"
#include "peer-buses.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sim
{
namespace
{

using namespace bus_values;

// Each type a variant reads as, and OtherContents for the rest.
using AnyValue =
    std::variant<bool, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t,
                 std::uint32_t, std::int64_t, std::string, ObjectPath,
                 Signature, OtherContents>;

// What sd-bus prints of a sealed message's body.
std::string dump(sd_bus_message* m)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (out == nullptr)
    {
        return "<no memory stream>";
    }
    // Flags of 0 leave out the header, so two messages with the same body give the same text
    // whatever their headers hold.
    int r = sd_bus_message_dump(m, out, 0);
    // The stream sets text and size when it is flushed or closed, so neither may be used before
    // this call.
    std::fclose(out);
    // The buffer of open_memstream comes from malloc and belongs to the caller. It is taken over
    // after the close because the pointer may change while the buffer grows.
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return r < 0 ? "<dump failed>" : std::string(text, size);
}

struct VariantCase
{
    const char* name;
    // Appends one variant with plain sd-bus.
    std::function<int(sd_bus_message*)> append;
    AnyValue expected;
};

void PrintTo(const VariantCase& variantCase, std::ostream* out)
{
    *out << variantCase.name;
}

class VariantReadTest : public testing::TestWithParam<VariantCase>
{
};

TEST_P(VariantReadTest, ReadsAsItsAlternativeAndGoesOnAfterIt)
{
    PeerBuses buses;
    auto m = buses.message(
        [](sd_bus_message* raw)
        {
            int r = GetParam().append(raw);
            // The string behind the variant shows whether read leaves the variant completely. If
            // it stayed inside or failed to skip contents it has no alternative for, the string
            // would not be read as "after".
            return r < 0 ? r : sd_bus_message_append(raw, "s", "after");
        });
    AnyValue value;
    std::string after;
    // One call reads several values in the order of the body: the variant first, then the string.
    ASSERT_EQ(read(m.get(), value, after), 0);
    // Variants are equal only if they hold the same alternative, so this checks the type as well.
    // A byte 200 that came back as an int32 200 would fail.
    EXPECT_EQ(value, GetParam().expected);
    EXPECT_EQ(after, "after");
}

INSTANTIATE_TEST_SUITE_P(
    Types, VariantReadTest,
    testing::Values(
        VariantCase{"Boolean",
                    [](sd_bus_message* m)
                    { return sd_bus_message_append(m, "v", "b", 1); },
                    true},
        VariantCase{"Byte",
                    [](sd_bus_message* m) {
                        return sd_bus_message_append(m, "v", "y",
                                                     std::uint8_t{200});
                    },
                    std::uint8_t{200}},
        VariantCase{"Int16",
                    [](sd_bus_message* m) {
                        return sd_bus_message_append(m, "v", "n",
                                                     std::int16_t{-7});
                    },
                    std::int16_t{-7}},
        VariantCase{"Uint16",
                    [](sd_bus_message* m) {
                        // 60000 lies above the largest int16, 32767, so a mix-up with the signed
                        // type would show as -5536.
                        return sd_bus_message_append(m, "v", "q",
                                                     std::uint16_t{60000});
                    },
                    std::uint16_t{60000}},
        VariantCase{"Int32",
                    [](sd_bus_message* m)
                    { return sd_bus_message_append(m, "v", "i", -70000); },
                    std::int32_t{-70000}},
        VariantCase{"Uint32",
                    [](sd_bus_message* m)
                    { return sd_bus_message_append(m, "v", "u", 70000U); },
                    std::uint32_t{70000}},
        VariantCase{"Int64",
                    [](sd_bus_message* m) {
                        // This is -1099511627776, whose lower 32 bits are zero, so a value cut to
                        // 32 bits would read as 0. The explicit 64-bit type matters for the call
                        // as well, because sd_bus_message_append takes eight bytes from its
                        // variable arguments for "x".
                        return sd_bus_message_append(m, "v", "x",
                                                     std::int64_t{-1} << 40);
                    },
                    std::int64_t{-1} << 40},
        VariantCase{"String",
                    [](sd_bus_message* m)
                    { return sd_bus_message_append(m, "v", "s", "text"); },
                    std::string("text")},
        VariantCase{"ObjectPath",
                    [](sd_bus_message* m)
                    { return sd_bus_message_append(m, "v", "o", "/a/b"); },
                    ObjectPath{"/a/b"}},
        VariantCase{"Signature",
                    [](sd_bus_message* m)
                    { return sd_bus_message_append(m, "v", "g", "a{sv}"); },
                    Signature{"a{sv}"}},
        VariantCase{"OtherBasicType",
                    [](sd_bus_message* m) {
                        // AnyValue has no uint64 alternative, so the value is expected to be
                        // skipped and its signature "t" kept in OtherContents.
                        return sd_bus_message_append(m, "v", "t",
                                                     std::uint64_t{1});
                    },
                    OtherContents{"t"}},
        VariantCase{"Container",
                    [](sd_bus_message* m) {
                        // The 1 is the number of array entries, followed by a key, the signature
                        // of its value and the value. The whole signature "a{sv}" is expected
                        // back, not just its first character.
                        return sd_bus_message_append(m, "v", "a{sv}", 1, "k",
                                                     "s", "v");
                    },
                    OtherContents{"a{sv}"}}),
    [](const auto& info) { return info.param.name; });

TEST(VariantReadTest, FailsOnAnythingButAVariant)
{
    PeerBuses buses;
    auto m = buses.message([](sd_bus_message* raw)
                           { return sd_bus_message_append(raw, "s", "text"); });
    AnyValue value;
    // The body starts with a string, and read must report that rather than take the bare string
    // for the alternative of the same type.
    EXPECT_LT(read(m.get(), value), 0);
}

// z, a and m, out of order, with values of three types; m comes twice.
int appendUnsortedDict(sd_bus_message* m)
{
    // The 4 is the number of entries, and each one is a key, the signature of its contents and the
    // value. So z holds the byte 1, a the string "t", and m first false and then true.
    return sd_bus_message_append(m, "a{sv}", 4, "z", "y", 1, "a", "s", "t", "m",
                                 "b", 0, "m", "b", 1);
}

TEST(DictReadTest, VectorOfPairsKeepsTheMessagesOrder)
{
    PeerBuses buses;
    auto m = buses.message(appendUnsortedDict);
    std::vector<std::pair<std::string, AnyValue>> dict;
    ASSERT_EQ(read(m.get(), dict), 0);
    std::vector<std::pair<std::string, AnyValue>> expected = {
        {"z", std::uint8_t{1}},
        {"a", std::string("t")},
        {"m", false},
        {"m", true}};
    // The vector keeps both entries of m, so neither sorting nor dropping of duplicates may happen
    // on the way.
    EXPECT_EQ(dict, expected);
}

TEST(DictReadTest, MapSortsByKeyAndKeepsTheLastValueOfAKey)
{
    PeerBuses buses;
    auto m = buses.message(appendUnsortedDict);
    std::map<std::string, AnyValue> dict;
    // Four entries become three: m is first stored as false, and the later true replaces it.
    ASSERT_EQ(read(m.get(), dict), 0);
    std::map<std::string, AnyValue> expected = {
        {"a", std::string("t")}, {"m", true}, {"z", std::uint8_t{1}}};
    EXPECT_EQ(dict, expected);
}

TEST(DictReadTest, FailsOnAnotherValueType)
{
    PeerBuses buses;
    auto m = buses.message(appendUnsortedDict);
    std::vector<std::pair<std::string, std::uint8_t>> dict;
    // The entries hold variants, and a plain byte is asked for. The first variant does contain a
    // byte, but read must not unwrap it on its own.
    EXPECT_LT(read(m.get(), dict), 0);
}

using Property = std::variant<std::string, std::int32_t>;

struct AppendCase
{
    const char* name;
    std::function<int(sd_bus_message*)> typed;
    // The same body with plain sd-bus.
    std::function<int(sd_bus_message*)> plain;
};

void PrintTo(const AppendCase& appendCase, std::ostream* out)
{
    *out << appendCase.name;
}

class AppendTest : public testing::TestWithParam<AppendCase>
{
};

TEST_P(AppendTest, AppendsWhatPlainSdBusAppends)
{
    PeerBuses buses;
    auto typed = buses.message(GetParam().typed);
    auto plain = buses.message(GetParam().plain);
    // Comparing dumps covers signatures and nesting as well as values, and a failure shows both
    // bodies as text.
    EXPECT_EQ(dump(typed.get()), dump(plain.get()));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, AppendTest,
    testing::Values(
        AppendCase{"DictInItsOrder",
                   [](sd_bus_message* m)
                   {
                       // The key b stays before a, as the vector has them. Each Property is
                       // written as a variant with the signature of the alternative it holds: "x"
                       // goes out as "s" and 3 as "i".
                       return append(
                           m, std::vector<std::pair<std::string, Property>>{
                                  {"b", "x"}, {"a", 3}});
                   },
                   [](sd_bus_message* m) {
                       return sd_bus_message_append(m, "a{sv}", 2, "b", "s",
                                                    "x", "a", "i", 3);
                   }},
        AppendCase{"MapByKey",
                   [](sd_bus_message* m) {
                       // The map is filled with b first but iterates by key, so the plain body has
                       // a before b. The values are bare bytes here, which makes the signature
                       // "a{sy}" without variants.
                       return append(m, std::map<std::string, std::uint8_t>{
                                            {"b", 2}, {"a", 1}});
                   },
                   [](sd_bus_message* m) {
                       return sd_bus_message_append(m, "a{sy}", 2, "a", 1, "b",
                                                    2);
                   }},
        AppendCase{"DictInAVariant",
                   [](sd_bus_message* m)
                   {
                       using Dict = std::vector<
                           std::pair<std::string, std::variant<std::string>>>;
                       // A container as an alternative needs its full signature in front. It
                       // follows from the C++ type: the vector of pairs gives the array of
                       // entries, the string key "s", and the inner std::variant "v".
                       return append(m, std::variant<Dict>(Dict{{"k", "v"}}));
                   },
                   [](sd_bus_message* m) {
                       return sd_bus_message_append(m, "v", "a{sv}", 1, "k",
                                                    "s", "v");
                   }},
        AppendCase{"IntegersAndSignature",
                   [](sd_bus_message* m)
                   {
                       // Four values in one call must follow each other in the body in argument
                       // order, as "nqxg". Signature is a type of its own so that "as" is not
                       // written as a string.
                       return append(m, std::int16_t{-2}, std::uint16_t{2},
                                     std::int64_t{-3}, Signature{"as"});
                   },
                   [](sd_bus_message* m)
                   {
                       return sd_bus_message_append(m, "nqxg", std::int16_t{-2},
                                                    std::uint16_t{2},
                                                    std::int64_t{-3}, "as");
                   }}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim
