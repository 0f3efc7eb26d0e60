// The DXF pair scan over a whole file held in memory, and through a window
// of a few dozen bytes, on one thread and on several with the pairs found
// ahead in pieces of a few bytes: every read gives the same result, messages,
// model and work, whatever the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "reader_dxf/dxf.h"

using namespace vistrel;

namespace {

struct Read {
    int result;
    std::string log;
    std::string image;
    uint64_t work;
};

// Blocks multiply a small input many times over, in arrays too: as many
// entities as the reader's rate per byte allows, without the least cap that
// would make every small input place thousands. With threads, every input
// read on them, its pairs found in pieces of `piece` bytes; a window of
// `window` bytes (0: the whole input in one).
DxfOptions options(size_t size, unsigned threads, size_t piece, size_t window)
{
    DxfOptions o;
    o.max_placed = DXF::placed_per_byte * int64_t(size);
    o.threads = threads;
    o.parallel_from = 0;
    o.read_piece = piece;
    if (window) o.read_window = o.parallel_window = window;
    return o;
}

Read read(const uint8_t* data, size_t size, const DxfOptions& o, bool whole)
{
    DXF* model = new DXF(nullptr, o);
    model->setlog(kept_log);
    kept_messages.clear();
    Read r{-1, {}, {}, 0};
    if (whole) {
        // The scan lower-cases entity names in place and needs the zeros
        // that read_file puts after the text it has read.
        PaddedText text;
        if (!text.assign(data, size)) {
            delete model;
            return r;
        }
        r.result = model->read_buffer(text);
    } else {
        r.result = model->read_memory(data, size, "f.dxf");
    }
    r.log = kept_messages;
    r.work = model->work();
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

void expect_same(const Read& one, const Read& many)
{
    if (many.result != one.result) fuzz_fail("a read on several threads gives another result");
    if (many.log != one.log) fuzz_fail("a read on several threads says something else");
    if (many.image != one.image) fuzz_fail("a read on several threads gives another model");
    if (many.work != one.work) fuzz_fail("a read on several threads handles other pairs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Read one = read(data, size, options(size, 1, 1, 0), true);
    // Each placement takes the block as it was read once: the work is the
    // pairs there are (three bytes each at the least) and what the cap lets
    // be placed, each entity and each cell once, never their product.
    const uint64_t cap = uint64_t(DXF::placed_per_byte) * size;
    if (one.work > size / 3 + 2 * cap + 64) fuzz_fail("the read worked far more than its input");
    // Two threads each time: AddressSanitizer keeps some memory for every
    // thread started. The piece and window sizes come from the input's
    // length, so that their edges fall everywhere over a corpus. Pieces of a
    // few bytes and windows of a few dozen are the edges' worst case, but a
    // large input cut so fine hands its threads tens of thousands of pieces
    // and starts them for every window: the fuzzer would run a few inputs a
    // second. So a large input is cut into some hundreds of pieces, a few
    // bytes off a round size, and only a small one is read through windows.
    const size_t piece = (size <= 2048 ? 1 : size / 256) + size % 7, window = 24 + size % 61;
    expect_same(one, read(data, size, options(size, 2, piece, 0), true));
    if (size <= 2048)
        expect_same(read(data, size, options(size, 1, piece, window), false),
                    read(data, size, options(size, 2, piece, window), false));
    return 0;
}
