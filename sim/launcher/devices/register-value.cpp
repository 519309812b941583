/*
 * Holds one byte and converts it to decimal text and back. A pinned text covers the value in
 * readText() without replacing it, so applyWrite() goes on changing the value underneath until
 * set() removes the cover.
 */
#include "devices/register-value.hpp"

#include <charconv>

namespace sim
{

std::optional<std::uint8_t> parseRegisterValue(std::string_view text)
{
    if (text.ends_with('\n'))
    {
        text.remove_suffix(1);
    }
    unsigned value = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit, so the end check rejects "12x"
    // and a second newline; "256" parses but fails the range.
    if (text.empty() || error != std::errc() ||
        end != text.data() + text.size() || value > 255)
    {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::string RegisterValue::readText() const
{
    return pinned ? *pinned : std::to_string(current) + "\n";
}

void RegisterValue::set(std::uint8_t value)
{
    current = value;
    pinned.reset();
}

void RegisterValue::pin(std::string text)
{
    pinned = std::move(text);
}

bool RegisterValue::applyWrite(std::string_view bytes, off_t offset)
{
    if (offset != 0)
    {
        return false;
    }
    switch (rule)
    {
    case WriteRule::store:
        if (auto value = parseRegisterValue(bytes))
        {
            current = *value;
            return true;
        }
        return false;
    case WriteRule::clearOnOne:
        if (bytes == "1" || bytes == "1\n")
        {
            // 3 becomes 2, while 2 stays 2 and the write still succeeds.
            current &= ~std::uint8_t{1};
            return true;
        }
        return false;
    }
    return false;
}

} // namespace sim
