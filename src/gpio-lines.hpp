#pragma once

// Short-lived GPIO line requests. No line is held between operations: each
// request finds its line by name, and the request is given up when the
// returned handle goes out of scope. A failure is recorded where it
// happens.
//
// The search by name across every chip is libgpiod's (its C interface: the
// C++ bindings would be one more library for the loader to map and
// relocate at every start). Where a line was found, the chip's own
// descriptor asks the kernel directly (uAPI v1, the requests libgpiod
// makes): libgpiod reads a line's info again after every request, one
// system call of a poll that would tell nothing new.

#include <optional>
#include <string>

namespace gpio_lines
{

// An open descriptor of the kernel's GPIO interface, closed with its owner.
class Descriptor
{
  public:
    Descriptor() = default;
    explicit Descriptor(int open) : fd(open) {}
    Descriptor(Descriptor&& other) noexcept : fd(other.fd)
    {
        other.fd = -1;
    }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    explicit operator bool() const
    {
        return fd >= 0;
    }
    int get() const
    {
        return fd;
    }
    // Closes it now rather than with its owner.
    void reset()
    {
        *this = Descriptor();
    }

  private:
    int fd = -1;
};

// A requested line's handle; destroying it gives the request up.
using Line = Descriptor;

// A line known by its name, wherever a chip has it. Where the name was
// last found is remembered, its chip kept open: each use asks the line
// there for its name (one line-info query) and searches every chip again
// only when that is another name, or the chip has gone. A search costs a
// line-info query for every line up to the one it finds.
class NamedLine
{
  public:
    explicit NamedLine(std::string lineName) : name(std::move(lineName)) {}

    const std::string& lineName() const
    {
        return name;
    }

    // Requested as an input; an empty line after the error record "Failed
    // to detect NAME vgpio line" or "Failed to request NAME vgpio pin",
    // whichever step failed.
    Line requestInput();

    // Requested as an output driven to `value`; an empty line after an
    // error record naming the line when either step fails. Giving the
    // request up leaves the line at its level.
    Line requestOutput(int value);

    // The level the line was last driven to, learnt without changing its
    // direction or level (a request as it is, a read, given up again);
    // nothing when it is an input, cannot be found, requested or read.
    // Records nothing: a line that is not there is the next operation's to
    // report.
    std::optional<int> drivenLevel();

  private:
    // Whether a chip has the name: then `chip` and `offset` say where, and
    // `isOutput` what the line's info said. A chip that cannot be opened
    // or searched throws: the lookup never guesses.
    bool find();
    // A request of the found line with `flags`, `value` and `consumer`;
    // an empty line with errno set when the kernel refuses it.
    Line request(unsigned flags, int value, const char* consumer) const;

    std::string name;
    Descriptor chip;
    unsigned offset = 0;
    bool isOutput = false;
};

// The level of a requested line; throws std::system_error when it cannot be
// read.
int valueOf(const Line& line);

} // namespace gpio_lines
