/*
 * Turns input bytes into a message body: a signature up to a NUL, then the values it calls for,
 * read from the same input. The signature is split into complete types, and a recursive generator
 * appends each one while recording it in a tree of Value nodes. One budget of values covers the
 * whole body. A failure at any level ends the build with an empty optional and does not undo what
 * was already appended, so the message is then incomplete.
 */
#include "body-generator.hpp"

#include <bit>
#include <string_view>

namespace fuzz
{
namespace
{

// Keeps one message small, so that each input runs fast.
constexpr size_t maxValues = 4096;
// Below sd-bus's own limits on nesting, so that its refusal is not all that
// deep inputs reach.
constexpr int maxDepth = 32;
constexpr size_t maxSignature = 255;
// sd-bus (252) sends a body whose signature has all 255 characters that
// D-Bus allows, but drops it on receipt: such a message never arrives.
constexpr size_t maxBodySignature = maxSignature - 1;

bool isBasic(char code)
{
    // Unix descriptors ('h') cannot travel with these bodies.
    return std::string_view("ybnqiuxtdsog").find(code) !=
           std::string_view::npos;
}

// The length of the single complete type that `signature` starts with; 0
// when it starts with none. A dict entry is a complete type only as an
// array's element.
size_t typeLength(std::string_view signature, bool arrayElement, int depth)
{
    // The depth limit bounds the recursion on long runs such as "aaaa…".
    if (signature.empty() || depth > maxDepth)
    {
        return 0;
    }
    const char code = signature.front();
    if (isBasic(code) || code == 'v')
    {
        return 1;
    }
    if (code == 'a')
    {
        size_t element = typeLength(signature.substr(1), true, depth + 1);
        return element == 0 ? 0 : 1 + element;
    }
    if (code == '{' && arrayElement)
    {
        if (signature.size() < 2 || !isBasic(signature[1]))
        {
            return 0;
        }
        // For "{sv}i", the value "v" has length 1, so close is 3, where the brace stands, and the
        // result is 4. An array in front makes it 5, leaving "i" for the caller.
        size_t value = typeLength(signature.substr(2), false, depth + 1);
        size_t close = 2 + value;
        if (value == 0 || close >= signature.size() || signature[close] != '}')
        {
            return 0;
        }
        return close + 1;
    }
    if (code == '(')
    {
        // Starts after the parenthesis. "(iv)x" moves `at` from 1 to 3 and gives 4; "()" stays at
        // 1 and is refused as empty, and "(i" runs off the end.
        size_t at = 1;
        while (at < signature.size() && signature[at] != ')')
        {
            size_t field = typeLength(signature.substr(at), false, depth + 1);
            if (field == 0)
            {
                return 0;
            }
            at += field;
        }
        bool closedNonEmpty = at < signature.size() && at > 1;
        return closedNonEmpty ? at + 1 : 0;
    }
    return 0;
}

// True only when one complete type uses up the whole string: "ai" passes, "ii" does not.
bool isSingleType(std::string_view signature)
{
    return !signature.empty() && signature.size() <= maxSignature &&
           typeLength(signature, false, 0) == signature.size();
}

// Use one instance per body, since `budget` is shared by all nested calls and never refilled.
class Generator
{
  public:
    Generator(sd_bus_message* m, ByteReader& input) : m(m), input(input) {}

    bool append(std::string_view type, Value& value, int depth);

  private:
    // sd-bus reads the value through an untyped pointer, so T must have exactly the width that
    // `code` stands for.
    template <typename T> bool appendInteger(char code)
    {
        T wire = input.integer<T>();
        return sd_bus_message_append_basic(m, code, &wire) >= 0;
    }
    bool appendText(char code, Value& value);
    bool appendVariant(Value& value, int depth);
    bool appendArray(std::string_view type, Value& value, int depth);
    bool appendFields(char container, std::string_view type, Value& value,
                      int depth);

