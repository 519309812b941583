// Test helper run inside a platform: opens a device file as the service
// does and runs the steps given after the path and the open flags, printing
// one line per step.
//
//   device-probe PATH FLAGS STEP...
//
// FLAGS: "rdonly" or "rdwr", then any of ",nonblock" and ",sync"; the
// file is always opened close-on-exec. The steps:
//
//   size          the mailbox's size request: "size N" or "size ERRNO"
//   ioctl HEX     another request (64-byte argument): "ioctl 0" or
//                 "ioctl ERRNO"
//   read N        one read(2) of N bytes: "read COUNT BYTE..." (decimal)
//                 or "read ERRNO"
//   pwrite REG V  one byte at offset REG: "pwrite RESULT" or
//                 "pwrite ERRNO"
//   poll          readiness now: "poll in", "poll hup" or "poll none"
//   wait          poll(2) for POLLIN, 30 s at most: "wait in", "wait hup"
//                 or "wait timeout"
//   open          a second open: "open ok" (closed again) or "open ERRNO"
//   reopen        close, then open again: "reopen ok" or "reopen ERRNO"
//
// ERRNO is the error's name (EAGAIN). Exits 1 if the device does not open,
// 2 on misuse.

#include "unique-fd.hpp"

#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

constexpr unsigned long sizeRequest = 0x8004A300;
// Longer than the tests' own deadlines: a missing wake-up then fails the
// test, instead of being found by poll's last look at its timeout.
constexpr int waitMs = 30000;

std::optional<int> parseOpenFlags(const std::string& text)
{
    std::istringstream words(text);
    std::string word;
    std::getline(words, word, ',');
    int flags = O_CLOEXEC;
    if (word == "rdonly")
    {
        flags |= O_RDONLY;
    }
    else if (word == "rdwr")
    {
        flags |= O_RDWR;
    }
    else
    {
        return std::nullopt;
    }
    while (std::getline(words, word, ','))
    {
        if (word == "nonblock")
        {
            flags |= O_NONBLOCK;
        }
        else if (word == "sync")
        {
            flags |= O_SYNC;
        }
        else
        {
            return std::nullopt;
        }
    }
    return flags;
}

std::string errorName()
{
    const char* name = ::strerrorname_np(errno);
    return name ? name : std::to_string(errno);
}

class Probe
{
  public:
    Probe(std::string devicePath, int openFlags) :
        path(std::move(devicePath)), flags(openFlags)
    {
    }

    bool openDevice()
    {
        fd = openAgain();
        return static_cast<bool>(fd);
    }

    // Runs the step at args[i], advancing i past its operands; false on
    // misuse.
    bool step(char** args, int count, int& i)
    {
        std::string name = args[i];
        auto operand = [&]() -> const char*
        { return i + 1 < count ? args[++i] : nullptr; };
        if (name == "size")
        {
            size();
        }
        else if (name == "ioctl")
        {
            const char* request = operand();
            if (!request)
            {
                return false;
            }
            otherIoctl(std::stoul(request, nullptr, 16));
        }
        else if (name == "read")
        {
            const char* size = operand();
            if (!size)
            {
                return false;
            }
            read(std::stoul(size));
        }
        else if (name == "pwrite")
        {
            const char* reg = operand();
            const char* value = operand();
            if (!reg || !value)
            {
                return false;
            }
            pwrite(std::stol(reg),
                   static_cast<std::uint8_t>(std::stoul(value)));
        }
        else if (name == "poll" || name == "wait")
        {
            poll(name, name == "wait" ? waitMs : 0);
        }
        else if (name == "open")
        {
            auto second = openAgain();
            std::cout << "open " << (second ? "ok" : errorName()) << "\n";
        }
        else if (name == "reopen")
        {
            fd = sim::UniqueFd();
            fd = openAgain();
            std::cout << "reopen " << (fd ? "ok" : errorName()) << "\n";
        }
        else
        {
            return false;
        }
        return true;
    }

  private:
    sim::UniqueFd openAgain() const
    {
        return sim::UniqueFd(::open(path.c_str(), flags));
    }

    void size()
    {
        std::uint32_t count = 0;
        if (::ioctl(fd.get(), sizeRequest, &count) < 0)
        {
            std::cout << "size " << errorName() << "\n";
            return;
        }
        std::cout << "size " << count << "\n";
    }

    void otherIoctl(unsigned long request)
    {
        std::array<char, 64> argument{};
        int result = ::ioctl(fd.get(), request, argument.data());
        std::cout << "ioctl " << (result < 0 ? errorName() : "0") << "\n";
    }

    void read(size_t size)
    {
        std::string buffer(size, '\0');
        ssize_t got = ::read(fd.get(), buffer.data(), size);
        if (got < 0)
        {
            std::cout << "read " << errorName() << "\n";
            return;
        }
        std::cout << "read " << got;
        for (ssize_t i = 0; i < got; ++i)
        {
            std::cout << " "
                      << static_cast<unsigned>(
                             static_cast<std::uint8_t>(buffer[i]));
        }
        std::cout << "\n";
    }

    void pwrite(off_t reg, std::uint8_t value)
    {
        ssize_t written = ::pwrite(fd.get(), &value, 1, reg);
        std::cout << "pwrite "
                  << (written < 0 ? errorName() : std::to_string(written))
                  << "\n";
    }

    void poll(const std::string& name, int timeoutMs)
    {
        pollfd readable{fd.get(), POLLIN, 0};
        int ready = ::poll(&readable, 1, timeoutMs);
        if (ready < 0)
        {
            std::cout << name << " " << errorName() << "\n";
            return;
        }
        const char* state = timeoutMs == 0 ? "none" : "timeout";
        if ((readable.revents & POLLIN) != 0)
        {
            state = "in";
        }
        else if ((readable.revents & POLLHUP) != 0)
        {
            state = "hup";
        }
        std::cout << name << " " << state << "\n";
    }

    std::string path;
    int flags;
    sim::UniqueFd fd;
};

} // namespace

int main(int argc, char** argv)
{
    auto flags = argc >= 3 ? parseOpenFlags(argv[2]) : std::nullopt;
    if (!flags)
    {
        std::cerr << "usage: device-probe PATH rdonly|rdwr[,nonblock][,sync] "
                     "STEP...\n";
        return 2;
    }
    Probe probe(argv[1], *flags);
    if (!probe.openDevice())
    {
        std::cout << "open-device " << errorName() << "\n";
        return 1;
    }
    for (int i = 3; i < argc; ++i)
    {
        if (!probe.step(argv, argc, i))
        {
            std::cerr << "device-probe: bad step at " << argv[i] << "\n";
            return 2;
        }
        std::cout.flush();
    }
    return 0;
}
