/*
 * Keeps one static world record whose lights and views are released at shutdown, and supplies the
 * vector arithmetic and timing around it. World_SysInitialize must run first, because it stores
 * the services used for logging, fatal errors and allocation; World_SysStartup then clears the
 * record and gives it the id that WORLD_ASSERT checks. Lights made by Vec_CreateLight enter the
 * table in world space, and World_UpdateLightDirections turns them for one view at a time. The
 * matrix routines treat points as row vectors, so the leftmost factor of a product acts first.
 */
#include "eng/src/eworld.h"

#include <algorithm>
#include <cstring>

#include "eng/src/draw.h"
#include "eng/src/eview.h"
#include "host/host_cpu.h"

namespace
{
SystemServices* world_services = nullptr;
bool world_initialised = false;
bool world_started = false;
World world_record;
// Null until the first startup, so World_SysShutdown tests world_started before asserting on it.
World* world_global = nullptr;

int world_mmx = 0;
// Starts as the plain copy, so World_GetCopyFunc has a callable result even before
// World_DetectMMX.
WorldCopyFunc world_copy = World_CopyBytes;

// Unsigned, so that subtracting a start time and adding an end time gives the right duration even
// when the sums wrap.
uint32_t perf_render = 0;
uint32_t perf_frame = 0;
uint32_t perf_lastElapsed = 0;
int32_t perf_frameRing[10];
int32_t perf_elapsedRing[10];
int perf_frameAt = 0;
int perf_elapsedAt = 0;

void world_Status(const char* text)
{
    if (world_services) world_services->LogStatus("%s", text);
}
void world_Error(const char* text)
{
    if (world_services) world_services->LogError("%s", text);
}

// Rejects null and any record whose id is not its own address: a bytewise copy of the world fails,
// and so does the static record before startup, when its id is still 0.
#define WORLD_ASSERT(world)                                                                        \
    do {                                                                                           \
        if (!(world) || (WorldID)(world) != ((World*)(world))->id)                                 \
            world_services->Fatal("(WorldID)(world) == (((World*)(world))->id)", "eworld",         \
                                  __LINE__);                                                       \
    } while (0)

// Without a clock every time is 0, which makes both percentages 0 through their zero-divisor
// tests.
uint32_t perf_Now()
{
    return world_services && world_services->Now ? world_services->Now() : 0;
}

// Running mean of the last ten values. The index moves before the store, and the divisor is 10
// from the start, so a first reading of 50 returns 5 and a steady 50 takes ten calls to show
// fully.
int32_t perf_Ring(int32_t* ring, int* at, int32_t value)
{
    *at = (*at + 1) % 10;
    ring[*at] = value;
    int32_t sum = 0;
    for (int i = 0; i < 10; ++i) sum += ring[i];
    return sum / 10;
}
} // namespace

int World_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    // Stored before the repeat test, so a refused second call still replaces the services.
    world_services = services;
    world_Status("Initialize: World System ");
    if (world_initialised)
    {
        world_Status("(Fail)\n");
        world_Error("World_SysInitialize: Attempt to reinitialize World system\n");
        return 1;
    }
    world_initialised = true;
    if (desc)
        *desc =
            ModuleDesc{World_SysInitialize, World_SysTerminate, World_SysStartup, World_SysShutdown,
                       World_SysSave,       World_SysRestore,   World_SysPause,   World_SysResume};
    world_Status("(Success)\n");
    return 0;
}

void World_SysTerminate(void)
{
    world_Status("Terminate: World System.\n");
    if (!world_initialised)
        world_Error("World_SysTerminate: Attempt to terminate non-initialized World module\n");
    world_initialised = false;
}

int World_SysStartup(void)
{
    world_Status("Startup: World System ");
    if (!world_initialised)
    {
        world_Status("(Fail)\n");
        world_Error("World_SysStartup: Attempt to Start uninitialized World system\n");
        return 1;
    }
    // A second start would clear the record and lose the only table of lights and views to free.
    if (world_started)
    {
        world_Status("(Fail)\n");
        world_Error("World_SysStartup: Attempt to restart World system\n");
        return 1;
    }
    world_global = &world_record;
    // The clear must come before the id is set, since it zeroes the id too. It also nulls every
    // slot, which the shutdown loops rely on.
    world_record = World{};
    world_record.id = WorldID(&world_record);
    world_started = true;
    world_Status("(Success)\n");
    return 0;
}

void World_SysShutdown(void)
{
    world_Status("Shutdown: World System.\n");
    if (!world_started)
    {
        world_Error("World_SysShutdown: Attempt to shutdown stopped World module\n");
        return;
    }
    WORLD_ASSERT(world_global);
    // Walks the whole table rather than the count; unused slots are null and are skipped.
    for (SpotLight*& light : world_record.spotlights)
    {
        if (light) Vec_FreeLight(light);
        light = nullptr;
    }
    for (View*& view : world_record.views)
    {
        if (view) View_Destroy(view);
        view = nullptr;
    }
    world_record.spotlightCount = 0;
    world_record.viewCount = 0;
    world_started = false;
}

