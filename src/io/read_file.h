// Reading a whole file into memory, and parts of an open one.
#ifndef VISTREL_READ_FILE_H
#define VISTREL_READ_FILE_H

#include <cstddef>
#include <cstdint>

#include "io/read_error.h"

namespace vistrel {

// Each says what failed in *error, when given.

// Reads a whole regular file into one malloc'd buffer with `extra` zero bytes
// after the content: an OpenResult, open_ok (0) on success. Never blocks, and
// reads nothing before the size is known to be taken (at most max_size).
int read_whole_file(const char* filename, size_t extra, unsigned char** data, size_t* size,
                    uint64_t max_size = UINT64_MAX, ReadError* error = nullptr);

// Reads n bytes at `offset` of an open file, in pieces the 32-bit builds can
// ask for; false when the file ends or fails first.
bool read_at(int fd, void* dst, size_t n, uint64_t offset, ReadError* error = nullptr);

// The whole of an open file of n bytes into one malloc'd buffer with `extra`
// zero bytes after it; an OpenResult. Closes nothing.
int read_open_file(int fd, size_t n, size_t extra, unsigned char** data, ReadError* error = nullptr);

} // namespace vistrel

#endif
