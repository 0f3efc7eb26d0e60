// The native reader, in both layer forms: the measured length and the model
// must agree, and a model read must write itself back to the same bytes
// except where the image carries no meaning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "vistrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const int form : {form224, form204}) {
        const size_t measured = Vistrel::image_length(data, size, form);
        if (measured > size) fuzz_fail("the measured image is longer than the input");
        Vistrel* model = Vistrel::unserialize(data, size, form);
        if ((model != nullptr) != (size > 0 && measured == size)) fuzz_fail("unserialize and image_length disagree");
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
