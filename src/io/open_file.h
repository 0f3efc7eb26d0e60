// Opening a model file to read it, for every reader and the reader choice.
//
// The open never blocks: a FIFO with no writer, or a device, would hold the
// caller (MATLAB's only thread) for ever. Only a regular file is taken, and its
// size comes from its status before a byte is read, so a file a reader would
// refuse for its size costs nothing.
#ifndef VISTREL_OPEN_FILE_H
#define VISTREL_OPEN_FILE_H

#include <cstdint>

#include "io/file_info.h"
#include "io/read_error.h"

namespace vistrel {

enum OpenResult : int {
    open_ok = 0,
    open_failed = -1,      // no such file, no permission, ...
    open_incomplete = -2,  // read_whole_file: the file could not be read to its end
    open_not_regular = -3, // a FIFO, a directory, a device
    open_too_large = -4,   // larger than max_size
    open_no_memory = -5,   // read_whole_file: no buffer for it
};

// Opens `filename` read-only; on open_ok *fd is the open descriptor (the
// caller closes it) and *size the file's size, at most max_size. Nothing is
// left open otherwise, and *error, when given, says what failed.
OpenResult open_input_file(const char* filename, uint64_t max_size, int* fd, uint64_t* size,
                           ReadError* error = nullptr);

} // namespace vistrel

#endif
