// The built plug-ins, loaded once into the stand-in runtime, and the checks
// both plug-in targets make after a call.
#ifndef VISTREL_FUZZ_PLUGINS_H
#define VISTREL_FUZZ_PLUGINS_H

#include <string>

#include "fuzz_support.h"
#include "mexhost.h"

inline mexhost_plugin* plugin_at(const char* path)
{
    mexhost_plugin* p = mexhost_load(path);
    if (!p) {
        fprintf(stderr, "%s\n", mexhost_error());
        fuzz_fail("cannot load the plug-in");
    }
    return p;
}

inline mexhost_plugin* loader()
{
    static mexhost_plugin* p = plugin_at(VISTREL_LOADER);
    return p;
}

inline mexhost_plugin* saver()
{
    static mexhost_plugin* p = plugin_at(VISTREL_SAVER);
    return p;
}

// Every message a plug-in prints is one line or more, ending in a newline.
inline void check_printed(const char* printed)
{
    const size_t n = strlen(printed);
    if (n && printed[n - 1] != '\n') fuzz_fail("a message does not end in a newline");
}

inline void check_no_arrays_left()
{
    if (mexhost_live_arrays() != 0) fuzz_fail("arrays left alive after a call");
}

// serialize(obj, target); what it printed, and the error it raised, if any.
inline std::string save_object(const mxArray* obj, const std::string& target)
{
    mxArray* name = mxCreateString(target.c_str());
    const mxArray* in[2] = {obj, name};
    mxArray* out[1];
    const int raised = mexhost_call(saver(), 0, out, 2, in);
    if (out[0]) fuzz_fail("serialize returned a value");
    mxDestroyArray(name);
    std::string printed = mexhost_output();
    check_printed(printed.c_str());
    if (raised) printed += std::string("error ") + mexhost_error_id() + ": " + mexhost_error() + "\n";
    return printed;
}

#endif
