// The STL reader over the bytes of a whole file, as they lie and with the
// zeros after them that a file read gives: both give the same result,
// messages and model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_mesh.h"
#include "reader_stl/stl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_mesh_reader(data, size, [] { return new STL(nullptr); });
    return 0;
}
