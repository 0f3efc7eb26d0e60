#include "io/read_error.h"

#include <cstring>

namespace vistrel {

void log_read_error(LogFn log, const char* filename, const ReadError& e)
{
    const unsigned long long offset = e.offset, size = e.size, limit = e.limit;
    switch (e.step) {
    case read_step_none: break;
    case read_step_open: log("Cannot open file: %s (%s)\n", filename, strerror(e.error)); break;
    case read_step_not_regular: log("Not a regular file: %s\n", filename); break;
    case read_step_too_large:
        log("Cannot read file: %s (%llu bytes, over the limit of %llu)\n", filename, size, limit);
        break;
    case read_step_memory: log("Not enough memory to read file: %s\n", filename); break;
    case read_step_read: log("Cannot read file: %s (at byte %llu: %s)\n", filename, offset, strerror(e.error)); break;
    case read_step_ended:
        log("Cannot read file: %s (at byte %llu: the file ended before byte %llu)\n", filename, offset, size);
        break;
    }
}

} // namespace vistrel
