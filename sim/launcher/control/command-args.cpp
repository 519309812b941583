/*
 * Looks up the words of a command line by the synopsis token they stand for. The public lookups go
 * through wordsOf, which pairs tokens and words by position and tells a token without a word
 * (empty span) from one the synopsis lacks (exception). The words are held as a span, so the
 * caller's strings must outlive this object and the references it returns.
 */
#include "control/command-args.hpp"

#include <charconv>
#include <stdexcept>

namespace sim::control
{

CommandArgs::CommandArgs(std::vector<SynopsisToken> tokens,
                         std::span<const std::string> words) :
    synopsis(std::move(tokens)),
    given(words)
{
}

// Word i fits token i; a repeated token, always the last, takes the rest.
std::span<const std::string> CommandArgs::wordsOf(std::string_view token) const
{
    for (size_t i = 0; i < synopsis.size(); ++i)
    {
        if (synopsis[i].text != token)
        {
            continue;
        }
        // An optional token at the end that was left out.
        if (i >= given.size())
        {
            return {};
        }
        // With tokens reg NAME set N and words reg sio_status set 5, N is token 3 and yields the
        // single word "5".
        return synopsis[i].repeated ? given.subspan(i) : given.subspan(i, 1);
    }
    throw std::logic_error("no token " + std::string(token) +
                           " in the synopsis");
}

const std::string& CommandArgs::word(std::string_view token) const
{
    auto found = wordsOf(token);
    if (found.empty())
    {
        throw std::logic_error("token " + std::string(token) + " not given");
    }
    return found.front();
}

std::optional<std::string>
CommandArgs::optionalWord(std::string_view token) const
{
    auto found = wordsOf(token);
    if (found.empty())
    {
        return std::nullopt;
    }
    return found.front();
}

std::span<const std::string> CommandArgs::words(std::string_view token) const
{
    return wordsOf(token);
}

unsigned long CommandArgs::number(std::string_view token) const
{
    const auto& text = word(token);
    unsigned long value = 0;
    // Relies on the word having been checked before: the parse result is not examined, and `value`
    // keeps its 0 if nothing converts.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace sim::control