// Writes nothing, and World_SysRestore reads nothing; the two must change together to keep the
// saved stream in step.
int World_SysSave(SysWriteFunc)
{
    world_Status("Saving: World System (Success)\n");
    return 0;
}

int World_SysRestore(SysReadFunc)
{
    world_Status("Restoring: World System (Success)\n");
    return 0;
}

int World_SysPause(void)
{
    return 0;
}

void World_SysResume(void) {}

World* World_GetWorld(void)
{
    return &world_record;
}

View* World_GetView(int index)
{
    return index >= 0 && index < world_record.viewCount ? world_record.views[index] : nullptr;
}

void World_AddSpotLight(World* world, SpotLight* light)
{
    WORLD_ASSERT(world);
    if (world->spotlightCount >= WORLD_MAX_SPOTLIGHTS)
    {
        world_Error("World_AddSpotLight: Max spotlights exceeded\n");
        // The table does not take it, so nothing else would free it.
        Vec_FreeLight(light);
        return;
    }
    world->spotlights[world->spotlightCount++] = light;
}

// A refused view is not destroyed here, unlike a refused spotlight; it stays with the caller.
void World_AddView(World* world, View* view)
{
    WORLD_ASSERT(world);
    if (world->viewCount >= WORLD_MAX_VIEWS)
    {
        world_Error("World_AddView: Max views exceeded\n");
        return;
    }
    world->views[world->viewCount++] = view;
}

// Overwrites the view-space direction held in each light, so it must run again whenever another
// view, or a turned one, is to be lit.
void World_UpdateLightDirections(View* view, World* world)
{
    WORLD_ASSERT(world);
    const float origin[3] = {0, 0, 0};
    float o[3];
    Render_WorldToView(view, origin, o);
    for (int i = 0; i < world->spotlightCount; ++i)
    {
        SpotLight* l = world->spotlights[i];
        const float d[3] = {l->x, l->y, l->z};
        float v[3];
        Render_WorldToView(view, d, v);
        // Subtracting the transformed origin cancels the translation, leaving only the rotated
        // direction; the minus sign then reverses it.
        const float diff[3] = {-(v[0] - o[0]), -(v[1] - o[1]), -(v[2] - o[2])};
        float unit[3];
        Vec_Normalize(diff, unit);
        l->vx = unit[0];
        l->vy = unit[1];
        l->vz = unit[2];
    }
}

int World_HasMMX(void)
{
    // Twelve vendor characters and the terminator.
    char vendor[13];
    int mmx = 0;
    Host_GetCpuIdentity(vendor, &mmx);
    // Both conditions are needed: a processor of another vendor gives 0 even when it reports MMX.
    return strcmp(vendor, "GenuineIntel") == 0 && mmx ? 1 : 0;
}

void World_DetectMMX(void)
{
    world_mmx = World_HasMMX();
    world_copy = world_mmx ? World_CopyBytesMMX : World_CopyBytes;
    // Draw gets the same flag, so its choice agrees with the copy routine selected here.
    Draw_SetMMX(world_mmx);
}

int World_GetMMXFlag(void)
{
    return world_mmx;
}

WorldCopyFunc World_GetCopyFunc(void)
{
    return world_copy;
}

// Both copies give the same bytes; the library copy is the fast one on every processor here.
void World_CopyBytes(void* dest, const void* source, uint32_t count)
{
    // The same pointer is accepted and does nothing; blocks that overlap in part are not allowed,
    // because memcpy requires separate ones.
    if (dest == source || count == 0) return;
    memcpy(dest, source, count);
}

void World_CopyBytesMMX(void* dest, const void* source, uint32_t count)
{
    if (dest == source || count == 0) return;
    memcpy(dest, source, count);
}

// The count is in 32-bit words, not bytes: a count of 4 writes 16 bytes.
void World_FillWords(void* dest, uint32_t value, uint32_t count)
{
    uint32_t* d = static_cast<uint32_t*>(dest);
    std::fill(d, d + count, value);
}

void Perf_StartFrame(void)
{
    perf_render = 0;
    // Holds minus the start time until Perf_EndFrame adds the end time: start 1000 and end 1016
    // leave 16.
    perf_frame = 0u - perf_Now();
}

// Begin and end must pair up, but several pairs may run in one frame; their durations add up until
// Perf_StartFrame clears the sum.
void Perf_BeginRender(void)
{
    perf_render -= perf_Now();
}

void Perf_EndRender(void)
{
    perf_render += perf_Now();
}

void Perf_EndFrame(void)
{
    perf_frame += perf_Now();
}

