/*
 * Keeps the state of each named line as small text files, one per property, in a directory of the
 * line's own. The object holds only the path, so processes share state through the files alone.
 * Getters turn a missing file into a default, which lets the reset delete most files instead of
 * writing defaults. Setters that write a file make its directory first.
 */
#include "line-state.hpp"

#include "state-dir.hpp"
#include "state-files.hpp"

#include <cerrno>
#include <system_error>

namespace sim::gpio
{

namespace
{
constexpr std::string_view levelName = "level";
constexpr std::string_view absentName = "absent";
constexpr std::string_view heldName = "held";
constexpr std::string_view directionName = "direction";
constexpr std::string_view renamedName = "name";
} // namespace

LineState::LineState(const std::string& stateDir) :
    gpioDir(stateDir + "/" + std::string(state_dir::gpioDir))
{
}

std::string LineState::lineFile(const LineLayout& line,
                                std::string_view name) const
{
    return gpioDir + "/" + std::string(line.name) + "/" + std::string(name);
}

void LineState::makeLineDirectory(const LineLayout& line) const
{
    // The parent comes first because the line's directory sits inside it.
    files::makeDirectory(gpioDir);
    files::makeDirectory(gpioDir + "/" + std::string(line.name));
}

void LineState::reset() const
{
    for (const auto& chip : chips)
    {
        for (const auto& line : chip.lines)
        {
            if (line.name.empty())
            {
                continue;
            }
            setLevel(line, line.initialLevel);
            files::remove(lineFile(line, directionName));
            setAbsent(line, false);
            files::remove(lineFile(line, renamedName));
            // Drops only the outside holder's file; handles in a process's placeholder table are
            // not touched.
            release(line);
        }
    }
}

int LineState::level(const LineLayout& line) const
{
    if (line.name.empty())
    {
        return line.initialLevel; // unnamed lines have no files
    }
    auto path = lineFile(line, levelName);
    auto text = files::read(path);
    if (!text)
    {
        return line.initialLevel;
    }
    // The match is exact, newline included: "1" alone, "2\n" or an empty file goes on to the
    // throw. For "1\n", '1' - '0' gives 1.
    if (*text == "0\n" || *text == "1\n")
    {
        return (*text)[0] - '0';
    }
    // Reported like a driver whose read fails.
    throw std::system_error(EIO, std::generic_category(),
                            "not a level in " + path);
}

void LineState::setLevel(const LineLayout& line, int level) const
{
    makeLineDirectory(line);
    // Any nonzero level is stored as 1, so a 5 written here reads back as 1 and never trips the
    // check in level().
    files::replace(lineFile(line, levelName), level ? "1\n" : "0\n");
}

Direction LineState::direction(const LineLayout& line) const
{
    if (line.name.empty() || line.direction == Direction::input)
    {
        return line.direction;
    }
    auto text = files::read(lineFile(line, directionName));
    // Only the exact text "input\n" makes this an input; other content counts as output without an
    // error, unlike in level().
    return text && *text == "input\n" ? Direction::input : Direction::output;
}

void LineState::setDirection(const LineLayout& line, Direction direction) const
{
    if (line.name.empty() || line.direction == Direction::input)
    {
        return; // a wire stays an input
    }
    makeLineDirectory(line);
    files::replace(lineFile(line, directionName),
                   direction == Direction::input ? "input\n" : "output\n");
}

bool LineState::absent(const LineLayout& line) const
{
    // An empty name would give the path gpioDir//absent, a file beside the line directories, so
    // unnamed lines are ruled out first.
    return !line.name.empty() && files::exists(lineFile(line, absentName));
}

void LineState::setAbsent(const LineLayout& line, bool absent) const
{
    auto path = lineFile(line, absentName);
    if (absent)
    {
        makeLineDirectory(line);
        files::replace(path, "");
    }
    else
    {
        files::remove(path);
    }
}

std::string LineState::presentedName(const LineLayout& line) const
{
    if (line.name.empty())
    {
        return "";
    }
    auto name = files::read(lineFile(line, renamedName));
    // Returned as stored, newline included if there is one; rename() adds none.
    return name ? *name : std::string(line.name);
}

void LineState::rename(const LineLayout& line, std::string_view name) const
{
    makeLineDirectory(line);
    files::replace(lineFile(line, renamedName), name);
}

std::optional<std::string> LineState::holder(const LineLayout& line) const
{
    if (line.name.empty())
    {
        return std::nullopt;
    }
    auto consumer = files::read(lineFile(line, heldName));
    // Takes off the one newline hold() adds: "abc\n" gives "abc". An empty file still yields a
    // present, empty consumer, so the line counts as held.
    if (consumer && consumer->ends_with('\n'))
    {
        consumer->pop_back();
    }
    return consumer;
}

void LineState::hold(const LineLayout& line, std::string_view consumer) const
{
    makeLineDirectory(line);
    files::replace(lineFile(line, heldName), std::string(consumer) + "\n");
}

void LineState::release(const LineLayout& line) const
{
    files::remove(lineFile(line, heldName));
}

} // namespace sim::gpio
