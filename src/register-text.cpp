#include "register-text.hpp"

#include <stdexcept>

namespace register_text
{

std::optional<uint32_t> parse(const std::string& line)
{
    try
    {
        unsigned long value = std::stoul(line, nullptr, 10);
        // A negative number wraps around, as the conversion defines; only
        // the magnitude is limited.
        bool negative = line.find('-') < line.find_first_of("0123456789");
        unsigned long magnitude = negative ? 0UL - value : value;
        if (magnitude > UINT32_MAX)
        {
            throw std::out_of_range("stoul");
        }
        return static_cast<uint32_t>(value);
    }
    catch (const std::invalid_argument&)
    {
        return std::nullopt;
    }
}

} // namespace register_text
