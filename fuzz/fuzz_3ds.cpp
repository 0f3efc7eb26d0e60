// The 3DS chunk walk over a whole file held in memory.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "c3ds.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(INT_MAX)) return 0;
    C3DS* model = new C3DS(nullptr);
    model->setlog(quiet_log);
    if (model->read_buffer(data, int(size)) == 0) check_model(*model, size);
    delete model;
    return 0;
}
