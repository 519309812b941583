#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// Words split the way a shell splits a simple command: a scenario's step
// reads like the command line that would do the same, and the launcher's
// --service-wrapper takes its words as a shell would.
namespace sim
{

// Blanks separate words; '...' keeps everything literally; "..." keeps
// everything but \" and \\, which stand for " and \; outside quotes a
// backslash takes the next character literally; an unquoted # at the start
// of a word comments out the rest of the line. Throws std::invalid_argument
// on an unterminated quote or a backslash at the end.
std::vector<std::string> splitWords(std::string_view line);

// `word` as splitWords reads it back: unchanged when nothing in it needs
// quoting, otherwise in single quotes.
std::string quoteWord(std::string_view word);

// The words quoted and joined by single spaces.
std::string joinWords(std::span<const std::string> words);

} // namespace sim
