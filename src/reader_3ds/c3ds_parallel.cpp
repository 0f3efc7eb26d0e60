// The 3DS reader on several threads: a large file read in pieces at once,
// and its objects' arrays filled at once after the walk (c3ds_decode.h).
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "io/huge_pages.h"
#include "io/open_file.h"
#include "io/read_error.h"
#include "io/read_file.h"
#include "reader_3ds/c3ds.h"
#include "threads/threads.h"

namespace vistrel {

// read_whole_file's read of the file, refused from 2^31 bytes on (the walk
// counts in 32-bit signed positions); a large file in pieces on several
// threads. What failed goes to *error.
int C3DS::read_whole(const char* filename, unsigned char** data, size_t* size, ReadError* error) const
{
    *data = nullptr;
    *size = 0;
    int fd;
    uint64_t length;
    const OpenResult opened = open_input_file(filename, INT_MAX, &fd, &length, error);
    if (opened != open_ok) return opened;
    const size_t n = size_t(length);
    const unsigned threads = n >= options.parallel_from ? file_threads(threads_to_use(options.threads)) : 1;
    int got = -1;
    if (threads > 1) {
        unsigned char* buf = static_cast<unsigned char*>(malloc(n ? n : 1));
        if (buf) {
            advise_huge_pages(buf, n);
            const auto read = [fd](void* dst, size_t len, uint64_t at) { return read_at(fd, dst, len, at); };
            FillRange whole{buf, n, 0, 0};
            if (fill_ranges(&whole, 1, options.read_piece, threads, read)) {
                *data = buf;
                got = 0;
            } else {
                free(buf);
            }
        }
    }
    // One thread, or the pieces failed: read in file order on this thread,
    // which says where and why a read fails.
    if (got != 0) got = read_open_file(fd, n, 0, data, error);
    close(fd);
    if (got == 0) *size = n;
    return got;
}

// Fills every object the walk recorded, on up to `threads` threads, and
// removes the object layers their divisions emptied; 0, or -1 when memory
// ran out (the model is then sound, if not all it would have been).
int C3DS::fill_objects(unsigned threads)
{
    DecodeStep* const all = steps->steps;
    const size_t n = size_t(steps->nsteps);
    // The objects: runs of steps for the same object.
    size_t nobjects_filled = 0;
    for (size_t i = 0; i < n; i++)
        nobjects_filled += i == 0 || all[i].object != all[i - 1].object;
    size_t* start = static_cast<size_t*>(malloc((nobjects_filled + 1) * sizeof(size_t)));
    ObjectFilled* filled = static_cast<ObjectFilled*>(calloc(nobjects_filled ? nobjects_filled : 1, sizeof *filled));
    bool no_room = false;
    if (start && filled) {
        size_t k = 0;
        for (size_t i = 0; i < n; i++)
            if (i == 0 || all[i].object != all[i - 1].object) start[k++] = i;
        start[k] = n;
        // Each worker's division state, kept from one object to the next.
        SplitState split[most_threads] = {};
        auto fill = [all, start, filled, &split](size_t object, unsigned worker) {
            filled[object] = fill_object(all + start[object], start[object + 1] - start[object], split[worker]);
        };
        for_items(threads, nobjects_filled, fill);
        for (SplitState& s : split)
            s.reset();
    } else {
        // No room for the list of objects: each filled here, in turn, and
        // its layer removed at once when emptied.
        no_room = true;
        for (size_t i = 0, j; i < n; i = j) {
            for (j = i + 1; j < n && all[j].object == all[i].object;)
                j++;
            SplitState split{};
            const ObjectFilled f = fill_object(all + i, j - i, split);
            split.reset();
            out_of_memory |= f.out_of_memory;
            if (f.emptied) {
                split_layer = all[i].object;
                delete_layer();
                split_layer = nullptr;
            }
        }
    }
    if (!no_room) {
        // The emptied layers leave the list; their objects are in its order.
        int32_t kept = 0;
        size_t object = 0;
        for (int32_t i = 0; i < nlayers; i++) {
            Layer* l = layers[i];
            while (object < nobjects_filled && !filled[object].emptied)
                object++;
            if (object < nobjects_filled && l == all[start[object]].object) {
                free(l);
                object++;
                continue;
            }
            layers[kept++] = l;
        }
        nlayers = kept;
        for (size_t i = 0; i < nobjects_filled; i++)
            out_of_memory |= filled[i].out_of_memory;
    }
    free(start);
    free(filled);
    return out_of_memory ? -1 : 0;
}

} // namespace vistrel
