// The FX module (see fx.h): effects, their logics and the rail sounds.
#include "win/src/gameplay/fx.h"

#include <cmath>
#include <cstring>
#include <map>

#include "db/src/physics.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "win/src/content/item.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/gameplay/player.h"

namespace
{
// Holds the service table that Sv() hands out and the started flag that FX_SysOpen tests before it
// registers sounds and costumes.
ModuleLife fx_life{"FX", "FX"};
// Filled in from outside through FX_GetLinks. PostSpawn may stay null, and then effects are made
// on this machine only.
FXLinks fx_links{};
bool fx_open = false;

// The order is shared with kSoundNames and kSoundPriority, which are indexed by it. The five
// bubble sounds must stay next to each other, because FX_SpawnBubbles adds a random 0 to 4 to the
// first.
enum FxSound
{
    FX_SND_BUBBLES1,
    FX_SND_BUBBLES2,
    FX_SND_BUBBLES3,
    FX_SND_BUBBLES4,
    FX_SND_BUBBLES5,
    FX_SND_SMSPLASH,
    FX_SND_SPLASH,
    FX_SND_EXPLODE,
    FX_SND_RICOCHET,
    FX_SOUNDS
};
constexpr const char* kSoundNames[FX_SOUNDS] = {"bubbles1.wav", "bubbles2.wav", "bubbles3.wav",
                                                "bubbles4.wav", "bubbles5.wav", "smsplash.wav",
                                                "splash.wav",   "explode.wav",  "ricochet.wav"};
// Given to the sound layer at registration. The priority of a single playing is a separate
// argument of Play.
constexpr uint8_t kSoundPriority[FX_SOUNDS] = {1, 1, 1, 1, 1, 64, 64, 107, 1};
DigiSound* fx_sounds[FX_SOUNDS] = {};

// Same order as kCostumeNames; FX_SysOpen loads each costume by this index.
enum FxCostume
{
    FX_COS_SPLASH4,
    FX_COS_SPLASH3,
    FX_COS_BULLETHOLE,
    FX_COS_DUST,
    FX_COS_BLOOD,
    FX_COS_BUBBLE,
    FX_COS_FIRE1,
    FX_COS_FIRE2,
    FX_COSTUMES
};
constexpr const char* kCostumeNames[FX_COSTUMES] = {"splash4.nwx", "splash3.nwx", "bullethl.nwx",
                                                    "dust.nwx",    "blood.nwx",   "bubble1.nwx",
                                                    "fire01.nwx",  "fire02.nwx"};
// The module's own references, held from open to close. Drops and bullet holes add a reference of
// their own, so each can be released separately.
ResHandle fx_costumes[FX_COSTUMES] = {};

// A ring of the latest bullet holes. fx_nextHole is the slot to fill next, and once the ring has
// gone round that slot holds the oldest one.
Actor* fx_holes[FX_BULLET_HOLES] = {};
int fx_nextHole = 0;

// Each mine car's own rail sounds: the costume is shared by every car of its kind.
std::map<const Actor*, RailSoundSet*>& MineCars()
{
    // The map owns its sets, which come from the service allocator. Whoever erases an entry must
    // first stop its sounds and free the set, as the delete message, the delete callback and
    // FX_SysClose do.
    static std::map<const Actor*, RailSoundSet*> cars;
    return cars;
}

constexpr uint32_t FX_SECTOR_WATER = 0x80;
constexpr uint32_t FX_PLAY_LOCAL = 0x4;
constexpr float FX_FRAME_CAP = 0.25f;

SystemServices* Sv()
{
    return fx_life.services;
}
uint32_t Now()
{
    return Sv() ? Sv()->Now() : 0;
}
bool Several()
{
    return NetClientCount > 1;
}
bool GoreOff()
{
    return (GameSettings & 0x2u) != 0;
}
// Posts an effect to the other machines of a network game. The count is narrowed to 16 unsigned
// bits, so callers pass a magnitude: -3 would arrive as 65533.
void Tell(uint16_t kind, Sector* sector, const float position[3], int count)
{
    if (Several() && fx_links.PostSpawn)
        fx_links.PostSpawn(kind, sector, position, static_cast<uint16_t>(count));
}
// A sound that was not registered is skipped, so the spawners can run before the module is open or
// after it is closed.
void Play(FxSound which, Sector* sector, const float position[3], uint8_t priority)
{
    if (fx_sounds[which])
        Misc_PlaySoundAtPosition(fx_sounds[which], sector, position, priority, 127, FX_PLAY_LOCAL);
}

// A small local effect actor: no network id, a fresh instance of the costume, the named logic.
Actor* fx_NewDrop(Sector* sector, const float position[3], FxCostume costume, const char* logic,
                  float vx, float vy, float vz)
{
    if (!sector || !position || !fx_costumes[costume]) return nullptr;
    Actor* a = Actor_New();
    if (!a) return nullptr;
    Actor_SetSector(a, sector);
    a->x = position[0];
    a->y = position[1];
    a->z = position[2];
    a->velX = vx;
    a->velY = vy;
    a->velZ = vz;
    a->height = 1.0f;
    a->radius = 1.0f;
    // The reference belongs to this function until it is stored in repResource. If no instance can
    // be made it must be released here, since the actor does not know of it yet.
    const ResHandle own = Res_AddRef(WAX_TYPE, fx_costumes[costume]);
    WaxInstance* instance = own ? Wax_CreateInstance(own) : nullptr;
    if (!instance)
    {
        if (own) Res_Free(own);
        Actor_Delete(a);
        return nullptr;
    }
    a->repResource = own;
    a->repInstance = instance;
    a->repKind = ACTOR_REP_SPRITE;
    Wax_SetLogic(instance, a, "Actor_Dispatch");
    a->flags |= ACTOR_VISIBLE | ACTOR_NO_COLLIDE | ACTOR_FLAGS_DIRTY;
    Actor_SetLogic(a, logic, 0);
    // ORed in after the logic is set, so that the class bits already there are kept.
    a->logicClass |= LOGIC_FX;
    // The low 16 bits give a scale from 0 up to but not including 1; 0x8000 gives 0.5.
    // fx_BubbleLogic later derives the rising speed from it.
    const float scale = static_cast<float>(Math_Rand() & 0xFFFF) / 65536.0f;
    a->repScaleX = a->repScaleY = scale;
    return a;
}

// The mask picks bits and is not an upper limit. Mask 3 with offset 1.5 gives -1.5, -0.5, 0.5 or
// 1.5, but mask 4 with offset 2 gives only -2 or 2.
float fx_Rand(uint32_t mask, float offset)
{
    return static_cast<float>(Math_Rand() & mask) - offset;
}

Actor* fx_Sprite(FxCostume costume, Sector* sector, const float position[3], float scale)
{
    if (!fx_costumes[costume]) return nullptr;
    Actor* a = Misc_CreateWaxActorScaled(fx_costumes[costume], sector, position, scale);
    if (a) a->logicClass |= LOGIC_FX;
    return a;
}

// A missing argument reads as 0, so a short call falls through to the default answer of the
// logics' message switches.
int32_t Arg(int argc, CmmWord* argv, int i)
{
    return argv && argc > i ? static_cast<int32_t>(argv[i]) : 0;
}
Actor* ArgActor(int argc, CmmWord* argv)
{
    return argv && argc > 0 ? CmmEng_Ptr<Actor>(argv[0]) : nullptr;
}

// FX_Dynamite, FX_Knife, FX_Spark and FX_ExplosionFragment: one shape with their physics.
CmmWord fx_Thrown(const char* name, int argc, CmmWord* argv, uint32_t flags, PhysicsHitFunc hit)
{
    Actor* actor = ArgActor(argc, argv);
    switch (Arg(argc, argv, 1))
    {
        case LOGIC_MSG_CREATE:
        {
            if (!actor) return 1;
            const MHANDLE item = CmmEng_Ptr<void*>(argc > 2 ? argv[2] : 0);
            // The costume comes first: if it fails, the actor keeps the logic it had.
            if (Logic_LoadCostume(actor, item) != 0) return 1;
            Actor_ClearLogic(actor);
            Actor_SetLogic(actor, name, 0);
            return 0;
        }
        case LOGIC_MSG_TICK:
            if (actor) Physics_MoveActor(actor, flags, hit);
            return 0;
        case LOGIC_MSG_DELETE_REQUEST:
        case LOGIC_MSG_DELETE:
            // An actor whose number is 0 is not deleted here; the bullet hole and mine car code
            // makes the same test.
            if (actor && actor->number) Actor_Delete(actor);
            return 1;
        default:
            return 1;
    }
}

// A wall contact or the move's limits turn the object's 3D representation; a body does not.
void fx_OrientOnHit(Actor* actor, CollideQuery* query, Wall* wall)
{
    if (wall || (query && (query->kind == COLLIDE_KIND_WALL || query->kind == COLLIDE_KIND_LIMITS)))
        Physics_OrientRep(actor, 0, 0);
}

// Overwrites the set without stopping anything, so a set still in use must go through
// FX_StopRailSounds first or its instances and registrations are lost. This also makes it fit for
// freshly allocated memory.
void fx_StartSet(RailSoundSet* set, Actor* actor)
{
    if (!set) return;
    *set = RailSoundSet{};
    set->rail = Sound_RegisterDigi("rail.wav", ITEM_TYPE_WAVD, 1);
    set->thunk = Sound_RegisterDigi("thunk.wav", ITEM_TYPE_WAVD, 1);
    set->pull = Sound_RegisterDigi("pull.wav", ITEM_TYPE_WAVD, 1);
    if (set->rail)
    {
        Sound_SetDigiPlayFlags(set->rail, 1);
        set->railInstance = Sound_CreateInstance(set->rail);
        if (set->railInstance)
        {
            // The rail sound starts at volume 0 and FX_UpdateRailSound raises it with the speed.
            // Volume and position are set before the start so that nothing is heard at the wrong
            // level or place.
            Sound_SetInstParamValue(set->railInstance, SOUND_PARAM_VOLUME, 0.0f);
            if (actor) Sound_SetInstPosition(set->railInstance, actor->x, actor->y, actor->z);
            Sound_StartInstance(set->railInstance);
        }
    }
    // The pull sound is only prepared here; its instance is created by the first FX_PlayPullSound.
    if (set->pull) Sound_SetDigiPlayFlags(set->pull, 1);
}

// The actor must have a sector; the effect logics test that before they call this.
float fx_FloorAt(const Actor* a)
{
    return Sector_FloorAt(a->sector, a->x, a->z);
}
float fx_CeilingAt(const Actor* a)
{
    return Sector_CeilingAt(a->sector, a->x, a->z);
}
} // namespace

