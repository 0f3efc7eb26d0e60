// The PLY reader over the bytes of a whole file, as they lie and with the
// zeros after them that a file read gives: both give the same result,
// messages and model. A read that takes few colours to a layer reaches the
// mean colour of many.
#include <cstddef>
#include <cstdint>

#include "fuzz_mesh.h"
#include "reader_ply/ply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_mesh_reader(data, size, [] { return new PLY(nullptr); });
    fuzz_mesh_reader(data, size, [] { return new PLY(nullptr, PlyOptions{.max_colours = 3}); });
    return 0;
}
