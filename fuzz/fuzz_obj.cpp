// The OBJ scan over a whole file held in memory, with its material file:
// the input up to its first NUL is the OBJ text, the rest the text of the
// material file every mtllib names (none without a NUL). The same OBJ text
// read through small windows must give the same model as read whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "reader_obj/obj.h"

using namespace vistrel;

namespace {

// A padded copy, as the file read makes.
char* padded(const uint8_t* data, size_t n)
{
    char* text = static_cast<char*>(calloc(n + OBJ::buffer_padding, 1));
    if (text && n) memcpy(text, data, n);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t nobj = nul ? size_t(nul - data) : size;
    const size_t nmtl = nul ? size - nobj - 1 : 0;
    // Both texts are changed in place and need the zeros the file read puts
    // after them.
    char* obj = padded(data, nobj);
    char* alone = padded(data, nobj);
    char* mtl = padded(nul ? nul + 1 : data, nmtl);
    if (obj && alone && mtl) {
        OBJ* model = new OBJ(nullptr, {.max_material_names = 4});
        model->setlog(quiet_log);
        if (model->read_buffer(obj, nobj, nullptr, "fuzz", nul ? mtl : nullptr, nmtl) == 0) check_model(*model, size);
        delete model;

        OBJ* whole = new OBJ(nullptr);
        whole->setlog(quiet_log);
        OBJ* windowed = new OBJ(nullptr, {.read_window = 4 + size % 61});
        windowed->setlog(quiet_log);
        const int a = whole->read_buffer(alone, nobj, nullptr, "fuzz");
        const int b = windowed->read_memory(data, nobj, "fuzz");
        if (a != b || (a == 0 && !same_image(*whole, *windowed))) fuzz_fail("windows give another model");
        delete whole;
        delete windowed;
    }
    free(obj);
    free(alone);
    free(mtl);
    return 0;
}
