// The Enemy module: logic type constructors, the common create/destroy/save/restore handler,
// the descriptor table of the logic types, and the level's boss actor.
#include "win/src/gameplay/enemy.h"

#include "util/src/shellstate.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "db/src/collide.h"
#include "db/src/dbm.h"
#include "eng/src/math/emath.h"
#include "util/src/module.h"
#include "win/src/content/item.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/logic_ops.h"

namespace
{
// Creates, deletes, saves and restores the LogicRecord behind each enemy actor, and passes its
// other messages to the logic layer. At creation the item's function name picks a row holding a
// constructor name and a built-in descriptor; the actor is bound to that constructor, which then
// receives its later messages. Constructors add what is special to their kind, such as boss
// marking, after the common handler has succeeded. The boss pointer and the hidden boss's flags
// are shared by the whole level and reset when the module opens, while the weapon slots are loaded
// once and stay.
ModuleLife enemy_life{"Enemy", "Enemy"};
// Boss constructors overwrite this after create, save and restore, while Enemy_SetBoss fills it
// only when it is empty.
Actor* enemy_boss = nullptr;
bool enemy_open = false;
// The hidden boss: the level's first one made; whether it has shown itself.
bool enemy_korvadoCreated = false;
// A copy of the boss actor's ACTOR_VISIBLE flag, refreshed on its ticks and after delete, save and
// restore. The flag on the actor is what decides.
bool enemy_korvadoActive = false;

// The weapon slots live for the whole run: loaded at the first level opened.
constexpr const char* kWeaponSlots[ENEMY_WEAPON_SLOTS] = {
    "ipistol", "bgdynam", "bgknife", "bgfist",  "bgsgun",  "weapon0", "weapon1", "weapon2",
    "weapon3", "weapon4", "weapon5", "weapon6", "weapon7", "weapon8", "weapon9"};
// Slot 0 keeps the pistol, which is also the answer for a weapon name nobody knows. The order must
// match kWeaponSlots, because Enemy_GetWeapon uses fixed indices for its short names.
WeaponDescriptor enemy_weapons[ENEMY_WEAPON_SLOTS];
bool enemy_weaponsLoaded = false;

// One item function name with what it leads to. The constructor may differ from the name looked
// up: "Rudge_New" is bound as "Farmer_New" with the BGYStatic descriptor.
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
// The descriptor names Enemy_FindStaticByName accepts; any other name gets BGYStatic.
constexpr const char* kByName[] = {"BGYStatic", "MarshalStatic", "CivilianStatic", "DrRukelStatic",
                                   "TadStatic", "KorvadoStatic", "ChickenStatic"};
// Showdown portraits by the bound logic name.
constexpr const char* kShowdown[] = {"ShOrla_New", "ShWynn_New", "ShVado_New", "ShEbbe_New",
                                     "ShThorn_New"};

// The save stream's writer and reader, seen through the logic layer's one io type.
SysWriteFunc enemy_write = nullptr;
// The logic layer's callback has no room for a context argument, so Enemy_Dispatch puts the stream
// function here just before each save or restore. Two streams can therefore not be interleaved.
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

// The actor holds the record's address as an integer, and 0 means it has none.
LogicRecord* enemy_Record(const Actor* actor)
{
    return reinterpret_cast<LogicRecord*>(actor->logicData);
}

// What the record holds is released before the record itself. Clearing logicData afterwards lets a
// second call return early instead of freeing twice.
void enemy_FreeRecord(Actor* actor)
{
    LogicRecord* record = enemy_Record(actor);
    if (!record) return;
    Logic_FreeRecord(record);
    delete record;
    actor->logicData = 0;
}

// These four go to the common handler because it manages the record's lifetime; on create and
// restore there is no record yet to dispatch to.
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
        // Delete is left out because the record has been freed by then and the actor's logic
        // cleared.
        if (result == 0 && after && message != LOGIC_MSG_DELETE) after(enemy_Actor(argv), message);
        return result;
    }
    Actor* actor = enemy_Actor(argv);
    LogicRecord* record = actor ? enemy_Record(actor) : nullptr;
    // Any message outside the common four needs a record, so an actor without one is refused with
    // 1.
    if (!record) return 1;
    return static_cast<CmmWord>(Logic_Dispatch(argc, argv, record));
}