// Valid only after Perf_EndFrame, since before it perf_frame still holds a negated start time.
// Rendering for 8 ticks of a 16-tick frame enters 50 into the mean.
int32_t Perf_GetFramePercent(void)
{
    int32_t value = 0;
    if (perf_frame != 0)
        value = cvtTrunc(float(int32_t(perf_render)) / float(int32_t(perf_frame)) * 100.0f);
    return perf_Ring(perf_frameRing, &perf_frameAt, value);
}

// Measures against the time since the previous call, so time spent between frames counts too. Each
// call moves that mark and the ring, so an extra call changes later readings.
int32_t Perf_GetElapsedPercent(void)
{
    const uint32_t now = perf_Now();
    const uint32_t elapsed = now - perf_lastElapsed;
    int32_t value = 0;
    if (elapsed != 0)
        value = cvtTrunc(float(int32_t(perf_render)) / float(int32_t(elapsed)) * 100.0f);
    perf_lastElapsed = now;
    return perf_Ring(perf_elapsedRing, &perf_elapsedAt, value);
}

// The direction may have any length, as it is normalised here; a zero vector stays zero. The
// view-space direction is zero until World_UpdateLightDirections runs.
SpotLight* Vec_CreateLight(float x, float y, float z, float intensity)
{
    SpotLight* l = static_cast<SpotLight*>(world_services->Alloc(sizeof(SpotLight)));
    *l = SpotLight{};
    const float d[3] = {x, y, z};
    float unit[3];
    Vec_Normalize(d, unit);
    l->x = unit[0];
    l->y = unit[1];
    l->z = unit[2];
    l->intensity = intensity;
    return l;
}

void Vec_FreeLight(SpotLight* light)
{
    world_services->Free(light);
}

// Sets the integer and float forms of the centre together, with the horizon on the centre row;
// Vec_ProjectPoints reads the integer ones. The focal length must not be zero because its
// reciprocal is stored.
void Vec_SetProjection(View* view, float focal, float centreX, float centreY)
{
    view->focal = focal;
    view->invFocal = 1.0f / focal;
    view->focalEighth = focal / 8.0f;
    view->centreXf = centreX;
    view->centreYf = centreY;
    view->horizonRowf = centreY;
    view->centreX = cvtTrunc(centreX);
    view->centreY = cvtTrunc(centreY);
    view->horizonRow = view->centreY;
}

void Vec_SetCameraPosition(View* view, float x, float y, float z)
{
    view->eyeX = x;
    view->eyeY = y;
    view->eyeZ = z;
    view->negEyeX = -x;
    view->negEyeY = -y;
    view->negEyeZ = -z;
}

void Vec_SetCameraAngles(View* view, Angle pitch, Angle yaw, Angle roll)
{
    view->pitch = pitch;
    view->yaw = yaw;
    view->roll = roll;
}

// For row vectors the result yaws first, then pitches, then rolls. With yaw alone and sine 1,
// cosine 0, the x axis (1, 0, 0) goes to (0, 0, 1).
void Vec_RotationMatrix(float* m, Angle pitch, Angle yaw, Angle roll)
{
    float s1, c1, s2, c2, s3, c3;
    Math_SinCos(pitch, &s1, &c1);
    Math_SinCos(yaw, &s2, &c2);
    Math_SinCos(roll, &s3, &c3);
    m[0] = c2 * c3 + s1 * s2 * s3;
    m[1] = s1 * s2 * c3 - c2 * s3;
    m[2] = s2 * c1;
    m[3] = c1 * s3;
    m[4] = c1 * c3;
    m[5] = -s1;
    m[6] = c2 * s1 * s3 - s2 * c3;
    m[7] = s2 * s3 + s1 * c2 * c3;
    m[8] = c1 * c2;
}

// Rx(a) . Ry(b).
void Vec_RotationMatrixXY(float* m, float sa, float ca, float sb, float cb)
{
    // Given the sines and cosines of the same pitch and yaw, this is the transpose of
    // Vec_RotationMatrix with zero roll, and so its inverse.
    m[0] = cb;
    m[1] = 0;
    m[2] = -sb;
    m[3] = sa * sb;
    m[4] = ca;
    m[5] = sa * cb;
    m[6] = ca * sb;
    m[7] = -sa;
    m[8] = ca * cb;
}

void Vec_TransformPoints(const float* in, float* out, int32_t count, const float* m, const float* t)
{
    for (int32_t i = 0; i < count; ++i, in += 3, out += 3)
    {
        // Copied out before any write, so the points can be transformed in place.
        const float x = in[0], y = in[1], z = in[2];
        out[0] = x * m[0] + y * m[3] + z * m[6] + t[0];
        out[1] = x * m[1] + y * m[4] + z * m[7] + t[1];
        out[2] = x * m[2] + y * m[5] + z * m[8] + t[2];
    }
}

