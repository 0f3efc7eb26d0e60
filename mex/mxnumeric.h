// The values of MATLAB's numeric, logical and char classes, read and written
// whatever the class: one list of classes and C types for the saver, the
// stand-in runtime and the tests. Elements are read with memcpy, so the
// storage need not be aligned for its type.
#ifndef VISTREL_MXNUMERIC_H
#define VISTREL_MXNUMERIC_H

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mex.h"

// Every class with element storage, with its C type.
#define VISTREL_MX_CLASSES(X)                                                                                          \
    X(mxLOGICAL_CLASS, bool)                                                                                           \
    X(mxCHAR_CLASS, uint16_t)                                                                                          \
    X(mxDOUBLE_CLASS, double)                                                                                          \
    X(mxSINGLE_CLASS, float)                                                                                           \
    X(mxINT8_CLASS, int8_t)                                                                                            \
    X(mxUINT8_CLASS, uint8_t)                                                                                          \
    X(mxINT16_CLASS, int16_t)                                                                                          \
    X(mxUINT16_CLASS, uint16_t)                                                                                        \
    X(mxINT32_CLASS, int32_t)                                                                                          \
    X(mxUINT32_CLASS, uint32_t)                                                                                        \
    X(mxINT64_CLASS, int64_t)                                                                                          \
    X(mxUINT64_CLASS, uint64_t)

namespace mxnumeric {

inline bool is_numeric(mxClassID c)
{
    return c >= mxDOUBLE_CLASS && c <= mxUINT64_CLASS;
}

// Bytes per element; 0 for a class without element storage.
inline size_t element_size(mxClassID c)
{
    switch (c) {
#define VISTREL_SIZE(cls, T)                                                                                           \
    case cls: return sizeof(T);
        VISTREL_MX_CLASSES(VISTREL_SIZE)
#undef VISTREL_SIZE
    default: return 0;
    }
}

// Element i as a double; 0 for a class without element storage.
inline double value_at(mxClassID c, const void* data, size_t i)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    switch (c) {
#define VISTREL_READ(cls, T)                                                                                           \
    case cls: {                                                                                                        \
        T v;                                                                                                           \
        memcpy(&v, p + i * sizeof v, sizeof v);                                                                        \
        return static_cast<double>(v);                                                                                 \
    }
        VISTREL_MX_CLASSES(VISTREL_READ)
#undef VISTREL_READ
    default: return 0;
    }
}

// Stores v as element i, converted to the class's type as C converts it.
inline void store_value(mxClassID c, void* data, size_t i, double v)
{
    unsigned char* p = static_cast<unsigned char*>(data);
    switch (c) {
#define VISTREL_WRITE(cls, T)                                                                                          \
    case cls: {                                                                                                        \
        const T x = static_cast<T>(v);                                                                                 \
        memcpy(p + i * sizeof x, &x, sizeof x);                                                                        \
        break;                                                                                                         \
    }
        VISTREL_MX_CLASSES(VISTREL_WRITE)
#undef VISTREL_WRITE
    default: break;
    }
}

// The first n values as floats: single arrays in one block, other classes
// value by value, rounded to the nearest float.
inline void floats_of(mxClassID c, const void* data, float* out, size_t n)
{
    if (c == mxSINGLE_CLASS) {
        if (n) memcpy(out, data, n * sizeof(float));
        return;
    }
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<float>(value_at(c, data, i));
}

// The first n values as int32: int32 arrays in one block; other classes value
// by value, where every value must be a whole number of the int32 range.
// 64-bit integers are compared as themselves, not through double.
inline bool ints_of(mxClassID c, const void* data, int32_t* out, size_t n)
{
    if (c == mxINT32_CLASS) {
        if (n) memcpy(out, data, n * sizeof(int32_t));
        return true;
    }
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; i++) {
        if (c == mxINT64_CLASS) {
            int64_t v;
            memcpy(&v, p + i * 8, 8);
            if (v < INT32_MIN || v > INT32_MAX) return false;
            out[i] = static_cast<int32_t>(v);
        } else if (c == mxUINT64_CLASS) {
            uint64_t v;
            memcpy(&v, p + i * 8, 8);
            if (v > uint64_t(INT32_MAX)) return false;
            out[i] = static_cast<int32_t>(v);
        } else {
            const double v = value_at(c, data, i);
            if (!(v >= INT32_MIN && v <= INT32_MAX) || v != std::trunc(v)) return false;
            out[i] = static_cast<int32_t>(v);
        }
    }
    return true;
}

} // namespace mxnumeric

#endif