// Takes an actor out of the enemy count, then replaces its whole class. Class bits given during
// creation are lost unless they are in the new value.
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
    // Nothing is written to the stream here: each actor's record is saved through its own
    // LOGIC_MSG_SAVE. The restore side likewise reads nothing, and the two must stay in step.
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
    // A second open without a close between changes nothing, so the boss and the hidden boss's
    // flags survive it.
    if (!enemy_open)
    {
        enemy_open = true;
        if (!enemy_weaponsLoaded)
        {
            // Set before the loading, so it is attempted once per run whatever comes of it.
            // Closing the module does not clear it.
            enemy_weaponsLoaded = true;
            // A weapon item that is missing leaves the pistol's modes in its slot.
            WeaponDescriptor pistol{};
            Weapon_LoadDescriptor(kWeaponSlots[0], 0, &pistol);
            for (WeaponDescriptor& w : enemy_weapons) w = pistol;
            for (int i = 1; i < ENEMY_WEAPON_SLOTS; ++i)
            {
                // Most levels have few of the items: one that is not there is passed over
                // without a load (and its warnings).
                char file[16];
                // The longest slot name has 7 characters; with ".itm" and the terminator that
                // makes 12 bytes of the 16.
                snprintf(file, sizeof file, "%s.itm", kWeaponSlots[i]);
                if (!enemy_life.services || enemy_life.services->FileSize(file) < 0) continue;
                // Loaded into a local first, so a load that fails partway cannot spoil the pistol
                // values already in the slot.
                WeaponDescriptor loaded{};
                if (Weapon_LoadDescriptor(kWeaponSlots[i], 0, &loaded) == 0)
                    enemy_weapons[i] = loaded;
            }
        }
        // Marks from the level before must go, or the first hidden boss of this one would be taken
        // for a later copy and made a dummy.
        enemy_korvadoCreated = false;
        enemy_korvadoActive = false;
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
    // Zeroed, so a null item or a failed lock leaves an empty name, which matches no row and falls
    // to the default.
    char function[ITEM_NAME_FIELD] = {};
    SystemServices* s = enemy_life.services;
    if (item && s)
    {
        // The name is copied out so that the item can be unlocked before the search.
        if (const auto* block = static_cast<const ItemBlock*>(s->HandleLock(item)))
            memcpy(function, block->function, sizeof function);
        s->HandleUnlock(item);
    }
    // The item's field may be filled to its last byte, and the comparison needs a terminator.
    function[ITEM_NAME_FIELD - 1] = 0;
    // The first row is also the fallback: an unknown function becomes BGY_New with BGYStatic. The
    // match ignores case, so "rudge_new" still finds its row and yields Farmer_New.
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

const char* Enemy_WeaponSlotName(int slot)
{
    return slot >= 0 && slot < ENEMY_WEAPON_SLOTS ? kWeaponSlots[slot] : nullptr;
}

// Unlike the lookup by name, a slot out of range gives null, so the caller must check.
const WeaponDescriptor* Enemy_GetWeaponSlot(int slot)
{
    return slot >= 0 && slot < ENEMY_WEAPON_SLOTS ? &enemy_weapons[slot] : nullptr;
}

const WeaponDescriptor* Enemy_GetWeapon(const char* name)
{
    // The short names are tried before the slot names: "shotgun" is slot 4 (bgsgun) and "fist"
    // slot 3 (bgfist). A null or unknown name gets the pistol, so the result is never null.
    if (!name) return &enemy_weapons[0];
    if (strcasecmp(name, "pistol") == 0) return &enemy_weapons[0];
    if (strcasecmp(name, "shotgun") == 0) return &enemy_weapons[4];
    if (strcasecmp(name, "fist") == 0) return &enemy_weapons[3];
    for (int i = 0; i < ENEMY_WEAPON_SLOTS; ++i)
        if (strcasecmp(name, kWeaponSlots[i]) == 0) return &enemy_weapons[i];
    return &enemy_weapons[0];
}

Actor* Enemy_GetBoss(void)
{
    return enemy_boss;
}

void Enemy_SetBoss(Actor* actor)
{
    // The first actor set stays the boss until the module is opened or closed, unless a boss
    // constructor overwrites it.
    if (!enemy_boss) enemy_boss = actor;
}

// ---- the common handler -------------------------------------------------------------------------

CmmWord Enemy_Dispatch(int argc, CmmWord* argv)
{
    // Here and in the constructors 0 means handled and 1 means refused or failed.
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
                // The built-in descriptor is in place before the logic layer reads the item, so it
                // is the starting point for the enemy's values. The cast only fits the field's
                // type.
                record->desc = const_cast<EnemyStatic*>(descriptor);
                ok = Logic_CreateEnemy(actor, record, item) == 0;
            }
            if (!ok)
            {
                // An enemy that was never made would keep the level from being cleared.
                Logic_UncountEnemy(actor);
                // The actor is unbound before its record is freed, so it is never left bound to
                // memory that is gone. logicData is cleared last for later callers that test it.
                Actor_ClearLogic(actor);
                Logic_FreeRecord(record);
                delete record;
                actor->logicData = 0;
                return 1;
            }
            // Only a sprite with a live instance is told of its logic; other representations skip
            // this.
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
            // The stream function travels in the extra argument, hence the four words; an actor
            // without a record cannot be saved.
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
                    // The match is on the constructor column, since creation bound the actor under
                    // that name and not the item's. With no match the descriptor stays null from
                    // the zeroed record.
                    record->desc = const_cast<EnemyStatic*>(Logic_FindBuiltIn(r.descriptor));
                    break;
                }
            // Attached before the reading, so the record belongs to the actor whatever the result,
            // and a later delete frees it.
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

