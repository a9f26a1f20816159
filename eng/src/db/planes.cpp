/*
 * Turns a hinge line and an angle into a plane, height(x, z) = c - a*x - b*z, and answers height
 * and pitch questions from it. The order matters: set the angle and both hinge points, then run
 * Slope_CalcPlane, and only then Slope_CalcHeightRange or the queries, which read a, b and c
 * without checking them. Records come from the services allocator and belong to the caller.
 */
#include "eng/src/db/planes.h"

#include <cmath>
#include <cstring>

#include "db/src/sector.h"
#include "db/src/wall.h"
#include "util/src/module.h"

namespace
{
ModuleLife slope_life = {"Slope", "Slope"};

// Unit vector of (x, y, z); a zero vector stays zero.
void slope_Normalize(float* x, float* y, float* z)
{
    const float length = std::sqrt(*x * *x + *y * *y + *z * *z);
    // Leaves a zero vector alone, since dividing by its length would fill it with NaNs.
    if (length == 0.0f) return;
    *x /= length;
    *y /= length;
    *z /= length;
}
} // namespace

MODULE_LIFE_INIT_TERM(Slope, slope_life, Slope_SysStartup, Slope_SysShutdown, Slope_SysSave,
                      Slope_SysRestore, Slope_SysPause, Slope_SysResume)
MODULE_LIFE_PLAIN_STARTUP(Slope, slope_life)

// The slopes travel with the sectors' records: the module's own block is empty of bytes.
int Slope_SysSave(SysWriteFunc)
{
    if (slope_life.services) slope_life.services->LogStatus("Saving: Slope System (Success)\n");
    return 0;
}

int Slope_SysRestore(SysReadFunc)
{
    if (slope_life.services) slope_life.services->LogStatus("Restoring: Slope System (Success)\n");
    return 0;
}

int Slope_SysPause(void)
{
    return 0;
}

void Slope_SysResume(void) {}

Slope* Slope_Create(void)
{
    SystemServices* services = slope_life.services;
    if (!services) return nullptr;
    Slope* slope = static_cast<Slope*>(services->Alloc(sizeof(Slope)));
    if (!slope)
    {
        services->LogError("Slope_Create: out of memory\n");
        return nullptr;
    }
    *slope = Slope{};
    return slope;
}

void Slope_Free(Slope* slope)
{
    // A null slope is accepted here, unlike in the setters and calculations, which dereference it
    // at once.
    if (slope && slope_life.services) slope_life.services->Free(slope);
}

void Slope_SetHingePair(Slope* slope, uint32_t pair)
{
    slope->hingePair = pair;
}

void Slope_SetHingeWall(Slope* slope, Wall* wall)
{
    slope->hingeWall = wall;
}

void Slope_SetHingePoints(Slope* slope, float x1, float z1, float x2, float z2, float height)
{
    slope->hinge1X = x1;
    slope->hinge1Y = height;
    slope->hinge1Z = z1;
    slope->hinge2X = x2;
    slope->hinge2Y = height;
    slope->hinge2Z = z2;
}

void Slope_SetHinge(Slope* slope, float height)
{
    // Needs Slope_SetHingeWall first, because the wall and its vertices are read unchecked. The
    // corners are copied, so a wall that moves later needs this call and Slope_CalcPlane again.
    const Wall* wall = slope->hingeWall;
    Slope_SetHingePoints(slope, wall->pV1->x, wall->pV1->z, wall->pV2->x, wall->pV2->z, height);
}

void Slope_CalcPlane(Slope* slope)
{
    const float dx = slope->hinge1X - slope->hinge2X;
    const float dy = slope->hinge1Y - slope->hinge2Y;
    const float dz = slope->hinge1Z - slope->hinge2Z;
    // The hinge points must differ in x or z, because this squared length is the divisor for a and
    // b.
    const float squared = dx * dx + dz * dz;
    const float length = std::sqrt(squared);
    // The rise over one hinge length away from the hinge, which lets the unnormalised hinge vector
    // be used below. With hinge 1 at (10, 0), hinge 2 at (0, 0), height 5 and a tangent of 0.5, t
    // is 5, a is 0, b is -0.5 and c is 5, so the height at z = 4 is 7.
    const float t = Math_Tan(slope->angle) * length;
    slope->a = (t * dz - dx * dy) / squared;
    slope->b = (-dz * dy - t * dx) / squared;
    slope->c = slope->a * slope->hinge2X + slope->b * slope->hinge2Z + slope->hinge2Y;

    slope->uX = dx;
    slope->uY = dy;
    slope->uZ = dz;
    slope_Normalize(&slope->uX, &slope->uY, &slope->uZ);
    slope->uOffset =
        slope->uX * slope->hinge2X + slope->uY * slope->hinge2Y + slope->uZ * slope->hinge2Z;
    slope->vX = -dz;
    slope->vY = t;
    slope->vZ = dx;
    slope_Normalize(&slope->vX, &slope->vY, &slope->vZ);
    slope->vOffset =
        slope->vX * slope->hinge2X + slope->vY * slope->hinge2Y + slope->vZ * slope->hinge2Z;
}

void Slope_CalcHeightRange(Slope* slope, const Sector* sector)
{
    // Without vertices the old range stays. Otherwise the corners suffice, as a plane over a
    // polygon has its extremes there.
    if (sector->numVertices < 1 || !sector->paVertices) return;
    const SectorVertex* v = sector->paVertices;
    float lowest = slope->c - slope->b * v[0].z - slope->a * v[0].x;
    float highest = lowest;
    for (int32_t i = 1; i < sector->numVertices; i++)
    {
        const float h = slope->c - slope->b * v[i].z - slope->a * v[i].x;
        if (h < lowest) lowest = h;
        if (h > highest) highest = h;
    }
    slope->lowest = lowest;
    slope->highest = highest;
}

float Slope_PointHeight(const Slope* slope, float x, float y, float z)
{
    // Signed vertical distance from the plane to y: positive above it, zero on it.
    return y + slope->a * x + slope->b * z - slope->c;
}

float Slope_HeightAt(const Slope* slope, float x, float z)
{
    return slope->c - slope->a * x - slope->b * z;
}

int16_t Slope_GetPitch(const Slope* slope, float dx, float dz)
{
    // The height gained by moving (dx, dz), so the result is a true pitch only when that direction
    // has unit length.
    const float rise = -(slope->b * dz + slope->a * dx);
    const int32_t pitch = rise <= 0.0f ? -Math_ArcTan(-rise) : Math_ArcTan(rise);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(pitch)));
}

int Slope_SaveRestorePlane(DbIoFunc io, Slope* slope)
{
    // This order is the layout of the saved record, so changing it breaks existing saves. The
    // angle, hinge wall and sector are not in it.
    float* words[SLOPE_SAVED_FLOATS] = {
        &slope->lowest,  &slope->highest, &slope->a,       &slope->b,       &slope->hinge1X,
        &slope->hinge1Y, &slope->hinge1Z, &slope->hinge2X, &slope->hinge2Y, &slope->hinge2Z,
        &slope->c,       &slope->uX,      &slope->uY,      &slope->uZ,      &slope->vX,
        &slope->vY,      &slope->vZ,      &slope->uOffset, &slope->vOffset};
    int error = 0;
    // Goes on after an error, so the stream is still asked for all 19 words.
    for (float* word : words) error |= DB_IoF32(io, word);
    return error;
}
