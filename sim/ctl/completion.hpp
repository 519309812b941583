#pragma once

#include <span>
#include <string>

// Tab completion in bash: the script asks `velkorn-simctl completion words
// WORD...` for what may come next, so it always offers what the catalog
// holds.
namespace sim::ctl
{

// The script `completion bash` prints.
std::string bashCompletionScript();

// What may follow `words` (the command line after the program's name, up
// to the word being completed), one per line; the single line ":files" or
// ":dirs" when a file or directory name comes next.
std::string completionWords(std::span<const std::string> words);

} // namespace sim::ctl
