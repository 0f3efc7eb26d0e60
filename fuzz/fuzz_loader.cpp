// The loader plug-in vistrel(filename) on fuzzed files, through the stand-in
// runtime. The first byte's low four bits pick the file's extension, so every
// reader is reached by name as well as by content; its high four bits, when
// not zero, make an allocation of the runtime fail by raising (the square of
// their value numbers the array), as a host out of memory does, which must
// leave nothing behind. An object it makes must save again with serialize, and the
// saved file must read back to as many layers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "model/native_file.h"
#include "plugins.h"
#include "vistrel/model.h"

using namespace vistrel;

namespace {

const char* const extensions[] = {".3ds", ".dxf", ".vsl", ".bin", ".3DS", ".DXF", ".stl", ".ply", ".off"};
constexpr size_t nextensions = sizeof extensions / sizeof *extensions;

size_t count_layers(const mxArray* obj)
{
    const int f = mxGetFieldNumber(obj, "layers");
    const mxArray* layers = f < 0 ? nullptr : mxGetFieldByNumber(obj, 0, f);
    return layers ? mxGetNumberOfElements(layers) : 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    loader();
    saver();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string path = scratch_dir() + "/model" + extensions[(data[0] & 0x0F) % nextensions];
    const std::string saved = scratch_dir() + "/saved.vsl";
    write_scratch(path, data + 1, size - 1);

    mxArray* name = mxCreateString(path.c_str());
    const mxArray* in[1] = {name};
    mxArray* out[1];
    const size_t fail = data[0] >> 4;
    mexhost_fail_allocation(fail * fail);
    const int raised = mexhost_call(loader(), 1, out, 1, in);
    mexhost_fail_allocation(0);
    check_printed(mexhost_output());
    if (raised && out[0]) fuzz_fail("a call that raised returned a value");
    mxDestroyArray(name);
    if (out[0]) {
        if (strcmp(mxGetClassName(out[0]), "vistrel") != 0) fuzz_fail("the loader made no vistrel object");
        const std::string printed = save_object(out[0], saved);
        if (!printed.empty()) {
            fprintf(stderr, "%s", printed.c_str());
            fuzz_fail("an object the loader made does not save");
        }
        Vistrel* back = read_native_file(saved.c_str(), quiet_log);
        if (!back) fuzz_fail("the saved object does not read back");
        if (size_t(back->nlayers) != count_layers(out[0])) fuzz_fail("the saved object has other layers");
        delete back;
        mxDestroyArray(out[0]);
        unlink(saved.c_str());
    }
    check_no_arrays_left();
    unlink(path.c_str());
    return 0;
}
