/*
 * Brings the engine up and down as one module and keeps the scope's circle mask.
 * Eskar_SysInitialize hands the services to the view, clip and draw code before World is
 * initialised. Eskar_SetViewSize must run before Eskar_SysStartup, which makes the main and scope
 * views from the sizes it stored. The mask is a single cached block, rebuilt when its size or
 * diameter changes and freed at shutdown. The initialised and started flags guard the order of the
 * lifecycle calls.
 */
#include "eng/src/eskar.h"

#include <cstring>

#include "eng/src/draw.h"
#include "eng/src/eclip.h"
#include "eng/src/math/emath.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "contracts/bytes.h"

namespace
{
SystemServices* eskar_services = nullptr;
bool eskar_initialised = false;
bool eskar_started = false;
int32_t eskar_width = 0;
int32_t eskar_height = 0;
int32_t eskar_depth = 8;
int32_t eskar_scopeSize = 0;

// One byte per pixel, n x n. Size and diameter are those last asked for, so Eskar_EnsureScopeMask
// can tell whether the block still fits.
uint8_t* eskar_mask = nullptr;
int32_t eskar_maskSize = 0;
int32_t eskar_maskDiameter = 0;
bool eskar_maskPresent = false;

// Angles count 16384 to the full turn, so 273 x 360 / 16384 gives 6.0 degrees.
constexpr int16_t ESKAR_MAIN_FOV = 4096; // a quarter turn
constexpr int16_t ESKAR_SCOPE_FOV = 273; // about 6 degrees

// Before the first initialisation there is nowhere to log.
void eskar_Status(const char* text)
{
    if (eskar_services) eskar_services->LogStatus("%s", text);
}
void eskar_Error(const char* text)
{
    if (eskar_services) eskar_services->LogError("%s", text);
}

// Runs before each rebuild as well as at shutdown. With no mask held it does not touch the
// services pointer, so it may be called before initialisation.
void eskar_FreeMask()
{
    if (eskar_mask) eskar_services->Free(eskar_mask);
    eskar_mask = nullptr;
    eskar_maskSize = eskar_maskDiameter = 0;
    eskar_maskPresent = false;
}
} // namespace

int Eskar_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    // The services are passed on before the reinitialise test, so a second call replaces them
    // everywhere even though it then fails.
    eskar_services = services;
    View_SetServices(services);
    Render_SetClipServices(services);
    Draw_SetServices(services);
    eskar_Status("Initialize: Eskar System ");
    if (!eskar_initialised)
    {
        eskar_initialised = true;
        if (desc)
            *desc = ModuleDesc{Eskar_SysInitialize, Eskar_SysTerminate, Eskar_SysStartup,
                               Eskar_SysShutdown,   Eskar_SysSave,      Eskar_SysRestore,
                               Eskar_SysPause,      Eskar_SysResume};
        // World fills a local descriptor that is dropped here; the shell drives World through this
        // module's own entries.
        ModuleDesc own{};
        if (World_SysInitialize(services, &own) == 0)
        {
            eskar_Status("(Success)\n");
            return 0;
        }
    }
    eskar_Status("(Fail)\n");
    eskar_Error("Eskar_SysInitialize: Attempt to reinitialize Eskar system\n");
    return 1;
}

void Eskar_SysTerminate(void)
{
    eskar_Status("Terminate: Eskar System.\n");
    if (eskar_initialised)
        World_SysTerminate();
    else
        eskar_Error("Eskar_SysTerminate: Attempt to terminate non-initialized Eskar module\n");
    eskar_initialised = false;
}

int Eskar_SysStartup(void)
{
    eskar_Status("Startup: Eskar System ");
    if (!eskar_initialised)
    {
        eskar_Status("Eskar_SysStartup:  Attempt to Startup uninitialized module\n");
        return 1;
    }
    if (eskar_started)
    {
        eskar_Status("(Fail)\n");
        eskar_Error("Eskar_SysStartup: Attempt to restart Eskar system\n");
        return 1;
    }
    eskar_started = true;
    const int result = World_SysStartup();
    // The order matters: creating a view already sets its projection and camera, which call the
    // math functions, so the tables come first. The main view is added ahead of the scope view
    // because the scope code takes the main view to be views[0].
    Math_InitTables();
    World* world = World_GetWorld();
    World_AddView(world, View_Create(eskar_width, eskar_height, eskar_depth, ESKAR_MAIN_FOV));
    World_AddView(world, View_Create(eskar_scopeSize, eskar_scopeSize, 8, ESKAR_SCOPE_FOV));
    Eskar_EnsureScopeMask(eskar_scopeSize, eskar_scopeSize);
    World_DetectMMX();
    if (result == 0)
    {
        eskar_Status("(Success)\n");
        return 0;
    }
    eskar_Status("(Fail)\n");
    eskar_Error("Eskar_SysStartup: Attempt to restart Eskar system\n");
    return result;
}

