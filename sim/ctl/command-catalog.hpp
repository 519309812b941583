#pragma once

#include <span>
#include <string_view>
#include <vector>

// Every command of velkorn-simctl, with its synopsis and what it does: the
// help text, the check of a command line, the scenario parser and the shell
// completion all read this one table, so they cannot drift apart.
namespace sim::ctl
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

// Where a command is carried out.
enum class Runs
{
    launcher, // sent over the control socket, as a scenario step may be too
    tool,     // in velkorn-simctl itself
};

struct CommandEntry
{
    Subject subject;
    // Words and placeholders (see synopsis.hpp); the first word names the
    // command.
    std::string_view synopsis;
    std::string_view description;
    Runs runs;
};

// What a placeholder of the synopses stands for.
struct PlaceholderWords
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
};

std::span<const SubjectText> commandSubjects();
std::span<const CommandEntry> commandCatalog();
PlaceholderWords placeholderWords(std::string_view placeholder);

} // namespace sim::ctl
