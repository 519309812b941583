#pragma once

#include "devices/fuse-api.hpp"
#include "event-loop.hpp"

#include <memory>
#include <string>

namespace sim
{

// A libfuse session, of a FUSE mount or of a CUSE device, served from the
// loop with no libfuse threads: each request is read and handed to the
// session's operations as its descriptor becomes readable.
class FuseSession
{
  public:
    // Takes `session` (null: throws), mounts it on `mountPoint` (for a
    // device already open, "/dev/fd/N") and serves it. Throws.
    FuseSession(EventLoop& loop, fuse_session* session,
                const std::string& mountPoint);
    // Unmounts and ends the session; whatever still waits for an answer
    // must have had it before.
    ~FuseSession();
    FuseSession(const FuseSession&) = delete;
    FuseSession& operator=(const FuseSession&) = delete;

  private:
    void onReadable();

    struct SessionDeleter
    {
        void operator()(fuse_session* session) const;
    };

    EventLoop& loop;
    std::unique_ptr<fuse_session, SessionDeleter> session;
    // Reused for every request; libfuse allocates its memory on first use.
    fuse_buf buffer{};
};

} // namespace sim
