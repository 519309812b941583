#pragma once

#include "devices/fuse-api.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>

namespace sim
{

// Blocking reads of one device file that found nothing to deliver, held
// unanswered as a character device's read sleeps. An interrupted reader (a
// signal, or its process being killed) is answered EINTR at once: the
// kernel waits for an answer even for a killed process.
class WaitingReads
{
  public:
    // The open file description a read came through, numbered by the
    // server (DeviceFile::OpenFileId).
    using OpenFileId = std::uint64_t;
    // Answers the read now and returns true, or returns false to keep it
    // waiting.
    using Attempt = std::function<bool(fuse_req_t request, OpenFileId openFile,
                                       size_t size, off_t offset)>;

    WaitingReads() = default;
    WaitingReads(const WaitingReads&) = delete;
    WaitingReads& operator=(const WaitingReads&) = delete;
    ~WaitingReads() = default;

    void add(fuse_req_t request, OpenFileId openFile, size_t size,
             off_t offset);
    // Tries every waiting read again, oldest first.
    void retry(const Attempt& attempt);
    // Answers every waiting read with `error`; must come before the FUSE
    // session goes, which would leave them unanswerable.
    void failAll(int error);

  private:
    struct Read
    {
        fuse_req_t request;
        OpenFileId openFile;
        size_t size;
        off_t offset;
    };

    static void onInterrupt(fuse_req_t request, void* self);

    std::list<Read> reads;
};

} // namespace sim
