// The object (its struct) read into a model, for the save and export
// plug-ins alike: both take the same objects and refuse the others with the
// same messages.
#ifndef VISTREL_OBJECT_TO_MODEL_H
#define VISTREL_OBJECT_TO_MODEL_H

#include <cstddef>

#include "mex.h"
#include "vistrel/model.h"

// Hidden, as the plug-in's own names are: the Octave builds have no version
// script to keep them in.
#pragma GCC visibility push(hidden)

// The reasons go to the call's report (report.h), each with its identifier.

// Says that the plug-in's own allocation failed.
void out_of_memory();

// Fills the model from the object's struct; -1 after one reason. `lights`
// gets the number of lights the object holds, which may exceed what is kept.
int take_model(const mxArray* obj, vistrel::Vistrel& model, size_t& lights);

// The first two arguments of save and export, of at most `most` (`form`
// says the call's form for the message): an object (its struct) and a file
// name. The name as a char array (a string scalar made char), or null after
// the reason when they are not.
const mxArray* model_and_name(int nrhs, const mxArray* prhs[], int most, const char* form);

// The output file's name as the call gives it (model_and_name's), malloc'd;
// null after the reason when no file can have that name.
char* output_file_name(const mxArray* a);

#pragma GCC visibility pop

#endif