// A chicken does not count as an enemy, so the level can be cleared with it alive. The class is
// changed on create alone; save and restore leave it as it is.
CmmWord Chicken_New(int argc, CmmWord* argv)
{
    return enemy_Run(argc, argv,
                     [](Actor* actor, CmmWord message)
                     {
                         if (message == LOGIC_MSG_CREATE)
                             enemy_Uncounted(actor, LOGIC_LOGIC | LOGIC_VERMIN);
                     });
}

// Same path as the chicken, but the actor ends up classed as a good guy.
CmmWord Marshal_New(int argc, CmmWord* argv)
{
    return enemy_Run(argc, argv,
                     [](Actor* actor, CmmWord message)
                     {
                         if (message == LOGIC_MSG_CREATE)
                             enemy_Uncounted(actor, LOGIC_LOGIC | LOGIC_GOODGUY);
                     });
}

// Also uncounted; it carries the civilian bit on top of the vermin one.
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
                         // Runs after create, save and restore alike. Repeating it is harmless,
                         // and after a restore it is what sets the boss pointer again, since the
                         // module's own save writes nothing.
                         actor->logicClass |= LOGIC_BOSS;
                         enemy_boss = actor;
                     });
}

namespace
{
// The bosses that stand for a level: the level's boss, and for the stationary ones never moving.
void enemy_MakeBoss(Actor* actor, CmmWord)
{
    actor->logicClass |= LOGIC_BOSS;
    enemy_boss = actor;
}

void enemy_MakeStationaryBoss(Actor* actor, CmmWord message)
{
    enemy_MakeBoss(actor, message);
    // Set after the common handler has run, so it overrides what the item or the save gave for
    // this field.
    if (LogicRecord* record = enemy_Record(actor)) record->stationary = 1;
}

// A Shot at one of the bosses only another character's weapon cannot hurt. The shooter is the
// object the message came from (its source): the origin is the boss itself.
void enemy_BossShot(Actor* actor, LogicRecord* record, const void* message)
{
    LogicLink* link = Logic_GetLink();
    // The source packs two numbers: the low 11 bits are one index and the next 8 bits the other. A
    // source of 0x1805 gives 3 and 5.
    const uint32_t source = link->messageSource ? link->messageSource(message) : 0;
    auto* shooter = static_cast<Actor*>(
        Dbm_GetObjectPtr((source >> 11) & 0xFF, static_cast<int32_t>(source & 0x7FF)));
    // A shooter that has game logic of its own does no damage and causes no pain. A source that
    // resolves to no object is let through and still hurts.
    if (shooter && (shooter->logicClass & LOGIC_LOGIC)) return;
    // A deadly shot goes straight to the end of the level; only one that is survived raises the
    // pain event.
    const int32_t death = Logic_ApplyShot(record, message);
    if (death != 0)
        Logic_BossKilled(); // killing the boss ends the level
    else
        Logic_HandleEvent(actor, record, LOGIC_EV_PAIN);
}

// Object messages of those bosses: the Shot is theirs; the others go on to the logic layer only
// when `passOthers`.
CmmWord enemy_BossObject(int argc, CmmWord* argv, bool passOthers)
{
    Actor* actor = enemy_Actor(argv);
    LogicRecord* record = actor ? enemy_Record(actor) : nullptr;
    if (!record) return 1;
    const void* message = argc > 2 ? reinterpret_cast<const void*>(argv[LOGIC_ARG_DATA]) : nullptr;
    LogicLink* link = Logic_GetLink();
    // The link's callbacks may be unset. Without messageType no message is recognised as a Shot,
    // and it is treated like the others.
    if (message && link->messageType && link->messageType(message) == LOGIC_NET_SHOT)
    {
        enemy_BossShot(actor, record, message);
        return 0;
    }
    // Swallowed messages report 0, so the sender sees them as handled.
    return passOthers ? static_cast<CmmWord>(Logic_Dispatch(argc, argv, record)) : 0;
}

bool enemy_IsObject(int argc, const CmmWord* argv)
{
    return argc >= 2 && argv && argv[LOGIC_ARG_MESSAGE] == LOGIC_MSG_OBJECT;
}

uint32_t enemy_Now()
{
    return enemy_life.services ? enemy_life.services->Now() : 0;
}

// The signed difference keeps working when the clock wraps: with now at 5 and the timer at
// 0xFFFFFFFB the difference is 10, so it is due. It holds while the two are less than half the
// 32-bit range apart.
bool enemy_Due(uint32_t now, uint32_t timer)
{
    return static_cast<int32_t>(now - timer) >= 0;
}

// now + max(0, period + r), r drawn once in [-half, half - 1].
uint32_t enemy_Jitter(uint32_t now, uint32_t period, uint32_t half)
{
    // `half` must not be 0, as it is the divisor. With half 1024 and period 500, a draw of -800
    // gives -300, which is raised to 0, so the timer is due at once.
    const int64_t r = static_cast<int64_t>(Math_Rand() % (2 * half)) - static_cast<int64_t>(half);
    const int64_t next = static_cast<int64_t>(period) + r;
    return now + static_cast<uint32_t>(next > 0 ? next : 0);
}

// ---- the hidden boss ----

Actor* enemy_LocalPlayer()
{
    return Player_GetActor(LocalPlayer);
}

// Shadows the player out of sight while half the enemies are down, and shows itself at the
// nearest spot out of his sight once more than 80 % are.
void enemy_HiddenBossTick(Actor* actor, LogicRecord* record)
{
    const float total = Logic_GetEnemyTotal();
    const float killed = Logic_GetEnemyKilled();
    const uint32_t now = enemy_Now();
    Actor* player = enemy_LocalPlayer();
    const EnemyStatic* d = record->desc;
    // With 20 enemies nothing happens up to 10 kills, taunts come from 11 to 16, and the boss
    // appears from 17 on. An empty count of 0 also lands here and keeps it hidden.
    if (killed <= 0.8f * total)
    {
        if (killed > 0.5f * total && enemy_Due(now, record->tauntTimer) && player)
        {
            const LogicPoint p =
                Logic_PickPointInArc(LogicArc{player->x, player->z, 0, 16156, 50.0f, 150.0f});
            // The point is only two-dimensional, so the player's own height and sector are used.
            // The boss is still invisible and without collision at this time.
            Actor_SetPosition(actor, p.x, player->y, p.z, player->sector);
            Logic_Taunt(record, 0, 1);
            record->tauntTimer = enemy_Jitter(now, d ? d->tauntTimerTime : 0, 8192);
        }
        // The next look is two seconds away, as nothing here needs checking every frame.
        actor->timer = now + 2000;
        return;
    }
    if (!player) return;
    // Each spot is judged from where the boss would stand, without moving it there: a hidden
    // boss that moved through every spot would tell every peer each position.
    int best = -1;
    float bestDistance = 0.0f;
    // A height of 0 or less counts as 0, so the sight line then starts at the feet.
    const float eye = actor->height > 0.0f ? actor->height : 0.0f;
    const float playerEye = player->y + (player->height > 0.0f ? player->height : 0.0f);
    for (int i = 0; i < Logic_SpotCount(); ++i)
    {
        Sector* sector = nullptr;
        float x = 0, y = 0, z = 0;
        if (Logic_GetSpot(i, &sector, &x, &y, &z) != 0) continue;
        const float distance = Math_ApproxDist2D(x, z, player->x, player->z);
        // The distance test comes first to spare the sight check for spots that could not win. At
        // equal distance the earlier spot stays.
        if (best >= 0 && distance >= bestDistance) continue;
        // A spot from which the player can be seen is rejected, so the boss does not pop up in
        // view.
        if (Collide_LineOfSight(sector, player->sector, x, y + eye, z, player->x, playerEye,
                                player->z))
            continue;
        best = i;
        bestDistance = distance;
    }
    if (best < 0) return; // tried again on the next tick
    Sector* sector = nullptr;
    float x = 0, y = 0, z = 0;
    // Only the index was kept in the loop, so the winning spot is read again.
    Logic_GetSpot(best, &sector, &x, &y, &z);
    Actor_SetPosition(actor, x, y, z, sector);
    // Undoes what Korvado_New set at creation; the dirty bit marks the changed flags.
    actor->flags &= ~ACTOR_NO_COLLIDE;
    actor->flags |= ACTOR_VISIBLE | ACTOR_FLAGS_DIRTY;
    enemy_korvadoActive = true;
    Logic_SetTarget(record, player);
    // Leaves two seconds after the appearance before the next evaluation.
    record->evalTimer = now + 2000;
}
} // namespace