FXLinks* FX_GetLinks(void)
{
    return &fx_links;
}

// ---- lifecycle --------------------------------------------------------------------------------

MODULE_LIFE_INIT_TERM(FX, fx_life, FX_SysStartup, FX_SysShutdown, FX_SysSave, FX_SysRestore,
                      FX_SysPause, FX_SysResume)

int FX_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(fx_life)) return 1;
    // Despite its name the callback serves mine cars too. Without it, fx_holes and the car map
    // would keep pointers to deleted actors.
    Actor_AddDeleteCallback(fx_BulletHoleDeleted);
    return ModuleLife_EndStartup(fx_life, true);
}

void FX_SysShutdown(void)
{
    ModuleLife_Shutdown(fx_life);
}

int FX_SysSave(SysWriteFunc write)
{
    // No effect state is saved, only an empty block under this tag. FX_SysRestore must ask for the
    // same tag to stay in step with the stream.
    return ModuleLife_WriteEmptyBlock(write, "FxmB");
}

int FX_SysRestore(SysReadFunc read)
{
    if (ModuleLife_ReadEmptyBlock(read, "FxmB")) return 0;
    if (Sv()) Sv()->LogStatus("(Fail)\n");
    return 1;
}

int FX_SysPause(void)
{
    return 0;
}
void FX_SysResume(void) {}

