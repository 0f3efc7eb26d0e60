// The save plug-in serialize(obj, filename) on values built from fuzzed
// bytes (object_bytes.h): missing fields, wrong classes, short arrays, many
// layers and lights, sparse arrays. The first byte picks the call form and
// which host the runtime acts as. A save that raises no error must have
// written a native file that reads back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/native_file.h"
#include "object_bytes.h"
#include "plugins.h"
#include "vistrel/model.h"

using namespace vistrel;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    saver();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t form = data[0];
    // Bit 4 of the first byte: the runtime acts as Octave where the hosts differ.
    mexhost_act_as(form & 0x10 ? mexhost_octave : mexhost_matlab);
    ValueReader r{data + 1, size - 1};
    mxArray* obj = r.value();
    // MATLAB never passes a null input: a missing value is an empty one.
    if (!obj) obj = mxCreateDoubleMatrix(0, 0, mxREAL);
    const std::string target = scratch_dir() + "/saved.vsl";
    unlink(target.c_str());

    // Most inputs are the usual call; a few are the other forms.
    mxArray* name = nullptr;
    int nrhs = 2;
    switch (form % 16) {
    case 0: nrhs = 0; break;
    case 1: nrhs = 1; break;
    case 2: name = mxCreateDoubleScalar(1); break;
    case 3: name = mxCreateString(scratch_dir().c_str()); break; // a folder
    case 4: name = mxCreateString((scratch_dir() + "/no/such/dir.vsl").c_str()); break;
    default: name = mxCreateString(target.c_str()); break;
    }
    const mxArray* in[2] = {obj, name};
    mxArray* out[1];
    const int raised = mexhost_call(saver(), 0, out, nrhs, in);
    if (out[0]) fuzz_fail("serialize returned a value");
    const std::string printed = mexhost_output();
    check_printed(printed.c_str());
    // A failure is an error with an identifier and a reason; what a save
    // that did its work has to say are warnings.
    if (raised && (!*mexhost_error_id() || !*mexhost_error())) fuzz_fail("an error without identifier or reason");
    if (!printed.empty()) fuzz_fail("serialize printed instead of raising or warning");
    // For looking at what an input makes of the call.
    if (getenv("FUZZ_SAVER_ECHO")) fprintf(stderr, "serialize raised: %s\n", raised ? mexhost_error() : "nothing");

    const bool to_target = form % 16 >= 5 && nrhs == 2;
    if (to_target && !raised) {
        Vistrel* back = read_native_file(target.c_str(), quiet_log);
        if (!back) fuzz_fail("a save that reported nothing wrong left no readable file");
        delete back;
    }
    mxDestroyArray(name);
    mxDestroyArray(obj);
    check_no_arrays_left();
    unlink(target.c_str());
    return 0;
}
