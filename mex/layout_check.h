// The struct vistrel(s) is given, checked against the object's layout
// (object_layout.h) before it becomes an object: the host fixes a class's
// fields at its first object, so a struct of other fields would break every
// later object of the session. The first field that is wrong is named, in
// the words of subsasgn's refusals.
#ifndef VISTREL_LAYOUT_CHECK_H
#define VISTREL_LAYOUT_CHECK_H

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "mex.h"
#include "mexstring.h"
#include "mxnumeric.h"
#include "object_layout.h"
#include "report.h"

#pragma GCC visibility push(hidden)

namespace layout_check {

using namespace object_layout;

// "single 480 x 3", "sparse double 1 x 1", "complex single 3 x 1".
struct Described {
    char text[160];
};

inline Described described(const mxArray* a)
{
    Described d{};
    if (!a) {
        // A field never set: MATLAB's [].
        snprintf(d.text, sizeof d.text, "double 0 x 0");
        return d;
    }
    const bool numeric = mxnumeric::is_numeric(mxGetClassID(a));
    const char* kind = numeric && mxIsComplex(a) ? "complex " : mxIsSparse(a) ? "sparse " : "";
    snprintf(d.text, sizeof d.text, "%s%s %s", kind, mxGetClassName(a), shape_of(a).text);
    return d;
}

inline const char* class_name(Class c)
{
    switch (c) {
    case Class::text: return "char";
    case Class::single: return "single";
    case Class::int32: return "int32";
    case Class::double_scalar: return "double";
    case Class::structs: return "struct";
    }
    return "";
}

inline bool is_empty_matrix(const mxArray* a)
{
    return !a || (mxGetNumberOfElements(a) == 0 && mxGetNumberOfDimensions(a) == 2 &&
                  (mxnumeric::is_numeric(mxGetClassID(a)) || mxIsChar(a)));
}

// Whether a value has the field's class and shape (or is empty where that
// stands for none), as subsasgn's check_value has it.
inline bool fits(const Field& f, const mxArray* a)
{
    if (f.may_be_empty && is_empty_matrix(a)) return true;
    if (!a) return false;
    const mwSize nd = mxGetNumberOfDimensions(a);
    const mwSize* d = mxGetDimensions(a);
    bool shape;
    if (f.dims[2] == count)
        shape = d[0] == mwSize(f.dims[0]) && d[1] == mwSize(f.dims[1]) && nd <= 3;
    else if (f.dims[1] == count)
        shape = d[0] == mwSize(f.dims[0]) && nd == 2;
    else
        shape = d[0] == mwSize(f.dims[0]) && d[1] == mwSize(f.dims[1]) && nd == 2;
    if (!shape) return false;
    switch (f.cls) {
    case Class::text: return mxIsChar(a);
    case Class::single: return mxGetClassID(a) == mxSINGLE_CLASS && !mxIsComplex(a) && !mxIsSparse(a);
    case Class::int32: return mxGetClassID(a) == mxINT32_CLASS && !mxIsComplex(a) && !mxIsSparse(a);
    case Class::double_scalar: return mxGetClassID(a) == mxDOUBLE_CLASS && !mxIsComplex(a) && !mxIsSparse(a);
    case Class::structs: return false;
    }
    return false;
}

// Refused unless the value fits; `what` names the layer or light (null for
// the object's own fields), numbered from 1.
inline bool check_value(const char* what, size_t index, const Field& f, const mxArray* a)
{
    if (fits(f, a)) return true;
    const char* empty = f.may_be_empty && f.cls != Class::text ? " or empty" : "";
    if (what)
        report::fail(message_ids::layout, "%s %lu: field \"%s\" must be %s %s%s, not %s\n", what,
                     static_cast<unsigned long>(index + 1), f.name, class_name(f.cls), f.shape, empty,
                     described(a).text);
    else
        report::fail(message_ids::layout, "Field \"%s\" must be %s %s%s, not %s\n", f.name, class_name(f.cls), f.shape,
                     empty, described(a).text);
    return false;
}

// The struct's field names against a table's: none it lacks, none more, in
// the table's order. `record` is the word for an element ("layer", "light"),
// null for the object itself.
template <size_t N> bool check_names(const mxArray* s, const Field (&table)[N], const char* field, const char* record)
{
    const int n = mxGetNumberOfFields(s);
    for (int i = 0; i < n; i++) {
        const char* name = mxGetFieldNameByNumber(s, i);
        bool known = false;
        for (const Field& f : table)
            known = known || strcmp(f.name, name) == 0;
        if (known) continue;
        if (record)
            report::fail(message_ids::layout, "Field \"%s\": \"%s\" is not a %s field\n", field, name, record);
        else
            report::fail(message_ids::layout, "A vistrel object has no field \"%s\"\n", name);
        return false;
    }
    for (const Field& f : table) {
        bool there = false;
        for (int i = 0; i < n && !there; i++)
            there = strcmp(f.name, mxGetFieldNameByNumber(s, i)) == 0;
        if (there) continue;
        if (record)
            report::fail(message_ids::layout, "Field \"%s\": a %s must have the field \"%s\"\n", field, record, f.name);
        else
            report::fail(message_ids::layout, "A vistrel object must have the field \"%s\"\n", f.name);
        return false;
    }
    for (size_t i = 0; i < N; i++) {
        const char* name = mxGetFieldNameByNumber(s, static_cast<int>(i));
        if (strcmp(name, table[i].name) == 0) continue;
        if (record)
            report::fail(message_ids::layout,
                         "Field \"%s\": field %lu of a %s is \"%s\", where the layout has \"%s\"\n", field,
                         static_cast<unsigned long>(i + 1), record, name, table[i].name);
        else
            report::fail(message_ids::layout, "Field %lu is \"%s\", where the layout has \"%s\"\n",
                         static_cast<unsigned long>(i + 1), name, table[i].name);
        return false;
    }
    return true;
}

// The layers (a row) or the lights (a column): a struct array of their
// fields, each element's of the layout. No lights may also be [].
template <size_t N>
bool check_records(const mxArray* a, const Field& field, const Field (&table)[N], const char* record, const char* what)
{
    if (field.dims[0] == count && is_empty_matrix(a)) return true;
    if (!a || !mxIsStruct(a)) {
        report::fail(message_ids::layout, "Field \"%s\" must be a struct array of %s fields, not %s\n", field.name,
                     record, a ? mxGetClassName(a) : "double");
        return false;
    }
    if (!check_names(a, table, field.name, record)) return false;
    const size_t n = mxGetNumberOfElements(a);
    const mwSize* d = mxGetDimensions(a);
    const bool row = field.dims[0] == 1;
    if (n > 0 && (mxGetNumberOfDimensions(a) != 2 || d[row ? 0 : 1] != 1)) {
        report::fail(message_ids::layout, "Field \"%s\" must be a %s of %ss (%s), not %s\n", field.name,
                     row ? "row" : "column", record, field.shape, shape_of(a).text);
        return false;
    }
    for (size_t i = 0; i < n; i++)
        for (size_t k = 0; k < N; k++)
            if (!check_value(what, i, table[k], mxGetField(a, i, table[k].name))) return false;
    return true;
}

// Whether s is a struct of the object's layout; false after the reason.
inline bool is_object_layout(const mxArray* s)
{
    if (mxGetNumberOfElements(s) != 1 || mxGetNumberOfDimensions(s) != 2) {
        report::fail(message_ids::layout, "A vistrel object holds one model, not a %s struct array\n",
                     shape_of(s).text);
        return false;
    }
    if (!check_names(s, object, nullptr, nullptr)) return false;
    for (const Field& f : object) {
        const mxArray* a = mxGetField(s, 0, f.name);
        const bool ok = &f == &object[fLayers]   ? check_records(a, f, layer, "layer", "Layer")
                        : &f == &object[fLights] ? check_records(a, f, light, "light", "Light")
                                                 : check_value(nullptr, 0, f, a);
        if (!ok) return false;
    }
    return true;
}

} // namespace layout_check

#pragma GCC visibility pop

#endif
