#include "register-file.hpp"

#include "register-text.hpp"

#include <optional>
#include <stdexcept>

void RegisterFile::open(const std::string& path)
{
    file.open(path, std::ios::in | std::ios::out);
    if (!file.good())
    {
        throw std::runtime_error("Error opening" + path);
    }
}

uint32_t RegisterFile::read()
{
    // Pushes out a write still buffered, then reads from the start.
    file.seekg(0);
    std::string line;
    std::getline(file, line);
    std::optional<uint32_t> value = register_text::parse(line);
    if (!value)
    {
        file.close();
        throw std::runtime_error("Invalid sioStatus string " + line);
    }
    return *value;
}

void RegisterFile::write(unsigned value)
{
    if (!file.is_open())
    {
        throw std::runtime_error("Error opening file");
    }
    // A register text without a line feed leaves the stream at end of
    // file, which would silently swallow the write. A failed write stays
    // failed: the read-back that follows reports it.
    file.clear(file.rdstate() & ~std::ios::eofbit);
    file.seekp(0);
    file << value;
    file.flush();
}
