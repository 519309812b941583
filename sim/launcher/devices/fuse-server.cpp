/*
 * Serves a fixed list of device files as one flat directory through libfuse's low-level API. The
 * inode number ties everything together: the root is 1, the file at index i is i + 2, and its
 * access record sits at index i + 1. Each callback is static, gets its server back from the
 * request with self(), and turns the inode into a file or an access record. Names and attributes
 * are answered here, while open, release, ioctl, read, write and poll go on to device_requests.
 * Type comes from the device file, but permissions and ownership come from the access records,
 * which chmod and chown change.
 */
#include "devices/fuse-server.hpp"

#include "devices/device-requests.hpp"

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

// Users other than root need the execute bits to reach the files below the root.
constexpr mode_t rootPermissions = 0755;

// default_permissions: the kernel checks each open against the owner, group
// and mode we report, as it does for sysfs attributes and device nodes;
// without it anyone could open every file.
constexpr const char* mountOptions =
    "allow_other,default_permissions,fsname=velkorn-sim,subtype=velkorn-sim";

} // namespace

// Members are initialised in the order the class declares them, so `files` is filled before
// initialAccess() reads it, and the session comes last because mounting needs the path and its
// callbacks need the rest.
FuseServer::FuseServer(EventLoop& loop, std::string mountPath,
                       std::vector<DeviceFile*> deviceFiles) :
    mountPoint(std::move(mountPath)),
    files(std::move(deviceFiles)), accessByInode(initialAccess(files)),
    session(loop, newSession(), mountPoint)
{
}

// The files are held as plain pointers and are still called here, so they must outlive the server.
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
    // Built once and shared by all servers; what differs between them travels as the session's
    // user data. Operations left null get libfuse's default handling.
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
    // The first entry stands for the program name, which option parsing skips.
    const char* argv[] = {"velkorn-sim", "-o", mountOptions};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    // `this` is what self() later gets back from each request, so the server must stay at one
    // address. A null result is passed on, and FuseSession throws for it.
    auto* created =
        fuse_session_new(&args, &operations, sizeof(operations), this);
    // Parsing may have replaced the stack array with an allocated copy; only such a copy is freed.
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

std::vector<FuseServer::Access>
FuseServer::initialAccess(const std::vector<DeviceFile*>& files)
{
    // The root goes first, so that a record's index is its inode minus FUSE_ROOT_ID.
    std::vector<Access> initial{{rootPermissions, 0, 0}};
    for (const auto* file : files)
    {
        // Zeroed first, because a device file may set no more than the mode.
        struct stat described
        {
        };
        file->describe(described);
        // Keeps the permission bits alone: S_IFREG | 0600 is stored as 0600.
        initial.push_back({described.st_mode & ~S_IFMT, 0, 0});
    }
    return initial;
}

// Null for the root and for numbers past the last file. With two files, inode 2 gives index 0, 3
// gives index 1, and 4 gives null.
DeviceFile* FuseServer::fileOf(fuse_ino_t inode) const
{
    if (inode < firstFileInode || inode - firstFileInode >= files.size())
    {
        return nullptr;
    }
    return files[inode - firstFileInode];
}

FuseServer::Access* FuseServer::accessOf(fuse_ino_t inode)
{
    // The records include the root's, so unlike in fileOf() inode 1 is valid here and gives index
    // 0.
    if (inode < FUSE_ROOT_ID || inode - FUSE_ROOT_ID >= accessByInode.size())
    {
        return nullptr;
    }
    return &accessByInode[inode - FUSE_ROOT_ID];
}

// The inode is not checked here: onLookup() builds it from a valid index, and onGetattr() tests it
// with accessOf() first.
struct stat FuseServer::attributesOf(fuse_ino_t inode) const
{
    struct stat attributes
    {
    };
    attributes.st_ino = inode;
    attributes.st_nlink = 1;
    if (inode == FUSE_ROOT_ID)
    {
        attributes.st_mode = S_IFDIR;
        // The usual count for a directory: its entry in the parent and its own ".".
        attributes.st_nlink = 2;
    }
    else
    {
        fileOf(inode)->describe(attributes);
    }
    const auto& current = accessByInode[inode - FUSE_ROOT_ID];
    // Overrides the permissions describe() gave: a file described as S_IFREG | 0600 shows S_IFREG
    // | 0660 after a chmod to 0660.
    attributes.st_mode = (attributes.st_mode & S_IFMT) | current.permissions;
    attributes.st_uid = current.owner;
    attributes.st_gid = current.group;
    return attributes;
}

void FuseServer::onLookup(fuse_req_t request, fuse_ino_t parent,
                          const char* name)
{
    auto& server = self(request);
    // The directory is flat, so nothing can be found below anything but the root.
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
            // The number follows from the position in `files`, so it stays the same for every
            // lookup during the mount.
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
    if (!server.accessOf(inode))
    {
        fuse_reply_err(request, ENOENT);
        return;
    }
    auto attributes = server.attributesOf(inode);
    fuse_reply_attr(request, &attributes, noCaching);
}

// chmod and chown apply, as systemd-tmpfiles expects of the kernel's
// files (the kernel has already checked that the caller may); shells
// truncate on `echo 1 > file`, but like sysfs the size stays as it is, and
// so do the times.
void FuseServer::onSetattr(fuse_req_t request, fuse_ino_t inode,
                           struct stat* attributes, int toSet,
                           fuse_file_info* info)
{
    auto* access = self(request).accessOf(inode);
    if (!access)
    {
        fuse_reply_err(request, ENOENT);
        return;
    }
    // Only the attributes flagged in `toSet` hold meaningful values; a chgrp, for example, must
    // leave the owner alone.
    if (toSet & FUSE_SET_ATTR_MODE)
    {
        access->permissions = attributes->st_mode & ~S_IFMT;
    }
    if (toSet & FUSE_SET_ATTR_UID)
    {
        access->owner = attributes->st_uid;
    }
    if (toSet & FUSE_SET_ATTR_GID)
    {
        access->group = attributes->st_gid;
    }
    // Gives the request its one answer, with the attributes as they now stand. A change of size or
    // times alone therefore succeeds without effect.
    onGetattr(request, inode, info);
}

void FuseServer::onOpen(fuse_req_t request, fuse_ino_t inode,
                        fuse_file_info* info)
{
    auto& server = self(request);
    auto* file = server.fileOf(inode);
    if (!file)
    {
        // The root is the inode expected here, since it has no device file.
        fuse_reply_err(request, EISDIR);
        return;
    }
    // One counter serves all files of the mount, so two devices do not share an open id.
    device_requests::open(request, *file, info, server.nextOpenFile);
}

void FuseServer::onRelease(fuse_req_t request, fuse_ino_t inode,
                           fuse_file_info* info)
{
    // No null check: a release follows a successful open, and onOpen() accepts only inodes that
    // have a file. Reads, writes and polls rely on the same.
    device_requests::release(request, *self(request).fileOf(inode), info);
}

void FuseServer::onIoctl(fuse_req_t request, fuse_ino_t inode, int command,
                         void*, fuse_file_info*, unsigned, const void*, size_t,
                         size_t outputSize)
{
    auto* file = self(request).fileOf(inode);
    // An ioctl can be aimed at a directory too, so the file may be null here.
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

// The handle is null when the kernel wants only the current state and no later notification.
void FuseServer::onPoll(fuse_req_t request, fuse_ino_t inode,
                        fuse_file_info* info, fuse_pollhandle* handle)
{
    device_requests::poll(request, *self(request).fileOf(inode), info, handle);
}

} // namespace sim
