/*
 * Turns a message and alternating name and value arguments into one journal record and sends it at
 * the level the called function stands for. error, info and debug forward to write, which has
 * makeRecord build the record and sends it before returning. addFields takes one pair off the
 * arguments per recursion until none remain.
 */
#pragma once

// Structured journal records: lg2::error("{GPIO_NAME} set to {GPIO_VALUE}",
// "GPIO_NAME", name, "GPIO_VALUE", value). The message is kept as written;
// each field follows as a name and a string or integer value.

#include "record.hpp"

#include <concepts>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace lg2
{

using logging::Message;

namespace details
{

inline void addFields(logging::Record&) {}

template <typename Value, typename... Rest>
void addFields(logging::Record& record, const char* name, Value&& value,
               Rest&&... rest)
{
    std::string key(name);
    key += '=';
    // Integers, char included, are written in decimal: the value 5 under GPIO_VALUE gives
    // "GPIO_VALUE=5". A bool is kept out of this branch and does not convert to string_view
    // either, so passing one fails to compile. A const char* value must not be null, as
    // string_view measures it up to its terminator.
    if constexpr (std::integral<std::decay_t<Value>> &&
                  !std::same_as<std::decay_t<Value>, bool>)
    {
        record.add(key, std::to_string(value));
    }
    else
    {
        record.add(key, std::string_view(value));
    }
    addFields(record, std::forward<Rest>(rest)...);
}

// The record that write<level>(message, fields...) sends.
template <logging::Level level, typename... Fields>
logging::Record makeRecord(Message message, Fields&&... fields)
{
    static_assert(sizeof...(Fields) % 2 == 0,
                  "fields come as name and value pairs");
    logging::Record record(level, message.where);
    record.add("MESSAGE=", message.text);
    addFields(record, std::forward<Fields>(fields)...);
    return record;
}

template <logging::Level level, typename... Fields>
void write(Message message, Fields&&... fields)
{
    details::makeRecord<level>(message, std::forward<Fields>(fields)...).send();
}

} // namespace details

template <typename... Fields> void error(Message message, Fields&&... fields)
{
    details::write<logging::Level::err>(message,
                                        std::forward<Fields>(fields)...);
}

template <typename... Fields> void info(Message message, Fields&&... fields)
{
    details::write<logging::Level::info>(message,
                                         std::forward<Fields>(fields)...);
}

template <typename... Fields> void debug(Message message, Fields&&... fields)
{
    details::write<logging::Level::debug>(message,
                                          std::forward<Fields>(fields)...);
}

} // namespace lg2
