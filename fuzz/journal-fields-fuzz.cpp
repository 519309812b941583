// The journal layer's records, built by the same steps as log<level>() and
// lg2's writers use, for fuzzed messages, entries and fields in the forms the
// service logs, and held to what each form promises field by field. Nothing
// is sent: the record's journalFields() is what send() hands the journal.
//
// Input: a transaction byte (odd: inside a request's scope, then its sender
// text and 8-byte serial), the message text, a form byte (modulo 11; each
// form has its level), then the form's values: texts as a length byte and
// bytes, integers as little-endian bytes.

#include "byte-reader.hpp"
#include "lg2.hpp"
#include "log.hpp"
#include "require.hpp"
#include "transaction.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

namespace
{

template <typename T> std::string inBase(T value, int base)
{
    std::array<char, 72> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(),
                                   value, base);
    return {digits.data(), end};
}

std::string hex(int value, bool upper)
{
    std::string text = inBase(static_cast<unsigned>(value), 16);
    if (upper)
    {
        for (char& c : text)
        {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return text;
}

// A text as a C string carries it: up to the first NUL.
std::string cText(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

// One record and the fields it must end up with, before the call site.
struct Case
{
    logging::Record record;
    std::vector<std::string> fields;
};

// The plain logger's forms, as the service uses them.
Case plainRecord(fuzz::ByteReader& input, uint8_t form,
                 const logging::Message& message,
                 const std::vector<std::string>& common)
{
    std::vector<std::string> fields = common;
    fields.push_back("TRANSACTION_ID=" +
                     inBase(logging::transaction::id(), 10));
    switch (form)
    {
    case 1:
    {
        const std::string error = input.text();
        fields.push_back("ERROR=" + cText(error));
        return {logging::makeRecord<logging::Level::err>(
                    message, logging::entry("ERROR=%s", error.c_str())),
                fields};
    }
    case 2:
    case 3:
    {
        const bool upper = form == 3;
        const auto reg = input.integer<int32_t>();
        const auto value = input.integer<int32_t>();
        fields.push_back("REGISTER=" + inBase(reg, 10));
        fields.push_back("VALUE=0x" + hex(value, upper));
        return {logging::makeRecord<logging::Level::info>(
                    message, logging::entry("REGISTER=%d", reg),
                    logging::entry(upper ? "VALUE=0x%X" : "VALUE=0x%x", value)),
                fields};
    }
    default:
        return {logging::makeRecord<logging::Level::debug>(message), fields};
    }
}

// An lg2 field's value, integral or text, as the service passes them.
template <typename Value>
Case structuredRecord(const logging::Message& message,
                      std::vector<std::string> fields, const std::string& name,
                      const Value& value, const std::string& written)
{
    fields.push_back(cText(name) + "=" + written);
    return {lg2::details::makeRecord<logging::Level::info>(message,
                                                           name.c_str(), value),
            std::move(fields)};
}

// An integral lg2 field read from the input, written in decimal.
template <typename Integer>
Case decimalRecord(fuzz::ByteReader& input, const logging::Message& message,
                   const std::vector<std::string>& common,
                   const std::string& name)
{
    const auto value = input.integer<Integer>();
    return structuredRecord(message, common, name, value, inBase(value, 10));
}

// The structured logger's forms.
Case lg2Record(fuzz::ByteReader& input, uint8_t form,
               const logging::Message& message,
               const std::vector<std::string>& common)
{
    const std::string name = input.text();
    switch (form)
    {
    case 5:
    {
        const std::string value = input.text();
        return structuredRecord(message, common, name, value, value);
    }
    case 6:
        return decimalRecord<int>(input, message, common, name);
    case 7:
        return decimalRecord<uint8_t>(input, message, common, name);
    case 8:
        return decimalRecord<int64_t>(input, message, common, name);
    case 9:
        return decimalRecord<uint64_t>(input, message, common, name);
    case 10:
    {
        // Two fields, as "{GPIO_NAME} set to {GPIO_VALUE}" has.
        const std::string text = input.text();
        const std::string second = input.text();
        const auto value = input.integer<int>();
        std::vector<std::string> fields = common;
        fields.push_back(cText(name) + "=" + text);
        fields.push_back(cText(second) + "=" + inBase(value, 10));
        return {lg2::details::makeRecord<logging::Level::err>(
                    message, name.c_str(), text, second.c_str(), value),
                fields};
    }
    default:
        return {lg2::details::makeRecord<logging::Level::debug>(message),
                common};
    }
}

std::string priority(uint8_t form)
{
    // The level each form is written at above.
    switch (form)
    {
    case 1:
    case 10:
        return "PRIORITY=3";
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
        return "PRIORITY=6";
    default:
        return "PRIORITY=7";
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ByteReader input({data, size});
    std::optional<logging::transaction::Scope> request;
    if ((input.byte() & 1) != 0)
    {
        const std::string sender = input.text();
        const uint64_t id =
            logging::transaction::idOf(sender, input.integer<uint64_t>());
        request.emplace(id);
        fuzz::require(logging::transaction::id() == id,
                      "inside a request, records carry the request's id");
    }
    const std::string text = input.text();
    const uint8_t form = input.byte() % 11;
    const auto site = std::source_location::current();
    const logging::Message message(text.c_str(), site);
    const std::vector<std::string> common = {priority(form),
                                             "MESSAGE=" + cText(text)};

    Case built = form < 4 ? plainRecord(input, form, message, common)
                          : lg2Record(input, form, message, common);
    built.fields.push_back(std::string("CODE_FILE=") + site.file_name());
    built.fields.push_back("CODE_LINE=" + inBase(site.line(), 10));
    built.fields.push_back(std::string("CODE_FUNC=") + site.function_name());
    fuzz::require(built.record.journalFields() == built.fields,
                  "a record is its priority, message, transaction (plain "
                  "only), entries or fields in order, and its call site");
    return 0;
}
