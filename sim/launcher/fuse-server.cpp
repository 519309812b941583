/*
 * Answers the kernel's requests for a flat directory of device files. libfuse calls the static
 * callbacks, which get the server back from the session's user data and turn the inode into a file
 * by its index in the list. Lookups and attributes are answered here, while open, release, ioctl,
 * read, write and poll go on to device_requests. Inode numbers are positions in the list, so its
 * order must not change while the mount exists.
 */
#include "fuse-server.hpp"

#include "device-requests.hpp"

#include <cerrno>

namespace sim
{

namespace
{

// Each file's inode is its index plus this; 1 is the root directory.
constexpr fuse_ino_t firstFileInode = FUSE_ROOT_ID + 1;

// Attributes are never cached: the launcher changes files behind the
// kernel's back.
constexpr double noCaching = 0.0;

} // namespace

// newSession() hands `this` to libfuse before the constructor has ended. That works because no
// request is read until the loop runs and finds the session's descriptor readable.
FuseServer::FuseServer(EventLoop& loop, std::string mountPath,
                       std::vector<DeviceFile*> deviceFiles) :
    mountPoint(std::move(mountPath)),
    files(std::move(deviceFiles)), session(loop, newSession(), mountPoint)
{
}

FuseServer::~FuseServer()
{
    // Answered while the session can still carry the answers.
    for (auto* file : files)
    {
        file->failWaitingReads(EIO);
    }
}

fuse_session* FuseServer::newSession()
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
    // The first entry stands for the program name, which the option parser skips. allow_other lets
    // users other than the one who mounted reach the files.
    const char* argv[] = {"velkorn-sim", "-o",
                          "allow_other,fsname=velkorn-sim,subtype=velkorn-sim"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    auto* created =
        fuse_session_new(&args, &operations, sizeof(operations), this);
    // Frees what libfuse allocated while parsing; the literals in argv are not its to free. A null
    // session is passed on for FuseSession to reject.
    fuse_opt_free_args(&args);
    return created;
}

std::string FuseServer::pathOf(const DeviceFile& file) const
{
    return mountPoint + "/" + file.name();
}

FuseServer& FuseServer::self(fuse_req_t request)
{
    return *static_cast<FuseServer*>(fuse_req_userdata(request));
}

// The root is inode 1, so three files have inodes 2 to 4. Inode 1 fails the first test, which also
// keeps the unsigned subtraction from wrapping; inode 5 gives index 3, which is past the end. Both
// return null.
DeviceFile* FuseServer::fileOf(fuse_ino_t inode) const
{
    if (inode < firstFileInode || inode - firstFileInode >= files.size())
    {
        return nullptr;
    }
    return files[inode - firstFileInode];
}

// `inode` must be the root or belong to a file: the result of fileOf() is used unchecked, so
// callers rule out other inodes first.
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
            // The inverse of fileOf(): the inode given out here is what later requests for this
            // file carry.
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
    // Changes of mode, owner or times are likewise acknowledged but not applied: the reply carries
    // the attributes as they are.
    onGetattr(request, inode, info);
}

void FuseServer::onOpen(fuse_req_t request, fuse_ino_t inode,
                        fuse_file_info* info)
{
    auto& server = self(request);
    auto* file = server.fileOf(inode);
    if (!file)
    {
        fuse_reply_err(request, EISDIR);
        return;
    }
    device_requests::open(request, *file, info, server.nextOpenFile);
}

void FuseServer::onRelease(fuse_req_t request, fuse_ino_t inode,
                           fuse_file_info* info)
{
    // The inode is one that onOpen() accepted, since the kernel sends a release, read, write or
    // poll for an open file, so these handlers use fileOf() without a null check.
    device_requests::release(request, *self(request).fileOf(inode), info);
}

void FuseServer::onIoctl(fuse_req_t request, fuse_ino_t inode, int command,
                         void*, fuse_file_info*, unsigned, const void*, size_t,
                         size_t outputSize)
{
    auto* file = self(request).fileOf(inode);
    // A descriptor of the directory itself can receive an ioctl too, so here the file may be null.
    if (!file)
    {
        fuse_reply_err(request, ENOTTY);
        return;
    }
    device_requests::ioctl(request, *file, command, outputSize);
}

void FuseServer::onRead(fuse_req_t request, fuse_ino_t inode, size_t size,
                        off_t offset, fuse_file_info* info)
{
    device_requests::read(request, *self(request).fileOf(inode), size, offset,
                          info);
}

void FuseServer::onWrite(fuse_req_t request, fuse_ino_t inode, const char* data,
                         size_t size, off_t offset, fuse_file_info*)
{
    device_requests::write(request, *self(request).fileOf(inode), data, size,
                           offset);
}

void FuseServer::onPoll(fuse_req_t request, fuse_ino_t inode,
                        fuse_file_info* info, fuse_pollhandle* handle)
{
    device_requests::poll(request, *self(request).fileOf(inode), info, handle);
}

} // namespace sim
