/*
 * Runs the enemies of a level as event-driven state machines whose state is kept in a LogicRecord.
 * Messages enter at Logic_Dispatch, become events for Logic_HandleEvent, and a tick goes on to
 * ModeStep, which plays the current mode or calls the kind's think function before any move is
 * committed. A kind's numbers sit in a descriptor: a built-in one is copied, overlaid with item
 * keys, scaled by difficulty and shared between records. Short modes push the record's state and
 * pop it when they end. Saving and restoring a record run through one routine, so both directions
 * keep the same field order.
 */
#include "win/src/gameplay/logic.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <type_traits>

#include "db/src/db.h"
#include "db/src/dbm.h"
#include "eng/src/math/emath.h"
#include "contracts/bytes.h"
#include "util/src/shellstate.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "win/src/content/item.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/gen.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/enemy.h"
#include "win/src/gameplay/node.h"
#include "win/src/gameplay/logic_ops.h"

namespace
{

ModuleLife logic_life{"Logic", "Logic"};
// Optional hooks for reading and posting object messages. A hook may be null, so each use tests
// its pointer before the call.
LogicLink logic_link{};

float logic_total = 0.0f;
float logic_killed = 0.0f;
uint32_t logic_shotClock = 0;
uint32_t logic_tauntClock = 0;
bool logic_levelOpen = false;
// Keeps the showdown result from being reported twice in one level; Logic_SysOpen clears it.
bool logic_showdownPosted = false;
ResHandle logic_dust = 0;
uintptr_t logic_fallSound = 0;

// Read from the services when a tick arrives and left alone by other messages. A timer set while
// handling a shot or an alert therefore counts from the latest tick, whichever actor that tick was
// for.
uint32_t logic_clock = 0;
// Wake time of the actor now ticking: it starts at the clock plus 10000, is pulled earlier by
// Logic_LowerWake, and goes into actor->timer at the end of Logic_Dispatch. Since it is one
// global, a tick for a second actor started inside the first would overwrite it.
uint32_t logic_nextWake = 0;
uint32_t logic_random = 0;
uint32_t logic_lastAnim = 0;

// Descriptor copies are kept by address in records, so each lives in its own allocation.
std::vector<EnemyStatic*> logic_copies;
// A position remembered for the level. The sector may be null; Logic_SysSave writes that case as
// index 0xFFFFFFFF.
struct LogicSpot
{
    Sector* sector;
    float x, y, z;
};
std::vector<LogicSpot> logic_spots;
// ITEMs whose keys are being read: one met again is an INHERIT loop.
std::vector<MHANDLE> logic_reading;

SystemServices* Services()
{
    return logic_life.services;
}

// The format must take exactly one string, so a message without a placeholder of its own is passed
// as text with "%s". Nothing is logged while the services are absent.
void LogError(const char* format, const char* text)
{
    if (Services()) Services()->LogError(format, text);
}

float Clamp7(float v)
{
    return v < 0.0f ? 0.0f : (v > LOGIC_MOOD_MAX ? LOGIC_MOOD_MAX : v);
}

// The signed difference keeps the test right when the clock wraps: timer 0xFFFFFFF0 and clock 0x10
// differ by 32, so the timer is due. It holds while the two lie less than 2^31 apart, and a timer
// set to the current clock is due at once.
bool Due(uint32_t timer)
{
    return static_cast<int32_t>(logic_clock - timer) >= 0;
}

float FrameTime()
{
    return Actor_GetFrameTime();
}

// Item values are outside input: float to integer without overflow (NaN gives 0).
int64_t SafeInt(float v, int64_t lo, int64_t hi)
{
    if (!(v == v)) return 0;
    if (v <= static_cast<float>(lo)) return lo;
    // For hi = 0xFFFFFFFF the float bound rounds up to 4294967296, and the >= test sends that
    // value to hi. What gets past both tests fits in int64_t, so the cast below is defined.
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int64_t>(v);
}

float RandPitch(float base, float range)
{
    return base + Math_RandFloat(range);
}

void SetChor(LogicRecord* record, int32_t chor)
{
    Logic_SetChor(record, chor);
}

// A sound of the logic's own (class 1), kept by its handle.
uintptr_t Register(const char* name)
{
    return reinterpret_cast<uintptr_t>(Sound_RegisterDigi(name, ITEM_TYPE_WAVD, 64));
}

// The kind constructors by name; generators and path nodes are logic types of level objects
// beside the enemies.
CmmFunc Constructor(const char* name)
{
    if (name && strcmp(name, "Node_New") == 0) return Node_New;
    return name && strcmp(name, "Gen_New") == 0 ? Gen_New : Enemy_Constructor(name);
}

void PlayDescSound(LogicRecord* record, const char* name, float pitch)
{
    (void)pitch; // the sound plays at its own pitch
    if (record->actor && name[0]) Misc_PlaySoundFileAtActor(name, record->actor, 127, 64, 0);
}

// ---- built-in descriptors -------------------------------------------------------------------

EnemyStatic MakeCommon(const char* name)
{
    // Fields not assigned below, among them think, baseMode and throwMax, keep what the empty
    // initialiser gives them. BuiltIns then overwrites the fields in which the kinds differ.
    EnemyStatic s{};
    snprintf(s.name, sizeof s.name, "%s", name);
    snprintf(s.weaponName, sizeof s.weaponName, "pistol");
    // Goes together with weaponName: ReadKeys sets 0 for "fist" and 1 for the other weapons it
    // accepts, so a change to one needs a change to the other.
    s.weaponKind = 1;
    s.losTimerTime = 250;
    s.watchTimerTime = 300000;
    s.reaquireTimerTime = 5000;
    s.minFollowDist = 20.0f;
    s.maxFollowDist = 60.0f;
    s.radialVariance = 2048;
    s.walkSpeed = 8.0f;
    s.runSpeed = 12.0f;
    s.fovDist = 300.0f;
    s.fov = 6599;
    s.shootTimerTime = 2000;
    s.tauntTimerTime = 25000;
    s.shootChor = 10;
    s.walkChor = 1;
    s.chestDieChor = 21;
    s.hitChor = 20;
    s.watchChor = 0;
    s.duckChor = 3;
    s.health = 2.0f;
    s.duckTimerTime = 10000;
    s.moveInaccuracy = 20.0f;
    s.weaponInaccuracy = 4.0f;
    s.panicInaccuracy = 7.0f;
    snprintf(s.shootSound, sizeof s.shootSound, "enmyshot.wav");
    snprintf(s.dropItem, sizeof s.dropItem, "gdrop1.itm");
    s.legDieChor = 22;
    s.leftDieChor = 23;
    s.rightDieChor = 23;
    s.confidence = 0.75f;
    s.panicRate = 2.0f;
    s.runChor = 2;
    s.walkShootChor = 31;
    s.runShootChor = 32;
    s.aggressiveness = 4;
    s.shotMultiples = 1;
    s.maxStep = 3.0f;
    s.maxDrop = 15.0f;
    s.damage = 1.0f;
    snprintf(s.hitSound, sizeof s.hitSound, "bgy1hit.wav");
    snprintf(s.dieSound, sizeof s.dieSound, "bgy1die.wav");
    return s;
}

struct BuiltInRow
{
    const char* name;
    int32_t fov;
    uint32_t taunt;
    int32_t shootChor;
    float health, moveInacc, weaponInacc;
    const char* drop;
    float activate;
};
// Logic_GetBuiltIn indexes this table directly, so the rows must stand in the order of the
// LOGIC_STATIC_ constants. Whatever a row does not hold is the same for all kinds and comes from
// MakeCommon.
const BuiltInRow kBuiltIn[LOGIC_STATIC_COUNT] = {
    {"BGYStatic", 6599, 25000, 10, 2.0f, 20.0f, 4.0f, "gdrop1.itm", 0.0f},
    {"MarshalStatic", 6599, 25000, 10, 5.0f, 10.0f, 2.0f, "gdrop1.itm", 100.0f},
    {"CivilianStatic", 6599, 25000, -1, 2.0f, 20.0f, 4.0f, "", 0.0f},
    {"KorvadoStatic", 8146, 15000, 10, 6.0f, 5.0f, 1.0f, "gdrop1.itm", 200.0f},
    {"6LStatic", 8146, 15000, 10, 6.0f, 5.0f, 1.0f, "gdrop1.itm", 200.0f},
    {"DrRukelStatic", 8146, 15000, 10, 6.0f, 5.0f, 1.0f, "gdrop1.itm", 200.0f},
    {"TadStatic", 8146, 15000, 34, 6.0f, 0.0f, 0.0f, "gdrop1.itm", 0.0f},
    {"ChickenStatic", 6599, 25000, -1, 2.0f, 20.0f, 4.0f, "", 0.0f},
};

// Built on first use and not resized afterwards, so pointers into it handed out by
// Logic_GetBuiltIn and Logic_FindBuiltIn stay valid. The entries are unscaled; difficulty is
// applied to a level copy, and writing to an entry here would carry over into later levels.
std::vector<EnemyStatic>& BuiltIns()
{
    static std::vector<EnemyStatic> table = []
    {
        std::vector<EnemyStatic> t;
        for (const BuiltInRow& r : kBuiltIn)
        {
            EnemyStatic s = MakeCommon(r.name);
            s.fov = r.fov;
            s.tauntTimerTime = r.taunt;
            s.shootChor = r.shootChor;
            s.health = r.health;
            s.moveInaccuracy = r.moveInacc;
            s.weaponInaccuracy = r.weaponInacc;
            snprintf(s.dropItem, sizeof s.dropItem, "%s", r.drop);
            s.activateRadius = r.activate;
            // The stationary shooter thinks by its own function.
            if (strcmp(r.name, "TadStatic") == 0) s.think = Enemy_AltThink;
            t.push_back(s);
        }
        return t;
    }();
    return table;
}

// ---- item keys -------------------------------------------------------------------------------

enum KeyKind
{
    KEY_INT,
    KEY_TIME,
    KEY_FLOAT,
    KEY_ANGLE,
    KEY_NAME,
    KEY_TAUNTS
};
struct KeyRow
{
    // Selects both the conversion and the type that ApplyRow casts the field pointer to: int32_t
    // for INT and ANGLE, uint32_t for TIME, float for FLOAT, a char array for NAME, a string
    // vector for TAUNTS. The field is handed over as void*, so the compiler does not catch a row
    // whose kind and field disagree.
    KeyKind kind;
    const char* key;
    void* (*field)(EnemyStatic&);
};
#define LOGIC_FIELD(m)                                                                             \
    [](EnemyStatic& s) -> void* { return &s.m; }
// Rows are applied from top to bottom. Two spellings write aggressiveness, so an item that holds
// both ends up with the value of the later row.
const KeyRow kKeys[] = {
    {KEY_TIME, "LOS_TIMER_TIME", LOGIC_FIELD(losTimerTime)},
    {KEY_TIME, "WATCH_TIMER_TIME", LOGIC_FIELD(watchTimerTime)},
    {KEY_TIME, "REAQUIRE_TIMER_TIME", LOGIC_FIELD(reaquireTimerTime)},
    {KEY_FLOAT, "MIN_FOLLOW_DIST", LOGIC_FIELD(minFollowDist)},
    {KEY_FLOAT, "MAX_FOLLOW_DIST", LOGIC_FIELD(maxFollowDist)},
    {KEY_ANGLE, "RADIAL_VARIANCE", LOGIC_FIELD(radialVariance)},
    {KEY_FLOAT, "WALK_SPEED", LOGIC_FIELD(walkSpeed)},
    {KEY_FLOAT, "RUN_SPEED", LOGIC_FIELD(runSpeed)},
    {KEY_FLOAT, "FOV_DIST", LOGIC_FIELD(fovDist)},
    {KEY_ANGLE, "FOV", LOGIC_FIELD(fov)},
    {KEY_TIME, "SHOOT_TIMER_TIME", LOGIC_FIELD(shootTimerTime)},
    {KEY_TIME, "TAUNT_TIMER_TIME", LOGIC_FIELD(tauntTimerTime)},
    {KEY_INT, "SHOOT_CHOR", LOGIC_FIELD(shootChor)},
    {KEY_INT, "WALK_CHOR", LOGIC_FIELD(walkChor)},
    {KEY_INT, "CHEST_DIE_CHOR", LOGIC_FIELD(chestDieChor)},
    {KEY_INT, "HIT_CHOR", LOGIC_FIELD(hitChor)},
    {KEY_INT, "WATCH_CHOR", LOGIC_FIELD(watchChor)},
    {KEY_INT, "DUCK_CHOR", LOGIC_FIELD(duckChor)},
    {KEY_FLOAT, "HEALTH", LOGIC_FIELD(health)},
    {KEY_TIME, "DUCK_TIMER_TIME", LOGIC_FIELD(duckTimerTime)},
    {KEY_FLOAT, "MOVE_INACCURACY", LOGIC_FIELD(moveInaccuracy)},
    {KEY_FLOAT, "WEAPON_INACCURACY", LOGIC_FIELD(weaponInaccuracy)},
    {KEY_FLOAT, "PANIC_INACCURACY", LOGIC_FIELD(panicInaccuracy)},
    {KEY_NAME, "SHOOT_SOUND", LOGIC_FIELD(shootSound)},
    {KEY_NAME, "DROP_ITEM", LOGIC_FIELD(dropItem)},
    {KEY_FLOAT, "ACTIVATE_RADIUS", LOGIC_FIELD(activateRadius)},
    {KEY_INT, "LEG_DIE_CHOR", LOGIC_FIELD(legDieChor)},
    {KEY_INT, "LEFT_DIE_CHOR", LOGIC_FIELD(leftDieChor)},
    {KEY_INT, "RIGHT_DIE_CHOR", LOGIC_FIELD(rightDieChor)},
    {KEY_FLOAT, "CONFIDENCE", LOGIC_FIELD(confidence)},
    {KEY_FLOAT, "PANIC_RATE", LOGIC_FIELD(panicRate)},
    {KEY_INT, "RUN_CHOR", LOGIC_FIELD(runChor)},
    {KEY_INT, "WALK_SHOOT_CHOR", LOGIC_FIELD(walkShootChor)},
    {KEY_INT, "RUN_SHOOT_CHOR", LOGIC_FIELD(runShootChor)},
    {KEY_INT, "AGGRESSIVENESS", LOGIC_FIELD(aggressiveness)},
    {KEY_INT, "AGRESSIVENESS", LOGIC_FIELD(aggressiveness)},
    {KEY_INT, "BASE_MODE", LOGIC_FIELD(baseMode)},
    {KEY_INT, "SHOT_MULTIPLES", LOGIC_FIELD(shotMultiples)},
    {KEY_FLOAT, "MAX_STEP", LOGIC_FIELD(maxStep)},
    {KEY_FLOAT, "MAX_DROP", LOGIC_FIELD(maxDrop)},
    {KEY_FLOAT, "KILL_DIST", LOGIC_FIELD(killDist)},
    {KEY_FLOAT, "DAMAGE", LOGIC_FIELD(damage)},
    {KEY_NAME, "THROW_ITEM", LOGIC_FIELD(throwItem)},
    {KEY_FLOAT, "THROW_MAX", LOGIC_FIELD(throwMax)},
    {KEY_FLOAT, "THROW_MIN", LOGIC_FIELD(throwMin)},
    {KEY_FLOAT, "THROW_VELOCITY", LOGIC_FIELD(throwVelocity)},
    {KEY_NAME, "HIT_SOUND", LOGIC_FIELD(hitSound)},
    {KEY_NAME, "DIE_SOUND", LOGIC_FIELD(dieSound)},
    {KEY_TAUNTS, "LOS_TAUNTS", LOGIC_FIELD(tauntLists[0])},
    {KEY_TAUNTS, "NO_LOS_TAUNTS", LOGIC_FIELD(tauntLists[1])},
    {KEY_TAUNTS, "ALERT_TAUNTS", LOGIC_FIELD(tauntLists[2])},
};
#undef LOGIC_FIELD
static_assert(sizeof kKeys / sizeof kKeys[0] == 51, "the key table has 51 rows");

// Turns the item reader's zero-for-success into true. Callers use *out only after true, which is
// how a missing key leaves the descriptor's value as it was.
bool ReadFloat(MHANDLE item, const char* key, float* out)
{
    return Item_GetDataFloat(item, key, out) == 0;
}

bool ReadInt(MHANDLE item, const char* key, int32_t* out)
{
    return Item_GetDataInt(item, key, out) == 0;
}

// Reads one key and, if the item has it, converts it into the descriptor field named by the row.
// An absent key changes nothing, so values from the built-in kind or from an inherited item show
// through.
void ApplyRow(const KeyRow& row, MHANDLE item, EnemyStatic& s)
{
    void* field = row.field(s);
    switch (row.kind)
    {
        case KEY_INT:
        {
            int32_t v;
            if (ReadInt(item, row.key, &v)) *static_cast<int32_t*>(field) = v;
            break;
        }
        case KEY_TIME:
        {
            float v;
            // The item value is scaled by 1000 to the unit of the clock: 0.25 is stored as 250.
            // Negative values and NaN become 0, and values too large stop at 0xFFFFFFFF.
            if (ReadFloat(item, row.key, &v))
                *static_cast<uint32_t*>(field) =
                    static_cast<uint32_t>(SafeInt(v * 1000.0f, 0, 0xFFFFFFFFll));
            break;
        }
        case KEY_FLOAT:
        {
            float v;
            if (ReadFloat(item, row.key, &v)) *static_cast<float*>(field) = v;
            break;
        }
        case KEY_ANGLE:
        {
            float v;
            // An item value of 145 gives 6599.1 and is stored as 6599, the common fov default; 45
            // gives 2048. The limits are those of int16_t, so the narrowing cast cannot change the
            // value.
            if (ReadFloat(item, row.key, &v))
                *static_cast<int32_t*>(field) =
                    static_cast<int16_t>(SafeInt(v * 45.5112f, -32768, 32767));
            break;
        }
        case KEY_NAME:
        {
            // The word NULL, in any case, empties the field, which lets an item drop a sound or
            // item name it would otherwise take from its base. The write is bounded by
            // LOGIC_NAME_FIELD, so a field used in a KEY_NAME row must be at least that long.
            char text[LOGIC_NAME_FIELD];
            if (Item_GetDataStr(item, row.key, text, sizeof text) == 0)
                snprintf(static_cast<char*>(field), LOGIC_NAME_FIELD, "%s",
                         strcasecmp(text, "NULL") == 0 ? "" : text);
            break;
        }
        case KEY_TAUNTS:
        {
            char text[256];
            if (Item_GetDataStr(item, row.key, text, sizeof text) != 0) break;
            auto& list = *static_cast<std::vector<std::string>*>(field);
            // A list given twice (here or through INHERIT) keeps the first.
            if (!list.empty())
            {
                LogError("%s", "logic: *pIdTauntList == 0\n");
                break;
            }
            // Splits the text in place at the commas and skips empty parts: "a.wav,,b.wav" adds
            // two names. Each name is registered as a sound as it is added.
            for (char* p = text; *p;)
            {
                char* comma = strchr(p, ',');
                if (comma) *comma = '\0';
                if (*p)
                {
                    list.emplace_back(p);
                    Register(p);
                }
                if (!comma) break;
                p = comma + 1;
            }
            break;
        }
    }
}

void ReadKeys(MHANDLE item, EnemyStatic& s, LogicRecord* record, bool first);

// Applies the parent item's keys before the caller reads its own, so the child's values overwrite
// the parent's. The parent may name a parent in turn, and the recursion ends at an item without
// INHERIT, at one that cannot be loaded, or at a loop.
void ReadInherit(MHANDLE item, EnemyStatic& s, LogicRecord* record)
{
    char name[LOGIC_NAME_FIELD];
    if (Item_GetDataStr(item, "INHERIT", name, sizeof name) != 0 || !name[0]) return;
    MHANDLE parent = Item_LoadItem(name);
    if (!parent) return;
    bool loop = false;
    // Compares handles with the chain of items now being read: if A inherits B and B inherits A, A
    // is still on the list when B asks for it. Without this the recursion would not end.
    for (MHANDLE h : logic_reading) loop = loop || h == parent;
    if (loop)
        LogError("Logic: INHERIT loop at <%s> refused\n", name);
    else
        ReadKeys(parent, s, record, false);
    // Reached in the loop case too, because Item_LoadItem has already given out a handle by then.
    Res_Free(reinterpret_cast<ResHandle>(parent));
}

// Copies the name out while the item is locked, so the result stays usable after the unlock. The
// buffer is emptied first and comes back as an empty string when the item or the services are
// missing or the lock fails.
const char* ItemName(MHANDLE item, char* buffer, size_t size)
{
    buffer[0] = '\0';
    SystemServices* sv = Services();
    if (!item || !sv) return buffer;
    auto* block = static_cast<ItemBlock*>(sv->HandleLock(item));
    if (block) snprintf(buffer, size, "%s", block->name);
    sv->HandleUnlock(item);
    return buffer;
}

// Order matters: the parent's keys come first, then this item's own, so later writes win. Taunt
// lists are the exception, since ApplyRow keeps a list that is already filled. The item stays on
// logic_reading for the whole call, and the push and pop must stay paired for the loop check to
// work.
void ReadKeys(MHANDLE item, EnemyStatic& s, LogicRecord* record, bool first)
{
    logic_reading.push_back(item);
    ReadInherit(item, s, record);

    char text[LOGIC_NAME_FIELD];
    if (Item_GetDataStr(item, "WEAPON", text, sizeof text) == 0)
    {
        bool known = strcasecmp(text, "pistol") == 0 || strcasecmp(text, "shotgun") == 0 ||
                     strcasecmp(text, "fist") == 0;
        // Accepts "weapon" followed by exactly one digit: "weapon7" passes, "weapon12" does not.
        // An unknown name leaves both weaponName and weaponKind as they were.
        if (strncasecmp(text, "weapon", 6) == 0 && text[6] >= '0' && text[6] <= '9' && !text[7])
            known = true;
        if (known)
        {
            snprintf(s.weaponName, sizeof s.weaponName, "%s", text);
            s.weaponKind = strcasecmp(text, "fist") == 0 ? 0 : 1;
        }
    }
    Actor* actor = record ? record->actor : nullptr;
    // The presence of the key is what counts; its text is not looked at. The mark goes on the
    // actor and not into the descriptor, so it needs a record whose actor is already set.
    if (Item_GetDataStr(item, "BOSS", text, sizeof text) == 0 && actor)
    {
        actor->logicClass |= LOGIC_BOSS;
        Enemy_SetBoss(actor);
    }
    float v;
    // RADIUS and HEIGHT also go to the actor. They replace the size Logic_LoadCostume took from
    // the sprite, because the costume is loaded before the keys.
    if (ReadFloat(item, "RADIUS", &v) && actor) actor->radius = v;
    if (ReadFloat(item, "HEIGHT", &v) && actor) actor->height = v;
    for (const KeyRow& row : kKeys) ApplyRow(row, item, s);
    (void)first;
    logic_reading.pop_back();
}

// Multiplies the descriptor in place, so it must run once per copy; a second call would compound
// the factors. A level outside 1 to 4 counts as 2. With the common defaults, level 2 turns health
// 2.0 into 1.5, shootTimerTime 2000 into 4000 and damage 1.0 into 2.5, and leaves walkSpeed at
// 8.0.
void ScaleByDifficulty(EnemyStatic& s)
{
    int level = Shell_DifficultyLevel();
    if (level < 1 || level > 4) level = 2;
    const int i = level - 1;
    static const float kWalk[4] = {0.8f, 1.0f, 1.2f, 1.4f};
    static const float kShoot[4] = {2.0f, 2.0f, 0.5f, 1.5f};
    static const float kHealth[4] = {1.0f, 0.75f, 1.0f, 1.0f};
    static const float kInacc[4] = {2.0f, 0.75f, 0.75f, 1.0f};
    static const float kConf[4] = {0.3f, 1.0f, 1.7f, 1.6f};
    static const float kAggr[4] = {0.3f, 0.75f, 1.0f, 1.3f};
    static const float kDamage[4] = {0.8f, 2.5f, 2.8f, 4.0f};
    s.walkSpeed *= kWalk[i];
    s.runSpeed *= kWalk[i];
    s.shootTimerTime = static_cast<uint32_t>(
        SafeInt(static_cast<float>(s.shootTimerTime) * kShoot[i], 0, 0xFFFFFFFFll));
    s.health *= kHealth[i];
    s.moveInaccuracy *= kInacc[i];
    s.weaponInaccuracy *= kInacc[i];
    s.confidence *= kConf[i];
    // The fraction is dropped: the default 4 becomes 1, 3, 4 or 5 on levels 1 to 4. The pain event
    // asks for at least 4, so on levels 1 and 2 a default enemy does not get its shoot timer reset
    // when hit.
    const int64_t a = SafeInt(static_cast<float>(s.aggressiveness) * kAggr[i], -1, 8);
    // The decision table has eight columns (0-7): a value past them would wrap to the timid
    // column, so the top is 7.
    s.aggressiveness = a < 0 ? 0 : (a > 7 ? 7 : static_cast<int32_t>(a));
    s.damage *= kDamage[i];
}

// Records point to these descriptors through desc, so no record may use its desc after this call.
void FreeCopies()
{
    for (EnemyStatic* s : logic_copies)
    {
        delete s; // its sounds are released with the level
    }
    logic_copies.clear();
}

} // namespace

