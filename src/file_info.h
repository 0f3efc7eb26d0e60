// The size and kind of an open file.
#ifndef VISTREL_FILE_INFO_H
#define VISTREL_FILE_INFO_H

#include <cstdint>

struct FileInfo {
    uint64_t size;        // bytes
    bool regular;         // a regular file (no directory, device, FIFO or socket)
    unsigned permissions; // the mode's permission bits (07777)
};

// 0 and *info filled, or -1 with errno set. The one place where the plug-ins
// ask for a file's status: Debian 12's glibc binds fstat at version 2.33,
// which a plug-in loaded on an older system could not find, so this asks the
// kernel directly where the C library's call would bind a version that new.
int file_info(int fd, FileInfo* info);

#endif
