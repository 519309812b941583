#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim
{

// What a write to a register attribute does.
enum class WriteRule
{
    store,      // decimal 0..255 sets the value
    clearOnOne, // "1" clears bit 0, like a write-1-to-clear status bit
};

// Decimal 0..255, optionally followed by one newline.
std::optional<std::uint8_t> parseRegisterValue(std::string_view text);

// The state behind one sysfs-style register attribute, without any I/O.
class RegisterValue
{
  public:
    explicit RegisterValue(WriteRule writeRule, std::uint8_t initial = 0) :
        rule(writeRule), current(initial)
    {
    }

    // What a read returns: the pinned text, or "<value>\n".
    std::string readText() const;
    std::uint8_t value() const
    {
        return current;
    }

    // Sets the value and ends any pinned text.
    void set(std::uint8_t value);
    // Reads return exactly `text` until set() is called.
    void pin(std::string text);

    // Applies a write at `offset` by the rule; false means EINVAL. While a
    // text is pinned, a valid write still changes the value, which reads
    // show once the pin ends.
    bool applyWrite(std::string_view bytes, off_t offset);

  private:
    WriteRule rule;
    std::uint8_t current;
    std::optional<std::string> pinned;
};

} // namespace sim
