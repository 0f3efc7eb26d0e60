#include "io/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/huge_pages.h"
#include "io/open_file.h"

namespace vistrel {

bool read_at(int fd, void* dst, size_t n, uint64_t offset, ReadError* error)
{
    unsigned char* p = static_cast<unsigned char*>(dst);
    const uint64_t end = offset + n;
    while (n > 0) {
        const size_t chunk = n < (size_t(1) << 30) ? n : (size_t(1) << 30);
#if defined(_WIN32)
        const auto r =
            _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0 ? -1 : read(fd, p, static_cast<unsigned>(chunk));
#else
        const auto r = pread(fd, p, chunk, static_cast<off_t>(offset));
#endif
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && error) *error = {read_step_read, errno, offset, 0, 0};
        if (r == 0 && error) *error = {read_step_ended, 0, offset, end, 0};
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

int read_open_file(int fd, size_t n, size_t extra, unsigned char** data, ReadError* error)
{
    unsigned char* buf = static_cast<unsigned char*>(malloc(n + extra ? n + extra : 1));
    if (!buf) {
        if (error) *error = {read_step_memory, 0, 0, 0, 0};
        return open_no_memory;
    }
    advise_huge_pages(buf, n);
    if (!read_at(fd, buf, n, 0, error)) {
        free(buf);
        return open_incomplete;
    }
    memset(buf + n, 0, extra);
    *data = buf;
    return 0;
}

int read_whole_file(const char* filename, size_t extra, unsigned char** data, size_t* size, uint64_t max_size,
                    ReadError* error)
{
    *data = nullptr;
    *size = 0;
    int fd;
    uint64_t length;
    if (max_size > SIZE_MAX - extra) max_size = SIZE_MAX - extra;
    const OpenResult opened = open_input_file(filename, max_size, &fd, &length, error);
    if (opened != open_ok) return opened;
    const int got = read_open_file(fd, static_cast<size_t>(length), extra, data, error);
    close(fd);
    if (got == 0) *size = static_cast<size_t>(length);
    return got;
}

} // namespace vistrel
