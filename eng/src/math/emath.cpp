#include "eng/src/math/emath.h"

#include <cmath>
#include <cstring>

float Math_CosTable[MATH_COS_ENTRIES];
float Math_TanTable[MATH_TAN_ENTRIES];

namespace
{
// A turn is 6.283185, not 2 pi: the tables keep the step their values were made with.
constexpr double MATH_STEP = 6.283185 / 16384.0;
constexpr double MATH_TURNS_PER_RADIAN = 0.15915494309644432;

uint32_t math_randState = MATH_RAND_SEED;
// The skip count's own source, so skipping never disturbs anything else in the process.
uint32_t math_skipState = 1;

// Angle units of an arc tangent in radians, truncated as the game always did.
int32_t math_AngleUnits(long double radians)
{
    return cvtTrunc(
        static_cast<double>(radians * static_cast<long double>(MATH_TURNS_PER_RADIAN) * 16384.0L));
}

int math_SkipCount()
{
    math_skipState = math_skipState * 1103515245u + 12345u;
    return static_cast<int>((math_skipState >> 16) & 7);
}

float math_ScaleState(uint32_t state, float limit)
{
    const int32_t s = static_cast<int32_t>(state);
    const int64_t l = cvtNear(static_cast<double>(limit) * 65536.0);
    // Both forms are made and one is picked without a branch: the state is random, so a
    // branch on it is mispredicted half the time.
    const int32_t scaled =
        static_cast<int32_t>(static_cast<uint64_t>((static_cast<int64_t>(s & 0xFFFF) * l) >> 16));
    const int32_t keep = -static_cast<int32_t>((s >= 0) & (s < l));
    const int32_t r = (s & keep) | (scaled & ~keep);
    return static_cast<float>(static_cast<double>(r) * 1.52587890625e-5);
}
} // namespace

void Math_InitTables(void)
{
    for (int i = 0; i < MATH_COS_ENTRIES; i++)
        Math_CosTable[i] = static_cast<float>(cosl(static_cast<long double>(i) * MATH_STEP));
    for (int i = 0; i < MATH_TAN_ENTRIES; i++)
        Math_TanTable[i] = static_cast<float>(tanl(static_cast<long double>(i) * MATH_STEP));
}

void Math_SinCos(Angle angle, float* sine, float* cosine)
{
    // The quadrant picks the table entries and signs by arithmetic, not a branch: angles are
    // often random (sight tests), and a branch on them is mispredicted most of the time. In
    // the odd quadrants sine and cosine swap entries; the sine is negative in the lower half,
    // the cosine in the middle two.
    const uint32_t a = angle & MATH_ANGLE_MASK;
    const uint32_t q = a >> 12, r = a & 4095;
    const uint32_t odd = q & 1;
    const uint32_t near = r, far = 4096 - r;
    const uint32_t sineIndex = far - odd * (far - near);
    const uint32_t cosineIndex = near + odd * (far - near);
    const uint32_t sineSign = (q >> 1) << 31;
    const uint32_t cosineSign = ((q ^ (q >> 1)) & 1) << 31;
    uint32_t bits;
    memcpy(&bits, &Math_CosTable[sineIndex], 4);
    bits ^= sineSign;
    memcpy(sine, &bits, 4);
    memcpy(&bits, &Math_CosTable[cosineIndex], 4);
    bits ^= cosineSign;
    memcpy(cosine, &bits, 4);
}

float Math_Sin(Angle angle)
{
    float s, c;
    Math_SinCos(angle, &s, &c);
    return s;
}

float Math_Cos(Angle angle)
{
    float s, c;
    Math_SinCos(angle, &s, &c);
    return c;
}

float Math_Tan(Angle angle)
{
    const uint32_t a = angle & MATH_ANGLE_MASK;
    return a < 8192 ? Math_TanTable[a] : Math_TanTable[a - 8192];
}

namespace
{
// The first cosine entry not greater than m, never past the quadrant's end.
int32_t math_SearchCos(float v)
{
    const float m = std::fabs(v);
    int32_t k = 0;
    while (k < 4096 && Math_CosTable[k] > m) k++;
    return k;
}
} // namespace

int32_t Math_ArcCos(float v)
{
    const int32_t k = math_SearchCos(v);
    return v < 0.0f ? 8192 - k : k;
}

int32_t Math_ArcSin(float v)
{
    const int32_t k = math_SearchCos(v);
    return v < 0.0f ? k + 12288 : 4096 - k;
}

int32_t Math_ArcTan(float t)
{
    return math_AngleUnits(atanl(static_cast<long double>(t)));
}

