#include "fuse-server.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>

namespace sim
{

namespace
{

// Each file's inode is its index plus this; 1 is the root directory.
constexpr fuse_ino_t firstFileInode = FUSE_ROOT_ID + 1;

// Attributes are never cached: the launcher changes files behind the
// kernel's back.
constexpr double noCaching = 0.0;

// Runs a request handler; exceptions must not unwind through libfuse's C
// frames, so a failing handler answers EIO instead.
template <typename Handler>
void answerGuarded(fuse_req_t request, Handler handler)
{
    try
    {
        handler();
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-sim: device request failed: " << e.what() << '\n';
        fuse_reply_err(request, EIO);
    }
}

} // namespace

FuseServer::FuseServer(EventLoop& eventLoop, std::string mountPath,
                       std::vector<DeviceFile*> deviceFiles) :
    loop(eventLoop),
    mountPoint(std::move(mountPath)), files(std::move(deviceFiles))
{
    static const fuse_lowlevel_ops operations = []
    {
        fuse_lowlevel_ops ops{};
        ops.lookup = onLookup;
        ops.getattr = onGetattr;
        ops.setattr = onSetattr;
        ops.open = onOpen;
        ops.release = onRelease;
        ops.ioctl = onIoctl;
        ops.read = onRead;
        ops.write = onWrite;
        ops.poll = onPoll;
        return ops;
    }();
    const char* argv[] = {"velkorn-sim", "-o",
                          "allow_other,fsname=velkorn-sim,subtype=velkorn-sim"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    session.reset(
        fuse_session_new(&args, &operations, sizeof(operations), this));
    fuse_opt_free_args(&args);
    if (!session)
    {
        throw std::runtime_error("cannot create the FUSE session");
    }
    if (fuse_session_mount(session.get(), mountPoint.c_str()) != 0)
    {
        throw std::runtime_error("cannot mount FUSE on " + mountPoint);
    }
    loop.watch(fuse_session_fd(session.get()), POLLIN,
               [this](short) { onSessionReadable(); });
}

FuseServer::~FuseServer()
{
    // Answered while the session can still carry the answers.
    for (auto* file : files)
    {
        file->failWaitingReads(EIO);
    }
    loop.unwatch(fuse_session_fd(session.get()));
    std::free(buffer.mem);
}

std::string FuseServer::pathOf(const DeviceFile& file) const
{
    return mountPoint + "/" + file.name();
}

void FuseServer::SessionDeleter::operator()(fuse_session* session) const
{
    fuse_session_unmount(session);
    fuse_session_destroy(session);
}

void FuseServer::onSessionReadable()
{
    int received = fuse_session_receive_buf(session.get(), &buffer);
    if (received == -EINTR || received == -EAGAIN)
    {
        return;
    }
    if (received <= 0)
    {
        // Unmounted behind our back: nothing more will arrive.
        loop.unwatch(fuse_session_fd(session.get()));
        return;
    }
    fuse_session_process_buf(session.get(), &buffer);
}

FuseServer& FuseServer::self(fuse_req_t request)
{
    return *static_cast<FuseServer*>(fuse_req_userdata(request));
}

DeviceFile* FuseServer::fileOf(fuse_ino_t inode) const
{
    if (inode < firstFileInode || inode - firstFileInode >= files.size())
    {
        return nullptr;
    }
    return files[inode - firstFileInode];
}

struct stat FuseServer::attributesOf(fuse_ino_t inode) const
{
    struct stat attributes
    {
    };
    attributes.st_ino = inode;
    attributes.st_nlink = 1;
    if (inode == FUSE_ROOT_ID)
    {
        attributes.st_mode = S_IFDIR | 0755;
        attributes.st_nlink = 2;
    }
    else
    {
        fileOf(inode)->describe(attributes);
    }
    return attributes;
}

void FuseServer::onLookup(fuse_req_t request, fuse_ino_t parent,
                          const char* name)
{
    auto& server = self(request);
    if (parent != FUSE_ROOT_ID)
    {
        fuse_reply_err(request, ENOENT);
        return;
    }
    for (size_t i = 0; i < server.files.size(); ++i)
    {
        if (server.files[i]->name() == name)
        {
            fuse_entry_param entry{};
            entry.ino = firstFileInode + i;
            entry.attr = server.attributesOf(entry.ino);
            entry.attr_timeout = noCaching;
            entry.entry_timeout = noCaching;
            fuse_reply_entry(request, &entry);
            return;
        }
    }
    fuse_reply_err(request, ENOENT);
}

void FuseServer::onGetattr(fuse_req_t request, fuse_ino_t inode,
                           fuse_file_info*)
{
    auto& server = self(request);
    if (inode != FUSE_ROOT_ID && !server.fileOf(inode))
    {
        fuse_reply_err(request, ENOENT);
        return;
    }
    auto attributes = server.attributesOf(inode);
    fuse_reply_attr(request, &attributes, noCaching);
}

// Shells truncate on `echo 1 > file`; like sysfs, the size stays as it is.
void FuseServer::onSetattr(fuse_req_t request, fuse_ino_t inode, struct stat*,
                           int, fuse_file_info* info)
{
    onGetattr(request, inode, info);
}

void FuseServer::onOpen(fuse_req_t request, fuse_ino_t inode,
                        fuse_file_info* info)
{
    auto* file = self(request).fileOf(inode);
    if (!file)
    {
        fuse_reply_err(request, EISDIR);
        return;
    }
    answerGuarded(request,
                  [&]
                  {
                      if (int refused = file->open(); refused != 0)
                      {
                          fuse_reply_err(request, refused);
                          return;
                      }
                      // Every read and write must reach the device; seeking
                      // stays allowed because the service positions its
                      // reads and writes.
                      info->direct_io = 1;
                      info->nonseekable = 0;
                      info->fh = self(request).nextOpenFile++;
                      fuse_reply_open(request, info);
                  });
}

void FuseServer::onRelease(fuse_req_t request, fuse_ino_t inode,
                           fuse_file_info* info)
{
    answerGuarded(request,
                  [&]
                  {
                      auto* file = self(request).fileOf(inode);
                      file->forgetPollHandle(info->fh);
                      file->release();
                      fuse_reply_err(request, 0);
                  });
}

// Only restricted ioctls reach us: the kernel sizes the caller's argument
// from the command number and copies `outputSize` bytes of our answer back.
void FuseServer::onIoctl(fuse_req_t request, fuse_ino_t inode, int command,
                         void*, fuse_file_info*, unsigned, const void*, size_t,
                         size_t outputSize)
{
    auto* file = self(request).fileOf(inode);
    if (!file)
    {
        fuse_reply_err(request, ENOTTY);
        return;
    }
    answerGuarded(request,
                  [&]
                  {
                      auto result = file->ioctl(static_cast<unsigned>(command),
                                                outputSize);
                      if (result.error != 0)
                      {
                          fuse_reply_err(request, result.error);
                          return;
                      }
                      fuse_reply_ioctl(request, 0, result.data.data(),
                                       result.data.size());
                  });
}

void FuseServer::onRead(fuse_req_t request, fuse_ino_t inode, size_t size,
                        off_t offset, fuse_file_info* info)
{
    // The kernel passes the file's flags with each read, so a reader that
    // changes O_NONBLOCK with fcntl is seen as it is now.
    bool nonBlocking = (info->flags & O_NONBLOCK) != 0;
    answerGuarded(request,
                  [&]
                  {
                      self(request).fileOf(inode)->serveRead(
                          request, size, offset, nonBlocking);
                  });
}

void FuseServer::onWrite(fuse_req_t request, fuse_ino_t inode, const char* data,
                         size_t size, off_t offset, fuse_file_info*)
{
    answerGuarded(request,
                  [&]
                  {
                      int taken = self(request).fileOf(inode)->write(
                          {data, size}, offset);
                      if (taken < 0)
                      {
                          fuse_reply_err(request, -taken);
                          return;
                      }
                      fuse_reply_write(request, static_cast<size_t>(taken));
                  });
}

void FuseServer::onPoll(fuse_req_t request, fuse_ino_t inode,
                        fuse_file_info* info, fuse_pollhandle* handle)
{
    answerGuarded(request,
                  [&]
                  {
                      auto* file = self(request).fileOf(inode);
                      if (handle)
                      {
                          file->keepPollHandle(info->fh, handle);
                      }
                      fuse_reply_poll(request, file->pollEvents());
                  });
}

} // namespace sim
