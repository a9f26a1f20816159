// The engine's math: 14-bit angles with table trigonometry, 16.16 fixed point, plane geometry on
// the horizontal (x, z) plane, polar moves and the one random generator the whole game draws
// from. No lifecycle of its own: the engine module builds the tables once at start-up.
#pragma once
#include <cmath>
#include <cstdint>

// 16384 units to a turn; only the low 14 bits count. Yaw 0 points along +z, 4096 along +x.
typedef uint16_t Angle;
// Signed 16.16.
typedef int32_t Fixed;

constexpr uint32_t MATH_ANGLE_MASK = 0x3FFF;
constexpr int MATH_COS_ENTRIES = 4097; // first quadrant, both ends
constexpr int MATH_TAN_ENTRIES = 8193; // half a turn, both ends
constexpr uint32_t MATH_RAND_SEED = 0x742389ACu;

// The tables, for the hot callers that inline the quadrant lookup. Zero until Math_InitTables.
extern float Math_CosTable[MATH_COS_ENTRIES];
extern float Math_TanTable[MATH_TAN_ENTRIES];

// Position plus a polar offset (projectiles, player moves).
struct MoveVector
{
    float x, y, z;
    float distance;
    Angle pitch;
    Angle yaw;
};

struct MoveVector2D
{
    float x, z;
    float distance;
    Angle yaw;
};

// A segment as the circle test reads it: start x (word 0), start z (word 2), length (word 4) and
// the unit direction (words 5 and 6).
struct MathSegment
{
    float x;
    float y;
    float z;
    float reserved;
    float length;
    float dirX;
    float dirZ;
};

// Float to 32-bit integer as the x86 conversion does it: NaN or out of range gives INT32_MIN.
inline int32_t cvtTrunc(double v)
{
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}
inline int32_t cvtTrunc(float v)
{
    return cvtTrunc(static_cast<double>(v));
}
// Rounds to nearest, ties to even. Adding and taking away 1.5 x 2^52 leaves the value rounded
// to a whole number by the default rounding mode, as nearbyint does, without saving the
// floating-point environment around it.
inline int32_t cvtNear(double v)
{
    if (!(v > -2147483648.5 && v < 2147483647.5)) return INT32_MIN;
    constexpr double shift = 6755399441055744.0;
    return static_cast<int32_t>((v + shift) - shift);
}
inline int32_t cvtNear(float v)
{
    return cvtNear(static_cast<double>(v));
}

void Math_InitTables(void);

void Math_SinCos(Angle angle, float* sine, float* cosine);
float Math_Sin(Angle angle);
float Math_Cos(Angle angle);
float Math_Tan(Angle angle);
int32_t Math_ArcCos(float v); // 0..8192
int32_t Math_ArcSin(float v); // 0..4096, or 12288..16384 for negative v
int32_t Math_ArcTan(float t); // not masked: negative for t < 0
Angle Math_ArcTan2(float a, float b);
int16_t Math_AngleDiff(Angle a, Angle b);

float Math_Sqrt(float v);
float Math_Length2D(float x, float z);
float Math_ApproxDist2D(float x0, float z0, float x1, float z1);
void Math_SetLength2D(float* x, float* z, float length);
void Math_ScaleLength2D(float* x, float* z, float current, float length);
float Math_ClampLength2D(float* x, float* z, float maximum);
float Math_Normalize2D(float x, float z, float* unitX, float* unitZ);
void Math_MovePoint2D(float* x, float* z, Angle yaw, float distance);
void Math_MoveAlong2D(MoveVector2D* move);
void Math_MoveAlong3D(MoveVector* move);
void Math_VectorToPolar3D(MoveVector* move);

// Does the ray from (px, pz) towards +x meet the edge? 1 crosses right of the point, 0 the point
// lies on the edge, -1 misses.
int Math_EdgeCrossing(float px, float pz, float x0, float z0, float x1, float z1);
// 1 when C and D lie on the non-negative side of line AB, 0 when on opposite sides, else 2.
int Math_PointsSideOfLine(float ax, float ay, float bx, float by, float cx, float cy, float dx,
                          float dy);
int Math_SegmentHitsCircle(float x, float z, float radius, const MathSegment* segment);

uint32_t Math_Rand(void);
uint32_t Math_RandSkip(void);
float Math_RandFloat(float limit);
float Math_RandFloatSkip(float limit);
// The generator's word, for tests and the dumps that show it.
uint32_t Math_GetRandState(void);
void Math_SetRandState(uint32_t state);

Fixed Math_FixedMul(Fixed a, Fixed b);
Fixed Math_FixedDiv(Fixed a, Fixed b);
