#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// An LPC register attribute of sysfs as both managers use it: held open for
// reading and writing, read as the number its first line begins with,
// written as decimal text at its start.
class RegisterFile
{
  public:
    // Opens `path` for reading and writing, neither creating nor
    // truncating it; throws std::runtime_error "Error opening" + path.
    void open(const std::string& path);

    // The number the first line begins with (register_text::parse). When
    // the line holds none, closes the file for good and throws
    // std::runtime_error "Invalid sioStatus string " + the line; a number
    // beyond 32 bits throws std::out_of_range and leaves the file open.
    uint32_t read();

    // Writes `value` in decimal at the start of the file and pushes it out.
    // A read that ended at the end of the text (no line feed) does not
    // stand in its way. Throws std::runtime_error "Error opening file" once
    // the file is closed.
    void write(unsigned value);

  private:
    std::fstream file;
};
