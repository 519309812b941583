/*
 * Finds the candidate a mistyped word was probably meant to be, in three passes from strict to
 * loose: equal but for case, then a candidate that the word begins, then the smallest edit
 * distance within a limit that grows with the word's length. Each pass runs only if the one before
 * found nothing, and the earlier candidate wins a tie.
 */
#include "control/closest-word.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace sim::control
{

namespace
{

bool sameLetter(char a, char b)
{
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), sameLetter);
}

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of adjacent characters, each one edit; letters that differ only
// in case are the same.
size_t editDistance(std::string_view a, std::string_view b)
{
    // Row i, column j holds the distance between the first i characters of `a` and the first j of
    // `b`, in one flat vector.
    const size_t columns = b.size() + 1;
    std::vector<size_t> d((a.size() + 1) * columns);
    auto at = [&](size_t i, size_t j) -> size_t& { return d[i * columns + j]; };
    for (size_t i = 0; i <= a.size(); ++i)
    {
        at(i, 0) = i;
    }
    for (size_t j = 0; j <= b.size(); ++j)
    {
        at(0, j) = j;
    }
    for (size_t i = 1; i <= a.size(); ++i)
    {
        for (size_t j = 1; j <= b.size(); ++j)
        {
            const size_t substitution = sameLetter(a[i - 1], b[j - 1]) ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1,
                                 at(i - 1, j - 1) + substitution});
            // "gpoi" against "gpio" costs 1 through this swap, where two substitutions would cost
            // 2.
            if (i > 1 && j > 1 && sameLetter(a[i - 1], b[j - 2]) &&
                sameLetter(a[i - 2], b[j - 1]))
            {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    return at(a.size(), b.size());
}

// How many edits still look like a typo rather than another word.
size_t typoBudget(std::string_view word)
{
    // Up to 5 characters allow 1 edit, 6 to 8 allow 2, and 9 or more allow 3.
    return std::clamp<size_t>(word.size() / 3, 1, 3);
}

} // namespace

std::optional<std::string_view>
closestWord(std::string_view word, std::span<const std::string_view> candidates)
{
    if (word.empty())
    {
        return std::nullopt;
    }
    // With equal sizes, the prefix test compares the whole word.
    auto same = std::ranges::find_if(
        candidates, [&](std::string_view c)
        { return c.size() == word.size() && startsWithIgnoringCase(c, word); });
    if (same != candidates.end())
    {
        return *same;
    }
    auto prefixed =
        std::ranges::find_if(candidates, [&](std::string_view c)
                             { return startsWithIgnoringCase(c, word); });
    if (prefixed != candidates.end())
    {
        return *prefixed;
    }
    std::optional<std::string_view> best;
    // One above the budget, so that the strict comparison below admits distances up to the budget
    // itself and keeps the first of equals.
    size_t bestDistance = typoBudget(word) + 1;
    for (auto candidate : candidates)
    {
        auto distance = editDistance(word, candidate);
        if (distance < bestDistance)
        {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace sim::control
