// What the two level-file targets share: the modules a level load needs, started once on a
// quiet services table with its own handle heap.
#pragma once
#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/db.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "fuzz_support.h"
#include "util/src/list.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/tokenize.h"
#include "win/src/content/atx.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/content/texture.h"

// Brings up the modules in dependency order and returns the services table they were all given.
// Lists, symbols and memory come first, then slopes, the level database and resources, and last
// the content types, which register with the resource module. Callers run it once per process and
// keep the table.
inline SystemServices* LevelFuzz_Start()
{
    SystemServices* t = Fuzz_ServicesWithHeap(12288);
    // One zeroed descriptor is passed to each initialize call in turn; nothing here reads it back.
    ModuleDesc d{};
    Math_InitTables();
    List_SysInitialize(t, &d);
    List_SysStartup();
    Symbol_SysInitialize(t, &d);
    Cmm_SysInitialize(t, &d);
    Cmm_SysStartup();
    // Symbol is initialized before Cmm but started after it, so the two pairs are interleaved on
    // purpose.
    Symbol_SysStartup();
    Slope_SysInitialize(t, &d);
    Slope_SysStartup();
    DB_SysInitialize(t, &d);
    DB_SysStartup();
    Res_SysInitialize(t, &d);
    Res_SysStartup();
    Tokenize_SysInitialize(t, &d);
    Sound_SysInitialize(t, &d);
    Texture_BindServices(t);
    Texture_RegisterTypes();
    SysDef_CreateDefaultTexture();
    Item_SysInitialize(t, &d);
    Item_RegisterType();
    Atx_SysInitialize(t, &d);
    Atx_SysStartup();
    Atx_RegisterType();
    Level_SysInitialize(t, &d);
    Level_SysStartup();
    Level_RegisterTypes();
    return t;
}
