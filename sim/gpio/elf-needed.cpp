/*
 * Reads a program's dynamic section straight from the file, without loading it. The program
 * headers come first, since they locate both the dynamic entries and, through fileOffset(), the
 * string table that holds the library names. All reads share one stream and seek to their own
 * position.
 */
#include "elf-needed.hpp"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace sim
{

namespace
{

template <typename Record>
std::optional<Record> readAt(std::ifstream& file, uint64_t offset)
{
    Record record;
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file.read(reinterpret_cast<char*>(&record), sizeof(record)))
    {
        // A read past the end leaves the stream in a failed state, in which later seeks and reads
        // would fail as well.
        file.clear();
        return std::nullopt;
    }
    return record;
}

// The file offset of a virtual address, through the loadable segments.
std::optional<uint64_t> fileOffset(const std::vector<Elf64_Phdr>& segments,
                                   uint64_t address)
{
    for (const auto& segment : segments)
    {
        // Bounded by p_filesz, because memory beyond it has no bytes in the file. With p_vaddr
        // 0x1000, p_offset 0x800 and p_filesz 0x200, address 0x1100 maps to offset 0x900.
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
            address < segment.p_vaddr + segment.p_filesz)
        {
            return address - segment.p_vaddr + segment.p_offset;
        }
    }
    return std::nullopt;
}

std::string stringAt(std::ifstream& file, uint64_t offset)
{
    file.seekg(static_cast<std::streamoff>(offset));
    std::string text;
    std::getline(file, text, '\0');
    return text;
}

} // namespace

std::vector<std::string> neededLibraries(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        throw std::runtime_error("cannot read " + path);
    }
    auto header = readAt<Elf64_Ehdr>(file, 0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64)
    {
        return {};
    }
    std::vector<Elf64_Phdr> segments;
    for (unsigned i = 0; i < header->e_phnum; ++i)
    {
        auto segment = readAt<Elf64_Phdr>(
            file, header->e_phoff + uint64_t{i} * header->e_phentsize);
        if (segment)
        {
            segments.push_back(*segment);
        }
    }
    std::vector<Elf64_Dyn> dynamic;
    for (const auto& segment : segments)
    {
        if (segment.p_type != PT_DYNAMIC)
        {
            continue;
        }
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= segment.p_filesz;
             at += sizeof(Elf64_Dyn))
        {
            auto entry = readAt<Elf64_Dyn>(file, segment.p_offset + at);
            // DT_NULL ends the table, even if the segment has room for more entries.
            if (!entry || entry->d_tag == DT_NULL)
            {
                break;
            }
            dynamic.push_back(*entry);
        }
    }
    // A separate pass, because DT_NEEDED entries may come before DT_STRTAB. The entry gives a
    // virtual address, not a file offset.
    std::optional<uint64_t> strings;
    for (const auto& entry : dynamic)
    {
        if (entry.d_tag == DT_STRTAB)
        {
            strings = fileOffset(segments, entry.d_un.d_ptr);
        }
    }
    std::vector<std::string> needed;
    for (const auto& entry : dynamic)
    {
        if (strings && entry.d_tag == DT_NEEDED)
        {
            // d_val counts from the start of the string table: with the table at 0x900, a value of
            // 0x10 reads the name at 0x910.
            needed.push_back(stringAt(file, *strings + entry.d_un.d_val));
        }
    }
    return needed;
}

} // namespace sim