// Object messages are taken out before the common path so that shots from other characters can be
// ignored; what is not a Shot still reaches the logic layer.
CmmWord Twig_New(int argc, CmmWord* argv)
{
    if (enemy_IsObject(argc, argv)) return enemy_BossObject(argc, argv, true);
    return enemy_Run(argc, argv, enemy_MakeStationaryBoss);
}

CmmWord Tad_New(int argc, CmmWord* argv)
{
    if (enemy_IsObject(argc, argv)) return enemy_BossObject(argc, argv, true);
    return enemy_Run(argc, argv, enemy_MakeStationaryBoss);
}

// Differs from Twig_New in two ways: object messages other than a Shot are dropped, and the boss
// is free to move.
CmmWord Farmer_New(int argc, CmmWord* argv)
{
    if (enemy_IsObject(argc, argv)) return enemy_BossObject(argc, argv, false);
    return enemy_Run(argc, argv, enemy_MakeBoss);
}

CmmWord Korvado_New(int argc, CmmWord* argv)
{
    if (argc < 2 || !argv) return 1;
    Actor* actor = enemy_Actor(argv);
    const CmmWord message = argv[LOGIC_ARG_MESSAGE];
    if (message == LOGIC_MSG_CREATE)
    {
        Actor_Check(actor);
        // Every one leaves its place as a spot the boss may appear at.
        Logic_AddSpot(actor->sector, actor->x, actor->y, actor->z);
        if (enemy_korvadoCreated)
        {
            // Later copies serve only as places to appear. They get no record, and so refuse other
            // messages with 1.
            actor->flags |= ACTOR_IS_DUMMY | ACTOR_FLAGS_DIRTY;
            return 0;
        }
        enemy_korvadoCreated = true;
        // Hidden and without collision before the common handler runs, so the boss is never seen
        // at its starting place.
        actor->flags &= ~ACTOR_VISIBLE;
        actor->flags |= ACTOR_NO_COLLIDE | ACTOR_FLAGS_DIRTY;
        const CmmWord result = Enemy_Dispatch(argc, argv);
        if (result == 0) enemy_MakeBoss(actor, message);
        return result;
    }
    if (message == LOGIC_MSG_DELETE || message == LOGIC_MSG_SAVE || message == LOGIC_MSG_RESTORE)
    {
        // A restored boss never passed through create. Without this the next one created would
        // become a second boss.
        enemy_korvadoCreated = true;
        const CmmWord result = Enemy_Dispatch(argc, argv);
        // A boss saved after it had appeared comes back active, as its visible flag tells.
        if (actor) enemy_korvadoActive = (actor->flags & ACTOR_VISIBLE) != 0;
        if (result == 0 && message != LOGIC_MSG_DELETE) enemy_MakeBoss(actor, message);
        return result;
    }
    LogicRecord* record = actor ? enemy_Record(actor) : nullptr;
    if (!record) return 1;
    if (message == LOGIC_MSG_TICK)
    {
        enemy_korvadoActive = (actor->flags & ACTOR_VISIBLE) != 0;
        // While hidden, the tick belongs to the hidden routine alone. If that makes the boss
        // appear, normal thinking starts with the following tick.
        if (!enemy_korvadoActive)
        {
            enemy_HiddenBossTick(actor, record);
            return 0;
        }
    }
    // The level ends when the dying animation is over, not at the deadly hit, and the message goes
    // no further.
    if (message == LOGIC_MSG_ANIM_ENDED && record->mode == LOGIC_MODE_DYING)
    {
        Logic_BossKilled();
        return 0;
    }
    // Messages to a boss still hidden are dropped but reported as handled, so it cannot be hurt or
    // woken early.
    return enemy_korvadoActive ? static_cast<CmmWord>(Logic_Dispatch(argc, argv, record)) : 0;
}