// ---- link, lifecycle ----------------------------------------------------------------------------

void Logic_SetLink(const LogicLink* link)
{
    // The hooks are copied, so the caller's struct need not outlive the call. A null link clears
    // them all, which turns the message functions below into no-ops or zero results.
    logic_link = link ? *link : LogicLink{};
}

LogicLink* Logic_GetLink(void)
{
    // Returns the live struct, not a copy: a write through this pointer changes the hooks in use.
    return &logic_link;
}

uint32_t Logic_MessageType(const void* message)
{
    return message && logic_link.messageType ? logic_link.messageType(message) : 0;
}

uint32_t Logic_MessageSource(const void* message)
{
    return message && logic_link.messageSource ? logic_link.messageSource(message) : 0;
}

void Logic_ReadAddVelocity(const void* message, float out[3])
{
    // Zeroed first, so the caller gets a defined vector even when no hook is set.
    out[0] = out[1] = out[2] = 0.0f;
    if (logic_link.readAddVelocity) logic_link.readAddVelocity(message, out);
}

void Logic_PostObjectMessage(uint32_t type, uint32_t toNid, Actor* from)
{
    if (logic_link.postObjectMessage) logic_link.postObjectMessage(type, toNid, from);
}

MODULE_LIFE_INIT_TERM(Logic, logic_life, Logic_SysStartup, Logic_SysShutdown, Logic_SysSave,
                      Logic_SysRestore, Logic_SysPause, Logic_SysResume)

