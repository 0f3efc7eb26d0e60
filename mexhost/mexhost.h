/* A stand-in for the MATLAB process, so that tests and tools can load the
 * built MEX plug-ins and call them as MATLAB does.
 *
 * The library implements every function of mex.h with MATLAB's semantics and
 * adds the few further MATLAB functions a host needs to build inputs and
 * inspect results, plus a harness: load a plug-in, call its mexFunction,
 * read what it printed, the error it ended in and the warnings it issued.
 * Arrays made outside a call belong to their maker (release them with
 * mxDestroyArray); arrays a plug-in makes during a call and does not return
 * are released when the call ends, as MATLAB does. Misuse
 * that would corrupt MATLAB's memory (storing an array twice, storing an
 * input, destroying a stored array) aborts with a message. */
#ifndef VISTREL_MEXHOST_H
#define VISTREL_MEXHOST_H

#include <stddef.h>

#include "mex.h"

#ifdef __cplusplus
extern "C" {
#endif

void mxDestroyArray(mxArray* a);
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
mxArray* mxCreateCellMatrix(mwSize m, mwSize n);
/* A char array of the given dimensions, every character NUL. */
mxArray* mxCreateCharArray(mwSize ndim, const mwSize* dims);
mxArray* mxCreateLogicalScalar(bool value);
void* mxGetImagData(const mxArray* a);
bool mxIsCell(const mxArray* a);
int mxGetFieldNumber(const mxArray* a, const char* name);
mxArray* mxGetFieldByNumber(const mxArray* s, mwIndex i, int field);
/* Sparse double arrays: nzmax stored values (mxGetPr) with their row
 * indices (mxGetIr) and the n + 1 column starts (mxGetJc), all zero. */
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag);
mwIndex* mxGetIr(const mxArray* a);
mwIndex* mxGetJc(const mxArray* a);
mwSize mxGetNzmax(const mxArray* a);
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
 * slots hold what the plug-in returned, owned by the caller. 0, or 1 when the
 * call ended in an error, raised by the plug-in (mexErrMsgIdAndTxt, or a
 * warning turned into an error) or by the host (an allocation that failed);
 * mexhost_error() and mexhost_error_id() say which. Its outputs are then
 * dropped, as the hosts drop them. */
int mexhost_call(mexhost_plugin* plugin, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/* The message and identifier of the error the last call ended in; "" when
 * none. A failed allocation is MATLAB's "MATLAB:nomem". */
const char* mexhost_error_id(void);

/* The warnings the last call issued, in order, each with its identifier. */
size_t mexhost_warning_count(void);
const char* mexhost_warning_id(size_t i);
const char* mexhost_warning_message(size_t i);

/* What later calls do with a warning of identifier id, as MATLAB's
 * warning(state, id): "on" records it, "off" drops it, "error" ends the
 * call in an error of that identifier and message. */
void mexhost_set_warning(const char* id, const char* state);

/* A MATLAB string scalar (class "string") holding the text s, owned by the
 * caller: not char, one element, whose text mexCallMATLAB's "char" gives.
 * MATLAB only: GNU Octave has no strings. */
mxArray* mexhost_create_string_scalar(const char* s);

/* Where MATLAB and GNU Octave differ at the edges of the mx functions, the
 * runtime acts as one of them (MATLAB until told otherwise):
 * - text: MATLAB holds 16-bit units and converts to UTF-8 at the boundary;
 *   Octave holds one byte per element, unconverted;
 * - mxGetString with a buffer too short: MATLAB fills it with the whole
 *   characters that fit, Octave leaves it untouched; both return 1;
 * - a field never set of a struct the plug-in is given: MATLAB null, Octave
 *   an empty double;
 * - mxGetPr and mxGetData of an empty array: MATLAB null, Octave a pointer
 *   that holds nothing;
 * - mxGetScalar of an empty array, and a field of an element past the end:
 *   MATLAB 0 and null; Octave reads outside the array, which the runtime
 *   reports as misuse;
 * - names: MATLAB has only the versioned names of the functions that have
 *   them (mex/bindings.txt), so a plug-in binding a plain one fails to load
 *   (on Windows the runtime looks at a plug-in's imports itself, as Windows
 *   does and Wine does not); Octave, on Linux, binds the plain names, which
 *   the runtime adds when it first loads a plug-in as Octave, for the rest
 *   of the process. */
typedef enum { mexhost_matlab, mexhost_octave } mexhost_behaviour;
void mexhost_act_as(mexhost_behaviour b);
mexhost_behaviour mexhost_acting_as(void);

/* The k-th array made by a plug-in from now on (1 the next) raises an
 * out-of-memory error out of its call, as the hosts do when an mx function
 * cannot allocate; 0 makes none fail. */
void mexhost_fail_allocation(size_t k);

/* Everything printed with mexPrintf during the last call. */
const char* mexhost_output(void);

/* How many arrays exist and have not been released. */
size_t mexhost_live_arrays(void);

#ifdef __cplusplus
}
#endif

#endif
