#pragma once

#include <optional>
#include <string>
#include <string_view>

// File primitives of the lines' state, over the real C library functions so
// that they run unchanged inside the preload. Failures throw
// std::system_error.
namespace sim::gpio::files
{

// Nothing when the file does not exist.
std::optional<std::string> read(const std::string& path);
// Writes aside, then renames, so that no reader sees it half written.
void replace(const std::string& path, std::string_view content);
// Appends `line` (no newline inside) and a newline in one O_APPEND write, so
// that lines several processes append never mix. Creates the file only if
// `create`; otherwise a missing file is left alone.
void appendLine(const std::string& path, std::string_view line, bool create);
// No error when it is already gone.
void remove(const std::string& path);
// No error when it already exists.
void makeDirectory(const std::string& path);
bool exists(const std::string& path);

} // namespace sim::gpio::files
