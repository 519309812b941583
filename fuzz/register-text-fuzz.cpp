// Parses arbitrary register attribute text with register_text::parse and
// holds it to its promise: the result of base-10 strtoul where unsigned long
// has 32 bits, as on the BMC, whatever the build machine's width.

#include "register-text.hpp"
#include "require.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace
{

struct OnBmc
{
    bool outOfRange = false;
    std::optional<uint32_t> value;
};

bool isCSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// How the BMC's strtoul reads the line: blanks, a sign, decimal digits, and
// a range error when the digits' magnitude does not fit 32 bits (a negative
// number within range wraps around).
OnBmc onBmc(const std::string& line)
{
    size_t at = 0;
    while (at < line.size() && isCSpace(line[at]))
    {
        ++at;
    }
    bool negative = false;
    if (at < line.size() && (line[at] == '+' || line[at] == '-'))
    {
        negative = line[at] == '-';
        ++at;
    }
    uint64_t magnitude = 0;
    size_t digits = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
    {
        ++digits;
        if (magnitude <= UINT32_MAX)
        {
            magnitude = magnitude * 10 + static_cast<uint64_t>(line[at] - '0');
        }
    }
    if (digits == 0)
    {
        return {};
    }
    if (magnitude > UINT32_MAX)
    {
        return {.outOfRange = true};
    }
    auto value = static_cast<uint32_t>(magnitude);
    return {.value = negative ? 0U - value : value};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const OnBmc expected = onBmc(line);
    try
    {
        std::optional<uint32_t> parsed = register_text::parse(line);
        fuzz::require(!expected.outOfRange,
                      "a number beyond 32 bits throws out_of_range");
        fuzz::require(parsed == expected.value,
                      "the value is the BMC's strtoul's, or none without "
                      "digits");
    }
    catch (const std::out_of_range&)
    {
        fuzz::require(expected.outOfRange,
                      "only a number beyond 32 bits throws out_of_range");
    }
    return 0;
}
