// Parses arbitrary text as the platform's wiring file and holds the parser
// to its promise: a wiring every consumer can use as it is, or one refusal
// on one line that names the file; no other way out.

#include "platform-config.hpp"
#include "require.hpp"

#include <algorithm>
#include <string>

namespace
{

constexpr const char* file = "platform.json";

bool absolute(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

void requireUsable(const platform_config::Config& config)
{
    fuzz::require(
        absolute(config.espiDevice) && absolute(config.sioStatusFile) &&
            (!config.mailboxDevice || absolute(*config.mailboxDevice)) &&
            (!config.handshakeFile || absolute(*config.handshakeFile)),
        "every path taken is absolute");
    std::vector<std::string> lines = config.dimmSelectLines;
    fuzz::require(!lines.empty() &&
                      lines.size() <= platform_config::maxSelectLines,
                  "one to eight select lines");
    lines.push_back(config.postCompleteLine);
    lines.push_back(config.dimmSwitchLine);
    fuzz::require(std::ranges::none_of(lines, &std::string::empty),
                  "no line name is empty");
    std::ranges::sort(lines);
    fuzz::require(std::ranges::adjacent_find(lines) == lines.end(),
                  "no line is named twice");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try
    {
        requireUsable(platform_config::parse(text, file));
    }
    catch (const platform_config::Refusal& e)
    {
        const std::string refusal = e.what();
        fuzz::require(refusal.starts_with(std::string(file) + ": "),
                      "a refusal names the file first");
        fuzz::require(refusal.find('\n') == std::string::npos,
                      "a refusal is one line");
    }
    return 0;
}
