#pragma once

#include "devices/device-file.hpp"
#include "devices/fuse-api.hpp"
#include "devices/fuse-session.hpp"
#include "event-loop.hpp"

#include <string>
#include <vector>

namespace sim
{

// One FUSE mount holding every device file flat in its root, served by the
// low-level API from the launcher's loop (no libfuse threads). The launcher
// must never touch these files itself: it is the only one answering them.
// Like the kernel's files, each has an owner, a group and a mode that the
// kernel checks at open, and that chmod and chown change for the life of
// the mount.
class FuseServer
{
  public:
    FuseServer(EventLoop& loop, std::string mountPoint,
               std::vector<DeviceFile*> files);
    ~FuseServer();
    FuseServer(const FuseServer&) = delete;
    FuseServer& operator=(const FuseServer&) = delete;

    std::string pathOf(const DeviceFile& file) const;
    const std::vector<DeviceFile*>& deviceFiles() const
    {
        return files;
    }

  private:
    // What chmod and chown change; the type and the size stay the device
    // file's own.
    struct Access
    {
        mode_t permissions;
        uid_t owner;
        gid_t group;
    };

    static FuseServer& self(fuse_req_t request);
    static void onLookup(fuse_req_t request, fuse_ino_t parent,
                         const char* name);
    static void onGetattr(fuse_req_t request, fuse_ino_t inode,
                          fuse_file_info* info);
    static void onSetattr(fuse_req_t request, fuse_ino_t inode,
                          struct stat* attributes, int toSet,
                          fuse_file_info* info);
    static void onOpen(fuse_req_t request, fuse_ino_t inode,
                       fuse_file_info* info);
    static void onRelease(fuse_req_t request, fuse_ino_t inode,
                          fuse_file_info* info);
    static void onIoctl(fuse_req_t request, fuse_ino_t inode, int command,
                        void* argument, fuse_file_info* info, unsigned flags,
                        const void* input, size_t inputSize, size_t outputSize);
    static void onRead(fuse_req_t request, fuse_ino_t inode, size_t size,
                       off_t offset, fuse_file_info* info);
    static void onWrite(fuse_req_t request, fuse_ino_t inode, const char* data,
                        size_t size, off_t offset, fuse_file_info* info);
    static void onPoll(fuse_req_t request, fuse_ino_t inode,
                       fuse_file_info* info, fuse_pollhandle* handle);

    fuse_session* newSession();
    // The root directory's, then each file's as it describes itself, owned
    // by root.
    static std::vector<Access>
    initialAccess(const std::vector<DeviceFile*>& files);
    DeviceFile* fileOf(fuse_ino_t inode) const;
    // Null for an inode that the mount does not serve.
    Access* accessOf(fuse_ino_t inode);
    // Of an inode that the mount serves.
    struct stat attributesOf(fuse_ino_t inode) const;

    std::string mountPoint;
    std::vector<DeviceFile*> files;
    // From the root's on: one for every inode the mount serves.
    std::vector<Access> accessByInode;
    DeviceFile::OpenFileId nextOpenFile = 0;
    FuseSession session;
};

} // namespace sim