int FX_SysOpen(void)
{
    if (Sv()) Sv()->LogStatus("Open: Fx System ");
    // A second open without a close is refused before the tables are touched, so the references
    // already held are not overwritten.
    if (fx_open)
    {
        if (Sv()) Sv()->LogStatus("(FAIL)\n");
        return 1;
    }
    // Without a start-up (a shell test's level list) there is no sound layer to register with.
    if (fx_life.started)
    {
        for (int i = 0; i < FX_SOUNDS; ++i)
            fx_sounds[i] = Sound_RegisterDigi(kSoundNames[i], ITEM_TYPE_WAVD, kSoundPriority[i]);
        for (int i = 0; i < FX_COSTUMES; ++i)
            fx_costumes[i] = Res_Alloc(WAX_TYPE, kCostumeNames[i]);
    }
    // The slots are only cleared, with no actor deleted; FX_SysClose has the task of deleting the
    // holes.
    memset(fx_holes, 0, sizeof fx_holes);
    fx_nextHole = 0;
    fx_open = true;
    if (Sv()) Sv()->LogStatus("(SUCCESS)\n");
    return 0;
}

int FX_SysClose(void)
{
    if (Sv()) Sv()->LogStatus("Close: FX System ");
    for (Actor*& hole : fx_holes)
    {
        Actor* a = hole;
        // The slot is emptied before the delete, so the delete callback finds no entry left to
        // clear.
        hole = nullptr;
        if (a && a->number) Actor_Delete(a);
    }
    fx_nextHole = 0;
    // Only the sound sets are released; the car actors stay. The map is cleared after the loop
    // because erasing inside it would invalidate the iteration.
    for (auto& [car, set] : MineCars())
    {
        FX_StopRailSounds(set);
        if (Sv()) Sv()->Free(set);
    }
    MineCars().clear();
    for (DigiSound*& s : fx_sounds)
    {
        if (s) Sound_UnregisterDigi(s);
        s = nullptr;
    }
    for (ResHandle& c : fx_costumes)
    {
        if (c) Res_Free(c);
        c = 0;
    }
    fx_open = false;
    if (Sv()) Sv()->LogStatus("(SUCCESS)\n");
    return 0;
}