namespace
{
// The arc tangent of t in [0, 1] within 2e-8 radians: a fixed odd polynomial of degree 15.
double math_AtanUnit(double t)
{
    const double t2 = t * t;
    double p = -0.0040540580;
    p = p * t2 + 0.0218612288;
    p = p * t2 - 0.0559098861;
    p = p * t2 + 0.0964200441;
    p = p * t2 - 0.1390853351;
    p = p * t2 + 0.1994653599;
    p = p * t2 - 0.3332985605;
    p = p * t2 + 0.9999993329;
    return p * t;
}
constexpr double MATH_PI = 3.14159265358979323846;
} // namespace

Angle Math_ArcTan2(float a, float b)
{
    // The polynomial lands within 6e-5 units of the wide arc tangent, so away from a whole unit
    // it truncates the same way; zeros, the infinite and what lies near a unit go on below.
    const double y = a, x = b;
    const double ay = std::fabs(y), ax = std::fabs(x);
    if (ay > 0.0 && ax > 0.0 && ay < 1e300 && ax < 1e300)
    {
        double r = ay > ax ? MATH_PI / 2.0 - math_AtanUnit(ax / ay) : math_AtanUnit(ay / ax);
        if (x < 0.0) r = MATH_PI - r;
        if (y < 0.0) r = -r;
        const double rough = r * MATH_TURNS_PER_RADIAN * 16384.0;
        const double roughPart = std::fabs(rough - std::trunc(rough));
        if (roughPart > 1e-3 && roughPart < 1.0 - 1e-3)
            return static_cast<Angle>(static_cast<uint32_t>(static_cast<int32_t>(rough)) &
                                      MATH_ANGLE_MASK);
    }
    // The double arc tangent lands within about 1e-11 units of the wide one, so it truncates
    // the same way unless it lies that close to a whole unit; those few are computed wide.
    const double units = std::atan2(static_cast<double>(a), static_cast<double>(b)) *
                         MATH_TURNS_PER_RADIAN * 16384.0;
    const double part = std::fabs(units - std::trunc(units));
    if (std::isfinite(units) && part > 1e-6 && part < 1.0 - 1e-6)
        return static_cast<Angle>(static_cast<uint32_t>(static_cast<int32_t>(units)) &
                                  MATH_ANGLE_MASK);
    return static_cast<Angle>(static_cast<uint32_t>(math_AngleUnits(atan2l(
                                  static_cast<long double>(a), static_cast<long double>(b)))) &
                              MATH_ANGLE_MASK);
}

int16_t Math_AngleDiff(Angle a, Angle b)
{
    const int32_t d =
        static_cast<int32_t>(b & MATH_ANGLE_MASK) - static_cast<int32_t>(a & MATH_ANGLE_MASK);
    if (d <= 8192 && d >= -8192) return static_cast<int16_t>(d);
    return static_cast<int16_t>(d >= 0 ? d - 16384 : d + 16384);
}

float Math_Sqrt(float v)
{
    return std::sqrt(v);
}

float Math_Length2D(float x, float z)
{
    const float hx = x / 2.0f;
    const float hz = z / 2.0f;
    const float xx = hx * hx;
    const float zz = hz * hz;
    const float sum = xx + zz;
    return 2.0f * std::sqrt(sum);
}

float Math_ApproxDist2D(float x0, float z0, float x1, float z1)
{
    const float dx = std::fabs(x1 - x0);
    const float dz = std::fabs(z1 - z0);
    const float smaller = dx < dz ? dx : dz;
    return dx + dz - smaller / 2.0f;
}

void Math_SetLength2D(float* x, float* z, float length)
{
    const float current = Math_Length2D(*x, *z);
    if (current == 0.0f) return;
    const float scale = length / current;
    *x *= scale;
    *z *= scale;
}

void Math_ScaleLength2D(float* x, float* z, float current, float length)
{
    if (current == 0.0f) return;
    const float scale = length / current;
    *x *= scale;
    *z *= scale;
}

float Math_ClampLength2D(float* x, float* z, float maximum)
{
    const float current = Math_Length2D(*x, *z);
    if (current <= maximum) return current;
    Math_ScaleLength2D(x, z, current, maximum);
    return maximum;
}

float Math_Normalize2D(float x, float z, float* unitX, float* unitZ)
{
    const float length = Math_Length2D(x, z);
    if (length == 0.0f)
    {
        *unitX = 0.0f;
        *unitZ = 0.0f;
        return 0.0f;
    }
    *unitX = x / length;
    *unitZ = z / length;
    return length;
}

void Math_MovePoint2D(float* x, float* z, Angle yaw, float distance)
{
    float s, c;
    Math_SinCos(yaw, &s, &c);
    *x += distance * s;
    *z += distance * c;
}

void Math_MoveAlong2D(MoveVector2D* move)
{
    Math_MovePoint2D(&move->x, &move->z, move->yaw, move->distance);
}

