#include "writers/materials.h"

#include <cmath>

namespace vistrel {

void colour_of(const float in[3], float out[3])
{
    const bool given = in[0] >= 0 && in[0] <= 1 && in[1] >= 0 && in[1] <= 1 && in[2] >= 0 && in[2] <= 1;
    for (int k = 0; k < 3; k++)
        out[k] = given ? in[k] : 0;
}

void diffuse_of(const Layer& l, float out[3])
{
    colour_of(l.diffuse, out);
    const float* d = l.diffuse;
    if (!(d[0] >= 0 && d[0] <= 1 && d[1] >= 0 && d[1] <= 1 && d[2] >= 0 && d[2] <= 1)) out[0] = out[1] = out[2] = 0.7f;
}

namespace {

// b^2.4 for b in (0, 1]: the fifth root of b^12, by Newton's method from
// b^2.5, just below it (six steps reach double precision; for every float
// the result rounds as pow's does). Not pow itself: the C library's is of a
// newer symbol version than the plug-ins may need (tests/check_abi.sh).
double power_2_4(double b)
{
    const double b2 = b * b, b4 = b2 * b2, b12 = b4 * b4 * b4;
    double r = b2 * std::sqrt(b);
    for (int i = 0; i < 8; i++)
        r = (4 * r + b12 / (r * r * r * r)) / 5;
    return r;
}

} // namespace

float linear_of(float display)
{
    const double s = display;
    return static_cast<float>(s <= 0.04045 ? s / 12.92 : power_2_4((s + 0.055) / 1.055));
}

float fraction_of(float v)
{
    if (!(v > 0)) return 0; // NaN too
    if (v >= 1) v /= 100;
    return v > 1 ? 1 : v;
}

} // namespace vistrel
