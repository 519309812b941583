/*
 * Mounts a libfuse session and serves it from the event loop: when the descriptor turns readable,
 * one request is received into the shared buffer and dispatched to the session's operations before
 * the next is read.
 */
#include "devices/fuse-session.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace sim
{

FuseSession::FuseSession(EventLoop& eventLoop, fuse_session* newSession,
                         const std::string& mountPoint) :
    loop(eventLoop),
    session(newSession)
{
    if (!session)
    {
        throw std::runtime_error("cannot create the FUSE session for " +
                                 mountPoint);
    }
    if (fuse_session_mount(session.get(), mountPoint.c_str()) != 0)
    {
        throw std::runtime_error("cannot mount FUSE on " + mountPoint);
    }
    // The callback keeps `this`, so the watch must end before the object does.
    loop.watch(fuse_session_fd(session.get()), POLLIN,
               [this](short) { onReadable(); });
}

FuseSession::~FuseSession()
{
    // Runs while the descriptor still exists: the session member is unmounted and destroyed only
    // after this body.
    loop.unwatch(fuse_session_fd(session.get()));
    std::free(buffer.mem);
}

void FuseSession::SessionDeleter::operator()(fuse_session* session) const
{
    fuse_session_unmount(session);
    fuse_session_destroy(session);
}

void FuseSession::onReadable()
{
    // Yields the byte count, 0 once the session has ended, or a negative errno.
    int received = fuse_session_receive_buf(session.get(), &buffer);
    if (received == -EINTR || received == -EAGAIN)
    {
        return;
    }
    if (received <= 0)
    {
        // Unmounted behind our back, or the device ended: nothing more
        // will arrive.
        loop.unwatch(fuse_session_fd(session.get()));
        return;
    }
    fuse_session_process_buf(session.get(), &buffer);
}

} // namespace sim
