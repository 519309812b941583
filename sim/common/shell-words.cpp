/*
 * Converts between a command line and its words, so that splitting what joinWords built gives the
 * same words back. splitWords moves one position through the line and lets readQuoted carry it
 * past each quoted stretch, while quoteWord quotes whatever the splitter would otherwise alter or
 * drop.
 */
#include "shell-words.hpp"

#include <algorithm>
#include <stdexcept>

namespace sim
{

namespace
{

// A newline is no blank here: unquoted, it becomes part of a word.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool needsNoQuotes(char c)
{
    constexpr std::string_view plain = "_@%+=:,./-";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || plain.find(c) != std::string_view::npos;
}

// Appends the quoted text that starts after the opening quote at `pos`;
// returns the position after the closing quote.
size_t readQuoted(std::string_view line, size_t pos, std::string& word)
{
    // The caller has already stepped over the opening quote, so `pos` is at least 1.
    const char quote = line[pos - 1];
    while (pos < line.size() && line[pos] != quote)
    {
        // Any other backslash stays: "a\n" yields a, a backslash and n.
        if (quote == '"' && line[pos] == '\\' && pos + 1 < line.size() &&
            (line[pos + 1] == '"' || line[pos + 1] == '\\'))
        {
            ++pos;
        }
        word += line[pos++];
    }
    if (pos == line.size())
    {
        throw std::invalid_argument(std::string("no closing ") + quote);
    }
    return pos + 1;
}

} // namespace

std::vector<std::string> splitWords(std::string_view line)
{
    std::vector<std::string> words;
    size_t pos = 0;
    for (;;)
    {
        while (pos < line.size() && isBlank(line[pos]))
        {
            ++pos;
        }
        // Tested only where a word would start, so a#b stays one word.
        if (pos == line.size() || line[pos] == '#')
        {
            return words;
        }
        std::string word;
        // Quoted and bare pieces that touch build one word: a'b c'd gives "ab cd".
        while (pos < line.size() && !isBlank(line[pos]))
        {
            const char c = line[pos++];
            if (c == '\'' || c == '"')
            {
                pos = readQuoted(line, pos, word);
            }
            else if (c == '\\')
            {
                if (pos == line.size())
                {
                    throw std::invalid_argument("a backslash at the end");
                }
                word += line[pos++];
            }
            else
            {
                word += c;
            }
        }
        // Pushed even when empty, which is how '' yields an empty word.
        words.push_back(std::move(word));
    }
}

std::string quoteWord(std::string_view word)
{
    // An empty word must be quoted, or it would vanish when split.
    if (!word.empty() && std::ranges::all_of(word, needsNoQuotes))
    {
        return std::string(word);
    }
    std::string quoted = "'";
    for (char c : word)
    {
        // Nothing escapes a quote inside single quotes, so close, add \' and reopen: it's becomes
        // 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string joinWords(std::span<const std::string> words)
{
    std::string joined;
    for (const auto& word : words)
    {
        // quoteWord never returns an empty string, so `joined` is empty only before the first
        // word.
        joined += (joined.empty() ? "" : " ") + quoteWord(word);
    }
    return joined;
}

} // namespace sim