int Logic_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(logic_life)) return 1;
    logic_fallSound = Register("bgfall.wav");
    // A deleted player or logic actor is let go by every enemy that targets it.
    Actor_AddDeleteCallback(Logic_ForgetTarget);
    return ModuleLife_EndStartup(logic_life, true);
}

void Logic_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(logic_life)) return;
    FreeCopies();
    if (logic_fallSound) Sound_UnregisterDigi(reinterpret_cast<DigiSound*>(logic_fallSound));
    logic_fallSound = 0;
}

int Logic_SysPause(void)
{
    return 0;
}

void Logic_SysResume(void) {}

int Logic_SysOpen(void)
{
    // Puts the per-level counters, clocks and spots back to their start values. This has to happen
    // before enemies are created, because Logic_CreateEnemy adds to logic_total.
    logic_total = logic_killed = 0.0f;
    logic_showdownPosted = false;
    logic_shotClock = logic_tauntClock = 0;
    logic_spots.clear();
    logic_ForgetWeapons();
    logic_dust = Res_Alloc(WAX_TYPE, "dust.nwx");
    logic_levelOpen = true;
    return 0;
}

int Logic_SysClose(void)
{
    if (logic_dust) Res_Free(logic_dust);
    logic_dust = 0;
    logic_spots.clear();
    logic_ForgetWeapons();
    // The descriptors belong to the level, so the next level reads its items afresh and scales
    // them by the difficulty set at that time.
    FreeCopies();
    logic_levelOpen = false;
    return 0;
}

// ---- types --------------------------------------------------------------------------------------

namespace
{
const char* const kTypeNames[] = {
    "Twig_New",    "Korvado_New", "Thornhat_New",    "Farmer_New",   "Hesket_New",   "Rudge_New",
    "Orla_New",    "DrRukel_New", "SixLanterns_New", "Tad_New",      "ShWynn_New",   "ShThorn_New",
    "ShVado_New",  "ShEbbe_New",  "ShOrla_New",      "Whipcord_New", "Wildfire_New", "BGY_New",
    "Chicken_New", "Marshal_New", "Civilian_New",    "Generic_New",  "Gen_New",      "Node_New"};
} // namespace

int Logic_TypeCount(void)
{
    return static_cast<int>(sizeof kTypeNames / sizeof kTypeNames[0]);
}

const char* Logic_TypeName(int index)
{
    return index >= 0 && index < Logic_TypeCount() ? kTypeNames[index] : nullptr;
}

// Returns how many names were registered; a result below Logic_TypeCount means a name had no
// constructor or the engine did not accept it.
int Logic_RegisterTypes(void)
{
    int n = 0;
    for (const char* name : kTypeNames)
    {
        CmmFunc f = Constructor(name);
        if (f && CmmEng_AddFunc(name, f, 0) == 0) ++n;
    }
    return n;
}

const EnemyStatic* Logic_GetBuiltIn(int which)
{
    return which >= 0 && which < LOGIC_STATIC_COUNT ? &BuiltIns()[size_t(which)] : nullptr;
}

const EnemyStatic* Logic_FindBuiltIn(const char* name)
{
    for (const EnemyStatic& s : BuiltIns())
        if (name && strcasecmp(s.name, name) == 0) return &s;
    return nullptr;
}

// ---- counters and lists -------------------------------------------------------------------------

void Logic_SetAllKilled(void)
{
    logic_killed = logic_total;
}

void Logic_UncountEnemy(Actor* actor)
{
    // Undoes the count made by Logic_CreateEnemy. The class test keeps actors that are not marked
    // as enemies from lowering the total.
    if (actor && (actor->logicClass & LOGIC_BADGUY)) logic_total -= 1.0f;
}

float Logic_GetEnemyTotal(void)
{
    return logic_total;
}

float Logic_GetEnemyKilled(void)
{
    return logic_killed;
}

void Logic_CountKill(void)
{
    logic_killed += 1.0f;
}