void FX_RegisterLogics(void)
{
    // These strings must match the names given to Actor_SetLogic in this module, since an actor is
    // tied to its logic by name.
    CmmEng_AddFunc("FX_MineCar", FX_MineCar, 0);
    CmmEng_AddFunc("FX_Dynamite", FX_Dynamite, 0);
    CmmEng_AddFunc("FX_Knife", FX_Knife, 0);
    CmmEng_AddFunc("FX_Spark", FX_Spark, 0);
    CmmEng_AddFunc("FX_ExplosionFragment", FX_ExplosionFragment, 0);
    CmmEng_AddFunc("fx_BubbleLogic", fx_BubbleLogic, 0);
    CmmEng_AddFunc("fx_BloodLogic", fx_BloodLogic, 0);
}

// ---- spawners ---------------------------------------------------------------------------------

void FX_SpawnBloodNet(Sector* sector, const float position[3], int count)
{
    // Tested before Tell, so a machine with gore off does not send blood to the others either.
    if (GoreOff()) return;
    Tell(FX_KIND_BLOOD, sector, position, count);
    FX_SpawnBlood(sector, position, count);
}

void FX_SpawnBlood(Sector* sector, const float position[3], int count)
{
    // Tested again because FX_SpawnFromPeer comes straight here: each machine applies its own
    // setting to blood sent by another.
    if (GoreOff()) return;
    for (int i = 0; i < count; ++i)
    {
        // Sideways speeds run from -1.5 to 1.5 and the upward speed from 0 to 7, so the drops fan
        // out and then fall under the logic's gravity.
        const float vx = fx_Rand(3, 1.5f), vy = fx_Rand(7, 0.0f), vz = fx_Rand(3, 1.5f);
        fx_NewDrop(sector, position, FX_COS_BLOOD, "fx_BloodLogic", vx, vy, vz);
    }
}

void FX_SpawnBubbles(Sector* sector, const float position[3], int count)
{
    Tell(FX_KIND_BUBBLES, sector, position, count);
    // The random choice of sound is not sent. A peer that receives this effect makes the bubbles
    // without a sound.
    Play(static_cast<FxSound>(FX_SND_BUBBLES1 + Math_Rand() % 5), sector, position, 32);
    for (int i = 0; i < count; ++i) FX_SpawnBubble(sector, position);
}

void FX_SpawnBubble(Sector* sector, const float position[3])
{
    // Bubbles start at rest; fx_BubbleLogic supplies both the rise and the wobble.
    fx_NewDrop(sector, position, FX_COS_BUBBLE, "fx_BubbleLogic", 0.0f, 0.0f, 0.0f);
}

void FX_SpawnSparks(Sector* sector, const float position[3], int count)
{
    Tell(FX_KIND_SPARKS, sector, position, count);
    for (int i = 0; i < count; ++i) FX_SpawnSpark(sector, position);
}

void FX_SpawnSpark(Sector* sector, const float position[3])
{
    // Mask 4 has a single bit, so each sideways speed is either -2 or 2, while the upward speed is
    // a whole number from 0 to 15. Sparks share the bubble costume.
    const float vx = fx_Rand(4, 2.0f), vy = fx_Rand(15, 0.0f), vz = fx_Rand(4, 2.0f);
    fx_NewDrop(sector, position, FX_COS_BUBBLE, "FX_Spark", vx, vy, vz);
}

void FX_SpawnExplosionFragments(Sector* sector, const float position[3])
{
    // Gives 2, 4, 6 or 8 fragments; a random 3 makes 2 * 3 + 2 = 8. The number is drawn before
    // Tell so that peers are sent the same count.
    const int n = 2 * static_cast<int>(Math_Rand() & 3) + 2;
    Tell(FX_KIND_FRAGMENTS, sector, position, n);
    Play(FX_SND_EXPLODE, sector, position, 64);
    for (int i = 0; i < n; ++i) FX_SpawnExplosionFragment(sector, position);
}

void FX_SpawnExplosionFragment(Sector* sector, const float position[3])
{
    // Mask 0x15 leaves bits 1, 4 and 16, so the upward speed is one of 0, 1, 4, 5, 16, 17, 20 and
    // 21: some fragments hop and others shoot up.
    const float vx = fx_Rand(7, 3.5f), vy = fx_Rand(0x15, 0.0f), vz = fx_Rand(7, 3.5f);
    fx_NewDrop(sector, position, FX_COS_FIRE1, "FX_ExplosionFragment", vx, vy, vz);
}

