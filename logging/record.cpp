/*
 * Collects journal fields as finished KEY=value strings and sends them to the journal in one call,
 * or prints them as one escaped line on standard error when that call reports failure. The
 * priority goes in at construction and later fields follow in the order added. The call site is
 * appended only to the copy made for the journal, so the standard error line does not carry it.
 * Sending leaves the stored fields as they were.
 */
#include "record.hpp"

#include "journal-socket.hpp"
#include "transaction.hpp"

#include <algorithm>
#include <iterator>
#include <unistd.h>

namespace logging
{
namespace
{

// CODE_FILE, CODE_LINE and CODE_FUNC
constexpr size_t callSiteFields = 3;

} // namespace

Record::Record(Level level, const std::source_location& where) : where(where)
{
    fields.reserve(8);
    add("PRIORITY=", static_cast<uint64_t>(level));
}

void Record::add(std::string_view key, std::string_view value)
{
    std::string field;
    field.reserve(key.size() + value.size());
    field.append(key).append(value);
    fields.push_back(std::move(field));
}

void Record::add(std::string_view key, uint64_t value)
{
    // The temporary string lives until the call ends, by which time its characters have been
    // copied into the field.
    add(key, std::to_string(value));
}

void Record::addField(std::string field)
{
    fields.push_back(std::move(field));
}

void Record::addTransactionId()
{
    add("TRANSACTION_ID=", transaction::id());
}

std::vector<std::string> Record::journalFields() const
{
    std::vector<std::string> all;
    all.reserve(fields.size() + callSiteFields);
    all.insert(all.end(), fields.begin(), fields.end());
    all.push_back(std::string("CODE_FILE=") + where.file_name());
    all.push_back(std::string("CODE_LINE=") + std::to_string(where.line()));
    all.push_back(std::string("CODE_FUNC=") + where.function_name());
    return all;
}

void Record::send() const
{
    if (!sendToJournal(journalFields()))
    {
        // No journal at all (run by hand, or journald stopped): standard
        // error is the one place left where someone may read it.
        const std::string line = stderrLine();
        [[maybe_unused]] ssize_t written =
            ::write(STDERR_FILENO, line.data(), line.size());
    }
}

std::string oneLine(std::string_view text)
{
    std::string line;
    for (char c : text)
    {
        // Plain char may be signed: byte 0xc3 would then be negative, pass the < 0x20 test and be
        // escaped, breaking up UTF-8 text.
        const auto byte = static_cast<unsigned char>(c);
        // Escaping the backslash keeps the output unambiguous: a backslash and an n in the text
        // come out as \\n, a real line break as \n.
        if (c == '\\')
        {
            line += "\\\\";
        }
        else if (c == '\n')
        {
            line += "\\n";
        }
        else if (byte < 0x20 || byte == 0x7f)
        {
            constexpr const char* hex = "0123456789abcdef";
            line += "\\x";
            // High digit first: byte 0x1b becomes \x1b.
            line += hex[byte >> 4];
            line += hex[byte & 0xf];
        }
        else
        {
            line += c;
        }
    }
    return line;
}

std::string Record::stderrLine() const
{
    std::string line;
    auto append = [&line](std::string_view text) { line += oneLine(text); };
    constexpr std::string_view priorityKey = "PRIORITY=";
    constexpr std::string_view messageKey = "MESSAGE=";
    std::string_view priority;
    std::string_view message;
    for (std::string_view field : fields)
    {
        // If a key was added twice the last value wins, and the loop below skips both.
        if (field.starts_with(priorityKey))
        {
            priority = field.substr(priorityKey.size());
        }
        else if (field.starts_with(messageKey))
        {
            message = field.substr(messageKey.size());
        }
    }
    line.append("<").append(priority).append(">");
    append(message);
    for (std::string_view field : fields)
    {
        if (!field.starts_with(priorityKey) && !field.starts_with(messageKey))
        {
            line += ' ';
            append(field);
        }
    }
    line += '\n';
    return line;
}

} // namespace logging
