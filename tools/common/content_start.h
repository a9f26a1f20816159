// The start-up the level tools share: the modules a level load needs, from the handle heap to
// the level loader, on a services table whose log slots the caller has set.
#pragma once
#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/db.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/tokenize.h"
#include "win/src/content/atx.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/shell/services.h"
#include "win/src/content/texture.h"

inline void ContentStart_Modules(SystemServices* table)
{
    const uint32_t bytes = 12288 * 1024;
    MainHandleHeap = Memory_CreateHeap(table->Alloc(bytes), bytes, 8192);
    ModuleDesc d{};
    Math_InitTables();
    List_SysInitialize(table, &d);
    List_SysStartup();
    Symbol_SysInitialize(table, &d);
    Cmm_SysInitialize(table, &d);
    Cmm_SysStartup();
    Symbol_SysStartup();
    Slope_SysInitialize(table, &d);
    Slope_SysStartup();
    DB_SysInitialize(table, &d);
    DB_SysStartup();
    Res_SysInitialize(table, &d);
    Res_SysStartup();
    Pcx_SysInitialize(table, &d);
    PCX_SysStartup();
    Res_InstallFileServices(table);
    Tokenize_SysInitialize(table, &d);
    Sound_SysInitialize(table, &d);
    Texture_BindServices(table);
    Texture_RegisterTypes();
    SysDef_CreateDefaultTexture();
    Item_SysInitialize(table, &d);
    Item_RegisterType();
    Atx_SysInitialize(table, &d);
    Atx_SysStartup();
    Atx_RegisterType();
    Level_SysInitialize(table, &d);
    Level_SysStartup();
    Level_RegisterTypes();
}
