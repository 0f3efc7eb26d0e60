// The system calls a save makes on POSIX systems, each through this table.
// The program's table calls the system; a test swaps an entry to make that
// call fail where it chooses, so that every step of a save can be made to
// fail in turn through the very code the program runs.
#ifndef VISTREL_SAVE_CALLS_H
#define VISTREL_SAVE_CALLS_H

#ifndef _WIN32
#include <sys/types.h>

namespace vistrel {

struct SaveCalls {
    int (*open)(int dirfd, const char* name, int flags, mode_t mode); // openat
    ssize_t (*write)(int fd, const void* data, size_t len);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(int from_dir, const char* from, int to_dir, const char* to); // renameat
    int (*link)(int from_dir, const char* from, int to_dir, const char* to);   // linkat, no link followed
    int (*unlink)(int dirfd, const char* name);                                // unlinkat of a file
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t uid, gid_t gid);
    int (*flock)(int fd, int operation);
    int (*ftruncate)(int fd, off_t length);
};

// The calls every save makes; the system's unless a test changed them.
extern SaveCalls save_calls;
// The system's calls, for putting them back.
extern const SaveCalls system_save_calls;

} // namespace vistrel

#endif
#endif
