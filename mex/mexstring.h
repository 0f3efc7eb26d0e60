// Text out of MATLAB char arrays, for both plug-ins.
#ifndef VISTREL_MEXSTRING_H
#define VISTREL_MEXSTRING_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mex.h"

// The whole text of a char array as a new malloc'd string, so that a name is
// never cut to the size of a buffer; null when it cannot be had whole.
// MATLAB converts its 16-bit characters to the locale's multi-byte encoding,
// so when one byte per character is not enough the copy is tried once more
// with room for three bytes per character, the most UTF-8 needs.
inline char* whole_string(const mxArray* a)
{
    const size_t n = mxGetNumberOfElements(a);
    if (n > (SIZE_MAX - 1) / 3) return nullptr;
    const size_t sizes[] = {n + 1, 3 * n + 1};
    for (size_t size : sizes) {
        char* buf = static_cast<char*>(malloc(size));
        if (!buf) return nullptr;
        if (mxGetString(a, buf, size) == 0) {
            // Copied at one byte per character, a shorter text means the array
            // holds a NUL: such a name would open some other, cut file.
            if (size == n + 1 && strlen(buf) != n) {
                free(buf);
                return nullptr;
            }
            return buf;
        }
        free(buf);
    }
    return nullptr;
}

#endif