void Math_MoveAlong3D(MoveVector* move)
{
    float sp, cp, sy, cy;
    Math_SinCos(move->pitch, &sp, &cp);
    Math_SinCos(move->yaw, &sy, &cy);
    const float d = move->distance;
    move->x += d * cp * sy;
    move->y += d * sp;
    move->z += d * cp * cy;
}

void Math_VectorToPolar3D(MoveVector* move)
{
    const float h = Math_Length2D(move->x, move->z);
    if (h != 0.0f)
    {
        move->distance = Math_Length2D(move->y, h);
        const float rise = move->y / h;
        move->pitch = static_cast<Angle>(static_cast<uint32_t>(Math_ArcTan(rise)));
        move->yaw = Math_ArcTan2(move->x, move->z);
        return;
    }
    move->distance = std::fabs(move->y);
    if (move->y > 0.0f)
        move->pitch = 4096;
    else if (move->y < 0.0f)
        move->pitch = 0xF000;
}

int Math_EdgeCrossing(float px, float pz, float x0, float z0, float x1, float z1)
{
    const float zlo = z0 < z1 ? z0 : z1;
    const float zhi = z0 < z1 ? z1 : z0;
    if (x0 == x1)
    {
        if (pz < zlo || pz > zhi) return -1;
        if (x0 == px) return 0;
        return x0 > px ? 1 : -1;
    }
    const float xlo = x0 < x1 ? x0 : x1;
    const float xhi = x0 < x1 ? x1 : x0;
    if (z0 == z1)
    {
        if (pz != z0) return -1;
        if (xhi < px) return -1;
        if (xlo > px) return 1;
        return 0;
    }
    if (px > xhi || pz < zlo || pz > zhi) return -1;
    // From the end of smaller x, with the z difference made positive: the crossing lies right
    // of the point when (pz - za)(xb - xa) is greater than (px - xa)(zb - za).
    float xa = x0, za = z0, xb = x1, zb = z1;
    if (x1 < x0)
    {
        xa = x1;
        za = z1;
        xb = x0;
        zb = z0;
    }
    float dzp = pz - za;
    float dze = zb - za;
    if (dze < 0.0f)
    {
        dzp = -dzp;
        dze = -dze;
    }
    const float crossing = dzp * (xb - xa);
    const float point = (px - xa) * dze;
    if (crossing == point) return 0;
    return crossing > point ? 1 : -1;
}

int Math_PointsSideOfLine(float ax, float ay, float bx, float by, float cx, float cy, float dx,
                          float dy)
{
    const float ex = bx - ax;
    const float ey = by - ay;
    const float c = (cx - ax) * ey - (cy - ay) * ex;
    const float d = (dx - ax) * ey - (dy - ay) * ex;
    constexpr float tolerance = 0.001f;
    if (c > -tolerance && d > -tolerance) return 1;
    if (c >= tolerance || d >= tolerance) return 0;
    return 2;
}

int Math_SegmentHitsCircle(float x, float z, float radius, const MathSegment* segment)
{
    const float ex = segment->x - x;
    const float ez = segment->z - z;
    if (std::fabs(ex) > 100.0f || std::fabs(ez) > 100.0f) return 0;
    const float b = segment->dirZ * ez + segment->dirX * ex;
    const float disc = b * b - (ez * ez + ex * ex - radius * radius);
    if (disc < 0.0f) return 0;
    const float root = std::sqrt(disc);
    const float length = segment->length;
    return (-(b + root) < length || root - b < length) ? 1 : 0;
}

uint32_t Math_Rand(void)
{
    const uint32_t s = math_randState;
    math_randState = (s & 1u) ? ~((s ^ 0xB9FFFFFFu) >> 1) : s >> 1;
    return math_randState;
}

uint32_t Math_RandSkip(void)
{
    for (int n = math_SkipCount(); n > 0; n--) Math_Rand();
    return math_randState;
}

float Math_RandFloat(float limit)
{
    return math_ScaleState(Math_Rand(), limit);
}

float Math_RandFloatSkip(float limit)
{
    return math_ScaleState(Math_RandSkip(), limit);
}

uint32_t Math_GetRandState(void)
{
    return math_randState;
}

void Math_SetRandState(uint32_t state)
{
    math_randState = state;
}

Fixed Math_FixedMul(Fixed a, Fixed b)
{
    return static_cast<Fixed>((static_cast<int64_t>(a) * b) >> 16);
}

Fixed Math_FixedDiv(Fixed a, Fixed b)
{
    const int64_t divisor = b != 0 ? b : 1;
    return static_cast<Fixed>(static_cast<uint64_t>((static_cast<int64_t>(a) * 65536) / divisor));
}