void FX_SpawnDustNet(Sector* sector, const float position[3], int count)
{
    // A negative count means dust without a ricochet. As the message carries only a magnitude, the
    // sign travels in the kind: -3 is sent as FX_KIND_DUST_SILENT with 3, and FX_SpawnFromPeer
    // turns it back into -3.
    Tell(count >= 0 ? FX_KIND_DUST : FX_KIND_DUST_SILENT, sector, position,
         count >= 0 ? count : -count);
    FX_SpawnDust(sector, position, count);
}

void FX_SpawnDust(Sector* sector, const float position[3], int count)
{
    const int n = count >= 0 ? count : -count;
    for (int i = 0; i < n; ++i)
        if (Actor* a = fx_Sprite(FX_COS_DUST, sector, position, 1.0f))
            a->flags |= ACTOR_NO_COLLIDE | ACTOR_FLAGS_DIRTY;
    // The chance of a ricochet grows with the count: 1 in 4 for one puff, 3 in 4 for three,
    // certain from four up. Zero or a negative count is silent.
    if (count > 0 && static_cast<int>(Math_Rand() & 3) < n)
        Play(FX_SND_RICOCHET, sector, position, 32);
}

// Local only, like FX_SpawnSplash: neither calls Tell, so peers are not told of splashes from
// here.
void FX_SpawnSmallSplash(Sector* sector, const float position[3], int withSound)
{
    fx_Sprite(FX_COS_SPLASH4, sector, position, 1.0f);
    if (withSound) Play(FX_SND_SMSPLASH, sector, position, 64);
}

void FX_SpawnSplash(Sector* sector, const float position[3], int withSound, float scale)
{
    fx_Sprite(FX_COS_SPLASH3, sector, position, scale);
    if (withSound) Play(FX_SND_SPLASH, sector, position, 64);
}

void FX_SpawnBulletHole(Sector* sector, const float position[3])
{
    if (!fx_costumes[FX_COS_BULLETHOLE] || !sector || !position) return;
    Actor* a = Actor_New();
    if (!a) return;
    Actor_SetSector(a, sector);
    a->x = position[0];
    // Placed a sixteenth of a unit below the given point; a hit at y 10 puts the actor at 9.9375.
    a->y = position[1] - 0.0625f;
    a->z = position[2];
    a->pitch = a->yaw = a->roll = 0;
    const ResHandle own = Res_AddRef(WAX_TYPE, fx_costumes[FX_COS_BULLETHOLE]);
    WaxInstance* instance = own ? Wax_CreateInstance(own) : nullptr;
    if (!instance)
    {
        if (own) Res_Free(own);
        Actor_Delete(a);
        return;
    }
    a->repResource = own;
    a->repInstance = instance;
    a->repKind = ACTOR_REP_SPRITE;
    float halfWidth = 0.0f, height = 0.0f;
    // The size is measured on the instance, so this has to follow its creation. The global scale
    // then turns it into the actor's height and radius.
    Wax_GetExtent(instance, &halfWidth, &height);
    const float scale = Actor_GetGlobalScale();
    a->height = height * scale;
    a->radius = halfWidth * scale; // half the first cell's width
    a->logicClass |= LOGIC_FX;
    a->flags |= ACTOR_NO_COLLIDE | ACTOR_MAPNOSHOW | ACTOR_FLAGS_DIRTY;
    // The index is left one past the end after the last slot is filled, so it is wrapped here,
    // before it is used.
    if (fx_nextHole > FX_BULLET_HOLES - 1) fx_nextHole = 0;
    Actor* old = fx_holes[fx_nextHole];
    // Taken out of the ring before the delete, so the callback does not meet it. A hole deleted
    // elsewhere has already been set to null by that callback, and nothing is deleted for it.
    // Earlier failures return before this point and cost no old hole.
    fx_holes[fx_nextHole] = nullptr;
    if (old && old->number) Actor_Delete(old);
    fx_holes[fx_nextHole++] = a;
}

