#include "journal-socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace logging::journal
{

namespace
{

constexpr const char* socketPath = "/run/systemd/journal/socket";
// How long one record may wait for room in journald's queue before the
// journal counts as stalled. Long enough for a busy journald to catch up,
// short enough for a bus caller not to notice.
constexpr int fullQueueWaitMs = 100;

class Socket
{
  public:
    ~Socket()
    {
        disconnect();
    }

    // Sends one datagram; returns 0 or the errno of the last attempt.
    int send(const msghdr& message)
    {
        int error = attempt(message);
        if (error == ECONNREFUSED || error == ENOENT || error == ENOTCONN ||
            error == EPIPE)
        {
            // journald restarted, or was not there when we last tried.
            disconnect();
            error = attempt(message);
        }
        if (error == EAGAIN && !stalled && waitForRoom())
        {
            error = attempt(message);
        }
        stalled = error == EAGAIN;
        return error;
    }

  private:
    int attempt(const msghdr& message)
    {
        if (fd < 0 && !connect())
        {
            return errno;
        }
        if (::sendmsg(fd, &message, MSG_NOSIGNAL) < 0)
        {
            return errno;
        }
        return 0;
    }

    bool connect()
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
        {
            return false;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath,
                     sizeof(address.sun_path) - 1);
        // Connected, so that poll reports whether journald's queue has room.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                      sizeof(address)) < 0)
        {
            int error = errno;
            disconnect();
            errno = error;
            return false;
        }
        return true;
    }

    void disconnect()
    {
        if (fd >= 0)
        {
            ::close(fd);
            fd = -1;
        }
    }

    bool waitForRoom()
    {
        pollfd watch{fd, POLLOUT, 0};
        return ::poll(&watch, 1, fullQueueWaitMs) == 1 &&
               (watch.revents & POLLOUT) != 0;
    }

    int fd = -1;
    // journald's queue stayed full: records are dropped without waiting
    // until one gets through again.
    bool stalled = false;
};

// journald's native protocol: "KEY=VALUE\n", or for a value with a line feed
// "KEY\n", its length as 64-bit little endian, the value and "\n".
class Datagram
{
  public:
    Datagram(std::span<const iovec> fields, const std::string& identifier)
    {
        lengths.reserve(fields.size());
        parts.reserve((fields.size() + 1) * 5);
        for (const auto& field : fields)
        {
            add(static_cast<const char*>(field.iov_base), field.iov_len);
        }
        add(identifier.data(), identifier.size());
    }

    msghdr message()
    {
        msghdr header{};
        header.msg_iov = parts.data();
        header.msg_iovlen = parts.size();
        return header;
    }

  private:
    void add(const char* field, size_t size)
    {
        const void* equals = std::memchr(field, '=', size);
        const void* lineFeed = std::memchr(field, '\n', size);
        if (equals == nullptr || lineFeed == nullptr)
        {
            part(field, size);
            part(&newline, 1);
            return;
        }
        size_t keySize = static_cast<const char*>(equals) - field;
        uint64_t valueSize = size - keySize - 1;
        auto& length = lengths.emplace_back();
        for (size_t i = 0; i < sizeof(length); ++i)
        {
            length[i] = static_cast<char>((valueSize >> (8 * i)) & 0xff);
        }
        part(field, keySize);
        part(&newline, 1);
        part(length.data(), length.size());
        part(field + keySize + 1, valueSize);
        part(&newline, 1);
    }

    void part(const char* data, size_t size)
    {
        parts.push_back(iovec{const_cast<char*>(data), size});
    }

    static constexpr char newline = '\n';
    // Reserved up front: the iovecs point into it.
    std::vector<std::array<char, 8>> lengths;
    std::vector<iovec> parts;
};

} // namespace

void sendv(std::span<const iovec> fields) noexcept
{
    static Socket journald;
    try
    {
        // As libsystemd names the program, for journalctl -t.
        static const std::string identifier =
            std::string("SYSLOG_IDENTIFIER=") + program_invocation_short_name;
        Datagram datagram(fields, identifier);
        msghdr message = datagram.message();
        if (journald.send(message) == EMSGSIZE)
        {
            // Too large for one datagram: libsystemd passes it as a memfd.
            sd_journal_sendv(fields.data(), static_cast<int>(fields.size()));
        }
    }
    catch (...)
    {
        // Out of memory while building the record: it is lost, the caller
        // goes on.
    }
}

} // namespace logging::journal
