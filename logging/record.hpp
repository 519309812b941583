#pragma once

// One journal record under construction. Shared by the plain and the
// structured loggers so both carry the same common fields.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace logging
{

// syslog priorities
enum class Level : int
{
    err = 3,
    info = 6,
    debug = 7,
};

// Captures the caller's location next to the message, since a defaulted
// source_location cannot follow a parameter pack of entries or fields.
struct Message
{
    Message(const char* text,
            std::source_location where = std::source_location::current()) :
        text(text),
        where(where)
    {
    }

    const char* text;
    std::source_location where;
};

// `text` on one line, with control bytes and backslashes escaped (\n, \\,
// \xHH): what may come from outside and a terminal may show.
std::string oneLine(std::string_view text);

class Record
{
  public:
    Record(Level level, const std::source_location& where);

    void add(std::string_view key, std::string_view value);
    void add(std::string_view key, uint64_t value);
    void addField(std::string field);
    void addTransactionId();

    // The fields as the journal receives them: those added, in order, then
    // the call site.
    std::vector<std::string> journalFields() const;

    // Sends journalFields(), waiting while journald's queue is full. A
    // record that cannot reach the journal at all goes to standard error
    // as one line instead (stderrLine()); logging must never be the reason
    // the service stops, so that write's own failure is not reported.
    void send() const;

    // "<PRIORITY>MESSAGE KEY=VALUE...": the fields added, on one line, with
    // control bytes and backslashes escaped (\n, \\, \xHH), since they
    // may come from outside and a terminal may show them.
    std::string stderrLine() const;

  private:
    std::vector<std::string> fields;
    std::source_location where;
};

} // namespace logging
