/* The part of MATLAB's MEX interface (libmex, libmx) that the vistrel
 * plug-ins call, declared by this project. The plug-ins use nothing else of
 * MATLAB; the stand-in runtime in mexhost/ implements exactly these.
 *
 * On Linux the names stay unresolved in a plug-in and the host process
 * supplies them at load. The 32-bit Windows build imports mexPrintf from
 * libmex.dll and the rest from libmx.dll, two of them under versioned names. */
#ifndef VISTREL_MEX_H
#define VISTREL_MEX_H

#include <stddef.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* A runtime that defines these functions predefines MEX_IMPORT (empty). */
#ifndef MEX_IMPORT
#define MEX_IMPORT __declspec(dllimport)
#endif
#define MEX_EXPORT __declspec(dllexport)
/* libmx.dll exports these two only under their versioned names. */
#define mxGetField mxGetField_730
#define mxGetString mxGetString_730
#else
#define MEX_IMPORT
#define MEX_EXPORT __attribute__((visibility("default")))
#endif

/* A MATLAB value; only ever handled through a pointer. */
typedef struct mxArray_tag mxArray;

/* Sizes and indices are as wide as a pointer: 64 bits in 64-bit builds. */
typedef size_t mwSize;
typedef size_t mwIndex;

/* MATLAB's class numbers. The plug-ins make single and int32 arrays and
 * convert the other numeric classes they are handed. */
typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS = 1,
    mxSTRUCT_CLASS = 2,
    mxLOGICAL_CLASS = 3,
    mxCHAR_CLASS = 4,
    mxVOID_CLASS = 5,
    mxDOUBLE_CLASS = 6,
    mxSINGLE_CLASS = 7,
    mxINT8_CLASS = 8,
    mxUINT8_CLASS = 9,
    mxINT16_CLASS = 10,
    mxUINT16_CLASS = 11,
    mxINT32_CLASS = 12,
    mxUINT32_CLASS = 13,
    mxINT64_CLASS = 14,
    mxUINT64_CLASS = 15
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* The plug-in's one export, called once per call from MATLAB. */
MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/* libmex */
MEX_IMPORT int mexPrintf(const char* format, ...);
MEX_IMPORT int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* name);

/* libmx */
MEX_IMPORT bool mxIsStruct(const mxArray* a);
MEX_IMPORT bool mxIsChar(const mxArray* a);
MEX_IMPORT bool mxIsComplex(const mxArray* a);
MEX_IMPORT bool mxIsSparse(const mxArray* a);
MEX_IMPORT mxClassID mxGetClassID(const mxArray* a);
MEX_IMPORT int mxGetString(const mxArray* a, char* buf, mwSize buflen);
MEX_IMPORT mxArray* mxCreateString(const char* s);
MEX_IMPORT mxArray* mxCreateDoubleScalar(double x);
MEX_IMPORT mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid, mxComplexity flag);
MEX_IMPORT mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid, mxComplexity flag);
MEX_IMPORT double* mxGetPr(const mxArray* a);
/* The element storage of any numeric class: MATLAB documents mxGetPr for
 * double arrays alone, so the plug-ins read and fill single and int32 arrays
 * through this. */
MEX_IMPORT void* mxGetData(const mxArray* a);
MEX_IMPORT mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames);
MEX_IMPORT void mxSetFieldByNumber(mxArray* s, mwIndex i, int field, mxArray* value);
MEX_IMPORT mxArray* mxGetField(const mxArray* s, mwIndex i, const char* name);
MEX_IMPORT size_t mxGetNumberOfElements(const mxArray* a);
/* Rows, and the product of all the other dimensions. */
MEX_IMPORT size_t mxGetM(const mxArray* a);
MEX_IMPORT size_t mxGetN(const mxArray* a);
MEX_IMPORT double mxGetScalar(const mxArray* a);

#ifdef __cplusplus
}
#endif

#endif
