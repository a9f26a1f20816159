// What it takes to draw a level file with the software renderer outside the game: the modules
// the level loader and the renderer need, the level with its colour map and depth map handed to
// the view, and a frame at a pose into a caller's 8-bit picture. Header-only, shared by the
// levelshot tool, the level render tests and the render benchmark.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "eng/src/draw.h"
#include "eng/src/math/emath.h"
#include "eng/src/eskar.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/db/planes.h"
#include "eng/src/render.h"
#include "eng/src/render_objects.h"
#include "eng/src/sprite.h"
#include "util/src/color.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/dll.h"
#include "util/src/kbd.h"
#include "util/src/module.h"
#include "win/src/shell/platform.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/tokenize.h"
#include "win/src/content/atx.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/texture.h"
#include "win/src/content/texture3d.h"
#include "win/src/content/wax.h"

namespace levelshot
{
// What the pictures show of the level's objects: each object's item names its costume or 3D
// object, and the actor carries just that (no logic runs outside the game).
inline Actor* PlaceObject(const char* name, Sector* sector, float x, float y, float z, int kind,
                          uint32_t)
{
    SystemServices* s = View_GetServices();
    char file[96];
    snprintf(file, sizeof file, "%s.itm", name);
    const ResHandle item = Res_Alloc(ITEM_TYPE, file);
    char animation[ITEM_NAME_FIELD] = {};
    if (item)
    {
        const auto* block =
            static_cast<const ItemBlock*>(s->HandleLock(reinterpret_cast<MHANDLE>(item)));
        if (block) memcpy(animation, block->animation, sizeof animation);
        s->HandleUnlock(reinterpret_cast<MHANDLE>(item));
        Res_Free(item);
    }
    animation[ITEM_NAME_FIELD - 1] = 0;
    if (!animation[0]) snprintf(animation, sizeof animation, "%s%s", name, kind ? ".3do" : ".nwx");
    const float at[3] = {x, y, z};
    const char* dot = strrchr(animation, '.');
    bool model = dot && strlen(dot) == 4;
    for (int k = 0; model && k < 4; ++k) model = std::tolower(uint8_t(dot[k])) == ".3do"[k];
    const ResHandle r = Res_Alloc(model ? OBJ3DO_TYPE : WAX_TYPE, animation);
    if (!r) return nullptr;
    Actor* a = model ? Misc_Create3DActor(r, sector, at) : Misc_CreateWaxActor(r, sector, at);
    Res_Free(r);
    return a;
}

// Starts the modules on `s` (whose handle heap exists) with a view of width x height. False
// when one refuses.
inline bool StartModules(SystemServices* s, int32_t width, int32_t height)
{
    ModuleDesc d{};
    Math_InitTables();
    Color_SetServices(s);
    if (Eskar_SysInitialize(s, &d) != 0) return false;
    Eskar_SetViewSize(width, height, 8);
    if (Eskar_SysStartup() != 0) return false;
    if (List_SysInitialize(s, &d) != 0 || List_SysStartup() != 0) return false;
    if (Symbol_SysInitialize(s, &d) != 0 || Cmm_SysInitialize(s, &d) != 0 ||
        Cmm_SysStartup() != 0 || Symbol_SysStartup() != 0)
        return false;
    if (Slope_SysInitialize(s, &d) != 0 || Slope_SysStartup() != 0) return false;
    if (DB_SysInitialize(s, &d) != 0 || DB_SysStartup() != 0) return false;
    if (DB_SysOpen() != 0 || Actor_SysOpen() != 0) return false;
    if (Res_SysInitialize(s, &d) != 0 || Res_SysStartup() != 0) return false;
    if (Pcx_SysInitialize(s, &d) != 0 || PCX_SysStartup() != 0) return false;
    Res_InstallFileServices(s);
    if (Tokenize_SysInitialize(s, &d) != 0) return false;
    if (Drivers_SysInitialize(s, &d) != 0) return false;
    if (Sound_SysInitialize(s, &d) != 0 || Sound_SysStartup() != 0) return false;
    Texture_BindServices(s);
    Texture_RegisterTypes();
    if (!SysDef_CreateDefaultTexture()) return false;
    if (Item_SysInitialize(s, &d) != 0) return false;
    Item_RegisterType();
    if (Atx_SysInitialize(s, &d) != 0 || Atx_SysStartup() != 0) return false;
    Atx_RegisterType();
    if (Wax_SysInitialize(s, &d) != 0 || Wax_SysStartup() != 0) return false;
    Wax_RegisterType();
    if (Obj3DO_SysInitialize(s, &d) != 0) return false;
    Obj3DO_RegisterType();
    Misc_ActorStartup(s);
    if (Level_SysInitialize(s, &d) != 0 || Level_SysStartup() != 0) return false;
    Level_RegisterTypes();
    Level_GetLinks()->createActorByName = PlaceObject;
    // The objects of the middle difficulty, as a single-player game places them.
    Difficulty = 0x200000;
    *Render_GetLinks() = RenderLinks{
        .CalcFrame = [](void* instance, int16_t angle, WaxFrame* out)
        { return Wax_CalcFrame(static_cast<WaxInstance*>(instance), angle, out); },
        .GetUserData = [](void* instance)
        { return Wax_GetUserData(static_cast<WaxInstance*>(instance)); },
        .GetTexture = nullptr,
        .FreeTexture = nullptr,
    };
    View* view = World_GetWorld()->views[0];
    return view && View_SetSize(view, width, height, 8) == 1;
}

inline void StopModules()
{
    Actor_SysClose();
    DB_SysClose();
    Res_PurgeAll();
    Level_SysShutdown();
    Wax_SysShutdown();
    Wax_SysTerminate();
    Obj3DO_SysTerminate();
    Sound_SysShutdown();
    Atx_SysShutdown();
    Eskar_SysShutdown();
    Eskar_SysTerminate();
}

inline View* MainView()
{
    return World_GetWorld()->views[0];
}

// Loads "<name>" (a .lvt of the open archives and folders) and gives its colour map and the
// default depth map to the views, as the shell does. 0 when refused.
inline ResHandle LoadLevel(SystemServices* s, const char* name)
{
    const ResHandle h = Res_Alloc(LEVEL_TYPE_LVTF, name);
    if (!h) return 0;
    Res_SetDiscard(h, 1);
    auto* level = static_cast<Level*>(s->HandleLock(reinterpret_cast<MHANDLE>(h)));
    if (!level->depthMap)
    {
        // Made once: it stays registered under its name for every later level.
        static bool made = false;
        if (!made) made = Texture_CreateDefaultDepthMap("defdmp.pcx") != nullptr;
        level->depthMap = made ? Res_Alloc(TEXTURE_TYPE_DMPF, "defdmp.pcx") : 0;
    }
    s->HandleUnlock(reinterpret_cast<MHANDLE>(h));
    Level_ChangeCMap(h, 0);
    // The level's objects file beside it places its actors (a level without one has none).
    char objects[256];
    snprintf(objects, sizeof objects, "%s", name);
    if (char* dot = strrchr(objects, '.'))
    {
        snprintf(dot, sizeof objects - size_t(dot - objects), ".obt");
        // The level loaded last: the objects file places its actors into it.
        LoadedLevel = reinterpret_cast<void*>(h);
        Res_Alloc(LEVEL_TYPE_OBTF, objects);
    }
    return h;
}

// The level's first palette as 0x00RRGGBB words (256 of them); false when it has none.
inline bool LevelPalette(SystemServices* s, ResHandle h, uint32_t* out)
{
    const auto* level = static_cast<const Level*>(s->HandleLock(reinterpret_cast<MHANDLE>(h)));
    const ResHandle p =
        level->paletteCount ? Res_Alloc(TEXTURE_TYPE_PCXP, level->paletteNames[0]) : 0;
    s->HandleUnlock(reinterpret_cast<MHANDLE>(h));
    if (!p) return false;
    memcpy(out, s->HandleLock(reinterpret_cast<MHANDLE>(p)), 256 * sizeof(uint32_t));
    s->HandleUnlock(reinterpret_cast<MHANDLE>(p));
    Res_Free(p);
    return true;
}

// The sector of the level holding the point (by x and z alone when no span holds y); null when
// the point is in none.
inline Sector* SectorAt(ResHandle h, float x, float y, float z)
{
    const SectorArray a = Level_GetSectorArray(h);
    if (Sector* s = Sector_FindByPoint(&a, x, y, z)) return s;
    return Sector_FindByPoint2D(&a, x, z);
}

// Draws one frame of `view` into `bitmap` (of the view's size).
// The view's colour map, depth map and shade table locked for one frame, as the game's view
// does: without them the software picture is drawn unlit.
struct ViewTables
{
    explicit ViewTables(View* v) : view(v)
    {
        for (int i = 0; i < 3; ++i)
            *pointer(i) = handle(i)
                              ? static_cast<uint8_t*>(View_GetServices()->HandleLock(handle(i)))
                              : nullptr;
    }
    ~ViewTables()
    {
        for (int i = 0; i < 3; ++i)
        {
            if (handle(i)) View_GetServices()->HandleUnlock(handle(i));
            *pointer(i) = nullptr;
        }
    }
    MHANDLE handle(int i) const
    {
        return i == 0 ? view->colourMap : i == 1 ? view->depthMap : view->shadeTable;
    }
    uint8_t** pointer(int i) const
    {
        return i == 0 ? &view->colourMapPtr : i == 1 ? &view->depthMapPtr : &view->shadeTablePtr;
    }
    View* view;
};

inline void DrawFrame(View* view, GraphBitmap* bitmap, Sector* sector, float x, float y, float z,
                      uint16_t yaw, uint16_t pitch)
{
    view->target = bitmap;
    Render_SetCamera(view, x, z, y, yaw, pitch, sector);
    ViewTables tables(view);
    Render_DrawFrame(view);
}
// ---- The picture of the 3D card -------------------------------------------------------------

// Opens the display driver `driver` of the folder `driversDir` in a 16-bit mode of width x
// height with its 3D rasterizer, and the card textures beside it; false when any refuses.
inline bool StartCard(SystemServices* s, const char* driversDir, const char* driver, int32_t width,
                      int32_t height)
{
    if (Module_SysInitialize(s) != 0 || Module_SysStartup() != 0) return false;
    for (ModuleInitFunc init : {Kbd_SysInitialize, Platform_SysInitialize, DLL_SysInitialize})
    {
        ModuleDesc desc;
        Module_ClearDesc(&desc);
        if (init(s, &desc) != 0) return false;
        const ModuleId id = Module_Register(&desc);
        if (!id || Module_Startup(id) != 0) return false;
    }
    Platform_SetBaseValue("Drivers Directory", driversDir);
    ModuleDesc d{};
    if (Display_SysInitialize(s, &d) != 0 || Display_SysStartup() != 0) return false;
    if (!Platform_CreateMainWindow("levelshot", 0, 0, width, height)) return false;
    Display_SetMainWindow(Platform_GetMainWindow());
    if (Display_OpenDriver(driver) != 0) return false;
    DisplayMode mode{width, height, 16, 0, nullptr, 0, {}};
    if (Display_Allocate(&mode) != 0) return false;
    if (Display3D_SysInitialize(s, &d) != 0 || Display3D_SysStartup() != 0) return false;
    if (Display3D_Open() != 0) return false;
    if (Texture3D_SysInitialize(s, &d) != 0 || Texture3D_SysStartup() != 0) return false;
    RenderLinks* links = Render_GetLinks();
    links->GetTexture = [](const Texture* t, int translucent) {
        return Texture3D_GetTexture(reinterpret_cast<MHANDLE>(const_cast<Texture*>(t)),
                                    translucent);
    };
    links->FreeTexture = [](const Texture* t)
    { Texture3D_FreeTexture(reinterpret_cast<MHANDLE>(const_cast<Texture*>(t))); };
    Sprite_GetLinks()->GetCelTexture = Texture3D_GetCelTexture;
    return true;
}

inline void StopCard()
{
    Display3D_Close();
    Texture3D_SysShutdown();
    Texture3D_SysTerminate();
    Display3D_SysShutdown();
    Display_SysShutdown();
    Display_SysTerminate();
    Module_SysShutdown();
    Module_SysTerminate();
}

// The colour tables of the card from the level (after its colour map is set).
inline void SetCardPalette(SystemServices* s, ResHandle h, const uint32_t* palette)
{
    Display_SetPaletteRange(palette, 0, 256);
    Level_ChangePalette(h, 0, 0);
    auto* level = static_cast<Level*>(s->HandleLock(reinterpret_cast<MHANDLE>(h)));
    Texture3D_SetPalette(level);
    s->HandleUnlock(reinterpret_cast<MHANDLE>(h));
}

// Draws one frame of `view` on the card and shows it; the batch's triangles are handed over.
inline void DrawFrame3D(View* view, Sector* sector, float x, float y, float z, uint16_t yaw,
                        uint16_t pitch)
{
    view->target = nullptr;
    // The sky a frame meets is drawn first in the next one: a pose under the sky takes two.
    for (int pass = 0; pass < 2; ++pass)
    {
        Display3D_ClearDisplay();
        Display3D_ClearZBuffer();
        Render_SetCamera(view, x, z, y, yaw, pitch, sector);
        ViewTables tables(view);
        Render_DrawFrame3D(view);
        if (pass == 0 && Render_GetSkyTexture() && !Render_GetSkyTriCount())
        {
            Display3D_Render();
            continue;
        }
        break;
    }
    Display3D_Render();
    Display_PageFlip();
}
} // namespace levelshot
