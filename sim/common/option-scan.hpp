#pragma once

#include <charconv>
#include <getopt.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The simulator's programs and the benchmark read their options with
// getopt_long, the way every other command on the system does (--name=VALUE,
// unambiguous abbreviations), and refuse a misused one in their own words.
namespace sim
{

// A command line that cannot be run: the program prints the message and its
// usage.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// getopt_long over the arguments after a program's name. Options end at the
// first word that is no option (what follows it may be another program's
// options) or after "--". getopt's state is global: one scan at a time,
// each starting afresh.
class OptionScan
{
  public:
    // `shortOptions` as getopt's optstring, without its leading flags;
    // `longOptions` ends with an all-zero entry.
    OptionScan(const std::vector<std::string>& args, const char* shortOptions,
               const option* longOptions);
    OptionScan(const OptionScan&) = delete;
    OptionScan& operator=(const OptionScan&) = delete;

    // The next option's code (its `val` in the long options), or -1 after
    // the last. Throws UsageError naming an unknown or ambiguous option, one
    // without its value and one given a value it does not take.
    int next();
    // The value of the option next() returned: "" for one that takes none.
    const std::string& value() const
    {
        return found;
    }
    // Once next() returned -1: the words after the options, and
    // whether "--" ended them (it is not among the words).
    std::vector<std::string> operands() const;
    bool endedByDoubleDash() const;

  private:
    std::string misuse(int result, const std::string& word) const;

    std::vector<std::string> words; // a stand-in program name, then the args
    std::vector<char*> argv;
    std::string optstring;
    const option* longOptions;
    // The word the latest getopt_long call started in.
    int current = 1;
    std::string found;
};

// `text` as a number, if all of it is one in decimal that `Number` holds.
template <typename Number>
std::optional<Number> wholeNumber(const std::string& text)
{
    Number number{};
    const char* end = text.data() + text.size();
    auto [last, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || last != end)
    {
        return std::nullopt;
    }
    return number;
}

} // namespace sim
