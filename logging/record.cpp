#include "record.hpp"

#include "journal-socket.hpp"
#include "transaction.hpp"

#include <sys/uio.h>

#include <algorithm>
#include <iterator>

namespace logging
{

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

void Record::send() const
{
    const std::string location[] = {
        std::string("CODE_FILE=") + where.file_name(),
        std::string("CODE_LINE=") + std::to_string(where.line()),
        std::string("CODE_FUNC=") + where.function_name(),
    };

    std::vector<iovec> iov;
    iov.reserve(fields.size() + std::size(location));
    auto addVector = [&iov](const std::string& field) {
        iov.push_back(iovec{const_cast<char*>(field.data()), field.size()});
    };
    std::for_each(fields.begin(), fields.end(), addVector);
    std::for_each(std::begin(location), std::end(location), addVector);
    journal::sendv(iov);
}

} // namespace logging