// Leaves out the translation, as directions need; out may be the same array as v.
void Vec_RotateVector(const float* v, const float* m, float* out)
{
    const float x = v[0], y = v[1], z = v[2];
    out[0] = x * m[0] + y * m[3] + z * m[6];
    out[1] = x * m[1] + y * m[4] + z * m[7];
    out[2] = x * m[2] + y * m[5] + z * m[8];
}

namespace
{
// The offset from the centre: the conversion's out-of-range mark never leaves here.
int32_t vec_ScreenOffset(float f, int nearest)
{
    constexpr float limit = float(VEC_SCREEN_LIMIT);
    // The negated comparison also catches a NaN, which goes to the positive limit; a value of -1e9
    // becomes -16777216.
    if (!(f > -limit)) return f != f ? VEC_SCREEN_LIMIT : -VEC_SCREEN_LIMIT;
    if (!(f < limit)) return VEC_SCREEN_LIMIT;
    return nearest ? cvtNear(f) : cvtTrunc(f);
}
} // namespace

// Points behind the eye are not rejected: a negative z mirrors them through the centre, so callers
// must clip first. With focal 256, the point (1, 2, 4) has k = 64 and lands 64 columns and 128
// rows from the centre.
void Vec_ProjectPoints(View* view, const float* in, ScreenPoint* out, int32_t count, int nearest)
{
    for (int32_t i = 0; i < count; ++i, in += 3)
    {
        // A z of zero gives an infinity or a NaN here, which vec_ScreenOffset turns into a bounded
        // offset.
        const float k = view->focal / in[2];
        const float fx = k * in[0] + 0.5f;
        const float fy = k * in[1] + 0.5f;
        out[i].x = view->centreX + vec_ScreenOffset(fx, nearest);
        out[i].y = view->horizonRow + vec_ScreenOffset(fy, nearest);
        out[i].z = in[2];
    }
}

// out = transpose(b) . a
void Vec_MultiplyMatrix(const float* a, const float* b, float* out)
{
    // Built in a temporary so that out may be a or b. For a rotation b the transpose is the
    // inverse, so equal inputs give the identity.
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = b[0 * 3 + i] * a[0 * 3 + j] + b[1 * 3 + i] * a[1 * 3 + j] +
                           b[2 * 3 + i] * a[2 * 3 + j];
    memcpy(out, r, sizeof(r));
}

void Vec_IdentityMatrix(float* m)
{
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(m, id, sizeof(id));
}

// Returns a point one unit from p0 along (p2 - p0) x (p1 - p0), not a direction. For p0 at the
// origin, p1 (1, 0, 0) and p2 (0, 1, 0) it is (0, 0, -1); points on one line give p0 itself.
void Vec_PolygonNormalPoint(const float* p0, const float* p1, const float* p2, float* out)
{
    const float a[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const float b[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float p[3] = {p0[0] + (a[1] * b[2] - a[2] * b[1]), p0[1] + (a[2] * b[0] - a[0] * b[2]),
                        p0[2] + (a[0] * b[1] - a[1] * b[0])};
    Vec_UnitFrom(p, p0, out);
}

// The product is b x a, so swapping the arguments flips the normal: a = (1, 0, 0) and b = (0, 1,
// 0) give (0, 0, -1). Parallel vectors give zero.
void Vec_CrossNormal(const float* a, const float* b, float* out)
{
    const float c[3] = {b[1] * a[2] - b[2] * a[1], b[2] * a[0] - b[0] * a[2],
                        b[0] * a[1] - b[1] * a[0]};
    Vec_Normalize(c, out);
}

float Vec_DotFrom(const float* p0, const float* p1, const float* p2)
{
    return (p1[0] - p0[0]) * (p2[0] - p0[0]) + (p1[1] - p0[1]) * (p2[1] - p0[1]) +
           (p1[2] - p0[2]) * (p2[2] - p0[2]);
}

float Vec_Dot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void Vec_UnitFrom(const float* p, const float* origin, float* out)
{
    const float d[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
    const float length = Math_Sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Coincident points have no direction, so the origin comes back unchanged; the negated test
    // treats a NaN length alike.
    if (!(length > 0.0f))
    {
        out[0] = origin[0];
        out[1] = origin[1];
        out[2] = origin[2];
        return;
    }
    out[0] = origin[0] + d[0] / length;
    out[1] = origin[1] + d[1] / length;
    out[2] = origin[2] + d[2] / length;
}

void Vec_Normalize(const float* in, float* out)
{
    // Taken before any write, so in and out may be the same array. A zero vector, or one so small
    // that its squares vanish, gives zeros instead of a division by zero.
    const float length = Math_Sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
    for (int i = 0; i < 3; ++i)
        out[i] = (in[i] == 0.0f || !(length > 0.0f)) ? 0.0f : in[i] / length;
}