void Eskar_SysShutdown(void)
{
    eskar_Status("Shutdown: Eskar System.\n");
    if (eskar_started)
        World_SysShutdown();
    else
        eskar_Error("Eskar_SysShutdown: Attempt to shutdown stopped Eskar module\n");
    eskar_FreeMask();
    eskar_started = false;
}

int Eskar_SysSave(SysWriteFunc write)
{
    eskar_Status("Saving: Eskar System");
    uint8_t block[12];
    // The block is a tag, the number 1 and a zero word. No engine state goes into it.
    memcpy(block, "EskB", 4);
    Bytes_PutU32(block + 4, 1);
    Bytes_PutU32(block + 8, 0);
    write(block, sizeof(block));
    eskar_Status("(Success)\n");
    return 0;
}

int Eskar_SysRestore(SysReadFunc read)
{
    eskar_Status("Restoring: Eskar System ");
    uint8_t word[4];
    // Reads the 12 bytes of Eskar_SysSave in three steps. The first mismatch stops the reading, so
    // after a failure the stream may stand partway through the block.
    bool ok = read(word, 4) == 0 && memcmp(word, "EskB", 4) == 0;
    ok = ok && read(word, 4) == 0 && Bytes_GetU32(word) == 1;
    ok = ok && read(word, 4) == 0 && Bytes_GetU32(word) == 0;
    eskar_Status(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

int Eskar_SysPause(void)
{
    return 0;
}

void Eskar_SysResume(void) {}

int Eskar_SetViewSize(int32_t width, int32_t height, int32_t depth)
{
    eskar_width = width;
    eskar_height = height;
    eskar_depth = depth;
    // Multiplies before dividing to keep the precision: 640 x 53 / 320 is 106. Views that already
    // exist keep their size.
    eskar_scopeSize = width * 53 / 320;
    View_SetDisplaySize(width, height);
    return 0;
}

int32_t Eskar_GetScopeSize(void)
{
    return eskar_scopeSize;
}

void Eskar_EnsureScopeMask(int32_t n, int32_t d)
{
    if (eskar_maskPresent && eskar_maskSize == n && eskar_maskDiameter == d) return;
    eskar_FreeMask();
    Eskar_BuildScopeMask(n, d);
}

// The circle is never wider than the block: a diameter above n is taken as n, so no row or
// column of the mask lies outside it.
void Eskar_BuildScopeMask(int32_t n, int32_t d)
{
    eskar_FreeMask();
    if (n <= 0) return;
    eskar_mask = static_cast<uint8_t*>(eskar_services->Alloc(uint32_t(n) * uint32_t(n)));
    if (!eskar_mask) return;
    eskar_maskSize = n;
    // Stored as asked, before the clamp below; otherwise a diameter above n would never match in
    // Eskar_EnsureScopeMask and the mask would be rebuilt on each use.
    eskar_maskDiameter = d;
    eskar_maskPresent = true;
    memset(eskar_mask, 1, size_t(n) * size_t(n));
    if (d > n) d = n;
    if (d < 0) d = 0;
    const int32_t r = d / 2, c = n / 2;
    // Each j clears one row from the top of the circle and its mirror from the bottom, w being
    // half the chord. For n = d = 8, r and c are 4; j = 1 gives s = 16 - 9 = 7 and w = 3, so
    // columns 1 to 6 of rows 1 and 6 are cleared.
    for (int32_t j = 0; j <= r; ++j)
    {
        const float s = float(r * r - (r - j) * (r - j));
        const int32_t w = cvtNear(Math_Sqrt(s));
        const int32_t rows[2] = {c - r + j, r - c + n - 1 - j};
        for (int32_t row : rows)
            memset(eskar_mask + size_t(row) * size_t(n) + size_t(c - w), 0, size_t(2 * w));
    }
}

// The pixels outside become 0, the value View_RenderScope passes to its transparent copy. If the
// mask could not be allocated, the block is left as it is.
void Eskar_ApplyScopeMask(int32_t n, int32_t d, uint8_t* pixels)
{
    Eskar_EnsureScopeMask(n, d);
    if (!eskar_maskPresent) return;
    const size_t count = size_t(n) * size_t(n);
    for (size_t i = 0; i < count; ++i)
        if (eskar_mask[i]) pixels[i] = 0;
}

const uint8_t* Eskar_GetScopeMask(int32_t* n, int32_t* d)
{
    *n = eskar_maskSize;
    *d = eskar_maskDiameter;
    return eskar_maskPresent ? eskar_mask : nullptr;
}

SystemServices* Eskar_GetServices(void)
{
    return eskar_services;
}
