/*
 * Fits command lines to the catalog's synopses. checkCommand and nextWords both start from
 * matchAll, which parses each synopsis afresh and has match walk its tokens along the words; the
 * result tells how many words fitted and which token stopped the walk or comes next. checkCommand
 * returns the first full fit and otherwise explains the synopses that got furthest, while
 * nextWords turns the coming tokens into the words that may follow.
 */
#include "control/command-match.hpp"

#include "control/closest-word.hpp"
#include "shell-words.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace sim::control
{

namespace
{

using Kind = SynopsisToken::Kind;

// The whole word must be a decimal number: "12x" parses as 12 but stops before the x, "-1" has no
// digit where one is needed, and a value too big for unsigned long sets the error. Both ends of
// the range are allowed.
bool inRange(NumberRange range, std::string_view word)
{
    unsigned long value = 0;
    auto [end, error] =
        std::from_chars(word.data(), word.data() + word.size(), value);
    return !word.empty() && error == std::errc() &&
           end == word.data() + word.size() && value >= range.min &&
           value <= range.max;
}

// Tokens other than placeholders need an exact, case-sensitive match. A placeholder is tested in
// order: a range decides alone, one that is not closed takes any word, and a closed one needs a
// listed word.
bool accepts(const SynopsisToken& token, std::string_view word)
{
    if (token.kind != Kind::placeholder)
    {
        return std::ranges::find(token.words, word) != token.words.end();
    }
    auto stands = placeholder(token.words.front());
    if (stands.range)
    {
        return inRange(*stands.range, word);
    }
    if (!stands.closed)
    {
        return true;
    }
    // The prefix may be typed or left out: with the prefix "p-" and the listed word "x", both
    // "p-x" and "x" fit.
    if (!stands.prefix.empty() && word.starts_with(stands.prefix))
    {
        word.remove_prefix(stands.prefix.size());
    }
    return std::ranges::find(stands.words, word) != stands.words.end();
}

// How far a command line gets through one synopsis.
struct Match
{
    enum class Outcome
    {
        full,     // the words fit
        mismatch, // a token rejects word `matched`
        tooFew,   // the words end before a required token
        tooMany,  // words are left over after the last token
    };
    Outcome outcome;
    size_t matched; // words accepted
    // The token that rejected the word, or that would take the next one.
    std::optional<size_t> token;
};

// Each token takes one word, and a repeated one takes all that are left. The first token without a
// word decides the outcome, so an optional token must not be followed by a required one. For two
// required tokens and one fitting word the result is tooFew, 1 word, token 1; were the second
// optional, it would be full with the same numbers.
Match match(const std::vector<SynopsisToken>& tokens,
            std::span<const std::string> words)
{
    size_t i = 0;
    for (size_t t = 0; t < tokens.size(); ++t)
    {
        const auto& token = tokens[t];
        if (i == words.size())
        {
            return {token.optional ? Match::Outcome::full
                                   : Match::Outcome::tooFew,
                    i, t};
        }
        do
        {
            if (!accepts(token, words[i]))
            {
                return {Match::Outcome::mismatch, i, t};
            }
            ++i;
        } while (token.repeated && i < words.size());
    }
    // With every token used, only a repeated last token can take yet another word. Leaving the
    // token empty otherwise tells nextWords that nothing may follow.
    std::optional<size_t> next;
    if (!tokens.empty() && tokens.back().repeated)
    {
        next = tokens.size() - 1;
    }
    return {i == words.size() ? Match::Outcome::full : Match::Outcome::tooMany,
            i, next};
}

// The tokens are kept beside the result because match.token is an index into them.
struct EntryMatch
{
    const CommandEntry* entry;
    std::vector<SynopsisToken> tokens;
    Match match;
};

// One result per catalog entry, in catalog order, so that order decides which entry checkCommand
// picks when several fit.
std::vector<EntryMatch> matchAll(std::span<const std::string> words)
{
    std::vector<EntryMatch> matches;
    for (const auto& entry : commandCatalog())
    {
        auto tokens = parseSynopsis(entry.synopsis);
        auto result = match(tokens, words);
        matches.push_back({&entry, std::move(tokens), result});
    }
    return matches;
}

// Keeps the order of first appearance. Synopses that share a word, such as the same first word,
// would otherwise list it once each.
void addUnique(std::vector<std::string_view>& words,
               std::span<const std::string_view> more)
{
    for (auto word : more)
    {
        if (std::ranges::find(words, word) == words.end())
        {
            words.push_back(word);
        }
    }
}

// The seven spaces put later synopses under the first one, behind "usage: ". The text has no final
// newline; runCommand adds it.
std::string usageLines(const std::vector<const EntryMatch*>& matches)
{
    std::string text;
    for (const auto* m : matches)
    {
        text += (text.empty() ? "usage: " : "\n       ");
        text += "velkorn-simctl " + std::string(m->entry->synopsis);
    }
    return text;
}

std::string listed(std::span<const std::string_view> words)
{
    std::string text;
    for (auto word : words)
    {
        text += (text.empty() ? "" : ", ") + std::string(word);
    }
    return text;
}

// The words at `position` were rejected by every synopsis that got that
// far: name the closest valid command, or show how the command goes.
CommandCheck explainMismatch(std::span<const std::string> words,
                             const std::vector<const EntryMatch*>& furthest)
{
    // All entries in `furthest` stopped at the same word, so the first one's count serves for all.
    // A mismatch happens on an existing word and always names its token, so both the index and the
    // token below are valid; the list itself must not be empty.
    const auto position = furthest.front()->match.matched;
    const auto& word = words[position];
    std::vector<std::string_view> candidates;
    bool command = false;
    std::optional<Placeholder> rejecting;
    for (const auto* m : furthest)
    {
        const auto& token = m->tokens[*m->match.token];
        if (token.kind == Kind::placeholder)
        {
            rejecting = placeholder(token.words.front());
            addUnique(candidates, rejecting->words);
        }
        else
        {
            command = command || token.kind == Kind::literal;
            addUnique(candidates, token.words);
        }
    }
    CommandCheck check;
    // The suggestion may come from any of the tokens that rejected the word, as their words are
    // pooled in `candidates`.
    if (auto closest = closestWord(word, candidates))
    {
        // The corrected line is checked again. If that brings no further suggestion, because the
        // line now fits or the rest resembles nothing, this correction alone is offered.
        std::vector<std::string> corrected(words.begin(), words.end());
        corrected[position] = *closest;
        // The corrected word fits, so a word after it may be the next one
        // to correct ("Mbox Dump").
        check.suggestion =
            checkCommand(corrected).suggestion.value_or(joinWords(corrected));
    }
    const auto didYouMean =
        check.suggestion ? "; did you mean '" + *check.suggestion + "'?" : "";
    // A rejected literal outranks a rejected placeholder, since then the command itself is in
    // doubt. The quote ends at the bad word: for "a x 3" with x rejected, position is 1 and the
    // message names 'a x'.
    if (command)
    {
        check.problem =
            "unknown command '" + joinWords(words.first(position + 1)) + "'";
        if (check.suggestion)
        {
            check.problem += didYouMean;
        }
        else if (position == 0)
        {
            check.problem += "; velkorn-simctl --help lists every command";
        }
        else
        {
            check.problem += "\n" + usageLines(furthest);
        }
    }
    else if (rejecting && rejecting->range)
    {
        check.problem = "not a " + std::string(rejecting->noun) + ": " + word;
    }
    else if (rejecting && !rejecting->noun.empty())
    {
        check.problem =
            "unknown " + std::string(rejecting->noun) + " '" + word + "'" +
            (check.suggestion ? didYouMean
                              : " (one of: " + listed(candidates) + ")");
    }
    else
    {
        check.problem =
            "invalid argument '" + word + "'\n" + usageLines(furthest);
    }
    return check;
}

// The words fit the start of some synopses but are too few or too many.
std::string explainWrongCount(std::span<const std::string> words,
                              const std::vector<const EntryMatch*>& furthest)
{
    auto outcome = furthest.front()->match.outcome;
    bool mixed = std::ranges::any_of(furthest, [&](const EntryMatch* m)
                                     { return m->match.outcome != outcome; });
    const char* what = mixed                               ? "wrong"
                       : outcome == Match::Outcome::tooFew ? "missing"
                                                           : "too many";
    return std::string(what) + " arguments in '" + joinWords(words) + "'\n" +
           usageLines(furthest);
}

} // namespace

// Callers tell success by a non-null entry; only then are the tokens filled in, and only otherwise
// is there a problem text.
CommandCheck checkCommand(std::span<const std::string> words)
{
    if (words.empty())
    {
        return {nullptr, {}, "no command given", std::nullopt};
    }
    auto matches = matchAll(words);
    // A synopsis that ended too early has matched all the words, which no mismatch can, so where
    // there is one the mismatches fall behind it and are ignored.
    size_t furthest = 0;
    for (const auto& m : matches)
    {
        if (m.match.outcome == Match::Outcome::full)
        {
            return {m.entry, m.tokens, "", std::nullopt};
        }
        furthest = std::max(furthest, m.match.matched);
    }
    // A word that a synopsis rejects says more than a synopsis that ended
    // before it; only where none rejects one are the words too few or too
    // many.
    std::vector<const EntryMatch*> rejecting;
    // For the synopses "a" and "a b", the words "a x" get 1 far in both: too many for the first, a
    // mismatch for the second. The mismatch wins, and x is explained as the wrong word.
    std::vector<const EntryMatch*> wrongCount;
    for (const auto& m : matches)
    {
        if (m.match.matched == furthest)
        {
            (m.match.outcome == Match::Outcome::mismatch ? rejecting
                                                         : wrongCount)
                .push_back(&m);
        }
    }
    if (rejecting.empty())
    {
        return {
            nullptr, {}, explainWrongCount(words, wrongCount), std::nullopt};
    }
    return explainMismatch(words, rejecting);
}

// Expects only complete words, as a half-typed one would count as a mismatch and drop its
// synopsis. With no words at all, every synopsis stops at its first token, which gives the words a
// command can start with.
NextWords nextWords(std::span<const std::string> words)
{
    NextWords next;
    for (const auto& m : matchAll(words))
    {
        // A full fit can still go on, with an optional or repeated token; without such a token it
        // adds nothing.
        const bool fits = m.match.outcome == Match::Outcome::full ||
                          m.match.outcome == Match::Outcome::tooFew;
        if (!fits || !m.match.token)
        {
            continue;
        }
        const auto& token = m.tokens[*m.match.token];
        if (token.kind != Kind::placeholder)
        {
            addUnique(next.words, token.words);
            continue;
        }
        auto stands = placeholder(token.words.front());
        addUnique(next.words, stands.words);
        next.files = next.files || stands.files;
    }
    return next;
}

} // namespace sim::control
