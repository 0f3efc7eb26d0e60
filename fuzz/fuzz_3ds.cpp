// The 3DS chunk walk over a whole file held in memory, with the model's
// arrays planned ahead and not, and on one thread and several (the file read
// in pieces of a few bytes too): every read gives the same result, messages
// and model, whatever the file.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "reader_3ds/c3ds.h"

using namespace vistrel;

namespace {

struct Read {
    int result;
    std::string log;
    std::string image;
};

// Every file and every block planned, however small; with threads, every
// file read on them, in pieces of `piece` bytes from a file.
C3dsOptions options(bool planned, unsigned threads, size_t piece = 1)
{
    return {.plan_arrays = planned,
            .from_bytes = 0,
            .least_block = 1,
            .least_bytes = 0,
            .threads = threads,
            .parallel_from = threads > 1 ? 0 : SIZE_MAX,
            .read_piece = piece};
}

Read read(const uint8_t* data, size_t size, const C3dsOptions& o, const char* path = nullptr)
{
    C3DS* model = new C3DS(nullptr, o);
    model->setlog(kept_log);
    kept_messages.clear();
    Read r{path ? model->read_file(path) : model->read_buffer(data, int(size)), kept_messages, {}};
    if (r.result == 0) check_model(*model, size);
    void* image;
    int len;
    if (model->serialize(&image, len) == 0) {
        r.image.assign(static_cast<const char*>(image), size_t(len));
        free(image);
    }
    delete model;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(INT_MAX)) return 0;
    const Read planned = read(data, size, options(true, 1)), unplanned = read(data, size, options(false, 1));
    if (planned.result != unplanned.result) fuzz_fail("a planned read gives another result");
    if (planned.log != unplanned.log) fuzz_fail("a planned read says something else");
    if (planned.image != unplanned.image) fuzz_fail("a planned read gives another model");
    // Two threads each time: AddressSanitizer keeps some memory for every
    // thread started.
    for (const bool plan : {true, false}) {
        const Read& one = plan ? planned : unplanned;
        const Read many = read(data, size, options(plan, 2));
        if (many.result != one.result) fuzz_fail("a read on several threads gives another result");
        if (many.log != one.log) fuzz_fail("a read on several threads says something else");
        if (many.image != one.image) fuzz_fail("a read on several threads gives another model");
    }
    // The file read in pieces of a few bytes, the piece size taken from the
    // input's length, on several threads.
    const std::string path = scratch_dir() + "/m.3ds";
    write_scratch(path, data, size);
    const Read file = read(data, size, options(true, 2, 1 + size % 7), path.c_str());
    // The file read names its file only where memory runs out, which these
    // sizes never make it do.
    if (file.result != planned.result || file.log != planned.log || file.image != planned.image)
        fuzz_fail("the file read in pieces on several threads gives another read");
    return 0;
}
