#include "model/native_file.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/open_file.h"
#include "io/read_file.h"
#include "model/image_walk.h"

namespace vistrel {

namespace {

// The native image read from its file as walk_image walks it, the bounded
// counterpart of ByteReader: the small parts (magic, counts, layer records,
// lights, camera) are read as they are taken, the element arrays only
// skipped, to be read later straight into their blocks. A take is checked
// against the bytes the file's status gave, never past them; a read that
// fails or comes short ends the walk as an invalid image would.
struct FileReader {
    int fd;
    uint64_t offset;
    size_t left;
    unsigned char part[form224];

    FileReader(int file, size_t n) : fd(file), offset(0), left(n), part{} {}

    // The next n bytes (at most a layer record), valid until the next take.
    const unsigned char* take(size_t n)
    {
        if (n > left || n > sizeof part) return nullptr;
        if (!read_at(fd, part, n, offset)) return nullptr;
        offset += n;
        left -= n;
        return part;
    }
    bool skip(size_t n)
    {
        if (n > left) return false;
        offset += n;
        left -= n;
        return true;
    }
    bool i32(int32_t& v)
    {
        const unsigned char* at = take(4);
        if (at) memcpy(&v, at, 4);
        return at != nullptr;
    }
};
static_assert(sizeof(Light) <= form224 && camera_size <= form224 && magic_length <= form224);

// A file of few, large layers is read once, straight into the model's
// arrays, with no buffer of its size in between: the walk reads the small
// parts where they lie (three reads a layer), so it pays only where layers
// average options.direct_bytes_per_layer or more. Declined whenever the file is not
// such a valid image or comes short (it may be changing): the caller then
// reads it whole, which judges it and says why.
enum DirectRead { direct_declined, direct_read, direct_no_memory };

DirectRead read_native_direct(int fd, size_t n, const NativeReadOptions& options, Vistrel*& model)
{
    model = nullptr;
    if (n < options.direct_min_size || options.direct_bytes_per_layer == 0) return direct_declined;
    FileReader probe(fd, n);
    int32_t nlayers;
    if (!probe.take(magic_length) || !probe.i32(nlayers) || nlayers < 0 ||
        static_cast<size_t>(nlayers) > n / options.direct_bytes_per_layer)
        return direct_declined;
    for (const LayerImage* f : {&image224, &image204}) {
        const FileReader reader(fd, n);
        if (walk_image(reader, *f, nullptr) != n) continue;
        Vistrel* m = new (std::nothrow) Vistrel();
        if (!m || walk_image(reader, *f, m) != n) {
            delete m;
            // The image measured whole a moment ago: unless it changed since,
            // memory ran out.
            return walk_image(reader, *f, nullptr) == n ? direct_no_memory : direct_declined;
        }
        advise_arrays(*m);
        // Each array straight into its block; a large file's on several
        // threads, each reading pieces. The file may have come short.
        const auto read = [fd](void* dst, size_t len, uint64_t at) { return read_at(fd, dst, len, at); };
        const unsigned threads = n >= options.parallel_from ? file_threads(threads_to_use(options.threads)) : 1;
        const ParallelFill filled = threads <= 1 ? fill_arrays(*f, *m, read) ? filled_all : fill_failed
                                                 : fill_arrays_parallel(*f, *m, threads, options.copy_piece, read);
        if (filled != filled_all) {
            delete m;
            return filled == fill_no_memory ? direct_no_memory : direct_declined;
        }
        model = m;
        return direct_read;
    }
    return direct_declined;
}

} // namespace

Vistrel* read_native_file(const char* filename, LogFn log, const NativeReadOptions& options)
{
    int fd;
    uint64_t length;
    ReadError error{};
    // No image reaches 2^31 bytes, so a larger file is refused unread.
    const OpenResult opened = open_input_file(filename, INT_MAX, &fd, &length, &error);
    if (opened != open_ok) {
        log_read_error(log, filename, error);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(length);
    Vistrel* direct;
    const DirectRead read = read_native_direct(fd, size, options, direct);
    if (read != direct_declined) {
        close(fd);
        log("data size = %d\n", static_cast<int>(size));
        if (read == direct_no_memory) log("Not enough memory to read file: %s\n", filename);
        return direct;
    }
    unsigned char* data = nullptr;
    const int got = read_open_file(fd, size, 1, &data, &error);
    close(fd);
    if (got != 0) {
        log_read_error(log, filename, error);
        return nullptr;
    }
    log("data size = %d\n", static_cast<int>(size));
    bool out_of_memory;
    Vistrel* model = unserialize_image(data, size, form224, &out_of_memory, options);
    if (!model && !out_of_memory) model = unserialize_image(data, size, form204, &out_of_memory, options);
    free(data);
    if (out_of_memory) log("Not enough memory to read file: %s\n", filename);
    return model;
}

} // namespace vistrel
