/*
 * Breaks a synopsis into words at the spaces, and each word into its brackets, ellipsis and
 * alternatives. The tokens hold views into the synopsis, so its text must outlive them.
 */
#include "control/synopsis.hpp"

#include <algorithm>

namespace sim::control
{

namespace
{

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;)
    {
        auto end = text.find(separator);
        // A separator at the front adds no part, so "a||b" gives "a" and "b". An empty text has no
        // separator and gives one empty part.
        if (end != 0)
        {
            parts.push_back(text.substr(0, end));
        }
        if (end == std::string_view::npos)
        {
            return parts;
        }
        text.remove_prefix(end + 1);
    }
}

SynopsisToken parseToken(std::string_view text)
{
    SynopsisToken token{SynopsisToken::Kind::literal, {}, {}};
    // Brackets come off before the ellipsis is looked for, so "[LINE...]" becomes LINE, both
    // optional and repeated.
    if (text.starts_with('[') && text.ends_with(']'))
    {
        token.optional = true;
        text = text.substr(1, text.size() - 2);
    }
    constexpr std::string_view ellipsis = "...";
    if (text.ends_with(ellipsis))
    {
        token.repeated = true;
        text.remove_suffix(ellipsis.size());
    }
    token.text = text;
    // The bar is tested before the capitals, so "REG|all" is a choice and not a placeholder.
    if (text.find('|') != std::string_view::npos)
    {
        token.kind = SynopsisToken::Kind::choice;
        token.words = split(text, '|');
    }
    else
    {
        if (std::ranges::any_of(text,
                                [](char c) { return c >= 'A' && c <= 'Z'; }))
        {
            token.kind = SynopsisToken::Kind::placeholder;
        }
        token.words = {text};
    }
    return token;
}

} // namespace

std::vector<SynopsisToken> parseSynopsis(std::string_view synopsis)
{
    std::vector<SynopsisToken> tokens;
    for (auto word : split(synopsis, ' '))
    {
        tokens.push_back(parseToken(word));
    }
    return tokens;
}

} // namespace sim::control
