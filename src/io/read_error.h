// What failed in opening or reading a model file, and the message that says
// so, for every reader: the step, the system's reason where it gave one,
// and where in the file.
#ifndef VISTREL_READ_ERROR_H
#define VISTREL_READ_ERROR_H

#include <cstdint>

#include "vistrel/model.h"

namespace vistrel {

enum ReadStep : int {
    read_step_none,
    read_step_open,        // the file could not be opened, or its status not read (error)
    read_step_not_regular, // a FIFO, a directory, a device
    read_step_too_large,   // `size` bytes, more than `limit`
    read_step_memory,      // no buffer for it
    read_step_read,        // a read at byte `offset` failed (error)
    read_step_ended,       // the file ended at byte `offset`, before byte `size`
};

struct ReadError {
    ReadStep step;
    int error;       // errno, 0 where the system gave none
    uint64_t offset; // read_step_read, read_step_ended
    uint64_t size;   // read_step_too_large: the file's; read_step_ended: where the read was to end
    uint64_t limit;  // read_step_too_large
};

// The one line for a failed read, through `log`:
//   Cannot open file: NAME (No such file or directory)
//   Not a regular file: NAME
//   Cannot read file: NAME (3221225472 bytes, over the limit of 2147483647)
//   Not enough memory to read file: NAME
//   Cannot read file: NAME (at byte 4096: Input/output error)
//   Cannot read file: NAME (at byte 100: the file ended before byte 200)
// Nothing for read_step_none.
void log_read_error(LogFn log, const char* filename, const ReadError& e);

} // namespace vistrel

#endif