void FX_SpawnFromPeer(uint16_t kind, Sector* sector, const float position[3], uint16_t count)
{
    // The values come from another machine, so they are checked before any actor is made. A NaN or
    // infinite coordinate would otherwise go straight into an actor's position.
    // FX_KIND_DUST_SILENT is the highest kind accepted.
    if (!sector || !position || !std::isfinite(position[0]) || !std::isfinite(position[1]) ||
        !std::isfinite(position[2]) || kind > FX_KIND_DUST_SILENT)
    {
        if (Sv()) Sv()->LogError("FX: FXSpawn from a peer refused (kind %u)\n", unsigned(kind));
        return;
    }
    // One message from a peer makes a bounded number of effects.
    const int n = count > FX_PEER_COUNT_MAX ? FX_PEER_COUNT_MAX : count;
    // Only spawners that do not call Tell are used here. Going through FX_SpawnBubbles or
    // FX_SpawnSparks would post the effect again and send it back and forth between machines.
    switch (kind)
    {
        case FX_KIND_BLOOD:
            FX_SpawnBlood(sector, position, n);
            break;
        case FX_KIND_BUBBLES:
            for (int i = 0; i < n; ++i) FX_SpawnBubble(sector, position);
            break;
        case FX_KIND_SPARKS:
            for (int i = 0; i < n; ++i) FX_SpawnSpark(sector, position);
            break;
        case FX_KIND_FRAGMENTS:
            for (int i = 0; i < n; ++i) FX_SpawnExplosionFragment(sector, position);
            break;
        case FX_KIND_DUST:
            FX_SpawnDust(sector, position, n);
            break;
        // The range check above leaves only FX_KIND_DUST_SILENT for this case; the negative count
        // keeps the ricochet off.
        default:
            FX_SpawnDust(sector, position, -n);
            break;
    }
}

Actor* FX_GetBulletHole(int slot)
{
    return slot >= 0 && slot < FX_BULLET_HOLES ? fx_holes[slot] : nullptr;
}

// Called for deleted actors of whatever kind, so it only compares the pointer and does not read
// the actor. A car that was already erased by its own delete message is not found here, so its set
// is not freed twice.
void fx_BulletHoleDeleted(Actor* actor)
{
    for (Actor*& hole : fx_holes)
        if (hole == actor) hole = nullptr;
    auto& cars = MineCars();
    auto it = cars.find(actor);
    if (it != cars.end())
    {
        FX_StopRailSounds(it->second);
        if (Sv()) Sv()->Free(it->second);
        cars.erase(it);
    }
}

// ---- rail sounds ------------------------------------------------------------------------------

void FX_StartRailSounds(RailSoundSet* set, Actor* actor)
{
    fx_StartSet(set, actor);
}

// The unnamed first argument is ignored; otherwise this is the same as FX_StartRailSounds with the
// actor and the set swapped.
void FX_AttachRailSounds(void*, Actor* actor, RailSoundSet* set)
{
    fx_StartSet(set, actor);
}

// Stops the instances before it unregisters the sounds they play. Everything is then zeroed, so a
// second call does nothing more. The set's memory stays with its owner.
void FX_StopRailSounds(RailSoundSet* set)
{
    if (!set) return;
    set->distance = 0.0f;
    if (set->pullInstance) Sound_StopInstance(set->pullInstance);
    if (set->railInstance) Sound_StopInstance(set->railInstance);
    set->pullInstance = 0;
    set->railInstance = 0;
    if (set->thunk) Sound_UnregisterDigi(set->thunk);
    if (set->pull) Sound_UnregisterDigi(set->pull);
    if (set->rail) Sound_UnregisterDigi(set->rail);
    set->thunk = set->pull = set->rail = nullptr;
}

void FX_UpdateRailSound(RailSoundSet* set, float distance, float speed, const float position[3])
{
    if (!set || !position) return;
    set->distance += distance;
    // Plays one thunk for roughly every 10 units travelled. The remainder is dropped: 9.5 plus 1.2
    // gives 10.7, and the count restarts at 0, not at 0.7.
    if (set->distance > 10.0f)
    {
        set->distance = 0.0f;
        if (set->thunk)
            Misc_PlaySoundAtPosition(set->thunk, nullptr, position, 64, 127, FX_PLAY_LOCAL);
    }
    if (set->railInstance)
    {
        // The rounded speed is used directly as the volume and held to 0..127: a speed of 40.3
        // gives 40, 200 gives 127 and a negative speed gives silence.
        int32_t volume = cvtNear(speed);
        if (volume > 127) volume = 127;
        if (volume < 0) volume = 0;
        Sound_SetInstParamValue(set->railInstance, SOUND_PARAM_VOLUME, static_cast<float>(volume));
        Sound_SetInstPosition(set->railInstance, position[0], position[1], position[2]);
    }
}

void FX_PlayPullSound(RailSoundSet* set, const float position[3])
{
    if (!set || !position || !set->pull) return;
    // The instance handle also tells whether the pull is playing. The first call starts it at
    // volume 30, and later calls only move it, so this can be called every frame without
    // restarting the sound.
    if (!set->pullInstance)
    {
        set->pullInstance = Sound_CreateInstance(set->pull);
        if (!set->pullInstance) return;
        Sound_SetInstParamValue(set->pullInstance, SOUND_PARAM_VOLUME, 30.0f);
        Sound_SetInstPosition(set->pullInstance, position[0], position[1], position[2]);
        Sound_StartInstance(set->pullInstance);
    }
    else
        Sound_SetInstPosition(set->pullInstance, position[0], position[1], position[2]);
}

