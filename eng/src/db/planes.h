// Sloped floors and ceilings: a plane hinged on one wall of a sector, at a given height along
// that wall and rising at a given angle away from it. The Slope module keeps each plane in a
// small record and answers height, pitch and height-range questions; it keeps no list of them.
#pragma once
#include <cstdint>

#include "db/src/db.h"
#include "eng/src/math/emath.h"
#include "util/src/sysserv.h"

struct Sector;
struct Wall;

struct Slope
{
    // While the level loads, (sector index << 16) | wall index; afterwards hingeWall points at
    // the wall itself.
    uint32_t hingePair;
    Wall* hingeWall;
    Sector* sector; // the sector that owns the slope
    Angle angle;    // rises tan(angle) per unit of distance away from the hinge
    float lowest, highest;
    float a, b; // height(x, z) = c - a*x - b*z
    float hinge1X, hinge1Y, hinge1Z;
    float hinge2X, hinge2Y, hinge2Z;
    float c;
    float uX, uY, uZ;       // unit vector along the hinge, from hinge 2 towards hinge 1
    float vX, vY, vZ;       // unit vector up the slope, across the hinge
    float uOffset, vOffset; // u . hinge 2 and v . hinge 2
};
// The plane words of the save record: lowest through vOffset, 19 floats.
constexpr int SLOPE_SAVED_FLOATS = 19;

int Slope_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Slope_SysTerminate(void);
int Slope_SysStartup(void);
void Slope_SysShutdown(void);
int Slope_SysSave(SysWriteFunc write);
int Slope_SysRestore(SysReadFunc read);
int Slope_SysPause(void);
void Slope_SysResume(void);

// A cleared record from the services allocator; null, with a logged
// error, when the allocation fails or the module has no services yet.
Slope* Slope_Create(void);
void Slope_Free(Slope* slope);
void Slope_SetHingePair(Slope* slope, uint32_t pair);
void Slope_SetHingeWall(Slope* slope, Wall* wall);
// Both hinge points from the hinge wall's two vertices at `height`.
void Slope_SetHinge(Slope* slope, float height);
// The same from two given corners (first, second).
void Slope_SetHingePoints(Slope* slope, float x1, float z1, float x2, float z2, float height);
void Slope_CalcPlane(Slope* slope);
void Slope_CalcHeightRange(Slope* slope, const Sector* sector);
float Slope_PointHeight(const Slope* slope, float x, float y, float z);
// The plane's height at (x, z).
float Slope_HeightAt(const Slope* slope, float x, float z);
int16_t Slope_GetPitch(const Slope* slope, float dx, float dz);

// The 19 plane words through the one-function stream (lowest first); 0 on success.
int Slope_SaveRestorePlane(DbIoFunc io, Slope* slope);