int Logic_CopyCount(void)
{
    return static_cast<int>(logic_copies.size());
}

// Compares without regard to case. A hit means the item's keys were already read and scaled in
// this level, so the descriptor can be shared as it is.
EnemyStatic* Logic_FindCopy(const char* name)
{
    for (EnemyStatic* s : logic_copies)
        if (name && strcasecmp(s->name, name) == 0) return s;
    return nullptr;
}

void Logic_AddSpot(Sector* sector, float x, float y, float z)
{
    logic_spots.push_back({sector, x, y, z});
}

int Logic_SpotCount(void)
{
    return static_cast<int>(logic_spots.size());
}

int Logic_GetSpot(int index, Sector** sector, float* x, float* y, float* z)
{
    // Returns 1 for an index outside the list and leaves the outputs untouched. A null output
    // pointer is skipped.
    if (index < 0 || static_cast<size_t>(index) >= logic_spots.size()) return 1;
    const LogicSpot& spot = logic_spots[size_t(index)];
    if (sector) *sector = spot.sector;
    if (x) *x = spot.x;
    if (y) *y = spot.y;
    if (z) *z = spot.z;
    return 0;
}

uint32_t Logic_GetClock(void)
{
    return logic_clock;
}

uint32_t Logic_GetNextWake(void)
{
    return logic_nextWake;
}

void Logic_LowerWake(uint32_t due)
{
    // Moves the wake time earlier and never later, so several timers can be offered in any order
    // and the nearest wins. The signed difference handles clock wrap in the same way as Due.
    if (static_cast<int32_t>(due - logic_nextWake) < 0) logic_nextWake = due;
}

uint32_t Logic_GetRandomWord(void)
{
    return logic_random;
}

uint32_t Logic_GetShotClock(void)
{
    return logic_shotClock;
}

void Logic_SetShotClock(uint32_t time)
{
    logic_shotClock = time;
}

uint32_t Logic_GetTauntClock(void)
{
    return logic_tauntClock;
}

void Logic_SetTauntClock(uint32_t time)
{
    logic_tauntClock = time;
}

uint32_t Logic_GetLastAnimMessage(void)
{
    return logic_lastAnim;
}

// ---- costume, keys, creation --------------------------------------------------------------------

