/*
 * Converts a SavedHost to a small text file and back, one key per line with its values after
 * single spaces. Reading is all or nothing: an unknown or malformed line, a missing required key
 * or a missing final newline rejects the whole text, so no half-read state reaches the caller. A
 * file that does not exist gives an empty result, while one that cannot be read or parsed throws.
 */
#include "saved-host.hpp"

#include "devices/register-value.hpp"
#include "platform/mounts.hpp"
#include "system-error.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace sim
{

namespace
{

namespace keys
{
constexpr std::string_view hostState = "host-state";
constexpr std::string_view requested = "requested";
constexpr std::string_view reg = "reg";
constexpr std::string_view mailbox = "mailbox";
} // namespace keys

// The words of `text` split at single spaces.
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty())
    {
        // Two spaces in a row yield an empty word between them, which the callers can refuse; a
        // single trailing space yields none.
        auto space = text.find(' ');
        out.push_back(text.substr(0, space));
        text = space == std::string_view::npos ? std::string_view()
                                               : text.substr(space + 1);
    }
    return out;
}

// Applies one line to `saved`; its key, or nothing for a line that
// formatSavedHost does not write.
std::optional<std::string_view> parseLine(std::string_view line,
                                          SavedHost& saved)
{
    auto space = line.find(' ');
    auto key = line.substr(0, space);
    auto rest = space == std::string_view::npos ? std::string_view()
                                                : line.substr(space + 1);
    // The rest of the line is taken whole, inner spaces included. It may be empty, but the space
    // after the key must be there, as formatSavedHost writes it in any case.
    if (key == keys::hostState && space != std::string_view::npos)
    {
        saved.hostState = rest;
        return key;
    }
    if (key == keys::requested)
    {
        auto transition = host_state::parseTransitionValue(rest);
        if (!transition)
        {
            return std::nullopt;
        }
        saved.requested = *transition;
        return key;
    }
    if (key == keys::reg)
    {
        auto fields = words(rest);
        auto value =
            fields.size() == 2 ? parseRegisterValue(fields[1]) : std::nullopt;
        // A value exists only when there were exactly two fields, so testing it first makes
        // fields[0] valid to read. "reg  5", with two spaces, splits into an empty name and 5 and
        // is refused here.
        if (!value || fields[0].empty())
        {
            return std::nullopt;
        }
        saved.registers.insert_or_assign(std::string(fields[0]), *value);
        return key;
    }
    if (key == keys::mailbox)
    {
        // A repeated mailbox line replaces the earlier one instead of adding to it.
        saved.mailbox.clear();
        for (auto field : words(rest))
        {
            auto value = parseRegisterValue(field);
            if (!value)
            {
                return std::nullopt;
            }
            saved.mailbox.push_back(*value);
        }
        return key;
    }
    return std::nullopt;
}

} // namespace

std::string formatSavedHost(const SavedHost& saved)
{
    std::string text = std::string(keys::hostState) + " " + saved.hostState +
                       "\n" + std::string(keys::requested) + " " +
                       host_state::transitionValue(saved.requested) + "\n";
    for (const auto& [name, value] : saved.registers)
    {
        text += std::string(keys::reg) + " " + name + " " +
                std::to_string(value) + "\n";
    }
    // Each value brings its own leading space, so 0 and 255 give "mailbox 0 255" and an empty
    // mailbox gives the bare key, which parseLine accepts.
    text += keys::mailbox;
    for (auto value : saved.mailbox)
    {
        text += " " + std::to_string(value);
    }
    return text + "\n";
}

std::optional<SavedHost> parseSavedHost(std::string_view text)
{
    // Catches a text cut short: "mailbox 1 25", left of "mailbox 1 255", would otherwise parse. It
    // also guarantees that the loop below finds a newline each time round.
    if (!text.ends_with('\n'))
    {
        return std::nullopt;
    }
    SavedHost saved;
    std::set<std::string_view> seen;
    while (!text.empty())
    {
        auto end = text.find('\n');
        auto key = parseLine(text.substr(0, end), saved);
        if (!key)
        {
            return std::nullopt;
        }
        seen.insert(*key);
        text.remove_prefix(end + 1);
    }
    // Register lines are not required, since a host without registers writes none.
    for (auto required : {keys::hostState, keys::requested, keys::mailbox})
    {
        if (!seen.contains(required))
        {
            return std::nullopt;
        }
    }
    return saved;
}

void writeSavedHost(const std::string& path, const SavedHost& saved)
{
    // The new text is completed beside the old file and then renamed over it, so a run that ends
    // midway through writing leaves the previous state readable.
    const std::string part = path + ".part";
    mounts::writeFile(part, formatSavedHost(saved));
    if (std::rename(part.c_str(), path.c_str()) != 0)
    {
        throwErrno("rename " + part);
    }
}

std::optional<SavedHost> readSavedHost(const std::string& path)
{
    if (!std::filesystem::exists(path))
    {
        return std::nullopt;
    }
    std::ifstream file(path);
    std::ostringstream text;
    if (file.is_open())
    {
        text << file.rdbuf();
    }
    // An empty file is no read error: it sets only the fail bit of `text`, and parseSavedHost then
    // rejects the empty string.
    if (!file.is_open() || file.bad())
    {
        throw std::runtime_error("cannot read " + path);
    }
    auto saved = parseSavedHost(text.str());
    if (!saved)
    {
        throw std::runtime_error(path + " is not a saved host");
    }
    return saved;
}

} // namespace sim
