#pragma once

#include "control/command-catalog.hpp"
#include "control/synopsis.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim::test
{

// A command line that fits `synopsis`: the first choice or listed word of
// each token, an example for each open placeholder, optional words left
// out. Throws std::out_of_range for a placeholder this table does not know,
// so that a new one gets an example here.
inline std::vector<std::string> exampleOf(std::string_view synopsis)
{
    static const std::map<std::string_view, std::string, std::less<>> examples =
        {
            {"REG", "3"},      {"VALUE", "165"},     {"N", "1"},
            {"STRING", "1"},   {"MS", "100"},        {"BYTES", "0"},
            {"CONSUMER", "t"}, {"REG=VALUE", "3=7"}, {"STATE", "Running"},
            {"FILE", "-"},     {"WORD", "status"},   {"NEW_NAME", "FM_LINE"},
        };
    std::vector<std::string> words;
    for (const auto& token : control::parseSynopsis(synopsis))
    {
        if (token.optional)
        {
            continue;
        }
        if (token.kind != control::SynopsisToken::Kind::placeholder)
        {
            words.emplace_back(token.words.front());
            continue;
        }
        auto stands = control::placeholder(token.words.front());
        words.push_back(stands.words.empty()
                            ? examples.at(token.words.front())
                            : std::string(stands.words.front()));
    }
    return words;
}

} // namespace sim::test
