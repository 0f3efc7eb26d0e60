#include "io/open_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vistrel {

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
// Windows has no FIFOs to block on.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

OpenResult open_input_file(const char* filename, uint64_t max_size, int* fd, uint64_t* size, ReadError* error)
{
    *fd = -1;
    *size = 0;
    ReadError e{};
    const int f = open(filename, O_RDONLY | O_BINARY | O_CLOEXEC | O_NONBLOCK);
    if (f < 0) {
        if (error) *error = {read_step_open, errno, 0, 0, 0};
        return open_failed;
    }
    FileInfo info;
    OpenResult result = open_ok;
    if (file_info(f, &info) != 0) {
        result = open_failed;
        e = {read_step_open, errno, 0, 0, 0};
    } else if (!info.regular) {
        result = open_not_regular;
        e.step = read_step_not_regular;
    } else if (info.size > max_size) {
        result = open_too_large;
        e = {read_step_too_large, 0, 0, info.size, max_size};
    }
    if (result != open_ok) {
        close(f);
        if (error) *error = e;
        return result;
    }
    *fd = f;
    *size = info.size;
    return open_ok;
}

} // namespace vistrel
