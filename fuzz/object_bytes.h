// MATLAB values as bytes, for the saver's fuzz target: the target decodes
// whatever bytes it is given into a value, and the seed generator encodes
// real objects, so that the fuzzer starts from objects the loader makes.
//
//   value  := kind, then by kind:
//     none      nothing (a missing field, or an unset element)
//     numeric   class (bit 7 complex, bit 6 sparse), ndim, ndim x u16 dims,
//               then the element bytes (what the input lacks stays zero); a
//               sparse array is a double matrix of the first two dims whose
//               stored values (u16 count) follow, all in row 1 of column 1

//     text      u16 length, bytes
//     strct     u16 m, u16 n, nfields, nfields x name number, then one value
//               per element and field, element by element
//     cell      u16 m, u16 n, one value per element
//     logical   one byte
// Field names are numbered in `object_names`: the object's, its layers' and
// its lights' fields in table order (object_layout.h), then one unknown. Sizes are capped, so a value
// never asks the stand-in runtime for more than a few megabytes.
#ifndef VISTREL_FUZZ_OBJECT_BYTES_H
#define VISTREL_FUZZ_OBJECT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mexhost.h"
#include "mxnumeric.h"
#include "object_layout.h"

enum ValueKind : uint8_t { kind_none, kind_numeric, kind_text, kind_struct, kind_cell, kind_logical, nkinds };

constexpr size_t nobject_names =
    size_t(object_layout::nFields) + size_t(object_layout::nLayerFields) + size_t(object_layout::nLightFields) + 1;

constexpr object_layout::Names<nobject_names> all_object_names()
{
    object_layout::Names<nobject_names> n{};
    size_t k = 0;
    for (const auto& f : object_layout::object)
        n.names[k++] = f.name;
    for (const auto& f : object_layout::layer)
        n.names[k++] = f.name;
    for (const auto& f : object_layout::light)
        n.names[k++] = f.name;
    n.names[k] = "extra";
    return n;
}

inline constexpr object_layout::Names<nobject_names> object_name_table = all_object_names();
inline constexpr const char* const* object_names = object_name_table.names;

inline const mxClassID numeric_classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,  mxUINT8_CLASS,
                                            mxINT16_CLASS,  mxUINT16_CLASS, mxINT32_CLASS, mxUINT32_CLASS,
                                            mxINT64_CLASS,  mxUINT64_CLASS};
constexpr size_t nnumeric_classes = sizeof numeric_classes / sizeof *numeric_classes;

constexpr size_t max_elements = size_t(1) << 18; // per numeric array
constexpr size_t max_struct_elements = 4096;     // per struct or cell array
constexpr int max_depth = 4;

struct ValueReader {
    const uint8_t* p;
    size_t left;
    size_t budget = size_t(1) << 22; // elements made in all, across the value

    uint8_t u8()
    {
        if (!left) return 0;
        left--;
        return *p++;
    }
    uint16_t u16()
    {
        const uint16_t lo = u8();
        return uint16_t(lo | u8() << 8);
    }
    // Takes up to n bytes into out; the rest of out is left as it is.
    void bytes(void* out, size_t n)
    {
        const size_t k = n < left ? n : left;
        if (k) memcpy(out, p, k);
        p += k;
        left -= k;
    }
    bool spend(size_t n)
    {
        if (n > budget) return false;
        budget -= n;
        return true;
    }

