// Text out of MATLAB char arrays, for both plug-ins. The text is read by its
// length, never by what a host does with a buffer too short for it: MATLAB
// fills such a buffer with the text cut, Octave leaves it untouched, and both
// report the failure.
#ifndef VISTREL_MEXSTRING_H
#define VISTREL_MEXSTRING_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mex.h"
#include "model/names.h"

// Frees what a plug-in holds when a call ends, also when the host raises an
// error out of an mx function (Octave and MATLAB unwind out of the call).
// Hidden, as the plug-in's own names are: the Octave builds have no version
// script to keep them in.
#pragma GCC visibility push(hidden)
struct Free {
    void operator()(void* p) const { free(p); }
};
#pragma GCC visibility pop

enum class TextStatus { whole, holds_nul, no_memory, not_converted };

// A char array's text: malloc'd and NUL-terminated (null unless whole or
// holds_nul); len bytes before the first NUL.
struct Text {
    char* s;
    size_t len;
    TextStatus status;
};

// The number of UTF-16 units the first len bytes would take, or SIZE_MAX
// when they are not valid UTF-8.
inline size_t utf16_units(const char* s, size_t len)
{
    size_t units = 0;
    for (size_t i = 0; i < len;) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > len) return SIZE_MAX;
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return SIZE_MAX;
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

// The whole text of a char array of n elements. Octave holds one byte per
// element, so n + 1 bytes always hold it. MATLAB converts its 16-bit units to
// the locale's multi-byte encoding: when one byte per unit is not enough the
// copy is made once more with room for three, the most UTF-8 needs per unit.
// A NUL inside would make the text some other, shorter one: at one byte per
// unit it shows as a shorter text; at three, as fewer units than elements.
inline Text text_of_array(const mxArray* a)
{
    const size_t n = mxGetNumberOfElements(a);
    if (n > (SIZE_MAX - 1) / 3) return {nullptr, 0, TextStatus::not_converted};
    const size_t sizes[] = {n + 1, 3 * n + 1};
    for (size_t size : sizes) {
        char* buf = static_cast<char*>(malloc(size));
        if (!buf) return {nullptr, 0, TextStatus::no_memory};
        if (mxGetString(a, buf, size) == 0) {
            buf[size - 1] = 0;
            const size_t len = strlen(buf);
            bool nul = len != n;
            if (size != n + 1) {
                const size_t units = utf16_units(buf, len);
                nul = units != SIZE_MAX && units < n;
            }
            return {buf, len, nul ? TextStatus::holds_nul : TextStatus::whole};
        }
        free(buf);
    }
    return {nullptr, 0, TextStatus::not_converted};
}

// A file name or an option as the call gives it: a char array, or in MATLAB
// a string scalar, made char by the host's own char() into an array the
// host releases when the call ends. Null for anything else.
inline const mxArray* char_value(const mxArray* a)
{
    if (mxIsChar(a)) return a;
    if (!mxIsClass(a, "string") || mxGetNumberOfElements(a) != 1) return nullptr;
    mxArray* in[1] = {const_cast<mxArray*>(a)};
    mxArray* out[1] = {nullptr};
    if (mexCallMATLAB(1, out, 1, in, "char") != 0 || !out[0] || !mxIsChar(out[0])) return nullptr;
    return out[0];
}

// A value's size as a message shows it: "3 x 480", "3 x 4 x 2".
struct Shape {
    char text[96];
};

inline Shape shape_of(const mxArray* a)
{
    Shape s{};
    const mwSize nd = mxGetNumberOfDimensions(a);
    const mwSize* d = mxGetDimensions(a);
    size_t at = 0;
    for (mwSize k = 0; k < nd && at + 24 < sizeof s.text; k++)
        at += static_cast<size_t>(
            snprintf(s.text + at, sizeof s.text - at, k ? " x %llu" : "%llu", static_cast<unsigned long long>(d[k])));
    return s;
}

// Whether a char array is one line of text: a row, or empty. A char matrix
// holds its rows' characters interleaved, so read as one text it would name
// some other file.
inline bool is_text_row(const mxArray* a)
{
    return mxGetNumberOfElements(a) == 0 || (mxGetM(a) == 1 && mxGetNumberOfDimensions(a) == 2);
}

// A name into a record's fixed field: the text up to any NUL, cut as every
// reader cuts a name. Any status but no_memory and not_converted fills the
// field.
inline TextStatus name_of_array(const mxArray* a, char (&field)[vistrel::name_size])
{
    Text t = text_of_array(a);
    if (!t.s) return t.status;
    vistrel::copy_name(field, t.s, t.len);
    free(t.s);
    return t.status;
}

#endif
