#pragma once

// Reads a fuzz input from the front. Past its end every read yields zeros
// (a zero count, an empty text), so that any prefix of an input still
// describes something whole and seeds stay short.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

namespace fuzz
{

class ByteReader
{
  public:
    explicit ByteReader(std::span<const uint8_t> input) : rest(input) {}

    uint8_t byte()
    {
        if (rest.empty())
        {
            return 0;
        }
        uint8_t value = rest.front();
        rest = rest.subspan(1);
        return value;
    }

    // Little-endian, sizeof(T) bytes.
    template <typename T> T integer()
    {
        static_assert(std::is_integral_v<T>);
        using Unsigned = std::make_unsigned_t<T>;
        Unsigned value = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
        {
            value |=
                static_cast<Unsigned>(static_cast<Unsigned>(byte()) << (8 * i));
        }
        return static_cast<T>(value);
    }

    // A length byte, then that many bytes.
    std::string text()
    {
        return take(byte());
    }

    // The bytes up to the first NUL, which is consumed too, or to the end.
    std::string untilNul()
    {
        size_t length = 0;
        while (length < rest.size() && rest[length] != 0)
        {
            ++length;
        }
        std::string value = take(length);
        byte();
        return value;
    }

  private:
    std::string take(size_t length)
    {
        std::span<const uint8_t> taken =
            rest.first(std::min(length, rest.size()));
        rest = rest.subspan(taken.size());
        return {taken.begin(), taken.end()};
    }

    std::span<const uint8_t> rest;
};

} // namespace fuzz
