#include "register-text.hpp"

#include <stdexcept>

namespace register_text
{

std::optional<unsigned long> parse(const std::string& line)
{
    try
    {
        return std::stoul(line, nullptr, 10);
    }
    catch (const std::invalid_argument&)
    {
        return std::nullopt;
    }
}

} // namespace register_text
