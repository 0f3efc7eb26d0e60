// The DXF pair scan over a whole file held in memory.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "reader_dxf/dxf.h"

using namespace vistrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The scan lower-cases entity names in place and needs the zeros that
    // read_file puts after the text it has read.
    PaddedText text;
    if (!text.assign(data, size)) return 0;
    // Blocks multiply a small input many times over, in arrays too: as many
    // entities as the reader's rate per byte allows, without the least cap
    // that would make every small input place thousands.
    const int64_t cap = DXF::placed_per_byte * int64_t(size);
    DXF* model = new DXF(nullptr, {.max_placed = cap});
    model->setlog(quiet_log);
    if (model->read_buffer(text) == 0) check_model(*model, size);
    // Each placement takes the block as it was read once: the work is the
    // pairs there are (three bytes each at the least) and what the cap lets
    // be placed, each entity and each cell once, never their product.
    if (model->work() > size / 3 + 2 * uint64_t(cap) + 64) fuzz_fail("the read worked far more than its input");
    delete model;
    return 0;
}
