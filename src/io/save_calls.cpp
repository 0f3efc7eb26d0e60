#include "io/save_calls.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <sys/file.h>
#include <sys/stat.h>

namespace vistrel {

namespace {

int open_file(int dirfd, const char* name, int flags, mode_t mode)
{
    return openat(dirfd, name, flags, mode);
}

int link_file(int from_dir, const char* from, int to_dir, const char* to)
{
    return linkat(from_dir, from, to_dir, to, 0);
}

int unlink_file(int dirfd, const char* name)
{
    return unlinkat(dirfd, name, 0);
}

} // namespace

// Constant, so that a save made while the program starts (before any
// initialisation code has run) finds the table filled.
constexpr SaveCalls system_save_calls = {open_file,   write,  fsync,  close, renameat, link_file,
                                         unlink_file, fchmod, fchown, flock, ftruncate};
SaveCalls save_calls = system_save_calls;

} // namespace vistrel

#endif
