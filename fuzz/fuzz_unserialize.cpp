// The native reader, in both layer forms: the measured length and the model
// must agree, and a model read must write itself back to the same bytes
// except where the image carries no meaning. The same bytes as a file, read
// straight into the arrays, give the model the image gives, or none alike;
// and so do the reads on several threads, in pieces of a few bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "model/native_file.h"
#include "vistrel/model.h"

using namespace vistrel;

namespace {

bool same_image(const Vistrel* a, const Vistrel* b)
{
    if (!a || !b) return a == b;
    void *x, *y;
    int nx, ny;
    if (a->serialize(&x, nx) != 0 || b->serialize(&y, ny) != 0) fuzz_fail("a model read cannot be serialized");
    const bool same = nx == ny && memcmp(x, y, size_t(nx)) == 0;
    free(x);
    free(y);
    return same;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        const std::string path = scratch_dir() + "/m.vsl";
        write_scratch(path, data, size);
        Vistrel* direct = read_native_file(path.c_str(), quiet_log,
                                           {.direct_min_size = 0, .direct_bytes_per_layer = 1, .threads = 1});
        Vistrel* whole = Vistrel::unserialize(data, size, form224);
        if (!whole) whole = Vistrel::unserialize(data, size, form204);
        if (!same_image(direct, whole)) fuzz_fail("the file read straight into the arrays gives another model");
        // On two threads, in pieces whose size the input's length picks, and
        // straight into the arrays or whole as it picks. (Few threads each
        // time: AddressSanitizer keeps some memory for every thread started.)
        Vistrel* many = read_native_file(path.c_str(), quiet_log,
                                         {.direct_min_size = size % 2 ? 0 : SIZE_MAX,
                                          .direct_bytes_per_layer = 1,
                                          .threads = 2,
                                          .parallel_from = 0,
                                          .copy_piece = 1 + size % 13});
        if (!same_image(many, whole)) fuzz_fail("the file read on several threads gives another model");
        delete many;
        delete direct;
        delete whole;
    }
    for (const int form : {form224, form204}) {
        const size_t measured = Vistrel::image_length(data, size, form);
        if (measured > size) fuzz_fail("the measured image is longer than the input");
        Vistrel* model = Vistrel::unserialize(data, size, form);
        if ((model != nullptr) != (size > 0 && measured == size)) fuzz_fail("unserialize and image_length disagree");
        Vistrel* many = unserialize_image(data, size, form, nullptr,
                                          {.threads = 2, .parallel_from = 0, .copy_piece = 1 + size % 11});
        if (!same_image(many, model)) fuzz_fail("the image copied on several threads gives another model");
        delete many;
        if (!model) continue;
        if (model->validate() != 0) fuzz_fail("the model breaks an invariant");
        void* image = nullptr;
        int len = 0;
        if (model->serialize(&image, len, form) != 0) fuzz_fail("the model cannot be serialized");
        if (size_t(len) != size) fuzz_fail("the image written back has another length");
        Vistrel* back = Vistrel::unserialize(image, size_t(len), form);
        if (!back) fuzz_fail("the image written back does not read");
        void* again = nullptr;
        int len2 = 0;
        if (back->serialize(&again, len2, form) != 0 || len2 != len || memcmp(image, again, size_t(len)) != 0)
            fuzz_fail("the image written back gives another image");
        free(again);
        free(image);
        delete back;
        delete model;
    }
    return 0;
}