// ---- the stationary shooter ----

uint32_t Enemy_AltThink(Actor* actor, LogicRecord* record, uint32_t event)
{
    // A small state machine kept in aiState. Ticks drive it through 3 (chor 33), 5 (a burst of
    // shots) and 8 (waiting), with 7 as the restart; the attack and animation events only leave
    // marks or change the chor. Every path returns 0.
    if (!actor || !record) return 0;
    const EnemyStatic* d = record->desc;
    // Both marks share aiState with the state number, so they are masked off before comparing.
    // This one says the state has not yet run its entry work.
    constexpr uint32_t kEntered = 0x80000000u;
    constexpr uint32_t kShotFired = 0x40000000u;
    const uint32_t state = record->aiState & ~(kEntered | kShotFired);
    if (event == LOGIC_EV_ATTACKED)
    {
        // Only noted here; the next tick in state 5 reads the mark and starts the next shot or
        // ends the burst.
        if (state == 5) record->aiState |= kShotFired;
        return 0;
    }
    if (event == LOGIC_EV_ANIMATION)
    {
        const uint32_t last = Logic_GetLastAnimMessage();
        if (state == 6 && d &&
            (last == LOGIC_MSG_ANIM_EVENT || last == LOGIC_MSG_ANIM_EVENT96 ||
             last == LOGIC_MSG_ANIM_LOOPED || last == LOGIC_MSG_ANIM_ENDED))
        {
            // The shooting chor follows the movement: walking and running have their own, and
            // anything else uses the plain one.
            const int32_t chor = record->currentChor == d->walkChor  ? d->walkShootChor
                                 : record->currentChor == d->runChor ? d->runShootChor
                                                                     : d->shootChor;
            Logic_SetChor(record, chor);
        }
        return 0;
    }
    if (event != LOGIC_EV_TICK) return 0;
    const uint32_t now = Logic_GetClock();
    // A pending request is used up once and restarts the machine at 7, whatever state it was in.
    if (record->mode & LOGIC_MODE_PENDING)
    {
        record->mode &= ~LOGIC_MODE_PENDING;
        record->aiState = kEntered | 7;
    }
    // A taunt timer of 0 means no taunts, so it is tested apart from the clock.
    if (record->tauntTimer != 0 && enemy_Due(now, record->tauntTimer))
    {
        Logic_Taunt(record, 0, 0);
        record->tauntTimer = enemy_Jitter(now, d ? d->tauntTimerTime : 0, 4096);
    }
    if (enemy_Due(now, record->shootTimer))
    {
        // Rearmed even when an attack is already under way; the test below then keeps that attack
        // from being restarted.
        record->shootTimer = enemy_Jitter(now, d ? d->shootTimerTime : 0, 1024);
        const uint32_t current = record->aiState & ~(kEntered | kShotFired);
        if (current != 3 && current != 5) record->aiState = kEntered | 3;
    }
    // One state after another may be entered on the same tick (7 leads to 8 at once).
    for (int step = 0; step < 4; ++step)
    {
        const bool entered = (record->aiState & kEntered) != 0;
        const uint32_t current = record->aiState & ~(kEntered | kShotFired);
        // Cleared before the state runs, so entry work is done once; a case that moves on sets it
        // again for the next state.
        record->aiState &= ~kEntered;
        switch (current)
        {
            case 3:
                if (entered) Logic_SetChor(record, 33);
                if (record->chorFinished)
                {
                    // With the target in sight the burst begins on this same tick; otherwise the
                    // attack is given up for the waiting state.
                    record->aiState = kEntered | (record->targetVisible ? 5u : 8u);
                    continue;
                }
                return 0;
            case 5:
            {
                if (entered)
                {
                    // The draw is 1 to 4 and 4 is cut to 3, so a burst of three comes from two of
                    // the four remainders. stateTimer counts shots here, not time.
                    const uint32_t burst = 1 + Math_Rand() % 4;
                    record->stateTimer = burst > 3 ? 3 : burst;
                }
                if (entered || (record->aiState & kShotFired))
                {
                    record->aiState &= ~kShotFired;
                    // With a burst of 2, entry starts the first shot and leaves 1, the first mark
                    // starts the second and leaves 0, and the second mark ends the burst in state
                    // 8.
                    if (record->stateTimer == 0)
                    {
                        record->aiState = kEntered | 8;
                        continue;
                    }
                    --record->stateTimer;
                    if (d) Logic_SetChor(record, d->shootChor);
                    Logic_FaceTarget(record);
                }
                // Done on each tick of the burst, not only when a shot starts, so the aim follows
                // a moving target.
                if (record->target) Logic_SetYaw(record, Logic_AngleToActor(actor, record->target));
                return 0;
            }
            case 7:
                if (entered)
                {
                    // Old stacked states and retries are dropped so that they cannot resume after
                    // the restart.
                    Logic_FreeStack(record);
                    record->retry = 0;
                    record->aiState = kEntered | 8;
                    continue;
                }
                return 0;
            case 8:
                // Nothing here leaves this state; the shoot timer above moves it to 3.
                if (entered) Logic_SetChor(record, 35);
                return 0;
            default:
                return 0;
        }
    }
    return 0;
}

