#include "platform-config.hpp"

#include "record.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace platform_config
{

namespace
{

using Json = nlohmann::json;

class Reader
{
  public:
    Reader(const Json& object, const std::string& fileName) :
        json(object), file(fileName)
    {
    }

    [[noreturn]] void refuse(std::string_view key,
                             std::string_view problem) const
    {
        throw Refusal(file + ": " + logging::oneLine(key) + ": " +
                      logging::oneLine(problem));
    }

    // A key left out keeps `value`.
    void text(const char* key, std::string& value) const
    {
        if (auto found = json.find(key); found != json.end())
        {
            value = nonEmpty(key, *found);
        }
    }

    void path(const char* key, std::string& value) const
    {
        text(key, value);
        requireAbsolute(key, value);
    }

    // null: the part is not on this board.
    void optionalPath(const char* key, std::optional<std::string>& value) const
    {
        auto found = json.find(key);
        if (found == json.end())
        {
            return;
        }
        if (found->is_null())
        {
            value.reset();
            return;
        }
        if (!found->is_string())
        {
            refuse(key, "must be a string or null");
        }
        value = nonEmpty(key, *found);
        requireAbsolute(key, *value);
    }

    void lines(const char* key, std::vector<std::string>& value) const
    {
        auto found = json.find(key);
        if (found == json.end())
        {
            return;
        }
        if (!found->is_array())
        {
            refuse(key, "must be an array of line names");
        }
        if (found->empty() || found->size() > maxSelectLines)
        {
            refuse(key, "must name 1 to " + std::to_string(maxSelectLines) +
                            " lines, one per CPU");
        }
        value.clear();
        for (const auto& line : *found)
        {
            value.push_back(nonEmpty(key, line));
        }
    }

  private:
    std::string nonEmpty(const char* key, const Json& value) const
    {
        if (!value.is_string())
        {
            refuse(key, "must be a string");
        }
        auto text = value.get<std::string>();
        if (text.empty())
        {
            refuse(key, "must not be empty");
        }
        return text;
    }

    void requireAbsolute(const char* key, const std::string& value) const
    {
        if (value.front() != '/')
        {
            refuse(key, "must be an absolute path, not " + value);
        }
    }

    const Json& json;
    const std::string& file;
};

constexpr auto knownKeys = std::to_array<std::string_view>({
    "espiDevice",
    "mailboxDevice",
    "sioStatusFile",
    "handshakeFile",
    "postCompleteLine",
    "dimmSwitchLine",
    "dimmSelectLines",
    "hostStateService",
    "hostStatePath",
});

// nlohmann's parse errors give a byte offset; an integrator fixes a file
// by its line and column.
std::string position(std::string_view text, size_t byte)
{
    byte = std::min(byte, text.size() + 1);
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i + 1 < byte; ++i)
    {
        if (text[i] == '\n')
        {
            ++line;
            column = 1;
        }
        else
        {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " +
           std::to_string(column);
}

// nlohmann's text without its "[json.exception.NAME.ID] " and, for a
// parse error, without the position it gives.
std::string reason(const nlohmann::json::exception& e)
{
    std::string_view what = e.what();
    if (auto end = what.find("] ");
        what.starts_with('[') && end != std::string_view::npos)
    {
        what.remove_prefix(end + 2);
    }
    if (auto colon = what.find(": ");
        what.starts_with("parse error") && colon != std::string_view::npos)
    {
        what.remove_prefix(colon + 2);
    }
    return std::string(what);
}

Refusal cannotRead(const std::string& file, int error)
{
    return Refusal(file + ": cannot be read: " + std::strerror(error));
}

void checkDistinctLines(const Reader& reader, const Config& config)
{
    std::vector<std::pair<std::string, const char*>> named = {
        {config.postCompleteLine, "postCompleteLine"},
        {config.dimmSwitchLine, "dimmSwitchLine"}};
    for (const auto& line : config.dimmSelectLines)
    {
        named.emplace_back(line, "dimmSelectLines");
    }
    for (size_t i = 0; i < named.size(); ++i)
    {
        for (size_t j = 0; j < i; ++j)
        {
            if (named[i].first == named[j].first)
            {
                reader.refuse(named[i].second,
                              "line " + named[i].first + " is named twice");
            }
        }
    }
}

} // namespace

Config parse(std::string_view text, const std::string& file)
{
    Json json;
    try
    {
        json = Json::parse(text);
    }
    catch (const nlohmann::json::parse_error& e)
    {
        throw Refusal(file + ": not valid JSON at " + position(text, e.byte) +
                      ": " + logging::oneLine(reason(e)));
    }
    // The parser's other refusals (a number beyond a double) carry no
    // position.
    catch (const nlohmann::json::exception& e)
    {
        throw Refusal(file +
                      ": not valid JSON: " + logging::oneLine(reason(e)));
    }
    if (!json.is_object())
    {
        throw Refusal(file + ": must hold a JSON object");
    }
    const Reader reader(json, file);
    for (const auto& [key, value] : json.items())
    {
        if (std::ranges::find(knownKeys, key) == knownKeys.end())
        {
            reader.refuse(key, "unknown key");
        }
    }
    Config config;
    reader.path("espiDevice", config.espiDevice);
    reader.optionalPath("mailboxDevice", config.mailboxDevice);
    reader.path("sioStatusFile", config.sioStatusFile);
    reader.optionalPath("handshakeFile", config.handshakeFile);
    reader.text("postCompleteLine", config.postCompleteLine);
    reader.text("dimmSwitchLine", config.dimmSwitchLine);
    reader.lines("dimmSelectLines", config.dimmSelectLines);
    reader.text("hostStateService", config.hostStateService);
    reader.text("hostStatePath", config.hostStatePath);
    checkDistinctLines(reader, config);
    if (sd_bus_service_name_is_valid(config.hostStateService.c_str()) <= 0 ||
        config.hostStateService.front() == ':')
    {
        reader.refuse("hostStateService",
                      "not a well-known bus name: " + config.hostStateService);
    }
    if (sd_bus_object_path_is_valid(config.hostStatePath.c_str()) <= 0)
    {
        reader.refuse("hostStatePath",
                      "not an object path: " + config.hostStatePath);
    }
    return config;
}

Config load(const std::string& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        throw cannotRead(file, errno);
    }
    std::string text;
    std::array<char, 4096> buffer;
    ssize_t size = 0;
    while ((size = ::read(fd, buffer.data(), buffer.size())) != 0)
    {
        if (size > 0)
        {
            text.append(buffer.data(), static_cast<size_t>(size));
        }
        else if (errno != EINTR)
        {
            int error = errno;
            ::close(fd);
            throw cannotRead(file, error);
        }
    }
    ::close(fd);
    return parse(text, file);
}

} // namespace platform_config
