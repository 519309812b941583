/*
 * Turns duration text into milliseconds with integer arithmetic only, and writes milliseconds back
 * as seconds.
 */
#include "duration.hpp"

#include <charconv>

namespace sim::ctl
{

namespace
{

constexpr std::chrono::milliseconds longest = std::chrono::hours(24);

// The digits of `text` as a number; nothing if it is not only digits or is
// too large to be a duration anyway.
std::optional<long long> parseDigits(std::string_view text)
{
    long long value = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes a minus sign and stops at the first character that is not a digit without
    // an error, hence the checks of the front and of `end`.
    if (text.empty() || text.front() == '-' || error != std::errc() ||
        end != text.data() + text.size())
    {
        return std::nullopt;
    }
    return value;
}

std::optional<long long> parseMilliseconds(std::string_view text)
{
    constexpr std::string_view unit = "ms";
    // Tested before 's', which "500ms" ends with as well.
    if (text.ends_with(unit))
    {
        return parseDigits(text.substr(0, text.size() - unit.size()));
    }
    if (!text.ends_with('s'))
    {
        return std::nullopt;
    }
    text.remove_suffix(1);
    auto point = text.find('.');
    auto whole = parseDigits(text.substr(0, point));
    // A rough bound, seconds against a count of milliseconds: it keeps the multiplication by 1000
    // from overflowing, and parseDuration applies the real limit.
    if (!whole || *whole > longest.count())
    {
        return std::nullopt;
    }
    long long fraction = 0;
    if (point != std::string_view::npos)
    {
        auto decimals = text.substr(point + 1);
        auto digits = parseDigits(decimals);
        if (!digits || decimals.size() > 3)
        {
            return std::nullopt;
        }
        fraction = *digits;
        // Scales to thousandths by the number of decimals written: "1.05s" gives 5, then one step
        // to 50, so 1050 in all.
        for (auto i = decimals.size(); i < 3; ++i)
        {
            fraction *= 10;
        }
    }
    return *whole * 1000 + fraction;
}

} // namespace

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text)
{
    auto milliseconds = parseMilliseconds(text);
    if (!milliseconds || *milliseconds > longest.count())
    {
        return std::nullopt;
    }
    return std::chrono::milliseconds(*milliseconds);
}

std::string formatSeconds(std::chrono::milliseconds duration)
{
    auto count = duration.count();
    auto fraction = std::to_string(count % 1000);
    // 1050 ms leaves "50", which needs one zero to become "1.050s"; the duration must not be
    // negative.
    return std::to_string(count / 1000) + "." +
           std::string(3 - fraction.size(), '0') + fraction + "s";
}

} // namespace sim::ctl
