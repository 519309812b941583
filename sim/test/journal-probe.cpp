// Test helper run inside a platform (or as its service): sends records to
// journald as programs do and prints one line per step.
//
//   send TRANSPORT TEXT  one record by a blocking send: "send ok" or
//                        "send ERRNO". TRANSPORT: native (a datagram to
//                        /run/systemd/journal/socket), syslog (a datagram
//                        to /dev/log) or stream (a connection to
//                        /run/systemd/journal/stdout)
//   fill TEXT            native records "TEXT 1", "TEXT 2", ... by
//                        non-blocking sends until one fails: "fill ERRNO
//                        after N" (N records sent), or "fill none failed
//                        after N" at the limit
//   ignore-term          SIGTERM is ignored from here on: the probe ends
//                        only when its steps are done (or by SIGKILL)
//
// ERRNO is the error's name (EAGAIN). Exits 2 on misuse.

#include "system-error.hpp"
#include "unique-fd.hpp"
#include "unix-address.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

namespace
{

constexpr const char* nativeSocket = "/run/systemd/journal/socket";
constexpr const char* syslogSocket = "/dev/log";
constexpr const char* streamSocket = "/run/systemd/journal/stdout";
constexpr const char* identifier = "journal-probe";
// Far beyond any socket queue: only a journald that reads stays under it.
constexpr unsigned fillLimit = 1000000;

std::string errorName()
{
    const char* name = ::strerrorname_np(errno);
    return name ? name : std::to_string(errno);
}

sim::UniqueFd openSocket(int type)
{
    sim::UniqueFd socket(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!socket)
    {
        sim::throwErrno("socket");
    }
    return socket;
}

bool sendDatagram(int socket, const char* path, const std::string& payload,
                  int flags)
{
    auto address = sim::unixAddress(path);
    return ::sendto(socket, payload.data(), payload.size(), flags,
                    reinterpret_cast<sockaddr*>(&address.address),
                    address.length) >= 0;
}

std::string nativeRecord(const std::string& text)
{
    return "MESSAGE=" + text + "\nSYSLOG_IDENTIFIER=" + identifier + "\n";
}

// journald reads a stream's header (identifier, unit, priority, level
// prefix, forward to syslog, kmsg, console), then one record per line.
bool sendOnStream(const std::string& text)
{
    auto socket = openSocket(SOCK_STREAM);
    auto address = sim::unixAddress(streamSocket);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address.address),
                  address.length) < 0)
    {
        return false;
    }
    std::string data =
        std::string(identifier) + "\n\n6\n0\n0\n0\n0\n" + text + "\n";
    for (size_t sent = 0; sent < data.size();)
    {
        ssize_t size = ::send(socket.get(), data.data() + sent,
                              data.size() - sent, MSG_NOSIGNAL);
        if (size < 0)
        {
            return false;
        }
        sent += static_cast<size_t>(size);
    }
    return true;
}

// Returns false on an unknown transport.
bool send(const std::string& transport, const std::string& text)
{
    bool sent = false;
    if (transport == "native")
    {
        sent = sendDatagram(openSocket(SOCK_DGRAM).get(), nativeSocket,
                            nativeRecord(text), 0);
    }
    else if (transport == "syslog")
    {
        // <14>: user.info
        sent = sendDatagram(openSocket(SOCK_DGRAM).get(), syslogSocket,
                            "<14>" + std::string(identifier) + ": " + text, 0);
    }
    else if (transport == "stream")
    {
        sent = sendOnStream(text);
    }
    else
    {
        return false;
    }
    std::cout << "send " << (sent ? "ok" : errorName()) << "\n";
    return true;
}

void fill(const std::string& text)
{
    auto socket = openSocket(SOCK_DGRAM);
    unsigned sent = 0;
    while (sent < fillLimit)
    {
        if (!sendDatagram(socket.get(), nativeSocket,
                          nativeRecord(text + " " + std::to_string(sent + 1)),
                          MSG_DONTWAIT))
        {
            std::cout << "fill " << errorName() << " after " << sent << "\n";
            return;
        }
        ++sent;
    }
    std::cout << "fill none failed after " << sent << "\n";
}

// Returns the exit status.
int runSteps(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string step = argv[i];
        if (step == "send" && i + 2 < argc)
        {
            if (!send(argv[i + 1], argv[i + 2]))
            {
                std::cerr << "journal-probe: no transport " << argv[i + 1]
                          << "\n";
                return 2;
            }
            i += 2;
        }
        else if (step == "fill" && i + 1 < argc)
        {
            fill(argv[++i]);
        }
        else if (step == "ignore-term")
        {
            ::signal(SIGTERM, SIG_IGN);
        }
        else
        {
            std::cerr << "journal-probe: bad step at " << step << "\n";
            return 2;
        }
        std::cout.flush();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        return runSteps(argc, argv);
    }
    catch (const std::exception& e)
    {
        std::cerr << "journal-probe: " << e.what() << "\n";
        return 1;
    }
}
