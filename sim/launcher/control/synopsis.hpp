#pragma once

#include <string_view>
#include <vector>

// The words of a command synopsis as the help text writes them, e.g.
// "mbox fault refuse-writes on [eio|eacces]" or "host timing STEP MS".
namespace sim::control
{

struct SynopsisToken
{
    enum class Kind
    {
        literal,     // a lower-case word typed as it is
        choice,      // a|b|c: one of the words
        placeholder, // an upper-case name (REG, LINE, ...) for any word
    };
    Kind kind;
    // As written, without [ ] and ...: "on|off", "REG".
    std::string_view text;
    // The literal, the choices, or the placeholder's name.
    std::vector<std::string_view> words;
    bool optional = false; // [X]: may be left out (only at the end)
    bool repeated = false; // X...: one or more (only at the end)
};

std::vector<SynopsisToken> parseSynopsis(std::string_view synopsis);

} // namespace sim::control