// The sound stays registered, so a later FX_PlayPullSound can start it again; FX_StopRailSounds is
// what lets it go.
void FX_StopPullSound(RailSoundSet* set)
{
    if (!set || !set->pullInstance) return;
    Sound_StopInstance(set->pullInstance);
    set->pullInstance = 0;
}

void FX_PlayActorPullSound(Actor* actor)
{
    // The actor must not be null here, because its position is read before the lookup.
    const float at[3] = {actor->x, actor->y, actor->z};
    FX_PlayPullSound(FX_RailSoundsOf(actor), at);
}

// Looks among the mine cars first, then at a player's own set. Null means the actor has no rail
// sounds, and the functions that take a set accept that.
RailSoundSet* FX_RailSoundsOf(Actor* actor)
{
    if (!actor) return nullptr;
    auto& cars = MineCars();
    auto it = cars.find(actor);
    if (it != cars.end()) return it->second;
    // The flag has to be tested before the cast: only an actor with ACTOR_ISEYE is taken to have a
    // PlayerRecord behind logicData.
    if ((actor->flags & ACTOR_ISEYE) && actor->logicData)
    {
        auto* r = reinterpret_cast<PlayerRecord*>(actor->logicData);
        // A player's set lives in PlayerRailSound storage and is reached by a cast, so
        // RailSoundSet must not grow beyond it.
        static_assert(sizeof(RailSoundSet) <= sizeof(PlayerRailSound));
        return r->railSound ? reinterpret_cast<RailSoundSet*>(r->railSound) : nullptr;
    }
    return nullptr;
}

// ---- sway -------------------------------------------------------------------------------------

void FX_ApplySway(Actor* actor)
{
    if (!actor || actor->y < 0.0f) return;
    // An actor without logic data sways unconditionally from here on. One that has it must be an
    // eye actor with bit 4 of its state flags set.
    if (actor->logicData)
    {
        auto* r = reinterpret_cast<PlayerRecord*>(actor->logicData);
        if (!(actor->flags & ACTOR_ISEYE) || !(r->stateFlags & 4)) return;
    }
    const float dt = Actor_GetFrameTime();
    // The push grows with the frame time and is capped at 2.2, which is 0.025 * 88, so there is no
    // jump at the limit. A frame of 0.01 gives 0.88, and a long frame cannot throw the actor
    // aside.
    const float k = dt < 0.025f ? dt * 88.0f : 2.2f;
    // The angle follows the clock, so the push turns steadily around the horizontal plane. The eye
    // height uses the same cosine and moves in step with the push along x.
    const Angle a = static_cast<Angle>(static_cast<uint32_t>(static_cast<float>(Now()) * 30.0f) &
                                       MATH_ANGLE_MASK);
    const float c = Math_Cos(a), s = Math_Sin(a);
    actor->velX += k * c;
    actor->velZ += k * s;
    actor->eyeHeight += 0.05f * c;
}

// ---- effect logics ----------------------------------------------------------------------------

CmmWord FX_MineCar(int argc, CmmWord* argv)
{
    Actor* actor = ArgActor(argc, argv);
    auto& cars = MineCars();
    // Shared by create and restore. The new set is allocated before the old one is released, so a
    // failed allocation leaves a car's present sounds alone.
    auto start = [&]() -> int
    {
        if (!actor || !Sv()) return 1;
        auto* set = static_cast<RailSoundSet*>(Sv()->Alloc(sizeof(RailSoundSet)));
        if (!set) return 1;
        auto it = cars.find(actor);
        if (it != cars.end())
        {
            FX_StopRailSounds(it->second);
            Sv()->Free(it->second);
        }
        FX_StartRailSounds(set, actor);
        cars[actor] = set;
        return 0;
    };
    switch (Arg(argc, argv, 1))
    {
        case LOGIC_MSG_CREATE:
        {
            if (!actor) return 1;
            const MHANDLE item = CmmEng_Ptr<void*>(argc > 2 ? argv[2] : 0);
            if (Logic_LoadCostume(actor, item) != 0) return 1;
            Actor_ClearLogic(actor);
            Actor_SetLogic(actor, "FX_MineCar", 0);
            return start();
        }
        case LOGIC_MSG_TICK:
            if (actor)
                Physics_MoveActor(actor, PHYSICS_GRAVITY | PHYSICS_RAIL | PHYSICS_SPIN, nullptr);
            return 0;
        case LOGIC_MSG_DELETE_REQUEST:
        case LOGIC_MSG_DELETE:
        {
            auto it = actor ? cars.find(actor) : cars.end();
            if (it != cars.end())
            {
                FX_StopRailSounds(it->second);
                if (Sv()) Sv()->Free(it->second);
                // Erased before the actor is deleted, so the delete callback finds no set to stop
                // and free a second time.
                cars.erase(it);
            }
            if (actor && actor->number) Actor_Delete(actor);
            return 1;
        }
        case LOGIC_MSG_OBJECT:
            return 1;
        case LOGIC_MSG_SAVE:
            return 0;
        // The sound sets are not saved, so the car gets a new one. The result is ignored: a car
        // without sounds still counts as restored.
        case LOGIC_MSG_RESTORE:
            start();
            return 0;
        default:
            return 1;
    }
}