    sd_bus_message* m;
    ByteReader& input;
    size_t budget = maxValues;
};

bool Generator::append(std::string_view type, Value& value, int depth)
{
    // Containers count as well: an "ai" with three elements costs four. Two nested arrays of 255
    // elements would already exceed the budget. The depth test is what bounds variants inside
    // variants, whose signatures are each checked from depth 0.
    if (budget == 0 || depth > maxDepth)
    {
        return false;
    }
    --budget;
    value.type = type;
    switch (type.front())
    {
    case 'y':
        return appendInteger<uint8_t>('y');
    case 'b':
    {
        // sd-bus reads a boolean through an int pointer, so a C++ bool would be too small here.
        int wire = input.byte() & 1;
        return sd_bus_message_append_basic(m, 'b', &wire) >= 0;
    }
    case 'n':
        return appendInteger<int16_t>('n');
    case 'q':
        return appendInteger<uint16_t>('q');
    case 'i':
        return appendInteger<int32_t>('i');
    case 'u':
        return appendInteger<uint32_t>('u');
    case 'x':
        return appendInteger<int64_t>('x');
    case 't':
        return appendInteger<uint64_t>('t');
    case 'd':
    {
        // Any bit pattern can occur, including infinities and NaNs.
        auto wire = std::bit_cast<double>(input.integer<uint64_t>());
        return sd_bus_message_append_basic(m, 'd', &wire) >= 0;
    }
    case 's':
    case 'o':
    case 'g':
        return appendText(type.front(), value);
    case 'v':
        return appendVariant(value, depth);
    case 'a':
        return appendArray(type, value, depth);
    case '{':
        // Signatures write dict entries and structs with brackets, but sd-bus opens those
        // containers by the codes 'e' and 'r'.
        return appendFields('e', type, value, depth);
    case '(':
        return appendFields('r', type, value, depth);
    default:
        return false;
    }
}

bool Generator::appendText(char code, Value& value)
{
    // The wire form ends at the first NUL, as a C string does.
    std::string text = input.text();
    // Without a NUL, find gives npos and the whole text is kept. The record holds exactly what is
    // sent. Text that sd-bus rejects, such as a malformed object path, fails the append.
    value.text = text.substr(0, text.find('\0'));
    return sd_bus_message_append_basic(m, code, value.text.c_str()) >= 0;
}

bool Generator::appendVariant(Value& value, int depth)
{
    const std::string inner = input.text();
    // A variant holds exactly one complete type, and append relies on a valid, non-empty one.
    if (!isSingleType(inner) ||
        sd_bus_message_open_container(m, 'v', inner.c_str()) < 0)
    {
        return false;
    }
    return append(inner, value.members.emplace_back(), depth + 1) &&
           sd_bus_message_close_container(m) >= 0;
}

bool Generator::appendArray(std::string_view type, Value& value, int depth)
{
    const std::string element(type.substr(1));
    if (sd_bus_message_open_container(m, 'a', element.c_str()) < 0)
    {
        return false;
    }
    // One byte gives 0 to 255 elements; zero makes a valid empty array with no members recorded.
    for (uint8_t count = input.byte(); count > 0; --count)
    {
        // The new node is filled in place. The nested call grows only that node's own members, so
        // the reference stays valid.
        if (!append(element, value.members.emplace_back(), depth + 1))
        {
            return false;
        }
    }
    return sd_bus_message_close_container(m) >= 0;
}

bool Generator::appendFields(char container, std::string_view type,
                             Value& value, int depth)
{
    // Strips the outer brackets: "{sv}" becomes "sv", then splits into "s" and "v" below.
    std::string_view fields = type.substr(1, type.size() - 2);
    const std::string contents(fields);
    if (sd_bus_message_open_container(m, container, contents.c_str()) < 0)
    {
        return false;
    }
    while (!fields.empty())
    {
        size_t length = typeLength(fields, false, depth + 1);
        if (length == 0 || !append(fields.substr(0, length),
                                   value.members.emplace_back(), depth + 1))
        {
            return false;
        }
        fields.remove_prefix(length);
    }
    return sd_bus_message_close_container(m) >= 0;
}

} // namespace

std::optional<std::vector<Value>> appendBody(sd_bus_message* m,
                                             ByteReader& input)
{
    const std::string signature = input.untilNul();
    if (signature.size() > maxBodySignature)
    {
        return std::nullopt;
    }
    Generator generator(m, input);
    std::vector<Value> values;
    std::string_view rest = signature;
    // An empty signature skips the loop and yields an empty list, which is a valid body and not a
    // failure.
    while (!rest.empty())
    {
        size_t length = typeLength(rest, false, 0);
        if (length == 0 ||
            !generator.append(rest.substr(0, length), values.emplace_back(), 0))
        {
            return std::nullopt;
        }
        rest.remove_prefix(length);
    }
    return values;
}

} // namespace fuzz
