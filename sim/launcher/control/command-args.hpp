#pragma once

#include "control/synopsis.hpp"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim::control
{

// The words of a command line that fit a synopsis, looked up by the
// synopsis' own tokens: args.word("NAME"), args.number("N"),
// args.word("on|off"). The match has checked every word against its
// token's type and range already.
class CommandArgs
{
  public:
    CommandArgs(std::vector<SynopsisToken> tokens,
                std::span<const std::string> words);

    // The word of a required token; throws std::logic_error for a token
    // that the synopsis does not have.
    const std::string& word(std::string_view token) const;
    // The word of an optional token, if given.
    std::optional<std::string> optionalWord(std::string_view token) const;
    // Every word of a repeated token.
    std::span<const std::string> words(std::string_view token) const;
    unsigned long number(std::string_view token) const;

  private:
    std::span<const std::string> wordsOf(std::string_view token) const;

    std::vector<SynopsisToken> synopsis;
    std::span<const std::string> given;
};

// What a handler parsed from a word that its synopsis admits only when it
// parses (a closed set of words): a parse that fails is the catalog's
// fault, not the caller's.
template <typename T> T admitted(std::optional<T> parsed)
{
    if (!parsed)
    {
        throw std::logic_error("the catalog admits a word its handler cannot "
                               "parse");
    }
    return *parsed;
}

} // namespace sim::control
