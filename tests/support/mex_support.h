// Driving the built plug-ins through the stand-in MATLAB runtime: calls,
// MATLAB values built and read in tests, and the object a model must give.
#ifndef VISTREL_TESTS_MEX_SUPPORT_H
#define VISTREL_TESTS_MEX_SUPPORT_H

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "../saver_table/outcome.h"
#include "mexhost.h"
#include "vistrel/model.h"

using namespace vistrel;

struct ArrayDeleter {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// The stand-in acts as the host VISTREL_TEST_HOST names ("octave", or
// MATLAB), so that the same suites run against both hosts' edge behaviours.
mexhost_behaviour test_host();

mexhost_plugin* loader_plugin();
mexhost_plugin* saver_plugin();

// What a call returned in its first output slot, what it printed, whether
// it ended in an error (raised by the plug-in or the host) and which, the
// warnings it issued, and all of that as one text (outcome.h).
struct Call {
    Array out;
    std::string printed;
    bool raised = false;
    std::string error_id, error;
    std::vector<std::pair<std::string, std::string>> warnings; // identifier, message
    std::string outcome;
};
Call call(mexhost_plugin* plugin, std::initializer_list<const mxArray*> inputs, int nlhs = 1);

// vistrel(filename) and serialize(obj, filename); what the save gave to see
// (call_outcome: "" for a save that said nothing).
Call load(const std::string& filename);
std::string save(const mxArray* obj, const std::string& filename);

// A string scalar of MATLAB (class "string").
Array string_scalar(const std::string& s);

// Values made as MATLAB code would make them.
Array text(const std::string& s);
Array numbers(mxClassID cls, std::vector<mwSize> dims, const std::vector<double>& values);
Array singles(std::vector<mwSize> dims, const std::vector<float>& values);
// Replaces a field's value (adding the field if needed), releasing the old.
void put_field(mxArray* s, mwIndex i, const char* name, mxArray* value);
void put_field(mxArray* s, mwIndex i, const char* name, Array value);

// What a value is.
std::string class_of(const mxArray* a);
std::vector<mwSize> dims_of(const mxArray* a);
std::string text_of(const mxArray* a);
std::vector<std::string> field_names(const mxArray* a);
template <typename T> std::vector<T> values_of(const mxArray* a)
{
    std::vector<T> v(mxGetNumberOfElements(a));
    if (!v.empty()) memcpy(v.data(), mxGetData(a), v.size() * sizeof(T));
    return v;
}

// The object's field tables, in order (object_layout.h).
extern const std::vector<std::string> object_fields, layer_fields, light_fields;

// Checks every field of an object made from `m` (GoogleTest assertions).
void expect_object_of_model(const mxArray* obj, const Vistrel& m, const std::string& filename, const char* type);
// Two values alike in class, size, contents and fields, recursively; the
// named fields are not compared.
void expect_same_value(const mxArray* a, const mxArray* b, const std::vector<std::string>& skip = {},
                       const std::string& where = "obj");

// A native file of the model and the object the loader makes of it.
Array object_of(const Vistrel& m, const std::string& name, int form = native_form);

#endif