int Logic_LoadCostume(Actor* actor, MHANDLE item)
{
    SystemServices* sv = Services();
    // Returns 1 when the item gives no usable costume, and Logic_CreateObject then stops before it
    // reads any keys.
    if (!actor || !item || !sv) return 1;
    auto* block = static_cast<ItemBlock*>(sv->HandleLock(item));
    if (!block)
    {
        sv->HandleUnlock(item);
        return 1;
    }
    char name[ITEM_NAME_FIELD];
    // The block may be used only while the item is locked, so the animation name is copied before
    // the unlock.
    snprintf(name, sizeof name, "%s", block->animation);
    sv->HandleUnlock(item);
    if (!name[0]) return 1;
    // Upper-cased because strstr below is case-sensitive: "bandit.nwx" has to match ".NWX". The
    // resource is then requested by the upper-case name as well.
    for (char* p = name; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    if (strstr(name, ".NWX"))
    {
        ResHandle res = Res_Alloc(WAX_TYPE, name);
        if (!res)
        {
            sv->LogError("Logic: unable to load costume: <%s>\n", name);
            return 1;
        }
        WaxInstance* instance = Wax_CreateInstance(res);
        if (!instance)
        {
            Res_Free(res);
            return 1;
        }
        actor->repResource = res;
        actor->repInstance = instance;
        actor->repKind = ACTOR_REP_SPRITE;
        float halfWidth = 0.0f, height = 0.0f;
        // The sprite's extent becomes the actor's collision size until a RADIUS or HEIGHT key
        // replaces it. The 3DO branch takes no size from the model, so there the actor keeps the
        // values it has.
        Wax_GetExtent(instance, &halfWidth, &height);
        actor->height = height;
        actor->radius = halfWidth;
        return 0;
    }
    if (strstr(name, ".3DO"))
    {
        ResHandle res = Res_Alloc(OBJ3DO_TYPE, name);
        if (!res)
        {
            sv->LogError("Logic: unable to load 3DO: <%s>\n", name);
            return 1;
        }
        void* instance = Obj3DO_CreateInstance(res);
        if (instance)
        {
            // The actor takes over the resource reference together with the instance; if no
            // instance was made, the reference is given back below.
            actor->repResource = res;
            actor->repInstance = instance;
            actor->repKind = ACTOR_REP_3DO;
        }
        else
            Res_Free(res);
        return 0;
    }
    return 1;
}

// Gives the record the descriptor for an item. Without a copy from the caller, the first record of
// an item name builds and scales a new descriptor and later ones share it. With one, the keys are
// read into it and it is not scaled. Returns 1 when keys were read, and 0 when there was nothing
// to do or an existing descriptor was shared.
int Logic_LoadItemKeys(LogicRecord* record, MHANDLE item, EnemyStatic* copy)
{
    if (!record || !item) return 0;
    bool made = false;
    if (!copy)
    {
        char name[LOGIC_NAME_FIELD];
        ItemName(item, name, sizeof name);
        copy = Logic_FindCopy(name);
        if (copy)
        {
            record->desc = copy;
            return 0;
        }
        // The new descriptor starts from the kind the constructor put in the record, or from the
        // BGY kind, so the item needs to hold only the keys that differ.
        const EnemyStatic* from = record->desc ? record->desc : Logic_GetBuiltIn(LOGIC_STATIC_BGY);
        copy = new EnemyStatic(*from);
        snprintf(copy->name, sizeof copy->name, "%s", name);
        // ApplyRow refuses a list that already has entries, so lists copied from the base would
        // block the item's own taunts.
        for (auto& list : copy->tauntLists) list.clear();
        logic_copies.push_back(copy);
        made = true;
    }
    ReadKeys(item, *copy, record, true);
    // Scaling comes after all keys, inherited ones included, so item values are scaled just like
    // built-in ones.
    if (made) ScaleByDifficulty(*copy);
    record->desc = copy;
    return 1;
}

// Sets the starting state from the descriptor, so desc must be final by now. The stack pointer is
// overwritten, not freed: a record that already has saved states must go through Logic_FreeStack
// first.
void Logic_InitRecord(LogicRecord* record)
{
    const EnemyStatic* d = record->desc;
    record->velocity[0] = record->velocity[1] = record->velocity[2] = 0.0f;
    record->baseMode = d ? static_cast<uint32_t>(d->baseMode) : 0;
    // The pending bit makes the first tick run the entry part of the idle mode, which sets the
    // watch choreography and full confidence.
    record->mode = LOGIC_MODE_PENDING | LOGIC_MODE_IDLE;
    record->aiState = 0;
    record->health = d ? d->health : 0.0f;
    record->moveSpeed = d ? d->runSpeed : 0.0f;
    record->useLOS = record->useFOV = record->checkLowCover = 1;
    record->idle = 1;
    record->chorFinished = 1;
    record->watchTimer = d ? d->watchTimerTime : 0;
    // A zero timer counts as due while the clock is below 2^31, so evaluation starts on the first
    // tick.
    record->modeTimer = record->stateTimer = record->shootTimer = record->tauntTimer = 0;
    record->evalTimer = record->noProgressTimer = 0;
    record->target = nullptr;
    record->reactionWord = 2000;
    record->stack = nullptr;
}

int Logic_SetActorLogic(Actor* actor, const char* name, uintptr_t data)
{
    // The name is looked up first, so a misspelt one is logged and refused with 1 instead of being
    // set on the actor.
    SymbolEntry* entry = name && name[0] ? CmmEng_FindSymbol(name) : nullptr;
    if (!entry)
    {
        LogError("Logic: no logic function named <%s>\n", name ? name : "");
        return 1;
    }
    return Actor_SetLogic(actor, name, data);
}

// The order is fixed: the costume sets the actor's size, the keys may replace it and choose the
// descriptor, and Logic_InitRecord then copies health and speed from that descriptor.
int Logic_CreateObject(Actor* actor, LogicRecord* record, MHANDLE item)
{
    if (Logic_LoadCostume(actor, item) != 0) return 1;
    if (!record->actor) record->actor = actor;
    Logic_LoadItemKeys(record, item, nullptr);
    Logic_InitRecord(record);
    return 0;
}

int Logic_CreateEnemy(Actor* actor, LogicRecord* record, MHANDLE item)
{
    // Assigned before the keys are read, because a BOSS key adds its bit to logicClass and a later
    // assignment would wipe it out. ReadKeys needs record->actor for the same reason.
    actor->logicClass = LOGIC_LOGIC | LOGIC_BADGUY;
    logic_total += 1.0f;
    record->actor = actor;
    return Logic_CreateObject(actor, record, item);
}

// ---- saved-state stack --------------------------------------------------------------------------

int Logic_StackDepth(const LogicRecord* record)
{
    // Walks the whole chain, so the cost grows with the depth.
    int n = 0;
    for (const LogicRecord* r = record->stack; r; r = r->stack) ++n;
    return n;
}

namespace
{
// Node entries belong to one record at a time. Push and pop hand the list over instead of copying
// it, which is why deleting it here cannot free it twice.
void FreeNodes(LogicRecord* r)
{
    for (LogicNodeEntry* e = r->nodeHead; e;)
    {
        LogicNodeEntry* next = e->next;
        delete e;
        e = next;
    }
    r->nodeHead = r->nodeTail = nullptr;
    r->nodeCount = 0;
}
} // namespace

// Unlinks each saved copy before deleting it, together with the node list it took along. Does
// nothing on an empty stack.
void Logic_FreeStack(LogicRecord* record)
{
    while (LogicRecord* top = record->stack)
    {
        record->stack = top->stack;
        FreeNodes(top);
        delete top;
    }
}

// Frees what the record owns but not the record itself, which stays with the caller.
void Logic_FreeRecord(LogicRecord* record)
{
    Logic_FreeStack(record);
    FreeNodes(record);
}

// Saves the whole record as a copy at the head of the stack. The live record keeps its values
// apart from the node list, and the caller then sets the new mode.
void Logic_PushState(LogicRecord* record)
{
    const int depth = Logic_StackDepth(record);
    auto* copy = new LogicRecord(*record);
    copy->stack = record->stack;
    record->stack = copy;
    // The copy keeps the node list.
    record->nodeHead = record->nodeTail = nullptr;
    record->nodeCount = 0;
    // The depth was measured before this push. At the limit the state is still saved, but the live
    // record is switched to LOGIC_AI_PENDING7.
    if (depth >= LOGIC_STACK_LIMIT) record->aiState = LOGIC_AI_PENDING7;
}

// Brings back the newest saved state and deletes the copy; an empty stack changes nothing. Fields
// missing from the list below stay live: position, velocity, target data and the shoot, taunt and
// evaluation timers keep what happened while the state was put aside. A new record field has to be
// placed on one side or the other here.
void Logic_PopState(LogicRecord* record)
{
    LogicRecord* top = record->stack;
    if (!top) return;
    record->mode = top->mode;
    record->aiState = top->aiState;
    record->modeTimer = top->modeTimer;
    record->kindWord0 = top->kindWord0;
    record->kindWord1 = top->kindWord1;
    record->stateTimer = top->stateTimer;
    record->kindWord2 = top->kindWord2;
    record->kindWord3 = top->kindWord3;
    record->watchTimer = top->watchTimer;
    record->spareWord = top->spareWord;
    memcpy(record->moveDest, top->moveDest, sizeof record->moveDest);
    record->moveSpeed = top->moveSpeed;
    record->arrived = top->arrived;
    record->moveMode = top->moveMode;
    record->blockWallAngle = top->blockWallAngle;
    memcpy(record->stepTarget, top->stepTarget, sizeof record->stepTarget);
    record->moveHeading = top->moveHeading;
    record->noProgressTimer = top->noProgressTimer;
    record->desc = top->desc;
    record->health = top->health;
    record->aimYaw = top->aimYaw;
    memcpy(record->lastTaunt, top->lastTaunt, sizeof record->lastTaunt);
    // A negative nodeRef points into the record's own node list, so it has to come back together
    // with the list taken over below.
    record->nodeRef = top->nodeRef;
    record->confidence = top->confidence;
    record->panic = top->panic;
    // The nodes gathered since the push are freed, then the saved list changes owner. The copy's
    // pointers are cleared so that the entries have a single owner.
    FreeNodes(record);
    record->nodeHead = top->nodeHead;
    record->nodeTail = top->nodeTail;
    record->nodeCount = top->nodeCount;
    top->nodeHead = top->nodeTail = nullptr;
    SetChor(record, top->currentChor);
    record->stack = top->stack;
    delete top;
}

// ---- dispatch -----------------------------------------------------------------------------------

void Logic_Broadcast(LogicRecord* record, int32_t message)
{
    // Sends the message to other logic actors on the same layer within 50 units, measured from the
    // sender's position raised by its height. The receivers run at once, inside this call, and get
    // the sender's record as their data.
    Actor* self = record->actor;
    if (!self || !record->sector) return;
    const float cx = record->position[0];
    const float cy = record->position[1] + self->height;
    const float cz = record->position[2];
    // Layers are stored as floating-point values, so both are rounded before they are compared.
    const long level = std::lround(record->sector->layer);
    for (Actor* a = Actor_First(); a; a = a->worldNext)
    {
        if (a == self || !(a->logicClass & LOGIC_LOGIC) || !a->logicFunc[0] || !a->sector) continue;
        if (std::lround(a->sector->layer) != level) continue;
        const float dx = a->x - cx, dy = a->y - cy, dz = a->z - cz;
        // Compares squares and needs no root: an actor 30 away along x and 40 along z gives 2500
        // and is still reached.
        if (dx * dx + dy * dy + dz * dz > 50.0f * 50.0f) continue;
        CmmEng_CallFunc(a->logicFunc, 3, a, message, record);
    }
}

namespace
{

// Takes changes, not absolute values, and holds both moods between 0 and LOGIC_MOOD_MAX:
// confidence 2 with a change of -3 ends at 0.
void SetMood(LogicRecord* r, float confidence, float panic)
{
    r->confidence = Clamp7(r->confidence + confidence);
    r->panic = Clamp7(r->panic + panic);
}

// A kind's own think function takes over completely; Logic_Think runs only when the descriptor has
// none or is missing.
uint32_t Think(Actor* actor, LogicRecord* record, uint32_t event)
{
    if (record->desc && record->desc->think) return record->desc->think(actor, record, event);
    return Logic_Think(actor, record, event);
}

// The position in this list is the number passed to the showdownTexts hook, so the order matters.
// A name not in the list gives 5.
int ShowdownIndex(const char* name)
{
    static const char* const kNames[] = {"ShOrla_New", "ShWynn_New", "ShVado_New", "ShEbbe_New",
                                         "ShThorn_New"};
    for (int i = 0; i < 5; ++i)
        if (strcasecmp(name, kNames[i]) == 0) return i;
    return 5;
}

// Runs for an enemy already in the dying mode. It waits until the death choreography ends or
// modeTimer runs out, whichever is first, and then sets atRest once the body has stopped. The tick
// in Logic_Dispatch reads atRest to make the corpse.
void DyingStep(Actor* actor, LogicRecord* record)
{
    if (!Due(record->modeTimer) && !record->chorFinished)
    {
        // The fall sound plays once, and only while the body is more than 17 units above the floor
        // of its sector.
        if (!record->fallSoundPlayed && actor->sector && actor->y > actor->sector->floorY + 17.0f)
        {
            record->fallSoundPlayed = 1;
            PlayDescSound(record, "bgfall.wav", RandPitch(0.85f, 0.3f));
        }
        return;
    }
    if (record->velocity[0] == 0.0f && record->velocity[1] == 0.0f && record->velocity[2] == 0.0f)
        record->atRest = 1;
    // In game type 2 a boss at rest reports the showdown once per level; the flag is set before
    // the hook is called.
    if (record->atRest && (actor->logicClass & LOGIC_BOSS) && GameType == 2 &&
        !logic_showdownPosted)
    {
        logic_showdownPosted = true;
        if (logic_link.showdownTexts)
            logic_link.showdownTexts(ShowdownIndex(actor->logicFunc), record->cleanKill);
    }
}

Actor* LocalPlayerActor()
{
    return Player_GetActor(LocalPlayer);
}

// Uses the position copied at the latest tick. Without a player the distance is 0, so the caller
// treats the enemy as near and evaluates it at the short interval.
float PlayerDistance(LogicRecord* record)
{
    Actor* p = Player_GetActor(LocalPlayer);
    if (!p) return 0.0f;
    const float dx = p->x - record->position[0], dy = p->y - record->position[1],
                dz = p->z - record->position[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A mode with the pending bit has been chosen but not entered yet: its case runs the entry work
// and then, in the idle, hit and short modes, clears the bit. The result is nonzero only when a
// think function returned so, and it tells the tick that the enemy may need to move.
uint32_t ModeStep(Actor* actor, LogicRecord* record, uint32_t event)
{
    const EnemyStatic* d = record->desc;
    uint32_t mode = record->mode;
    if (mode == LOGIC_MODE_PENDING) mode = record->mode = LOGIC_MODE_PENDING | LOGIC_MODE_IDLE;
    switch (mode)
    {
        case LOGIC_MODE_PENDING | LOGIC_MODE_IDLE:
            record->mode = LOGIC_MODE_IDLE;
            record->confidence = LOGIC_MOOD_MAX;
            record->panic = 0.0f;
            // Going idle gives up whatever was interrupted, so states saved by hits or short modes
            // are thrown away and not popped later.
            Logic_FreeStack(record);
            if (d) SetChor(record, d->watchChor);
            [[fallthrough]];
        case LOGIC_MODE_IDLE:
            if (record->targetVisible)
            {
                // The draw is 0 to 2047 and 524 is taken off with a floor of 0: 300 allows a shot
                // at once, 2047 delays it by 1523. About a quarter of the draws give no delay.
                const uint32_t r = Math_Rand() & 0x7FF;
                record->shootTimer = logic_clock + (r > 524 ? r - 524 : 0);
                record->mode = LOGIC_MODE_PENDING | LOGIC_MODE_ACTIVE;
                Logic_Broadcast(record, LOGIC_MSG_ALERT);
            }
            return 0;
        case LOGIC_MODE_PENDING | LOGIC_MODE_ACTIVE:
        case LOGIC_MODE_ACTIVE:
            return Think(actor, record, event);
        case LOGIC_MODE_PENDING | LOGIC_MODE_HIT:
            record->mode = LOGIC_MODE_HIT;
            if (d)
            {
                SetChor(record, d->hitChor);
                PlayDescSound(record, d->hitSound, RandPitch(0.8f, 0.4f));
            }
            [[fallthrough]];
        case LOGIC_MODE_HIT:
            // Popping returns the enemy to the mode it had when Logic_HandleEvent pushed it for
            // the hit.
            if (record->chorFinished) Logic_PopState(record);
            return 0;
        case LOGIC_MODE_PENDING | LOGIC_MODE_SHORT:
            record->mode = LOGIC_MODE_SHORT;
            if (d) SetChor(record, d->duckChor);
            // The short mode lasts 250. Ticks before that offer modeTimer as a wake time, so the
            // actor is not left sleeping past the end of the mode.
            record->modeTimer = logic_clock + 250;
            return 0;
        case LOGIC_MODE_SHORT:
            if (Due(record->modeTimer))
                Logic_PopState(record);
            else
                Logic_LowerWake(record->modeTimer);
            return 0;
        default:
            return 0;
    }
}

} // namespace

// Applies one event to the record. Outside the dying mode, events other than a tick are finished
// in the switch and return 0, while a tick goes on to target evaluation and ModeStep. In the dying
// mode any event runs the dying step and the switch is skipped, so a dead enemy no longer reacts.
uint32_t Logic_HandleEvent(Actor* actor, LogicRecord* record, uint32_t event)
{
    const EnemyStatic* d = record->desc;
    const uint32_t dying = LOGIC_MODE_DYING;
    if (record->mode != dying && record->mode != (LOGIC_MODE_PENDING | dying))
    {
        switch (event)
        {
            case LOGIC_EV_TICK:
                break;
            case LOGIC_EV_PAIN:
                // The mood changes before the push below, so the saved copy holds the new values
                // and popping the hit does not undo them.
                SetMood(record, -3.0f, 3.0f);
                if (d && d->aggressiveness >= 4) record->shootTimer = logic_clock;
                if (record->mode == LOGIC_MODE_IDLE)
                {
                    // An idle enemy is made active before its state is pushed, so it comes out of
                    // the hit fighting and not idle.
                    record->mode = LOGIC_MODE_PENDING | LOGIC_MODE_ACTIVE;
                    Logic_Broadcast(record, LOGIC_MSG_ALERT);
                }
                // A hit during a hit does not push again; otherwise each shot of a burst would add
                // a saved state.
                if (record->mode != LOGIC_MODE_HIT &&
                    record->mode != (LOGIC_MODE_PENDING | LOGIC_MODE_HIT))
                {
                    Logic_PushState(record);
                    record->mode = LOGIC_MODE_PENDING | LOGIC_MODE_HIT;
                }
                return 0;
            case LOGIC_EV_DEATH:
                // Only marks the death. The entry work below runs with the next event, after the
                // caller has chosen the death choreography.
                record->mode = LOGIC_MODE_PENDING | dying;
                return 0;
            case LOGIC_EV_KILLED_TARGET:
                SetMood(record, 7.0f, -7.0f);
                record->target = nullptr;
                record->mode = LOGIC_MODE_PENDING | LOGIC_MODE_IDLE;
                Logic_Broadcast(record, LOGIC_MSG_NEIGHBOUR_KILLED);
                return 0;
            case LOGIC_EV_WOUNDED_TARGET:
                SetMood(record, 4.0f, -3.0f);
                Logic_Broadcast(record, LOGIC_MSG_NEIGHBOUR_WOUNDED);
                return 0;
            case LOGIC_EV_NEIGHBOUR_WOUNDED:
                SetMood(record, 2.0f, 2.0f);
                return 0;
            case LOGIC_EV_NEIGHBOUR_KILLED:
                SetMood(record, 3.0f, 3.0f);
                return 0;
            case LOGIC_EV_MOOD12:
                SetMood(record, 2.0f, -7.0f);
                return 0;
            case LOGIC_EV_MOOD13:
                SetMood(record, 1.0f, -7.0f);
                return 0;
            case LOGIC_EV_MOOD14:
                SetMood(record, -1.0f, 1.0f);
                return 0;
            default:
                Think(actor, record, event);
                return 0;
        }
    }
    // Entry into dying, run once because the pending bit is cleared first.
    if (record->mode == (LOGIC_MODE_PENDING | dying))
    {
        record->mode = dying;
        record->idle = 1;
        // The level's object number says which enemy it was.
        if (Services()) Services()->LogStatus("Enemy %u dies\n", actor->acadId);
        actor->flags |= ACTOR_FLAGS_DIRTY | ACTOR_NO_COLLIDE;
        if (d) PlayDescSound(record, d->dieSound, RandPitch(0.8f, 0.4f));
        const Angle dir = logic_FindFallDirection(record);
        // Zero means no fall direction. Otherwise the sideways speed is halved, the vertical speed
        // doubled and a push of 30 added: velocity (10, 4, 0) with cosine 0 and sine 1 becomes (5,
        // 8, 30).
        if (dir != 0)
        {
            record->velocity[0] *= 0.5f;
            record->velocity[2] *= 0.5f;
            record->velocity[1] *= 2.0f;
            record->velocity[0] += 30.0f * Math_Cos(dir);
            record->velocity[2] += 30.0f * Math_Sin(dir);
        }
        // Upper limit for the wait in DyingStep, in case the choreography does not report its end.
        record->modeTimer = logic_clock + 3000;
    }
    if (record->mode == dying)
    {
        DyingStep(actor, record);
        return 0;
    }
    // Event 1: the tick evaluation.
    if (Due(record->evalTimer))
    {
        Logic_UpdateTarget(record);
        const uint32_t los = d ? d->losTimerTime : 250;
        const float dist = PlayerDistance(record);
        uint32_t next = los;
        if (dist > 25.0f)
        {
            // Distant enemies look for targets less often: the interval grows by one losTimerTime
            // for each full 25 units. With 250, a distance of 130 gives 5 * 250 = 1250, and 600
            // gives 6000, cut to 5000. The product is 64-bit because losTimerTime comes from an
            // item and may be large.
            const uint32_t q = static_cast<uint32_t>(SafeInt(dist, 0, 1000000)) / 25;
            const uint64_t scaled = uint64_t(los) * q;
            next = scaled > 5000 ? 5000 : static_cast<uint32_t>(scaled);
        }
        record->evalTimer = logic_clock + next;
        if (record->targetVisible)
        {
            record->watchTimer =
                logic_clock + (dist > 100.0f ? 60000 : (d ? d->watchTimerTime : 0));
            logic_ResightLoss(record);
        }
    }
    // Asks to be woken for the next evaluation even when nothing else is going on.
    Logic_LowerWake(record->evalTimer);
    // A lost target sends any other mode back to idle, and the idle entry then drops the saved
    // states.
    if (!record->target && record->mode != LOGIC_MODE_IDLE)
        record->mode = LOGIC_MODE_PENDING | LOGIC_MODE_IDLE;
    if (record->reactionRequest)
    {
        // Cleared first, so one request causes one short mode. The current mode is pushed and
        // comes back when the short mode ends.
        record->reactionRequest = 0;
        Logic_PushState(record);
        record->mode = LOGIC_MODE_PENDING | LOGIC_MODE_SHORT;
    }
    return ModeStep(actor, record, event);
}

// Entry point for messages to an enemy: the actor, the message number and an optional data word
// whose meaning depends on the message. Returns 1 only on the tick that turns the enemy into a
// corpse, otherwise 0. Bad arguments are ignored.
uint32_t Logic_Dispatch(int argc, CmmWord* argv, LogicRecord* record)
{
    if (argc < 2 || !argv || !record) return 0;
    Actor* actor = CmmEng_Ptr<Actor>(argv[LOGIC_ARG_ACTOR]);
    const int32_t message = static_cast<int32_t>(argv[LOGIC_ARG_MESSAGE]);
    const CmmWord data = argc > 2 ? argv[LOGIC_ARG_DATA] : 0;
    if (!actor) return 0;
    logic_random = Math_Rand();
    uint32_t result = 0;
    const EnemyStatic* d = record->desc;
    switch (message)
    {
        case LOGIC_MSG_ATTACK:
            // A kind with throwMax 0 fires its weapon; a THROW_MAX key other than 0 makes the same
            // message throw the item.
            if (d && d->throwMax == 0.0f)
            {
                logic_FireWeapon(record);
            }
            else
                logic_ThrowItem(record);
            Logic_HandleEvent(actor, record, LOGIC_EV_ATTACKED);
            break;
        case LOGIC_MSG_ANIM_LOOPED:
        case LOGIC_MSG_ANIM_ENDED:
            // The looped and ended messages mark the choreography as finished, which releases the
            // hit mode and the dying step. The plain animation events share the rest but leave the
            // mark alone.
            record->chorFinished = 1;
            [[fallthrough]];
        case LOGIC_MSG_ANIM_EVENT:
        case LOGIC_MSG_ANIM_EVENT96:
            logic_lastAnim = static_cast<uint32_t>(message);
            Logic_HandleEvent(actor, record, LOGIC_EV_ANIMATION);
            break;
        case LOGIC_MSG_TICK:
        {
            logic_clock = Services() ? Services()->Now() : 0;
            logic_nextWake = logic_clock + 10000;
            // The record works on its own copy of the actor's place, so this must come before
            // gravity, evaluation and steering, which read it.
            record->sector = actor->sector;
            record->position[0] = actor->x;
            record->position[1] = actor->y;
            record->position[2] = actor->z;
            record->yaw = actor->yaw;
            const float dt = FrameTime();
            if (d)
            {
                // Moods recover with time: at the default rates half a unit of frame time adds
                // 0.375 confidence and takes away 1.0 panic, within the limits of Clamp7.
                record->confidence = Clamp7(record->confidence + d->confidence * dt);
                record->panic = Clamp7(record->panic - d->panicRate * dt);
            }
            const int gravity = logic_ApplyGravity(record);
            const uint32_t evaluated = Logic_HandleEvent(actor, record, LOGIC_EV_TICK);
            // Movement runs when gravity acted or the think function asked for it. A stationary
            // enemy is not moved, and if it still shows the walk choreography it is put back to
            // the watch one.
            if ((gravity || evaluated) && !record->stationary)
            {
                // A nonzero result is itself an event number. It is handled before the move is
                // committed, so the reaction belongs to this same tick.
                const uint32_t r = logic_Steer(record);
                if (r) Logic_HandleEvent(actor, record, r);
                logic_CommitMove(record);
                // A moving enemy discards the computed wake time and leaves 0 in its timer, the
                // same value other messages leave.
                logic_nextWake = 0;
            }
            else if (record->stationary && d && record->currentChor == d->walkChor)
                SetChor(record, d->watchChor);
            record->lastTick = logic_clock;
            if (record->atRest)
            {
                logic_BecomeCorpse(record);
                result = 1;
            }
            break;
        }
        case LOGIC_MSG_OBJECT:
        {
            const void* msg = reinterpret_cast<const void*>(data);
            if (!msg || !logic_link.messageType) break;
            const uint32_t type = logic_link.messageType(msg);
            if (type == LOGIC_NET_SHOT)
            {
                if (record->mode == LOGIC_MODE_DYING) break;
                const int32_t chor = Logic_ApplyShot(record, msg);
                const uint32_t source =
                    logic_link.messageSource ? logic_link.messageSource(msg) : 0;
                // Logic_ApplyShot returns 0 when the enemy survives and otherwise the choreography
                // to die with. The shooter is told through the message hook whether it wounded or
                // killed.
                if (chor == 0)
                {
                    if (logic_link.postObjectMessage)
                        logic_link.postObjectMessage(LOGIC_NET_WOUNDED_TARGET, source, actor);
                    Logic_HandleEvent(actor, record, LOGIC_EV_PAIN);
                }
                else
                {
                    Logic_HandleEvent(actor, record, LOGIC_EV_DEATH);
                    if (logic_link.postObjectMessage)
                        logic_link.postObjectMessage(LOGIC_NET_KILLED_TARGET, source, actor);
                    actor->flags |= ACTOR_FLAGS_DIRTY | ACTOR_NO_COLLIDE;
                    // A nonzero result means the chosen choreography could not be set, so the
                    // kind's chest death is used in its place.
                    if (Logic_SetChor(record, chor) && d) SetChor(record, d->chestDieChor);
                }
                // The source word holds two numbers: the low 11 bits and the 8 bits above them.
                // Source 6149 splits into 3 and 5, since 3 * 2048 + 5 = 6149. The shooter may no
                // longer exist, hence the null test.
                Actor* shooter =
                    static_cast<Actor*>(Dbm_GetObjectPtr((source >> 11) & 0xFF, source & 0x7FF));
                if (shooter)
                {
                    if (chor == 0)
                    {
                        if (actor->logicClass == 0 || shooter->logicClass == 0)
                            Logic_SetTarget(record, shooter);
                        // Holds back the next target evaluation, so a target set by this shot is
                        // not reconsidered straight away.
                        record->evalTimer = logic_clock + 2000;
                    }
                    if (shooter->logicClass) Logic_CountShot(chor != 0);
                    // The player's hits, as the level's statistics count them.
                    if ((shooter->logicClass & LOGIC_PLAYER) && Services())
                        Services()->LogStatus("Hit on enemy <%s>: %s\n", d ? d->name : "",
                                              chor != 0 ? "killed" : "wounded");
                    if ((actor->logicClass & LOGIC_CIVILIAN) &&
                        (shooter->logicClass & LOGIC_PLAYER))
                        Logic_ShootBack(actor, shooter, msg);
                }
            }
            else if (type == LOGIC_NET_ADD_VELOCITY)
            {
                float v[3] = {0, 0, 0};
                if (logic_link.readAddVelocity) logic_link.readAddVelocity(msg, v);
                for (int i = 0; i < 3; ++i) record->velocity[i] += v[i];
                actor->timer = 0;
            }
            else if (type == LOGIC_NET_KILLED_TARGET)
                Logic_HandleEvent(actor, record, LOGIC_EV_KILLED_TARGET);
            else if (type == LOGIC_NET_WOUNDED_TARGET)
                Logic_HandleEvent(actor, record, LOGIC_EV_WOUNDED_TARGET);
            break;
        }
        case LOGIC_MSG_ALERT:
        {
            const auto* from = reinterpret_cast<const LogicRecord*>(data);
            // An enemy with a base mode does not join in. The others take over the sender's
            // sighting, and an idle one turns active on its next tick if that target was visible.
            // The sender's record is read only during this call.
            if (record->baseMode != 0 || !from) break;
            record->target = from->target;
            memcpy(record->targetPos, from->targetPos, sizeof record->targetPos);
            record->targetSector = from->targetSector;
            record->lastSeen = from->lastSeen;
            record->targetVisible = from->targetVisible;
            record->targetKnown = from->targetKnown;
            record->evalTimer = logic_clock + 2000;
            break;
        }
        case LOGIC_MSG_NEIGHBOUR_WOUNDED:
            Logic_HandleEvent(actor, record, LOGIC_EV_NEIGHBOUR_WOUNDED);
            logic_NoticePlayer(record, LocalPlayerActor());
            record->evalTimer = logic_clock + 2000;
            break;
        case LOGIC_MSG_NEIGHBOUR_KILLED:
            Logic_HandleEvent(actor, record, LOGIC_EV_NEIGHBOUR_KILLED);
            break;
        case LOGIC_MSG_MOOD12:
        case LOGIC_MSG_MOOD13:
            Logic_HandleEvent(actor, record,
                              message == LOGIC_MSG_MOOD12 ? LOGIC_EV_MOOD12 : LOGIC_EV_MOOD13);
            logic_NoticePlayer(record, LocalPlayerActor());
            record->evalTimer = logic_clock + 2000;
            break;
        case LOGIC_MSG_MOOD14:
            Logic_HandleEvent(actor, record, LOGIC_EV_MOOD14);
            break;
        case LOGIC_MSG_STARTLE:
            // Affects idle enemies only: it makes them notice the local player and lowers their
            // mood directly, with no event.
            if (record->mode != LOGIC_MODE_IDLE) break;
            logic_NoticePlayer(record, LocalPlayerActor());
            record->evalTimer = logic_clock + 2000;
            record->confidence = Clamp7(record->confidence - 1.0f);
            record->panic = Clamp7(record->panic + 4.0f);
            break;
        default:
            break;
    }
    // Only a tick computes a wake time. After any other message the timer is 0, so the change just
    // made does not wait for the wake time set earlier.
    actor->timer = message == LOGIC_MSG_TICK ? logic_nextWake : 0;
    return result;
}

// ---- save and restore ---------------------------------------------------------------------------

int Logic_SaveRestoreLong(LogicIoFunc io, void* value)
{
    // Goes through a local word, so value may point at any four bytes whatever their type. The
    // same call saves or restores, depending on what io does with the buffer.
    uint32_t v;
    memcpy(&v, value, 4);
    const int r = io(&v, 4);
    memcpy(value, &v, 4);
    return r;
}

int Logic_SaveRestoreString(LogicIoFunc io, char* text, uint32_t size)
{
    if (!text || size == 0) return 1;
    // Stored as one length byte and the characters, without a terminator, so the field should be
    // no longer than 256 bytes. On a restore io replaces this length with the stored one, and the
    // 256-byte buffer holds any value a byte can have.
    uint8_t length = static_cast<uint8_t>(strnlen(text, size - 1) & 0xFF);
    int r = io(&length, 1);
    if (r != 0) return r;
    char buffer[256];
    memcpy(buffer, text, length <= size - 1 ? length : 0);
    r = io(buffer, length);
    // A restored text longer than the field is cut to it.
    const uint32_t kept = length < size ? length : size - 1;
    memcpy(text, buffer, kept);
    text[kept] = '\0';
    return r;
}

namespace
{

// One code for both directions: `saving` tells which, each value goes through io.
struct Stream
{
    LogicIoFunc io;
    bool saving;
    // Stays set once an io call or a check has failed. Later values are then skipped, so Record
    // can run to its end without testing each step.
    bool failed = false;

    template <typename T> void Pass(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 4);
        if (failed) return;
        // Little-endian on disk whatever the host.
        uint8_t bytes[sizeof(T)];
        uint32_t raw = 0;
        memcpy(&raw, &value, sizeof(T));
        for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(raw >> (8 * i));
        if (io(bytes, sizeof(T)) != 0)
            failed = true;
        else if (!saving)
        {
            raw = 0;
            for (size_t i = 0; i < sizeof(T); ++i) raw |= uint32_t(bytes[i]) << (8 * i);
            memcpy(&value, &raw, sizeof(T));
        }
    }
    void Floats(float* v, int n)
    {
        for (int i = 0; i < n; ++i) Pass(v[i]);
    }
    void Angle16(Angle& a)
    {
        // The angle is stored as 16 unsigned bits, which keeps its bit pattern, negative values
        // included.
        uint16_t v = static_cast<uint16_t>(a);
        Pass(v);
        a = static_cast<Angle>(v);
    }
    void Byte(uint8_t& b) { Pass(b); }
    // u8 present flag, then u32 only when present.
    bool Link(uint32_t& value, bool present)
    {
        uint8_t flag = present ? 1 : 0;
        Pass(flag);
        if (failed) return false;
        // Only 0 and 1 are valid flags. Any other value means the stream is damaged or out of
        // step.
        if (!saving && flag > 1) failed = true;
        if (flag == 1) Pass(value);
        return flag == 1 && !failed;
    }
    void Text(char* text, uint32_t size)
    {
        if (!failed && Logic_SaveRestoreString(io, text, size) != 0) failed = true;
    }
};

// Turns a stored index into a pointer, or null when no level is loaded or the index is out of
// range. The level's sectors must be present before a restore.
Sector* SectorByIndex(uint32_t index)
{
    SectorArray level{};
    if (!DB_GetLevelSectors(&level) || !level.sectors) return nullptr;
    if (index >= static_cast<uint32_t>(level.count)) return nullptr;
    return &level.sectors[index];
}

// Pointers mean nothing in a saved game, so the actor's number is stored and looked up again. The
// actor must exist by then, or the link becomes null.
void ActorLink(Stream& s, Actor*& actor)
{
    uint32_t number = actor ? actor->number : 0;
    const bool present = s.Link(number, actor != nullptr);
    if (!s.saving) actor = present ? Actor_FindByNumber(number) : nullptr;
}

void SectorLink(Stream& s, Sector*& sector)
{
    uint32_t index = sector ? static_cast<uint32_t>(sector->index) : 0;
    const bool present = s.Link(index, sector != nullptr);
    if (!s.saving) sector = present ? SectorByIndex(index) : nullptr;
}

// A private node copy in the node module's saved form; its words are the expiry, the reference
// count, the list index and the time stamp.
void NodeRecord(Stream& s, LogicNode& n)
{
    if (s.failed) return;
    AINode a{n.kind,     n.sector, n.position[0], n.position[1], n.position[2],
             n.words[0], 0,        n.words[1],    n.words[2],    n.words[3]};
    if (s.saving)
    {
        s.failed = Node_SaveRecord(s.io, &a) != 0;
        return;
    }
    if (Node_RestoreRecord(s.io, &a) != 0)
    {
        s.failed = true;
        return;
    }
    n = LogicNode{
        a.type, a.sector, {a.x, a.y, a.z}, {a.expiry, a.refCount, a.listIndex, a.timeStamp}, 0};
}

// These two count calls under way, so that a save or restore started from inside an io callback
// writes or reads no stack section of its own.
int logic_saveDepth = 0;
int logic_restoreDepth = 0;

void Record(Stream& s, LogicRecord* r, bool outermost);

// Writes the number of saved states and then each one, newest first. The copies go through Record
// with outermost false: the chain is written flat, and otherwise each copy would repeat all the
// states below it.
void Stack(Stream& s, LogicRecord* r)
{
    uint32_t count = static_cast<uint32_t>(Logic_StackDepth(r));
    s.Pass(count);
    if (s.saving)
    {
        for (LogicRecord* c = r->stack; c && !s.failed; c = c->stack) Record(s, c, false);
        return;
    }
    if (s.failed) return;
    // The count comes from the stream, so a damaged value is refused before it leads to a long run
    // of allocations.
    if (count > 4096)
    {
        s.failed = true;
        return;
    }
    r->stack = nullptr;
    // Appending at the tail keeps the newest state at the head. Each copy is linked before it is
    // read, so Logic_RestoreRecord can free it if the stream fails halfway.
    LogicRecord** tail = &r->stack;
    for (uint32_t i = 0; i < count && !s.failed; ++i)
    {
        auto* c = new LogicRecord{};
        *tail = c;
        tail = &c->stack;
        Record(s, c, false);
    }
}

// The order of the calls below is the saved format, and the stream holds no field names. Moving,
// adding or resizing a field makes older saves unreadable.
void Record(Stream& s, LogicRecord* r, bool outermost)
{
    ActorLink(s, r->actor);
    // Kept apart from r->nodeCount, which is rebuilt one entry at a time, so the record does not
    // claim nodes it has not linked. When saving, nodeCount must equal the length of the list.
    uint8_t count = r->nodeCount;
    s.Byte(count);
    if (s.saving)
    {
        for (LogicNodeEntry* e = r->nodeHead; e && !s.failed; e = e->next) NodeRecord(s, e->node);
    }
    else if (!s.failed)
    {
        // The old list is dropped, not freed, and Stack does the same with the saved states, so
        // the record should come in without either.
        r->nodeHead = r->nodeTail = nullptr;
        r->nodeCount = 0;
        for (uint8_t i = 0; i < count && !s.failed; ++i)
        {
            auto* e = new LogicNodeEntry{};
            e->prev = r->nodeTail;
            if (r->nodeTail)
                r->nodeTail->next = e;
            else
                r->nodeHead = e;
            r->nodeTail = e;
            ++r->nodeCount;
            NodeRecord(s, e->node);
        }
    }
    s.Pass(r->currentChor);
    s.Floats(r->position, 3);
    SectorLink(s, r->sector);
    s.Angle16(r->yaw);
    s.Pass(r->lastTick);
    s.Byte(r->chorFinished);
    if (outermost)
        Stack(s, r);
    else if (!s.saving)
        r->stack = r->stack; // a copy's own stack link is rebuilt by its owner
    s.Byte(r->retry);
    s.Floats(r->velocity, 3);
    s.Pass(r->baseMode);
    s.Pass(r->mode);
    s.Pass(r->aiState);
    s.Byte(r->atRest);
    s.Byte(r->cleanKill);
    s.Byte(r->closeQuarters);
    s.Byte(r->stationary);
    s.Pass(r->modeTimer);
    s.Pass(r->kindWord0);
    s.Pass(r->kindWord1);
    s.Pass(r->stateTimer);
    s.Pass(r->kindWord2);
    s.Pass(r->kindWord3);
    s.Pass(r->watchTimer);
    s.Pass(r->shootTimer);
    s.Pass(r->spareWord);
    s.Pass(r->tauntTimer);
    // Only the descriptor's name is stored; its values are found or built again on a restore.
    char name[LOGIC_NAME_FIELD] = "";
    if (s.saving && r->desc) snprintf(name, sizeof name, "%s", r->desc->name);
    s.Text(name, sizeof name);
    if (!s.saving && !s.failed)
    {
        EnemyStatic* kind = r->desc; // the caller's kind, where a copy made again starts
        // Looks first for a descriptor already made in this level, so restored records share it
        // with the others.
        r->desc = Logic_FindCopy(name);
        if (!r->desc)
        {
            // Logic_LoadItemKeys starts its new copy from the current desc, so the caller's kind
            // has to be put back before the item is read. The buffer has four extra bytes for
            // ".itm" behind the longest name.
            r->desc = kind;
            char itemName[LOGIC_NAME_FIELD + 4];
            snprintf(itemName, sizeof itemName, "%s.itm", name);
            MHANDLE item = Item_LoadItem(itemName);
            if (item)
            {
                Logic_LoadItemKeys(r, item, nullptr);
                Res_Free(reinterpret_cast<ResHandle>(item));
            }
            else
                r->desc = nullptr;
            // Taken when the item is missing or carries another name.
            if (!r->desc || strcasecmp(r->desc->name, name) != 0)
            {
                // A built-in descriptor is shared read-only through a level copy of its own;
                // a name of no item and no table is the default kind's.
                const EnemyStatic* b = Logic_FindBuiltIn(name);
                if (!b) b = Enemy_FindStaticByName(name);
                if (b)
                {
                    EnemyStatic* copy = Logic_FindCopy(b->name);
                    if (!copy)
                    {
                        copy = new EnemyStatic(*b);
                        logic_copies.push_back(copy);
                    }
                    r->desc = copy;
                }
            }
        }
    }
    s.Pass(r->health);
    s.Angle16(r->aimYaw);
    s.Text(r->lastTaunt, sizeof r->lastTaunt);
    // Positive values name a node of the level, negative ones count into the record's own list,
    // and 0 means none. With two nodes in the list, -2 is kept and -3 is reset to 0 at the end.
    s.Pass(r->nodeRef);
    s.Pass(r->confidence);
    s.Pass(r->panic);
    s.Floats(r->moveDest, 3);
    s.Pass(r->moveSpeed);
    s.Byte(r->arrived);
    s.Byte(r->idle);
    s.Byte(r->reactionRequest);
    s.Pass(r->moveMode);
    s.Angle16(r->blockWallAngle);
    s.Floats(r->stepTarget, 3);
    s.Angle16(r->moveHeading);
    s.Pass(r->noProgressTimer);
    s.Byte(r->useLOS);
    s.Byte(r->useFOV);
    s.Byte(r->checkLowCover);
    s.Byte(r->targetVisible);
    s.Byte(r->targetKnown);
    s.Byte(r->targetLow);
    s.Pass(r->prevSeen);
    s.Pass(r->lastSeen);
    ActorLink(s, r->target);
    s.Floats(r->targetPos, 3);
    SectorLink(s, r->targetSector);
    s.Angle16(r->targetAngle);
    s.Pass(r->reactionWord);
    s.Pass(r->evalTimer);
    s.Pass(r->seenUntil);
    s.Angle16(r->throwYaw);
    s.Angle16(r->throwPitch);
    // Widened: a saved reference of INT32_MIN must not overflow the negation.
    if (!s.saving && -int64_t(r->nodeRef) > int64_t(r->nodeCount)) r->nodeRef = 0;
    // A reference to a level node must name one of the level's nodes: any other fails the
    // restore instead of leaving the enemy holding nothing it can find.
    if (!s.saving && r->nodeRef > 0 && !Node_FromRef(static_cast<uint32_t>(r->nodeRef)))
        s.failed = true;
}

} // namespace

int Logic_SaveRecord(LogicIoFunc io, LogicRecord* record)
{
    if (!io || !record) return 1;
    Stream s{io, true};
    Record(s, record, logic_saveDepth++ == 0);
    --logic_saveDepth;
    return s.failed ? 1 : 0;
}

// Returns 0 with the record filled in, or 1 with the record emptied and its nodes and saved states
// freed. The record itself stays with the caller either way.
int Logic_RestoreRecord(LogicIoFunc io, LogicRecord* record)
{
    if (!io || !record) return 1;
    Stream s{io, false};
    Record(s, record, logic_restoreDepth++ == 0);
    --logic_restoreDepth;
    if (s.failed)
    {
        // A cut or hostile stream leaves a clean, empty record.
        Logic_FreeStack(record);
        FreeNodes(record);
        *record = LogicRecord{};
        return 1;
    }
    return 0;
}

int Logic_SysSave(SysWriteFunc write)
{
    SystemServices* sv = Services();
    if (sv) sv->LogStatus("Saving: Logic System ");
    // The fixed header is 32 bytes: a four-letter tag, the words 1 and 0, the two enemy counts,
    // two clocks and the number of spots. Each spot adds 16 bytes, so two spots make 64 in all.
    uint8_t head[32];
    memcpy(head, "LogB", 4);
    Bytes_PutU32(head + 4, 1);
    Bytes_PutU32(head + 8, 0);
    Bytes_PutF32(head + 12, logic_total);
    Bytes_PutF32(head + 16, logic_killed);
    Bytes_PutU32(head + 20, logic_shotClock);
    Bytes_PutU32(head + 24, logic_tauntClock);
    Bytes_PutU32(head + 28, static_cast<uint32_t>(logic_spots.size()));
    bool ok = write(head, sizeof head) == 0;
    for (const LogicSpot& spot : logic_spots)
    {
        if (!ok) break;
        uint8_t e[16];
        // A spot without a sector is stored as the largest index. SectorByIndex finds it out of
        // range on a restore and gives null again.
        Bytes_PutU32(e, spot.sector ? static_cast<uint32_t>(spot.sector->index) : 0xFFFFFFFFu);
        Bytes_PutF32(e + 4, spot.x);
        Bytes_PutF32(e + 8, spot.y);
        Bytes_PutF32(e + 12, spot.z);
        ok = write(e, sizeof e) == 0;
    }
    if (sv) sv->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

int Logic_SysRestore(SysReadFunc read)
{
    SystemServices* sv = Services();
    if (sv) sv->LogStatus("Restoring: Logic System ");
    uint8_t head[32];
    // The tag and both fixed words must match before any count is used.
    bool ok = read(head, sizeof head) == 0 && memcmp(head, "LogB", 4) == 0 &&
              Bytes_GetU32(head + 4) == 1 && Bytes_GetU32(head + 8) == 0;
    // The spots are read into a local list, so a stream that breaks off leaves the counters and
    // logic_spots as they were.
    std::vector<LogicSpot> spots;
    if (ok)
    {
        const uint32_t n = Bytes_GetU32(head + 28);
        // The count is not checked by itself; the loop ends at the first failed read.
        for (uint32_t i = 0; i < n && ok; ++i)
        {
            uint8_t e[16];
            ok = read(e, sizeof e) == 0;
            if (!ok) break;
            spots.push_back({SectorByIndex(Bytes_GetU32(e)), Bytes_GetF32(e + 4),
                             Bytes_GetF32(e + 8), Bytes_GetF32(e + 12)});
        }
    }
    if (ok)
    {
        logic_total = Bytes_GetF32(head + 12);
        logic_killed = Bytes_GetF32(head + 16);
        logic_shotClock = Bytes_GetU32(head + 20);
        logic_tauntClock = Bytes_GetU32(head + 24);
        // Adds to the spots already present. The list matches the saved one only if it was empty
        // before, as it is after Logic_SysOpen.
        logic_spots.insert(logic_spots.end(), spots.begin(), spots.end());
    }
    if (sv) sv->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}
