// The one World of the engine (its spotlights and views), the small vector and matrix library
// of the 3D-object renderer, the processor-feature choice, the copy and fill helpers and the
// two frame-timing readings of the debug overlay.
#pragma once
#include <cstdint>

#include "eng/src/math/emath.h"
#include "util/src/sysserv.h"

struct View;

typedef uintptr_t WorldID; // the record's own address

constexpr int WORLD_MAX_SPOTLIGHTS = 10;
constexpr int WORLD_MAX_VIEWS = 5;

struct SpotLight
{
    float x, y, z;    // world-space direction, unit length
    float vx, vy, vz; // the direction as the current view sees it
    float intensity;
};

struct World
{
    WorldID id;
    SpotLight* spotlights[WORLD_MAX_SPOTLIGHTS];
    int32_t spotlightCount;
    View* views[WORLD_MAX_VIEWS];
    int32_t viewCount;
};

int World_SysInitialize(SystemServices* services, ModuleDesc* desc);
void World_SysTerminate(void);
int World_SysStartup(void);
void World_SysShutdown(void);
int World_SysSave(SysWriteFunc write);
int World_SysRestore(SysReadFunc read);
int World_SysPause(void);
void World_SysResume(void);

World* World_GetWorld(void);
// The world's view `index`; null when there is none.
View* World_GetView(int index);
void World_AddSpotLight(World* world, SpotLight* light);
void World_AddView(World* world, View* view);
void World_UpdateLightDirections(View* view, World* world);
// Clears a texture record (a plain record of the level's textures).
template <class T> inline void World_InitTexture(T* texture)
{
    *texture = T{};
}

// Processor features: the MMX flag and the copy routine chosen at start-up.
void World_DetectMMX(void);
int World_HasMMX(void);
int World_GetMMXFlag(void);
typedef void (*WorldCopyFunc)(void* dest, const void* source, uint32_t count);
WorldCopyFunc World_GetCopyFunc(void);
void World_CopyBytes(void* dest, const void* source, uint32_t count);
void World_CopyBytesMMX(void* dest, const void* source, uint32_t count);
void World_FillWords(void* dest, uint32_t value, uint32_t count);

// Frame timing, in ticks of the services' clock.
void Perf_StartFrame(void);
void Perf_BeginRender(void);
void Perf_EndRender(void);
void Perf_EndFrame(void);
int32_t Perf_GetFramePercent(void);
int32_t Perf_GetElapsedPercent(void);

// Spotlights and vectors: matrices are nine floats, row-major; points three floats.
SpotLight* Vec_CreateLight(float x, float y, float z, float intensity);
void Vec_FreeLight(SpotLight* light);
void Vec_SetProjection(View* view, float focal, float centreX, float centreY);
void Vec_SetCameraPosition(View* view, float x, float y, float z);
void Vec_SetCameraAngles(View* view, Angle pitch, Angle yaw, Angle roll);
void Vec_RotationMatrix(float* out, Angle pitch, Angle yaw, Angle roll);
void Vec_RotationMatrixXY(float* out, float sinA, float cosA, float sinB, float cosB);
void Vec_TransformPoints(const float* in, float* out, int32_t count, const float* matrix,
                         const float* translation);
void Vec_RotateVector(const float* v, const float* matrix, float* out);
// Screen points: x, y as integers and z copied, three 32-bit words each. `nearest` chooses the
// triangle path's rounding conversion instead of the software frame's truncation.
struct ScreenPoint
{
    int32_t x, y;
    float z;
};
// A projection beyond this distance from the centre (or one that is no number) is put at this
// distance on its own side: far outside any screen, and safe for the callers' arithmetic.
constexpr int32_t VEC_SCREEN_LIMIT = 1 << 24;
void Vec_ProjectPoints(View* view, const float* in, ScreenPoint* out, int32_t count,
                       int nearest = 0);
void Vec_MultiplyMatrix(const float* a, const float* b, float* out);
void Vec_IdentityMatrix(float* m);
void Vec_PolygonNormalPoint(const float* p0, const float* p1, const float* p2, float* out);
void Vec_CrossNormal(const float* a, const float* b, float* out);
float Vec_DotFrom(const float* p0, const float* p1, const float* p2);
float Vec_Dot(const float* a, const float* b);
void Vec_UnitFrom(const float* p, const float* origin, float* out);
void Vec_Normalize(const float* in, float* out);
