// The Enemy module: logic type constructors, the common create/destroy/save/restore handler,
// the descriptor table of the logic types, and the level's boss actor.
#include "win/src/gameplay/enemy.h"

#include "util/src/shellstate.h"

#include <strings.h>

#include <cstring>

#include "util/src/module.h"
#include "win/src/content/item.h"
#include "win/src/content/wax.h"

namespace
{
ModuleLife enemy_life{"Enemy", "Enemy"};
Actor* enemy_boss = nullptr;
bool enemy_open = false;

struct StaticRow
{
    const char* func;
    const char* constructor;
    const char* descriptor;
};
// First match wins; the lower-case rows are the names as items write them.
constexpr StaticRow kStatics[] = {
    {"BGY_New", "BGY_New", "BGYStatic"},
    {"Marshal_New", "Marshal_New", "MarshalStatic"},
    {"Civilian_New", "Civilian_New", "CivilianStatic"},
    {"Twig_New", "Twig_New", "DrRukelStatic"},
    {"Korvado_New", "Korvado_New", "KorvadoStatic"},
    {"Thornhat_New", "Thornhat_New", "BGYStatic"},
    {"Farmer_New", "Farmer_New", "BGYStatic"},
    {"Rudge_New", "Farmer_New", "BGYStatic"},
    {"Orla_New", "Orla_New", "BGYStatic"},
    {"DrRukel_New", "DrRukel_New", "DrRukelStatic"},
    {"SixLanterns_New", "SixLanterns_New", "KorvadoStatic"},
    {"Tad_New", "Tad_New", "TadStatic"},
    {"Whipcord_New", "Whipcord_New", "BGYStatic"},
    {"Wildfire_New", "Wildfire_New", "BGYStatic"},
    {"shwynn_New", "ShWynn_New", "BGYStatic"},
    {"shthorn_New", "ShThorn_New", "BGYStatic"},
    {"shvado_New", "ShVado_New", "BGYStatic"},
    {"shebbe_New", "ShEbbe_New", "BGYStatic"},
    {"shorla_New", "ShOrla_New", "BGYStatic"},
    {"Chicken_New", "Chicken_New", "ChickenStatic"},
};
constexpr const char* kByName[] = {"BGYStatic", "MarshalStatic", "CivilianStatic", "DrRukelStatic",
                                   "TadStatic", "KorvadoStatic", "ChickenStatic"};
// Showdown portraits by the bound logic name.
constexpr const char* kShowdown[] = {"ShOrla_New", "ShWynn_New", "ShVado_New", "ShEbbe_New",
                                     "ShThorn_New"};

// The save stream's writer and reader, seen through the logic layer's one io type.
SysWriteFunc enemy_write = nullptr;
SysReadFunc enemy_read = nullptr;
int enemy_WriteIo(void* data, uint32_t bytes)
{
    return enemy_write(data, bytes);
}
int enemy_ReadIo(void* data, uint32_t bytes)
{
    return enemy_read(data, bytes);
}

Actor* enemy_Actor(const CmmWord* argv)
{
    return reinterpret_cast<Actor*>(argv[LOGIC_ARG_ACTOR]);
}

LogicRecord* enemy_Record(const Actor* actor)
{
    return reinterpret_cast<LogicRecord*>(actor->logicData);
}

void enemy_FreeRecord(Actor* actor)
{
    LogicRecord* record = enemy_Record(actor);
    if (!record) return;
    Logic_FreeRecord(record);
    delete record;
    actor->logicData = 0;
}

bool enemy_IsCommon(CmmWord message)
{
    return message == LOGIC_MSG_CREATE || message == LOGIC_MSG_DELETE ||
           message == LOGIC_MSG_SAVE || message == LOGIC_MSG_RESTORE;
}

// The constructors' common path: the handler for its four messages, the logic layer for the
// rest. `after` runs after a 101, 123 or 124 that succeeded.
CmmWord enemy_Run(int argc, CmmWord* argv, void (*after)(Actor* actor, CmmWord message))
{
    if (argc < 2 || !argv) return 1;
    const CmmWord message = argv[LOGIC_ARG_MESSAGE];
    if (enemy_IsCommon(message))
    {
        const CmmWord result = Enemy_Dispatch(argc, argv);
        if (result == 0 && after && message != LOGIC_MSG_DELETE) after(enemy_Actor(argv), message);
        return result;
    }
    Actor* actor = enemy_Actor(argv);
    LogicRecord* record = actor ? enemy_Record(actor) : nullptr;
    if (!record) return 1;
    return static_cast<CmmWord>(Logic_Dispatch(argc, argv, record));
}

void enemy_Uncounted(Actor* actor, uint32_t logicClass)
{
    Logic_UncountEnemy(actor);
    actor->logicClass = logicClass;
}
} // namespace

