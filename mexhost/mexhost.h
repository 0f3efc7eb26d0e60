/* A stand-in for the MATLAB process, so that tests and tools can load the
 * built MEX plug-ins and call them as MATLAB does.
 *
 * The library implements every function of mex.h with MATLAB's semantics and
 * adds the few further MATLAB functions a host needs to build inputs and
 * inspect results, plus a harness: load a plug-in, call its mexFunction,
 * read what it printed. Arrays made outside a call belong to their maker
 * (release them with mxDestroyArray); arrays a plug-in makes during a call and
 * does not return are released when the call ends, as MATLAB does. Misuse
 * that would corrupt MATLAB's memory (storing an array twice, storing an
 * input, destroying a stored array) aborts with a message. */
#ifndef VISTREL_MEXHOST_H
#define VISTREL_MEXHOST_H

#include "mex.h"

#ifdef __cplusplus
extern "C" {
#endif

void mxDestroyArray(mxArray* a);
mxArray* mxDuplicateArray(const mxArray* a);
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
mxArray* mxCreateCellMatrix(mwSize m, mwSize n);
mxArray* mxCreateLogicalScalar(bool value);
void* mxGetData(const mxArray* a);
void* mxGetImagData(const mxArray* a);
bool mxIsCell(const mxArray* a);
const char* mxGetClassName(const mxArray* a);
mwSize mxGetNumberOfDimensions(const mxArray* a);
const mwSize* mxGetDimensions(const mxArray* a);
int mxGetNumberOfFields(const mxArray* a);
const char* mxGetFieldNameByNumber(const mxArray* a, int field);
int mxGetFieldNumber(const mxArray* a, const char* name);
mxArray* mxGetFieldByNumber(const mxArray* s, mwIndex i, int field);
/* Adds a field to every element of a struct array; its number, or -1. */
int mxAddField(mxArray* s, const char* name);
/* Stores value in an existing field; s owns it from then on. */
void mxSetField(mxArray* s, mwIndex i, const char* name, mxArray* value);

/* The harness. */
typedef struct mexhost_plugin mexhost_plugin;

/* Loads a plug-in with every MEX name bound now; null on failure, with the
 * reason in mexhost_error(). */
mexhost_plugin* mexhost_load(const char* path);
void mexhost_unload(mexhost_plugin* plugin);
const char* mexhost_error(void);

/* Calls the plug-in's mexFunction. plhs has room for at least one slot (as
 * in MATLAB, one even when nlhs is 0); the slots start null. On return the
 * slots hold what the plug-in returned, owned by the caller. */
void mexhost_call(mexhost_plugin* plugin, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/* Everything printed with mexPrintf during the last call. */
const char* mexhost_output(void);

/* How many arrays exist and have not been released. */
size_t mexhost_live_arrays(void);

#ifdef __cplusplus
}
#endif

#endif
