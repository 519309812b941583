#include "journal-socket.hpp"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace logging
{
namespace
{

constexpr const char* journalSocket = "/run/systemd/journal/socket";
constexpr std::string_view identifierKey = "SYSLOG_IDENTIFIER=";

// A field whose value holds a line break goes as NAME, a line break, the
// value's length as 64-bit little endian, the value and a line break;
// any other as NAME=VALUE and a line break.
void appendField(std::string& datagram, std::string_view field)
{
    const auto equals = field.find('=');
    const auto value = field.substr(equals + 1);
    if (value.find('\n') == std::string_view::npos)
    {
        datagram.append(field).push_back('\n');
        return;
    }
    datagram.append(field.substr(0, equals)).push_back('\n');
    uint64_t size = value.size();
    for (int byte = 0; byte < 8; ++byte)
    {
        datagram.push_back(static_cast<char>(size & 0xff));
        size >>= 8;
    }
    datagram.append(value).push_back('\n');
}

std::string datagramOf(std::span<const std::string> fields)
{
    std::string datagram;
    for (const auto& field : fields)
    {
        appendField(datagram, field);
    }
    if (std::none_of(fields.begin(), fields.end(),
                     [](const std::string& f)
                     { return f.starts_with(identifierKey); }))
    {
        appendField(datagram,
                    std::string(identifierKey) + program_invocation_short_name);
    }
    return datagram;
}

// Made once, kept for the process; libsystemd's is too.
int journalFd()
{
    static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}

bool connectToJournal()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, journalSocket, sizeof(address.sun_path) - 1);
    int r = 0;
    do
    {
        r = ::connect(journalFd(), reinterpret_cast<sockaddr*>(&address),
                      sizeof(address));
    } while (r < 0 && errno == EINTR);
    return r == 0;
}

// Connected once, so that a send does not look the socket's path up, and
// again when journald has gone: its socket, restarted, is another one, and
// a send to the old one is refused.
bool sendMessage(msghdr& message)
{
    // Atomic for a process that logs from more than one thread: two of
    // them reconnecting at once connect the one socket twice, harmlessly.
    static std::atomic<bool> connected = false;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (!connected)
        {
            if (!connectToJournal())
            {
                return false;
            }
            connected = true;
        }
        ssize_t sent = 0;
        do
        {
            sent = ::sendmsg(journalFd(), &message, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent >= 0)
        {
            return true;
        }
        if (errno != ECONNREFUSED && errno != ENOTCONN)
        {
            return false;
        }
        connected = false;
    }
    return false;
}

// What journald takes for a record too large for a datagram: a sealed
// memfd holding the datagram, passed alone.
bool sendAsMemfd(const std::string& datagram)
{
    const int memfd =
        ::memfd_create("journal-message", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    if (memfd < 0)
    {
        return false;
    }
    bool written =
        ::write(memfd, datagram.data(), datagram.size()) ==
            static_cast<ssize_t>(datagram.size()) &&
        ::fcntl(memfd, F_ADD_SEALS,
                F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    bool sent = false;
    if (written)
    {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &memfd, sizeof(int));
        sent = sendMessage(message);
    }
    ::close(memfd);
    return sent;
}

} // namespace

bool sendToJournal(std::span<const std::string> fields)
{
    if (journalFd() < 0)
    {
        return false;
    }
    std::string datagram = datagramOf(fields);
    iovec whole{datagram.data(), datagram.size()};
    msghdr message{};
    message.msg_iov = &whole;
    message.msg_iovlen = 1;
    if (sendMessage(message))
    {
        return true;
    }
    return (errno == EMSGSIZE || errno == ENOBUFS) && sendAsMemfd(datagram);
}

} // namespace logging
