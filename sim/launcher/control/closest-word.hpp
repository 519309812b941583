#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace sim::control
{

// The candidate that `word` was most likely meant to be: one that differs
// only in case, else the first one that starts with it, or else the nearest
// by edit distance (a swap of two neighbours counts as one edit) if that is
// close enough to be a typo. Case is ignored throughout: "on" means "On".
std::optional<std::string_view>
closestWord(std::string_view word,
            std::span<const std::string_view> candidates);

} // namespace sim::control