    // A new value, or null for none; owned by the caller.
    mxArray* value(int depth = 0)
    {
        const uint8_t kind = u8() % nkinds;
        switch (kind) {
        case kind_numeric: {
            const uint8_t c = u8();
            const mxClassID cls = numeric_classes[c % nnumeric_classes];
            const bool complex = (c & 0x80) != 0;
            if (c & 0x40) return sparse(complex);
            const mwSize ndim = u8() % 4;
            mwSize dims[3] = {0, 0, 0};
            size_t n = 1;
            for (mwSize i = 0; i < ndim; i++) {
                dims[i] = u16();
                n *= dims[i];
                if (n > max_elements) dims[i] = 0, n = 0;
            }
            if (!spend(n)) return nullptr;
            mxArray* a = mxCreateNumericArray(ndim, dims, cls, complex ? mxCOMPLEX : mxREAL);
            const size_t nelem = mxGetNumberOfElements(a);
            if (nelem && mxGetData(a)) bytes(mxGetData(a), nelem * element_size(cls));
            if (nelem && complex && mxGetImagData(a)) bytes(mxGetImagData(a), nelem * element_size(cls));
            return a;
        }
        case kind_text: {
            std::string s(u16(), '\0');
            bytes(s.data(), s.size());
            // mxCreateString stops at a NUL, as MATLAB's does.
            return mxCreateString(s.c_str());
        }
        case kind_struct:
        case kind_cell: {
            mwSize m = u16(), n = u16();
            if (m * n > max_struct_elements || depth >= max_depth) m = n = 0;
            if (!spend(m * n)) return nullptr;
            if (kind == kind_cell) {
                mxArray* a = mxCreateCellMatrix(m, n);
                // Cells carry no field a reader looks at; their elements stay empty.
                return a;
            }
            const int nfields = u8() % 24;
            std::vector<const char*> names;
            for (int f = 0; f < nfields; f++) {
                const char* name = object_names[u8() % nobject_names];
                bool repeated = false;
                for (const char* had : names)
                    repeated = repeated || strcmp(had, name) == 0;
                if (!repeated) names.push_back(name);
            }
            mxArray* a = mxCreateStructMatrix(m, n, int(names.size()), names.data());
            for (size_t e = 0; e < m * n && left; e++)
                for (int f = 0; f < int(names.size()); f++)
                    if (mxArray* v = value(depth + 1)) mxSetFieldByNumber(a, e, f, v);
            return a;
        }
        case kind_logical: return mxCreateLogicalScalar(u8() & 1);
        default: return nullptr;
        }
    }

    // A sparse double matrix: its size is free, its storage what the input
    // says, so that a reader who takes its element count for its storage
    // reads far past it.
    mxArray* sparse(bool complex)
    {
        const mwSize m = u16(), n = u16();
        size_t stored = u16() % 64 + 1;
        if (!spend(stored)) return nullptr;
        mxArray* a = mxCreateSparse(m, n, stored, complex ? mxCOMPLEX : mxREAL);
        bytes(mxGetData(a), stored * sizeof(double));
        if (complex) bytes(mxGetImagData(a), stored * sizeof(double));
        return a;
    }

    static size_t element_size(mxClassID cls) { return mxnumeric::element_size(cls); }
};

// The encoder, for seeds.
struct ValueWriter {
    std::vector<uint8_t> out;

    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v)
    {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void none() { u8(kind_none); }
    void numeric(size_t class_number, std::vector<uint16_t> dims, const void* data, size_t bytes)
    {
        u8(kind_numeric);
        u8(uint8_t(class_number));
        u8(uint8_t(dims.size()));
        for (uint16_t d : dims)
            u16(d);
        const auto* b = static_cast<const uint8_t*>(data);
        out.insert(out.end(), b, b + bytes);
    }
    // A sparse double m x n matrix holding `values` (at most 64).
    void sparse(uint16_t m, uint16_t n, const std::vector<double>& values)
    {
        u8(kind_numeric);
        u8(0x40);
        u16(m);
        u16(n);
        u16(uint16_t(values.size() - 1));
        const auto* b = reinterpret_cast<const uint8_t*>(values.data());
        out.insert(out.end(), b, b + values.size() * sizeof(double));
    }
    void text(const std::string& s)
    {
        u8(kind_text);
        u16(uint16_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    // A struct's header; then the caller writes m x n x fields values.
    void strct(uint16_t m, uint16_t n, const std::vector<uint8_t>& fields)
    {
        u8(kind_struct);
        u16(m);
        u16(n);
        u8(uint8_t(fields.size()));
        for (uint8_t f : fields)
            u8(f);
    }
};

inline uint8_t name_number(const char* name)
{
    for (size_t i = 0; i < nobject_names; i++)
        if (strcmp(object_names[i], name) == 0) return uint8_t(i);
    return 0;
}

#endif
