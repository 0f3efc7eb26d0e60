// The material values the formats other than the native one take.
#ifndef VISTREL_MATERIALS_H
#define VISTREL_MATERIALS_H

#include "vistrel/model.h"

namespace vistrel {

// Material values as the other formats take them: colours are fractions of
// full intensity, and one with a component outside 0..1 (or not a number) is
// taken as not given, the diffuse then a neutral grey and the others black.
void diffuse_of(const Layer& l, float out[3]);
void colour_of(const float in[3], float out[3]);

// A colour component as the files give it, the fraction of a display's full
// intensity (sRGB, as OBJ's Kd and PLY's bytes take it), as the linear
// intensity glTF's baseColorFactor is: the sRGB transfer function inverted.
float linear_of(float display);

// Transparency, shininess and shininess strength as fractions, read by one
// rule whatever the file: values of 1 and above are percentages (a 3DS
// integer percentage of 1 arrives as 1, and means 1%; a fraction of exactly
// 1 is not something a file means), values below 1 fractions, and anything
// not above 0 (or not a number) 0; never more than 1.
float fraction_of(float v);

} // namespace vistrel

#endif
