#pragma once

#include "control/command-catalog.hpp"
#include "control/synopsis.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Command lines against the catalog's synopses.
namespace sim::control
{

struct CommandCheck
{
    // The command whose synopsis the words fit, or null.
    const CommandEntry* entry = nullptr;
    // Its synopsis' tokens, when it fits.
    std::vector<SynopsisToken> tokens;
    // Otherwise what is wrong: the closest valid command or the usages of
    // the command that was meant.
    std::string problem;
    // The command line with the word that is not valid replaced by the
    // closest valid one, when one is close.
    std::optional<std::string> suggestion;
};

CommandCheck checkCommand(std::span<const std::string> words);

// What may follow `words` on a command line.
struct NextWords
{
    std::vector<std::string_view> words;
    bool files = false; // a file name
};

NextWords nextWords(std::span<const std::string> words);

} // namespace sim::control