// ---- lifecycle ----------------------------------------------------------------------------------

MODULE_LIFE_INIT_TERM(Enemy, enemy_life, Enemy_SysStartup, Enemy_SysShutdown, Enemy_SysSave,
                      Enemy_SysRestore, Enemy_SysPause, Enemy_SysResume)
MODULE_LIFE_PLAIN_STARTUP(Enemy, enemy_life)

int Enemy_SysSave(SysWriteFunc)
{
    if (enemy_life.services) enemy_life.services->LogStatus("Saving: Enemy System (Success)\n");
    return 0;
}

int Enemy_SysRestore(SysReadFunc)
{
    if (enemy_life.services) enemy_life.services->LogStatus("Restoring: Enemy System (Success)\n");
    return 0;
}

int Enemy_SysPause(void)
{
    return 0;
}

void Enemy_SysResume(void) {}

int Enemy_SysOpen(void)
{
    if (!enemy_open)
    {
        enemy_open = true;
        enemy_boss = nullptr;
    }
    return 0;
}

int Enemy_SysClose(void)
{
    enemy_open = false;
    enemy_boss = nullptr;
    return 0;
}

// ---- descriptors and the boss -------------------------------------------------------------------

void Enemy_FindStatic(MHANDLE item, const EnemyStatic** descriptor, const char** constructor)
{
    char function[ITEM_NAME_FIELD] = {};
    SystemServices* s = enemy_life.services;
    if (item && s)
    {
        if (const auto* block = static_cast<const ItemBlock*>(s->HandleLock(item)))
            memcpy(function, block->function, sizeof function);
        s->HandleUnlock(item);
    }
    function[ITEM_NAME_FIELD - 1] = 0;
    const StaticRow* row = &kStatics[0];
    for (const StaticRow& r : kStatics)
    {
        if (strcasecmp(r.func, function) == 0)
        {
            row = &r;
            break;
        }
    }
    if (descriptor) *descriptor = Logic_FindBuiltIn(row->descriptor);
    if (constructor) *constructor = row->constructor;
}

const EnemyStatic* Enemy_FindStaticByName(const char* name)
{
    for (const char* n : kByName)
        if (name && strcasecmp(n, name) == 0) return Logic_FindBuiltIn(n);
    return Logic_FindBuiltIn("BGYStatic");
}

Actor* Enemy_GetBoss(void)
{
    return enemy_boss;
}

void Enemy_SetBoss(Actor* actor)
{
    if (!enemy_boss) enemy_boss = actor;
}

// ---- the common handler -------------------------------------------------------------------------

CmmWord Enemy_Dispatch(int argc, CmmWord* argv)
{
    if (argc < 2 || !argv) return 1;
    Actor* actor = enemy_Actor(argv);
    const CmmWord message = argv[LOGIC_ARG_MESSAGE];
    switch (message)
    {
        case LOGIC_MSG_CREATE:
        {
            Actor_Check(actor);
            if (argc < 3) return 1;
            const MHANDLE item = reinterpret_cast<MHANDLE>(argv[LOGIC_ARG_DATA]);
            auto* record = new LogicRecord{};
            const EnemyStatic* descriptor = nullptr;
            const char* name = nullptr;
            Enemy_FindStatic(item, &descriptor, &name);
            // Bound by its canonical name, every later message reaches the constructor.
            bool ok = Logic_SetActorLogic(actor, name, reinterpret_cast<uintptr_t>(record)) == 0;
            if (ok)
            {
                record->desc = const_cast<EnemyStatic*>(descriptor);
                ok = Logic_CreateEnemy(actor, record, item) == 0;
            }
            if (!ok)
            {
                // An enemy that was never made would keep the level from being cleared.
                Logic_UncountEnemy(actor);
                Actor_ClearLogic(actor);
                Logic_FreeRecord(record);
                delete record;
                actor->logicData = 0;
                return 1;
            }
            if (actor->repKind == ACTOR_REP_SPRITE && actor->repInstance)
                Wax_SetLogic(static_cast<WaxInstance*>(actor->repInstance), actor, name);
            for (size_t i = 0; i < sizeof kShowdown / sizeof kShowdown[0]; ++i)
            {
                // The showdown portraits the results screen shows.
                if (strcasecmp(actor->logicFunc, kShowdown[i]) == 0)
                    ShowdownId = static_cast<uint32_t>(i + 1);
            }
            return 0;
        }
        case LOGIC_MSG_DELETE:
            Actor_Check(actor);
            enemy_FreeRecord(actor);
            Actor_ClearLogic(actor);
            return 0;
        case LOGIC_MSG_SAVE:
        {
            if (argc < 4 || !actor || !enemy_Record(actor)) return 1;
            enemy_write = reinterpret_cast<SysWriteFunc>(argv[LOGIC_ARG_EXTRA]);
            if (!enemy_write) return 1;
            return Logic_SaveRecord(enemy_WriteIo, enemy_Record(actor));
        }
        case LOGIC_MSG_RESTORE:
        {
            if (argc < 4 || !actor) return 1;
            enemy_read = reinterpret_cast<SysReadFunc>(argv[LOGIC_ARG_EXTRA]);
            if (!enemy_read) return 1;
            auto* record = new LogicRecord{};
            // The kind's own values are where a descriptor made again from its item starts, as
            // at creation (a Marshal's, not the default kind's).
            for (const StaticRow& r : kStatics)
                if (strcasecmp(r.constructor, actor->logicFunc) == 0)
                {
                    record->desc = const_cast<EnemyStatic*>(Logic_FindBuiltIn(r.descriptor));
                    break;
                }
            actor->logicData = reinterpret_cast<uintptr_t>(record);
            return Logic_RestoreRecord(enemy_ReadIo, record);
        }
        default:
            return 1;
    }
}

