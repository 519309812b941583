#pragma once

#include "control/command-handler.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Every command of velkorn-simctl, with its synopsis, what it does and,
// for the commands the launcher takes, its handler: the launcher's parser,
// the help text, the check of a command line, the scenario parser and the
// shell completion all read this one table, so they cannot drift apart.
namespace sim::control
{

enum class Subject
{
    status,
    registers,
    gpio,
    mailbox,
    espi,
    journal,
    host,
    observation,
    scripting,
    help,
};

struct SubjectText
{
    Subject subject;
    std::string_view title;
    // Printed after the subject's commands; may be empty.
    std::string_view notes;
};

struct CommandEntry
{
    Subject subject;
    // Words and placeholders (see synopsis.hpp); the first word names the
    // command.
    std::string_view synopsis;
    std::string_view description;
    // Both null for a command that velkorn-simctl carries out itself.
    ImmediateHandler run = nullptr;
    DeferredHandler runDeferred = nullptr;

    bool runsInLauncher() const
    {
        return run || runDeferred;
    }
};

// The decimal numbers a placeholder takes.
struct NumberRange
{
    unsigned long min;
    unsigned long max;
};

// What a placeholder of the synopses stands for.
struct Placeholder
{
    // (Initialised members keep designated initialisers free of
    // -Wmissing-field-initializers, GCC 12.)
    // The words completion offers (may be empty).
    std::vector<std::string_view> words{};
    // Only these words are valid, and `noun` names one in messages.
    bool closed = false;
    std::string_view noun{};
    // A closed word with this before it is valid too (the full value of an
    // enumeration whose members are the words); completion leaves it out.
    std::string_view prefix{};
    // A file name: completion offers the files.
    bool files = false;
    // A decimal number in this range; `noun` names it in refusals ("not a
    // value 0..255: 256").
    std::optional<NumberRange> range{};
};

std::span<const SubjectText> commandSubjects();
std::span<const CommandEntry> commandCatalog();
Placeholder placeholder(std::string_view name);

} // namespace sim::control
