// The saturating conversion the renderer uses where a distance becomes a table index or a
// depth: beyond the 32-bit range the plain conversions give INT32_MIN, which would index before
// a table. The plain truncating and rounding conversions are the engine math's.
#pragma once
#include <cstdint>

#include "eng/src/math/emath.h"

// Toward zero, clamped to the 32-bit range; NaN gives 0.
inline int32_t cvtTruncSat(float v)
{
    if (v != v) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}