// ---- constructors -------------------------------------------------------------------------------

CmmWord BGY_New(int argc, CmmWord* argv)
{
    return enemy_Run(argc, argv, nullptr);
}

CmmWord Chicken_New(int argc, CmmWord* argv)
{
    return enemy_Run(argc, argv,
                     [](Actor* actor, CmmWord message)
                     {
                         if (message == LOGIC_MSG_CREATE)
                             enemy_Uncounted(actor, LOGIC_LOGIC | LOGIC_VERMIN);
                     });
}

CmmWord Marshal_New(int argc, CmmWord* argv)
{
    return enemy_Run(argc, argv,
                     [](Actor* actor, CmmWord message)
                     {
                         if (message == LOGIC_MSG_CREATE)
                             enemy_Uncounted(actor, LOGIC_LOGIC | LOGIC_GOODGUY);
                     });
}

CmmWord Civilian_New(int argc, CmmWord* argv)
{
    return enemy_Run(argc, argv,
                     [](Actor* actor, CmmWord message)
                     {
                         if (message == LOGIC_MSG_CREATE)
                             enemy_Uncounted(actor, LOGIC_LOGIC | LOGIC_VERMIN | LOGIC_CIVILIAN);
                     });
}

CmmWord ShEbbe_New(int argc, CmmWord* argv)
{
    return enemy_Run(argc, argv,
                     [](Actor* actor, CmmWord)
                     {
                         actor->logicClass |= LOGIC_BOSS;
                         enemy_boss = actor;
                     });
}

CmmWord Generic_New(int argc, CmmWord* argv)
{
    if (argc < 3 || !argv || argv[LOGIC_ARG_MESSAGE] != LOGIC_MSG_CREATE) return 1;
    Actor* actor = enemy_Actor(argv);
    Actor_Check(actor);
    return Logic_LoadCostume(actor, reinterpret_cast<MHANDLE>(argv[LOGIC_ARG_DATA])) == 0 ? 0 : 1;
}

CmmFunc Enemy_Constructor(const char* name)
{
    struct Row
    {
        const char* name;
        CmmFunc function;
    };
    static const Row kRows[] = {
        {"Thornhat_New", BGY_New},      {"Orla_New", BGY_New},        {"ShWynn_New", BGY_New},
        {"ShThorn_New", BGY_New},       {"ShVado_New", BGY_New},      {"ShOrla_New", BGY_New},
        {"Whipcord_New", BGY_New},      {"BGY_New", BGY_New},         {"ShEbbe_New", ShEbbe_New},
        {"Wildfire_New", ShEbbe_New},   {"Chicken_New", Chicken_New}, {"Marshal_New", Marshal_New},
        {"Civilian_New", Civilian_New}, {"Generic_New", Generic_New},
    };
    for (const Row& r : kRows)
        if (name && strcmp(r.name, name) == 0) return r.function;
    return nullptr;
}
