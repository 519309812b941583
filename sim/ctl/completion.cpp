/*
 * Supplies both halves of bash completion: the shell function and the answers it asks for on each
 * Tab. An answer is either candidate words, one per line, or a marker line that the script's case
 * statement turns into file or directory completion, so the markers here and in the script must
 * stay the same.
 */
#include "completion.hpp"

#include "control/command-match.hpp"

#include <string_view>

namespace sim::ctl
{

namespace
{

constexpr std::string_view dirOption = "--dir";

constexpr std::string_view script =
    R"(# bash completion for velkorn-simctl. Load it into this shell with
#   source <(velkorn-simctl completion bash)
# or for every shell by saving it as /etc/bash_completion.d/velkorn-simctl
# (or ~/.local/share/bash-completion/completions/velkorn-simctl).
_velkorn_simctl()
{
    local cur=${COMP_WORDS[COMP_CWORD]} words
    words=$("${COMP_WORDS[0]}" completion words \
        "${COMP_WORDS[@]:1:COMP_CWORD-1}" 2>/dev/null) || return
    case $words in
    :files)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        compopt -o filenames 2>/dev/null ;;
    :dirs)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        compopt -o filenames 2>/dev/null ;;
    *)
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur") ;;
    esac
}
complete -F _velkorn_simctl velkorn-simctl
)";

} // namespace

std::string bashCompletionScript()
{
    return std::string(script);
}

std::string completionWords(std::span<const std::string> words)
{
    const bool dirGiven = !words.empty() && words.front() == dirOption;
    if (dirGiven && words.size() == 1)
    {
        return ":dirs\n";
    }
    if (dirGiven)
    {
        // At least two words are left here, so this drops the option and its value: --dir, DIR,
        // journal becomes journal.
        words = words.subspan(2);
    }
    auto next = control::nextWords(words);
    if (next.files)
    {
        return ":files\n";
    }
    std::string out;
    // Offered only as the very first word, the one place where it is recognised above.
    if (words.empty() && !dirGiven)
    {
        out += std::string(dirOption) + "\n";
    }
    for (auto word : next.words)
    {
        out += std::string(word) + "\n";
    }
    return out;
}

} // namespace sim::ctl
