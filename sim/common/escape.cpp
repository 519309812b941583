/*
 * Converts between raw bytes and printable one-line text. escape decides byte by byte between a
 * short escape, the byte itself and a hex escape; unescape walks the text with one index, copies
 * plain characters and consumes one escape at a time, so it reads back whatever escape writes.
 */
#include "escape.hpp"

#include <stdexcept>

namespace sim
{

namespace
{

constexpr std::string_view hexDigits = "0123456789abcdef";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string escape(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes)
    {
        // Where char is signed, a byte such as 0xe9 would be negative and give a bad table index
        // below; as unsigned it yields digits 14 and 9, hence "\xe9".
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
        {
            out += "\\\\";
        }
        else if (c == '\n')
        {
            out += "\\n";
        }
        else if (byte >= 0x20 && byte < 0x7f)
        {
            out += c;
        }
        else
        {
            // Small bytes get two digits as well, so byte 1 followed by the character '1' becomes
            // "\x011", which unescape splits correctly.
            out += "\\x";
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0xf];
        }
    }
    return out;
}

std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\')
        {
            out += text[i];
            continue;
        }
        if (++i == text.size())
        {
            throw std::invalid_argument("dangling backslash");
        }
        switch (text[i])
        {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        // Takes a single digit, not an octal number: "\012" yields a NUL byte followed by "12".
        case '0':
            out += '\0';
            break;
        case '\\':
        case '"':
        case '\'':
            out += text[i];
            break;
        case 'x':
        {
            // A missing digit counts as an invalid one, so "\x4" at the end throws without reading
            // past the text.
            int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
            {
                throw std::invalid_argument("\\x needs two hex digits");
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            throw std::invalid_argument(std::string("unknown escape \\") +
                                        text[i]);
        }
    }
    return out;
}

} // namespace sim