// Only puts the item's costume on the actor: no record is made, and any message but create is
// refused with 1.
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
    // Compared with case, unlike the item lookup, because the names come from the constructor
    // column of kStatics. A constructor added there needs a row here too, or its name resolves to
    // null. Several names may share one function, as Wildfire_New does with ShEbbe_New.
    static const Row kRows[] = {
        {"Thornhat_New", BGY_New},      {"Orla_New", BGY_New},
        {"ShWynn_New", BGY_New},        {"ShThorn_New", BGY_New},
        {"ShVado_New", BGY_New},        {"ShOrla_New", BGY_New},
        {"Whipcord_New", BGY_New},      {"BGY_New", BGY_New},
        {"ShEbbe_New", ShEbbe_New},     {"Wildfire_New", ShEbbe_New},
        {"Chicken_New", Chicken_New},   {"Marshal_New", Marshal_New},
        {"Civilian_New", Civilian_New}, {"Generic_New", Generic_New},
        {"Twig_New", Twig_New},         {"Hesket_New", Twig_New},
        {"DrRukel_New", Twig_New},      {"Tad_New", Tad_New},
        {"Farmer_New", Farmer_New},     {"Rudge_New", Farmer_New},
        {"Korvado_New", Korvado_New},   {"SixLanterns_New", Korvado_New},
    };
    for (const Row& r : kRows)
        if (name && strcmp(r.name, name) == 0) return r.function;
    return nullptr;
}
