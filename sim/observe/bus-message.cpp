/*
 * Reads bus messages front to back: each call takes the value at the message's read position and
 * moves on, so callers must follow the order of the signature. The readers nest, from interfaces
 * to properties to variants. A container that was entered must be read to its end and left before
 * the next outer value can be read. After a throw the position may still lie inside a container.
 */
#include "bus-message.hpp"

#include "system-error.hpp"

#include <cstdint>
#include <string_view>
#include <system_error>

namespace sim::observe::message
{

namespace
{

// T must be the C type sd-bus stores for `type`, because the value is written through an untyped
// pointer: std::uint8_t for a byte, int for a boolean.
template <typename T> T readBasic(sd_bus_message* message, char type)
{
    T value{};
    checkResult(sd_bus_message_read_basic(message, type, &value),
                "read a value");
    return value;
}

std::string readText(sd_bus_message* message, char type)
{
    // The pointer leads into the message's own memory; the returned string is a copy that outlives
    // it.
    return readBasic<const char*>(message, type);
}

BusValue readContents(sd_bus_message* message, std::string_view signature)
{
    if (signature.size() == 1)
    {
        char type = signature[0];
        switch (type)
        {
        case SD_BUS_TYPE_BOOLEAN:
            // sd-bus stores a boolean as an int, so reading straight into a bool would write past
            // it.
            return readBasic<int>(message, type) != 0;
        case SD_BUS_TYPE_BYTE:
            return std::int64_t{readBasic<std::uint8_t>(message, type)};
        case SD_BUS_TYPE_INT16:
            return std::int64_t{readBasic<std::int16_t>(message, type)};
        case SD_BUS_TYPE_UINT16:
            return std::int64_t{readBasic<std::uint16_t>(message, type)};
        case SD_BUS_TYPE_INT32:
            return std::int64_t{readBasic<std::int32_t>(message, type)};
        case SD_BUS_TYPE_UINT32:
            // Widening keeps large unsigned values positive: 4294967295 stays 4294967295.
            return std::int64_t{readBasic<std::uint32_t>(message, type)};
        case SD_BUS_TYPE_INT64:
            return readBasic<std::int64_t>(message, type);
        case SD_BUS_TYPE_STRING:
        case SD_BUS_TYPE_OBJECT_PATH:
        case SD_BUS_TYPE_SIGNATURE:
            return readText(message, type);
        default:
            break;
        }
    }
    // The value must be skipped, not just ignored, since a variant cannot be left with contents
    // unread. A variant holding an array of strings comes back as "<as>". Unsigned 64-bit integers
    // end up here too, as "<t>".
    checkResult(sd_bus_message_skip(message, std::string(signature).c_str()),
                "skip a value");
    return "<" + std::string(signature) + ">";
}

} // namespace

std::string readString(sd_bus_message* message)
{
    return readText(message, SD_BUS_TYPE_STRING);
}

std::string readObjectPath(sd_bus_message* message)
{
    return readText(message, SD_BUS_TYPE_OBJECT_PATH);
}

BusValue readVariant(sd_bus_message* message)
{
    const char* contents = nullptr;
    // Entering a variant needs the signature of what it holds, such as "s" for a string, and only
    // the message knows it.
    checkResult(sd_bus_message_peek_type(message, nullptr, &contents),
                "peek a variant");
    checkResult(
        sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, contents),
        "enter a variant");
    auto value = readContents(message, contents);
    checkResult(sd_bus_message_exit_container(message), "leave a variant");
    return value;
}

Properties readProperties(sd_bus_message* message)
{
    Properties properties;
    checkResult(
        sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}"),
        "enter the properties");
    // Entering returns 0 at the end of the array, which ends the loop, so an empty array gives an
    // empty list. Failures throw inside checkResult.
    while (checkResult(sd_bus_message_enter_container(
                           message, SD_BUS_TYPE_DICT_ENTRY, "sv"),
                       "enter a property") > 0)
    {
        // The name is read in a statement of its own because it comes before the value in the
        // message. Entries keep the message's order, and repeated names are not merged.
        auto name = readString(message);
        properties.emplace_back(std::move(name), readVariant(message));
        checkResult(sd_bus_message_exit_container(message), "leave a property");
    }
    checkResult(sd_bus_message_exit_container(message), "leave the properties");
    return properties;
}

Interfaces readInterfaces(sd_bus_message* message)
{
    Interfaces interfaces;
    checkResult(
        sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sa{sv}}"),
        "enter the interfaces");
    while (checkResult(sd_bus_message_enter_container(
                           message, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}"),
                       "enter an interface") > 0)
    {
        auto name = readString(message);
        // readProperties() takes the whole inner array, which leaves the position at the end of
        // this entry, ready to leave it.
        interfaces.emplace_back(std::move(name), readProperties(message));
        checkResult(sd_bus_message_exit_container(message),
                    "leave an interface");
    }
    checkResult(sd_bus_message_exit_container(message), "leave the interfaces");
    return interfaces;
}

std::vector<std::string> readStrings(sd_bus_message* message)
{
    std::vector<std::string> strings;
    checkResult(sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "s"),
                "enter the strings");
    // Strings are not containers, so there is no enter call to report the end as in the loops
    // above. The 0 argument asks about the current array, not the whole message.
    while (checkResult(sd_bus_message_at_end(message, 0), "look for the end") ==
           0)
    {
        strings.push_back(readString(message));
    }
    checkResult(sd_bus_message_exit_container(message), "leave the strings");
    return strings;
}

} // namespace sim::observe::message