CmmWord FX_Dynamite(int argc, CmmWord* argv)
{
    return fx_Thrown("FX_Dynamite", argc, argv, PHYSICS_GRAVITY | PHYSICS_BOUNCE | PHYSICS_SPIN,
                     fx_OrientOnHit);
}

CmmWord FX_Knife(int argc, CmmWord* argv)
{
    return fx_Thrown("FX_Knife", argc, argv, PHYSICS_GRAVITY | PHYSICS_BOUNCE | PHYSICS_SPIN,
                     fx_OrientOnHit);
}

CmmWord FX_Spark(int argc, CmmWord* argv)
{
    // No bounce and no hit function, unlike the dynamite and the knife, so a contact does not turn
    // the representation.
    return fx_Thrown("FX_Spark", argc, argv, PHYSICS_GRAVITY, nullptr);
}

CmmWord FX_ExplosionFragment(int argc, CmmWord* argv)
{
    return fx_Thrown("FX_ExplosionFragment", argc, argv, PHYSICS_GRAVITY, nullptr);
}

CmmWord fx_BubbleLogic(int argc, CmmWord* argv)
{
    Actor* actor = ArgActor(argc, argv);
    if (Arg(argc, argv, 1) != LOGIC_MSG_TICK || !actor || !actor->sector) return 0;
    // Small bubbles rise faster: scale 0 gives 20, 0.5 gives 15 and a scale near 1 gives just over
    // 10.
    const float v = (2.0f - actor->repScaleX) * 10.0f;
    float dt = Actor_GetFrameTime();
    // Limits one step after a long frame: a full second moves the bubble as far as a quarter of a
    // second would.
    if (dt > FX_FRAME_CAP) dt = FX_FRAME_CAP;
    const float y = actor->y + v * dt;
    // The new height is tested before it is stored, so a bubble that would pass the ceiling
    // returns 1 and stays below it.
    if (y > fx_CeilingAt(actor)) return 1;
    actor->y = y;
    // The angle advances at the bubble's own speed, so bubbles of different scale wobble at
    // different rates and do not move as a block.
    const Angle a =
        static_cast<Angle>(static_cast<uint32_t>(static_cast<float>(Now()) * v) & MATH_ANGLE_MASK);
    actor->velX += Math_Sin(a) * v * 0.1f;
    actor->velZ += Math_Cos(a) * v * 0.1f;
    // Height was already set by hand above. No gravity is passed, so this call applies the
    // sideways wobble without pulling the bubble down.
    Physics_MoveActor(actor, 0, nullptr);
    return 0;
}

CmmWord fx_BloodLogic(int argc, CmmWord* argv)
{
    Actor* actor = ArgActor(argc, argv);
    switch (Arg(argc, argv, 1))
    {
        case LOGIC_MSG_TICK:
            if (!actor || !actor->sector) return 1;
            // The floor is tested before the move, so a drop that reaches it in one tick returns 1
            // on the next.
            if (actor->y <= fx_FloorAt(actor)) return 1;
            Physics_MoveActor(actor, PHYSICS_GRAVITY, nullptr);
            return 0;
        // A drop has nothing of its own to store, so both messages just report success.
        case LOGIC_MSG_SAVE:
        case LOGIC_MSG_RESTORE:
            return 0;
        default:
            return 1;
    }
}

// A null actor or one without rail sounds is accepted, since the lookup gives null and
// FX_StopPullSound returns on it.
void FX_StopActorPullSound(Actor* actor)
{
    FX_StopPullSound(FX_RailSoundsOf(actor));
}

void FX_UpdateActorRailSound(Actor* actor, float distance, float speed, const float position[3])
{
    FX_UpdateRailSound(FX_RailSoundsOf(actor), distance, speed, position);
}
