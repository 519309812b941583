#include "option-scan.hpp"

#include <algorithm>

namespace sim
{

OptionScan::OptionScan(const std::vector<std::string>& args,
                       const char* shortOptions, const option* longOptionList) :
    // '+': stop at the first word that is no option; ':': report a missing
    // value apart from an unknown option.
    optstring(std::string("+:") + shortOptions),
    longOptions(longOptionList)
{
    words.emplace_back("program");
    words.insert(words.end(), args.begin(), args.end());
    for (auto& word : words)
    {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // 0, not 1: GNU getopt then also forgets where it was inside a group of
    // short options.
    optind = 0;
    opterr = 0;
}

int OptionScan::next()
{
    current = std::max(optind, 1);
    int result = getopt_long(static_cast<int>(words.size()), argv.data(),
                             optstring.c_str(), longOptions, nullptr);
    if (result == '?' || result == ':')
    {
        throw UsageError(misuse(result, words[static_cast<size_t>(current)]));
    }
    found = optarg ? optarg : "";
    return result;
}

std::vector<std::string> OptionScan::operands() const
{
    return {words.begin() + optind, words.end()};
}

bool OptionScan::endedByDoubleDash() const
{
    // getopt_long steps over a "--" where the options end, and only there.
    return optind == current + 1 && words[static_cast<size_t>(current)] == "--";
}

std::string OptionScan::misuse(int result, const std::string& word) const
{
    if (result == ':')
    {
        return word + " needs a value";
    }
    // A short option's letter (which getopt_long also reports for a long
    // option given a value it does not take), or 0 for a long option that
    // matches none or several.
    if (optopt != 0 && !word.starts_with("--"))
    {
        return "unknown argument: -" +
               std::string(1, static_cast<char>(optopt));
    }
    auto name = word.substr(0, word.find('='));
    if (optopt != 0)
    {
        return name + " takes no value";
    }
    // getopt_long takes an abbreviation that only one option starts with.
    for (const option* known = longOptions; known->name; ++known)
    {
        if (std::string("--").append(known->name).starts_with(name))
        {
            return "ambiguous option: " + name;
        }
    }
    return "unknown argument: " + word;
}

} // namespace sim
