// Test helper run inside a platform: opens /dev/aspeed-mbox as the service
// does and runs the steps given as arguments, printing one line per step.
//
//   size          the size request: "size N" or "size ERRNO"
//   ioctl HEX     another request (64-byte argument): "ioctl 0" or "ioctl
//   ERRNO" read N        one read(2) of N bytes: "read COUNT BYTE..." or "read
//   ERRNO" pwrite REG V  one byte at offset REG: "pwrite RESULT" or "pwrite
//   ERRNO" poll          readiness now: "poll in" or "poll none" wait poll(2)
//   for POLLIN, 10 s at most: "wait in" or "wait timeout" open          a
//   second open: "open ok" (closed again) or "open ERRNO" reopen        close,
//   then open again: "reopen ok" or "reopen ERRNO"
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
#include <poll.h>
#include <string>
#include <unistd.h>

namespace
{

constexpr const char* devicePath = "/dev/aspeed-mbox";
constexpr unsigned long sizeRequest = 0x8004A300;
constexpr int waitMs = 10000;

sim::UniqueFd openDevice()
{
    return sim::UniqueFd(
        ::open(devicePath, O_RDWR | O_NONBLOCK | O_SYNC | O_CLOEXEC));
}

std::string errorName()
{
    const char* name = ::strerrorname_np(errno);
    return name ? name : std::to_string(errno);
}

class Probe
{
  public:
    explicit Probe(sim::UniqueFd device) : fd(std::move(device)) {}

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
            auto second = openDevice();
            std::cout << "open " << (second ? "ok" : errorName()) << "\n";
        }
        else if (name == "reopen")
        {
            fd = sim::UniqueFd();
            fd = openDevice();
            std::cout << "reopen " << (fd ? "ok" : errorName()) << "\n";
        }
        else
        {
            return false;
        }
        return true;
    }

  private:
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
        const char* none = timeoutMs == 0 ? "none" : "timeout";
        std::cout << name << " " << ((readable.revents & POLLIN) ? "in" : none)
                  << "\n";
    }

    sim::UniqueFd fd;
};

} // namespace

int main(int argc, char** argv)
{
    auto device = openDevice();
    if (!device)
    {
        std::cout << "open-device " << errorName() << "\n";
        return 1;
    }
    Probe probe(std::move(device));
    for (int i = 1; i < argc; ++i)
    {
        if (!probe.step(argv, argc, i))
        {
            std::cerr << "mailbox-probe: bad step at " << argv[i] << "\n";
            return 2;
        }
        std::cout.flush();
    }
    return 0;
}
