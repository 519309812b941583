/*
 * Parks read requests until one of three ways out: a successful attempt in retry(), an error from
 * failAll(), or EINTR from onInterrupt(). Each takes the request off the list, since a FUSE
 * request may be answered only once.
 */
#include "devices/waiting-reads.hpp"

#include <algorithm>
#include <cerrno>

namespace sim
{

void WaitingReads::add(fuse_req_t request, OpenFileId openFile, size_t size,
                       off_t offset)
{
    // Listed first: an interrupt that has already arrived runs the handler
    // at once, and it must find the read.
    reads.push_back({request, openFile, size, offset});
    fuse_req_interrupt_func(request, onInterrupt, this);
}

void WaitingReads::retry(const Attempt& attempt)
{
    for (auto it = reads.begin(); it != reads.end();)
    {
        // erase() returns the element after the removed one, so the walk continues safely and the
        // reads kept stay in order.
        it = attempt(it->request, it->openFile, it->size, it->offset)
                 ? reads.erase(it)
                 : std::next(it);
    }
}

void WaitingReads::failAll(int error)
{
    for (const auto& read : reads)
    {
        fuse_reply_err(read.request, error);
    }
    reads.clear();
}

void WaitingReads::onInterrupt(fuse_req_t request, void* self)
{
    auto& reads = static_cast<WaitingReads*>(self)->reads;
    auto it = std::find_if(reads.begin(), reads.end(),
                           [request](const auto& read)
                           { return read.request == request; });
    // A request no longer listed has had its answer and gets no second one.
    if (it != reads.end())
    {
        reads.erase(it);
        fuse_reply_err(request, EINTR);
    }
}

} // namespace sim
