#pragma once

// Plain journal records: log<level>(message, entry("KEY=%fmt", value)...).
// Every record carries MESSAGE, PRIORITY, TRANSACTION_ID, the entries in the
// order given, and the call site as CODE_FILE, CODE_LINE and CODE_FUNC.

#include "record.hpp"

#include <cstdio>
#include <source_location>
#include <string>
#include <utility>

namespace logging
{

// A printf-style "KEY=format" journal field, formatted at once.
class Entry
{
  public:
    template <typename T> Entry(const char* format, T value)
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int length = std::snprintf(nullptr, 0, format, value);
        if (length > 0)
        {
            text.resize(static_cast<size_t>(length));
            std::snprintf(text.data(), text.size() + 1, format, value);
        }
#pragma GCC diagnostic pop
    }

    std::string text;
};

template <typename T> Entry entry(const char* format, T value)
{
    return Entry(format, value);
}

// The record that log<level>(message, entries...) sends.
template <Level level, typename... Entries>
Record makeRecord(Message message, Entries&&... entries)
{
    Record record(level, message.where);
    record.add("MESSAGE=", message.text);
    record.addTransactionId();
    (record.addField(std::forward<Entries>(entries).text), ...);
    return record;
}

template <Level level, typename... Entries>
void log(Message message, Entries&&... entries)
{
    logging::makeRecord<level>(message, std::forward<Entries>(entries)...)
        .send();
}

} // namespace logging
