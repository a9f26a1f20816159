// The Misc module: tracked sounds, the 'WAVD' loader, mode settings, the display switch, save
// fields and the autoplay reader.
#include "win/src/gameplay/misc.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contracts/bytes.h"
#include "db/src/collide.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/memvirt.h"
#include "util/src/module.h"
#include "util/src/path.h"
#include "util/src/wav.h"
#include "platform/src/platform_settings.h"
#include "util/src/shellstate.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_inv.h"

namespace
{
ModuleLife misc_life{"Misc", "Misc"};
// Every link starts null until the wiring fills it through Misc_GetLinks. The code here tests a
// link before calling it, so an unwired build skips the feature instead of crashing, and a new
// call needs the same test.
MiscLinks misc_links{};
// Zero means there is no list, which is the state before Misc_SysOpen and after Misc_SysClose. The
// routines below read zero as "nothing is tracked".
ListId misc_sounds = 0;
bool misc_open = false;
MiscAutoplay misc_autoplay{0, 0, "DUSTREL GAME", "", "PLAYER", 0, 0, 0};
ResHandle misc_costumes[3] = {};
constexpr const char* MISC_COSTUMES[3] = {"tntboom.nwx", "dust.nwx", "blood.nwx"};
const uint32_t MISC_WAVD = FourCC_Code("WAVD");
const uint32_t MISC_WAXF = FourCC_Code("WAXF");

SystemServices* misc_Services()
{
    return misc_life.services;
}

// ---- Tracked sounds --------------------------------------------------------------------------

bool misc_InList(const TrackedSound* item)
{
    // Compares addresses only and does not read through `item`, so a handle whose item has already
    // been removed can be passed in. List_Next takes just the list, so the walk's position is kept
    // in the list: calling this from inside another walk over misc_sounds would move that walk
    // too.
    if (!misc_sounds || !item) return false;
    for (void* p = List_First(misc_sounds); p; p = List_Next(misc_sounds))
        if (p == item) return true;
    return false;
}

void misc_Remove(TrackedSound* item)
{
    if (misc_sounds) List_RemoveItem(misc_sounds, item);
}

// Stops an item's instance and forgets the item; the registration goes too when asked.
void misc_StopItem(TrackedSound* item)
{
    // The DigiSound is looked up through the instance, so it has to be fetched before the instance
    // is stopped. The item is removed last because its flags are still needed for the unregister
    // test.
    DigiSound* digi = Sound_GetInstDigi(item->instance);
    Sound_StopInstance(item->instance);
    if ((item->flags & MISC_SOUND_UNREGISTER) && digi) Sound_UnregisterDigi(digi);
    misc_Remove(item);
}

Actor* misc_LocalActor()
{
    return Player_GetActor(LocalPlayer);
}

float misc_Distance(const Actor* a, float x, float y, float z)
{
    const float dx = a->x - x, dy = a->y - y, dz = a->z - z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool misc_Networked()
{
    // A lone client has nobody to send to, so sound messages are posted only from two clients up.
    return NetClientCount > 1;
}

// The clients other than this one whose player is within hearing of the point.
template <typename F> void misc_ForListeners(float x, float y, float z, F send)
{
    // Without the client lookup there are no positions to measure from, so nothing is sent.
    if (!misc_links.GetClientPlayer) return;
    const int own = NetLocalClient;
    const float hearing = Sound_GetHearingDistance();
    for (int client = 0; client <= 254; ++client)
    {
        if (client == own) continue;
        Actor* player = misc_links.GetClientPlayer(client);
        // Empty slots give a null player and are skipped. The test is strict, so a player at
        // exactly the hearing distance gets no message. The destination carries the slot number
        // from bit 11 up: client 3 becomes 3 << 11 = 6144.
        if (player && misc_Distance(player, x, y, z) < hearing)
            send(static_cast<uint32_t>(client) << 11);
    }
}
} // namespace

MiscLinks* Misc_GetLinks(void)
{
    return &misc_links;
}

MiscSoundHandle Misc_PlaySoundAtActor(DigiSound* sound, Actor* actor, uint8_t priority,
                                      uint8_t volume, uint32_t flags)
{
    if (!sound) return 0;
    // The copies for other players go out before the local start and do not depend on its result.
    // MISC_SOUND_LOCAL suppresses them.
    if (!(flags & MISC_SOUND_LOCAL) && misc_Networked() && misc_links.PostSoundActor)
    {
        char name[MISC_SOUND_NAME + 1];
        Sound_GetDigiName(sound, name, sizeof(name));
        // With no actor there is no point to measure hearing from, so one message is posted with
        // destination 0 and origin 0 in place of one for each listener.
        if (!actor)
            misc_links.PostSoundActor(0, 0, name, priority, volume, flags);
        else
            misc_ForListeners(actor->x, actor->y, actor->z,
                              [&](uint32_t destination) {
                                  misc_links.PostSoundActor(destination, actor->nid, name, priority,
                                                            volume, flags);
                              });
    }
    return Misc_StartTrackedSound(sound, actor, nullptr, nullptr, priority, volume, flags);
}

MiscSoundHandle Misc_PlaySoundAtPosition(DigiSound* sound, Sector* sector, const float* point,
                                         uint8_t priority, uint8_t volume, uint32_t flags)
{
    if (!sound) return 0;
    // Unlike the actor version, a looping sound at a point is not copied to other players, and
    // neither is a call without a point, since the listener search needs its coordinates.
    if (!(flags & (MISC_SOUND_LOCAL | MISC_SOUND_LOOP)) && point && misc_Networked() &&
        misc_links.PostSoundPosition)
    {
        char name[MISC_SOUND_NAME + 1];
        Sound_GetDigiName(sound, name, sizeof(name));
        misc_ForListeners(point[0], point[1], point[2],
                          [&](uint32_t destination) {
                              misc_links.PostSoundPosition(destination, name, priority, volume,
                                                           flags, sector, point);
                          });
    }
    return Misc_StartTrackedSound(sound, nullptr, sector, point, priority, volume, flags);
}

namespace
{
// Peers name the sound files they want played: only a plain file name of this machine's
// archives and folders is opened, never a path.
bool misc_PlainName(const char* name)
{
    // A null or empty name and one longer than 64 characters are refused before any character is
    // looked at.
    if (!name || !*name || std::strlen(name) > 64) return false;
    // Two dots in a row are refused anywhere in the name, so "a..b.wav" fails as well as "..".
    if (std::strstr(name, "..")) return false;
    // The cast to unsigned char matters where char is signed: without it, bytes from 128 up would
    // be negative, count as below 32 and be refused as control characters.
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':' || static_cast<unsigned char>(*p) < 32)
            return false;
    return true;
}
} // namespace

MiscSoundHandle Misc_PlaySoundFileAtActor(const char* name, Actor* actor, uint8_t priority,
                                          uint8_t volume, uint32_t flags)
{
    if (!misc_PlainName(name)) return 0;
    DigiSound* sound = Sound_RegisterDigi(name, MISC_WAVD, priority);
    if (!sound) return 0;
    // MISC_SOUND_LOCAL keeps a sound that was asked for by name from being posted to the network
    // again. MISC_SOUND_UNREGISTER pairs with the registration made just above, so that it ends
    // along with the tracked sound.
    return Misc_PlaySoundAtActor(sound, actor, priority, volume,
                                 flags | MISC_SOUND_LOCAL | MISC_SOUND_UNREGISTER);
}

MiscSoundHandle Misc_PlaySoundFileAtPosition(const char* name, Sector* sector, const float* point,
                                             uint8_t priority, uint8_t volume, uint32_t flags)
{
    if (!misc_PlainName(name)) return 0;
    DigiSound* sound = Sound_RegisterDigi(name, MISC_WAVD, priority);
    if (!sound) return 0;
    return Misc_PlaySoundAtPosition(sound, sector, point, priority, volume,
                                    flags | MISC_SOUND_LOCAL | MISC_SOUND_UNREGISTER);
}

// Works out where the sound is and how loud, creates the instance, records it in the list, and
// starts it last, once position, flags, volume and callback are set. The result is the address of
// the list item, or 0 when the sound could not be created or started.
MiscSoundHandle Misc_StartTrackedSound(DigiSound* sound, Actor* actor, Sector* sector,
                                       const float* point, uint8_t priority, uint8_t volume,
                                       uint32_t flags)
{
    if (!sound) return 0;
    float at[3] = {};
    bool positioned = point != nullptr;
    if (point) std::memcpy(at, point, sizeof(at));
    Actor* local = misc_LocalActor();
    // Dropping the actor, the position and the sector together also switches off the visibility
    // test below, so the local player's own sound keeps its full volume.
    if (actor && actor == local)
    {
        actor = nullptr; // the listener's own sound is heard unplaced
        positioned = false;
        sector = nullptr;
    }
    else if (actor)
    {
        // The actor's position and sector replace any point and sector the caller passed.
        at[0] = actor->x;
        at[1] = actor->y;
        at[2] = actor->z;
        positioned = true;
        sector = actor->sector;
    }
    // The test needs a sector at both ends. Without a local actor, or for a sound with no sector,
    // the volume stays as given.
    if (!(flags & MISC_SOUND_FULL) && local && sector && local->sector)
    {
        bool seen = false;
        // The sector list acts as a first filter: if the two sectors are not listed as in sight of
        // each other, the line test is skipped and the sound counts as unseen.
        if (Collide_InLOSList(sector, local->sector))
        {
            if (actor)
                seen = Collide_CanSee(local, actor) != 0;
            else if (positioned)
                seen = Collide_LineOfSight(sector, local->sector, at[0], at[1], at[2], local->x,
                                           local->y + local->eyeHeight, local->z) != 0;
            else
                seen = true;
        }
        // The shift halves the volume and rounds down: 200 becomes 100, 255 becomes 127, and 1
        // becomes 0.
        if (!seen) volume = static_cast<uint8_t>(volume >> 1);
    }
    const SoundHandle instance = Sound_CreateInstance(sound);
    if (instance == 0) return 0;
    auto* item = misc_sounds ? static_cast<TrackedSound*>(List_AddItem(misc_sounds)) : nullptr;
    // The item is filled before the instance starts, because Misc_SoundFinished compares the
    // stored instance and reads the flags.
    if (item) *item = TrackedSound{actor, instance, flags};
    if (positioned) Sound_SetInstPosition(instance, at[0], at[1], at[2]);
    if (actor) Sound_SetInstVelocity(instance, actor->velX, actor->velY, actor->velZ);
    // The repeat bit is added to the flags the instance already has, so its other play flags
    // survive.
    if (flags & MISC_SOUND_LOOP)
        Sound_SetInstPlayFlags(instance, Sound_GetInstPlayFlags(instance) | SOUND_PLAY_REPEAT);
    Sound_SetInstParamValue(instance, SOUND_PARAM_PRIORITY, priority);
    Sound_SetInstParamValue(instance, SOUND_PARAM_VOLUME, volume);
    if (item)
        Sound_SetInstCallback(instance, Misc_SoundFinished, reinterpret_cast<uintptr_t>(item));
    // A non-zero result means the start failed. The item is taken out of the list before the
    // instance is released, so no item is left holding a released instance.
    if (Sound_StartInstance(instance) != 0)
    {
        if (item) misc_Remove(item);
        Sound_ReleaseInstance(instance);
        return 0;
    }
    return reinterpret_cast<MiscSoundHandle>(item);
}

void Misc_SoundFinished(uintptr_t handle, int32_t kind, SoundHandle* instance)
{
    auto* item = reinterpret_cast<TrackedSound*>(handle);
    // The order of these tests matters: membership is checked before item->instance is read,
    // because the item may have been removed by then. The instance comparison covers a list
    // address that has since been reused for a newer sound.
    if (kind != SOUND_CB_FINISHED || !instance || !misc_InList(item) || item->instance != *instance)
        return;
    // Fetched before the release, since the lookup goes through the instance. Afterwards the
    // caller's own handle is set to zero to show that the instance is gone.
    DigiSound* digi = Sound_GetInstDigi(item->instance);
    Sound_ReleaseInstance(item->instance);
    if ((item->flags & MISC_SOUND_UNREGISTER) && digi) Sound_UnregisterDigi(digi);
    misc_Remove(item);
    *instance = 0;
}

void Misc_UpdateSounds(void)
{
    if (!misc_sounds) return;
    for (void* p = List_First(misc_sounds); p; p = List_Next(misc_sounds))
    {
        auto* item = static_cast<TrackedSound*>(p);
        // Items without an actor, meaning point sounds and the local player's own, keep the
        // placement they were started with. Followed sounds take the actor's current position and
        // velocity on each call.
        if (item->actor && item->instance)
            Sound_SetInstPosVel(item->instance, item->actor->x, item->actor->y, item->actor->z,
                                item->actor->velX, item->actor->velY, item->actor->velZ);
    }
}

void Misc_StopSound(MiscSoundHandle handle)
{
    auto* item = reinterpret_cast<TrackedSound*>(handle);
    // A handle whose sound has already finished is no longer in the list, so stopping it again
    // does nothing.
    if (misc_InList(item)) misc_StopItem(item);
}

void Misc_StopSoundsByName(const char* name)
{
    if (!misc_sounds || !name) return;
    for (void* p = List_First(misc_sounds); p; p = List_Next(misc_sounds))
    {
        auto* item = static_cast<TrackedSound*>(p);
        char own[MISC_SOUND_NAME + 1];
        Sound_GetDigiName(Sound_GetInstDigi(item->instance), own, sizeof(own));
        if (strcasecmp(own, name) == 0) misc_StopItem(item);
    }
}

SoundHandle Misc_GetSoundInstance(MiscSoundHandle handle)
{
    auto* item = reinterpret_cast<TrackedSound*>(handle);
    // Gives 0 for a handle that is no longer tracked, which lets Misc_MoveSound ignore sounds that
    // have ended.
    return misc_InList(item) ? item->instance : 0;
}

void Misc_MoveSound(MiscSoundHandle handle, const float point[3])
{
    const SoundHandle instance = Misc_GetSoundInstance(handle);
    if (instance) Sound_SetInstPosition(instance, point[0], point[1], point[2]);
}

// Misc_SysStartup registers this as an actor delete callback. Without it, items would keep a
// pointer to a deleted actor and Misc_UpdateSounds would read through it.
void Misc_StopActorSounds(Actor* actor)
{
    if (!misc_sounds || !actor) return;
    for (void* p = List_First(misc_sounds); p; p = List_Next(misc_sounds))
    {
        auto* item = static_cast<TrackedSound*>(p);
        if (item->actor == actor) misc_StopItem(item);
    }
}

int Misc_TrackedSoundCount(void)
{
    int n = 0;
    if (misc_sounds)
        for (void* p = List_First(misc_sounds); p; p = List_Next(misc_sounds)) ++n;
    return n;
}

// Serves the resource system's requests for 'WAVD' and returns 1 when the request was carried out,
// 0 otherwise. request->handle holds a memory handle while the wave is paged in and a VirtualItem
// while it is paged out, so RES_OP_FREE and RES_OP_FREEVIRTUAL are not interchangeable.
int32_t misc_LoadWave(ResRequest* request)
{
    SystemServices* s = misc_Services();
    if (!request || request->type != MISC_WAVD || !s) return 0;
    switch (request->op)
    {
        case RES_OP_LOAD:
        {
            SysFile f = s->FileOpen(request->name, "rb");
            if (!f) return 0;
            MHANDLE h = Wav_ReadWave(f);
            // The file is closed before the result is checked, so a failed read does not leave it
            // open.
            s->FileClose(f);
            if (!h) return 0;
            Res_RegisterHandle(request->type, request->name, reinterpret_cast<ResHandle>(h));
            return 1;
        }
        case RES_OP_FREE:
            s->HandleFree(reinterpret_cast<MHANDLE>(request->handle));
            return 1;
        case RES_OP_SIZE:
            request->result = Memory_GetHandleSize(reinterpret_cast<MHANDLE>(request->handle));
            return 1;
        case RES_OP_PAGEOUT:
        {
            auto h = reinterpret_cast<MHANDLE>(request->handle);
            const uint32_t size = Memory_GetHandleSize(h);
            VirtualItem* item = MemVirt_Alloc(nullptr, size);
            // Failing here leaves the memory handle and request->handle untouched, so the wave is
            // still paged in.
            if (!item) return 0;
            void* data = s->HandleLock(h);
            MemVirt_Write(item, data, 0, size);
            s->HandleUnlock(h);
            // The memory is given up only after its contents have been copied to the virtual item,
            // which then takes its place in the request.
            s->HandleFree(h);
            request->handle = reinterpret_cast<ResHandle>(item);
            return 1;
        }
        case RES_OP_PAGEIN:
        {
            auto* item = reinterpret_cast<VirtualItem*>(request->handle);
            const uint32_t size = MemVirt_GetSize(item);
            MHANDLE h = s->HandleAlloc(size);
            // Failing here leaves the virtual item in place, so the paged-out copy is not lost. It
            // is freed only after its contents have been read back.
            if (!h) return 0;
            void* data = s->HandleLock(h);
            MemVirt_Read(item, data, 0, size);
            s->HandleUnlock(h);
            MemVirt_Free(item);
            request->handle = reinterpret_cast<ResHandle>(h);
            return 1;
        }
        case RES_OP_FREEVIRTUAL:
            MemVirt_Free(reinterpret_cast<VirtualItem*>(request->handle));
            return 1;
        default:
            return 0;
    }
}

// ---- Lifecycle -------------------------------------------------------------------------------

MODULE_LIFE_INIT_TERM(Misc, misc_life, Misc_SysStartup, Misc_SysShutdown, Misc_SysSave,
                      Misc_SysRestore, Misc_SysPause, Misc_SysResume)

int Misc_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(misc_life)) return 1;
    // The position in MISC_COSTUMES is the index Misc_GetCostume takes, so reordering the names
    // changes what callers get.
    for (int i = 0; i < 3; ++i) misc_costumes[i] = Res_Alloc(MISC_WAXF, MISC_COSTUMES[i]);
    Actor_AddDeleteCallback(Misc_StopActorSounds);
    Misc_ActorStartup(misc_life.services);
    return ModuleLife_EndStartup(misc_life, true);
}

ResHandle Misc_GetCostume(uint32_t index)
{
    // The index is unsigned, so this one test also catches negative numbers passed by a caller. An
    // index of 3 or more gives 0.
    return index < 3 ? misc_costumes[index] : 0;
}

void Misc_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(misc_life)) return;
    for (ResHandle& h : misc_costumes)
    {
        if (h) Res_Free(h);
        // Cleared so that Misc_GetCostume returns 0 after shutdown and not a freed handle.
        h = 0;
    }
}

int Misc_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(misc_life, write, "MscB");
}

int Misc_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(misc_life, read, "MscB");
}

int Misc_SysPause(void)
{
    return 0;
}

void Misc_SysResume(void) {}

int Misc_SysOpen(void)
{
    SystemServices* s = misc_Services();
    if (s) s->LogStatus("Open: Misc System ");
    // Opening twice without a close fails with 1 and leaves the existing list alone.
    if (misc_open)
    {
        if (s) s->LogStatus("(Fail)\n");
        return 1;
    }
    // Without a start-up (a shell test's level list) there is no list module to keep them in.
    if (!misc_sounds && misc_life.started) misc_sounds = List_Create(sizeof(TrackedSound), 256);
    misc_open = true;
    if (s) s->LogStatus("(Success)\n");
    return 0;
}

int Misc_SysClose(void)
{
    SystemServices* s = misc_Services();
    if (s) s->LogStatus("Close: Misc System ");
    if (!misc_open)
    {
        if (s) s->LogStatus("(Fail)\n");
        return 1;
    }
    if (misc_sounds) List_Destroy(misc_sounds);
    // Zeroing the id makes misc_InList false for every handle kept from the closed level, so late
    // stop or move calls do nothing.
    misc_sounds = 0;
    misc_open = false;
    if (s) s->LogStatus("(Success)\n");
    return 0;
}

// ---- Display ---------------------------------------------------------------------------------

namespace
{
constexpr uint32_t MISC_FIXED_COLOURS[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAAAA00, 0x0000AA, 0xAA00AA, 0x0055AA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
DriverWindow misc_window = 0;

void misc_ClearBuffer()
{
    DisplayBufferDesc desc{};
    // A non-zero result means the buffer was not locked, so there is nothing to fill and nothing
    // to unlock.
    if (Display_LockBuffer(DisplayBuffer_Back, &desc) != 0) return;
    Graph_FillRect(&desc, nullptr, 0, 0, desc.width, desc.height, 0);
    Display_UnlockBuffer(DisplayBuffer_Back, &desc);
}
} // namespace

// Entries 0 to 15 are unlocked for the write and locked again after it. Entry 255 is set to white
// on its own, outside the locked range.
void Misc_ResetPalette(void)
{
    // Entries hold red in the low byte: the fixed colours above are written blue-green-red.
    Display_UnlockPaletteRange(0, 16);
    // With red in the low byte, entry 6, 0x0055AA, means red 0xAA, green 0x55 and blue 0.
    Display_SetPaletteRange(MISC_FIXED_COLOURS, 0, 16);
    Display_LockPaletteRange(0, 16);
    const uint32_t white = 0xFFFFFF;
    Display_SetPaletteRange(&white, 255, 1);
}

void Misc_ClearBack(void)
{
    misc_ClearBuffer();
}

void Misc_ClearBackAndFlip(void)
{
    misc_ClearBuffer();
    Display_PageFlip();
}

void Misc_ClearScreens(void)
{
    // One clear reaches only the back buffer. The flip shows it and brings up the other page,
    // which the second clear then blanks, so old pixels do not return on the next flip.
    misc_ClearBuffer();
    Display_PageFlip();
    misc_ClearBuffer();
}

void Misc_SetDisplayMode(DisplayMode* mode)
{
    // This is the window recorded at the end of the previous switch, or 0 on the first one. It
    // must be read before misc_window is overwritten.
    const DriverWindow before = misc_window;
    misc_window = Display_GetMainWindow();
    // WindowReady stays 0 while the mode changes and is set back to 1 before the screen buffer is
    // refreshed and cleared.
    WindowReady = 0;
    if (Display_SetDisplayMode(mode) != 0 && misc_Services())
        misc_Services()->Fatal("An error occurred when switching the display mode.", __FILE__,
                               __LINE__);
    WindowReady = 1;
    if (misc_links.RefreshScreenBuffer) misc_links.RefreshScreenBuffer();
    Misc_ClearScreens();
    // Only an 8-bit mode draws through the palette, so the fixed entries are restored just for
    // that depth.
    if (mode && mode->bitsPerPixel == 8) Misc_ResetPalette();
    const DriverWindow after = Display_GetMainWindow();
    // The sound driver is closed and reopened only when the main window differs from the recorded
    // one. The first switch has no earlier window to compare with and leaves the driver alone.
    if (after != before && before != 0)
    {
        Sound_CloseDriver();
        Sound_OpenDriver(nullptr);
    }
    misc_window = after;
    for (int i = 0; i < 3; ++i) Shell_ProcessMessages();
}

// ---- Mode settings ---------------------------------------------------------------------------

namespace
{
int misc_ReadMode(const char* section, const char* name, const char* fallback, bool create)
{
    char text[64] = {};
    if (Platform_GetRegValue(PLATFORM_REG_MACHINE, section, name, text, sizeof(text)) != 0)
    {
        // Without `create` a missing setting reads as 0, whatever `fallback` says, and nothing is
        // stored. With it, the fallback is stored and then parsed like a value that had been
        // found.
        if (!create) return 0;
        std::snprintf(text, sizeof(text), "%s", fallback);
        Platform_SetRegValue(PLATFORM_REG_MACHINE, section, name, text);
    }
    text[sizeof(text) - 1] = 0;
    // Text that does not start with a number gives 0, so a damaged setting reads as off.
    return std::atoi(text);
}

void misc_WriteMode(const char* name, int mode)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d", mode);
    Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, name, text);
}

bool misc_MusicActive()
{
    char text[64] = {};
    if (Platform_GetRegValue(PLATFORM_REG_MACHINE, "MUSIC", "Active", text, sizeof(text)) != 0)
    {
        // A missing setting counts as active and is written out as "Y", so the next read finds it.
        std::snprintf(text, sizeof(text), "Y");
        Platform_SetRegValue(PLATFORM_REG_MACHINE, "MUSIC", "Active", text);
    }
    // Only the first character decides: "yes" is active, while "1" is not.
    return text[0] == 'Y' || text[0] == 'y';
}

int misc_Toggle(const char* name, int32_t on, int32_t off)
{
    // A missing value or 0 becomes 1, and anything else becomes 0, so a stored 2 toggles to 0.
    const int mode = misc_ReadMode(nullptr, name, "0", false) == 0 ? 1 : 0;
    misc_WriteMode(name, mode);
    Shell_PostInfo(mode ? on : off);
    return mode;
}
} // namespace

int Misc_GetTextMode(void)
{
    return misc_ReadMode(nullptr, "TextMode", "0", false);
}

int Misc_GetVoiceMode(void)
{
    return misc_ReadMode(nullptr, "VoiceMode", "0", false);
}

int Misc_GetSfxMode(void)
{
    return misc_ReadMode(nullptr, "SfxMode", "0", false);
}

int Misc_ToggleTextMode(void)
{
    return misc_Toggle("TextMode", 10, 11);
}

int Misc_ToggleVoiceMode(void)
{
    return misc_Toggle("VoiceMode", 12, 13);
}

int Misc_ToggleSfxMode(void)
{
    return misc_Toggle("SfxMode", 16, 17);
}

int Misc_GetMusicMode(void)
{
    // The result has three cases: -1 when music is inactive, otherwise the stored mode, which is
    // created as 1 when missing.
    if (!misc_MusicActive()) return -1;
    return misc_ReadMode(nullptr, "MusicMode", "1", true);
}

void Misc_SetMusicMode(int mode)
{
    misc_WriteMode("MusicMode", mode);
}

int Misc_ToggleMusicMode(void)
{
    // This has to come first: with music inactive Misc_GetMusicMode gives -1, which the toggle
    // below would take for "on" and overwrite the stored mode with 0.
    if (!misc_MusicActive())
    {
        Shell_PostInfo(20);
        return 0;
    }
    const int mode = Misc_GetMusicMode() == 0 ? 1 : 0;
    Misc_SetMusicMode(mode);
    Shell_PostInfo(mode ? 14 : 15);
    // Called after the new mode is stored, so code that reads the mode while applying volumes sees
    // the new one.
    if (misc_links.ApplyVolumes) misc_links.ApplyVolumes(nullptr);
    return mode;
}

// ---- Save fields -----------------------------------------------------------------------------

namespace
{
// Encoded before the call and decoded after it, so one routine serves writer and reader alike.
int misc_Word(MiscSaveIO io, uint32_t* word)
{
    uint8_t bytes[4];
    // Filling the bytes with the current value first also covers a reader that delivers nothing:
    // the word then decodes back to what it was. In the file 0x12345678 is 78 56 34 12.
    Bytes_PutU32(bytes, *word);
    const int result = io(bytes, 4);
    *word = Bytes_GetU32(bytes);
    return result;
}
} // namespace

int Misc_SaveRestoreLong(MiscSaveIO io, void* value)
{
    if (!io || !value) return 0;
    uint32_t word;
    // The value is copied as raw bits, so the same routine carries floats and integers and the
    // pointer need not be aligned.
    std::memcpy(&word, value, 4);
    misc_Word(io, &word);
    std::memcpy(value, &word, 4);
    return 0;
}

int Misc_SaveRestoreVector(MiscSaveIO io, void* vector)
{
    if (!io || !vector) return 0;
    auto* p = static_cast<uint8_t*>(vector);
    for (int i = 0; i < 3; ++i) Misc_SaveRestoreLong(io, p + 4 * i);
    return 0;
}

int Misc_SaveRestoreMatrix(MiscSaveIO io, void* matrix)
{
    if (!io || !matrix) return 0;
    auto* p = static_cast<uint8_t*>(matrix);
    // The file holds the matrix column by column while memory holds it row by row: the byte
    // offsets visited are 0, 12, 24, 4, 16, 28, 8, 20, 32. Changing the loop order would make
    // existing saves load transposed.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row) Misc_SaveRestoreLong(io, p + 4 * (row * 3 + column));
    return 0;
}

// ---- Other -----------------------------------------------------------------------------------

Actor* Misc_GetClientPlayer(uint32_t client)
{
    return misc_links.GetClientPlayer ? misc_links.GetClientPlayer(client) : nullptr;
}

const char* Misc_GetClientName(uint32_t client)
{
    return misc_links.GetClientName ? misc_links.GetClientName(client) : nullptr;
}

void Misc_AddDeadReckoning(Actor* actor)
{
    if (misc_links.AddDeadReckoning) misc_links.AddDeadReckoning(actor);
}

void Misc_PostInfo(int32_t id)
{
    Shell_PostInfo(id);
}

void Misc_StrUpper(char* text)
{
    if (!text) return;
    // toupper is undefined for negative values other than EOF, so characters above 127 must go
    // through unsigned char first.
    for (; *text; ++text)
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

void Misc_AddOil(int32_t amount)
{
    auto* player = static_cast<PlayerRecord*>(LocalPlayer);
    if (!player) return;
    // A slot of 0 means the player has no place for the item, and then no amount is added.
    const int slot = Player_PickupItem(player, "ioil", 0);
    if (slot) Player_AddItemCount(player, slot, amount);
}

namespace
{
// The rest of a line after `key`, without its line end, cut to `size` - 1 characters.
bool misc_Rest(const char* line, const char* key, char* out, size_t size)
{
    const char* at = std::strstr(line, key);
    // When the key is missing `out` is left untouched, which is how the caller's default name
    // survives.
    if (!at) return false;
    at += std::strlen(key);
    size_t n = std::strcspn(at, "\r\n");
    // Leaves room for the terminating zero: a 65-byte field takes at most 64 characters.
    // "GAME_NAME: Foo\r\n" yields "Foo".
    if (n >= size) n = size - 1;
    std::memcpy(out, at, n);
    out[n] = 0;
    return true;
}
} // namespace

// The file is read by position: each field uses up exactly one line, whether or not the line
// matches its key. A line left out shifts those after it, and fields that no longer match keep
// their defaults. The result is 1 on every path, so it does not tell success from failure.
int Misc_LoadAutoplayFile(const char* name)
{
    SystemServices* s = misc_Services();
    if (!s || !name) return 1;
    SysFile f = s->FileOpen(name, "rt");
    if (!f)
    {
        s->LogError("Misc_LoadAutoplayFile: Unable to open <%s> for reading\n", name);
        return 1;
    }
    // Filled in a local record and copied to misc_autoplay only at the end, so a file that cannot
    // be opened leaves the earlier record as it was.
    MiscAutoplay a{0, 0, "DUSTREL GAME", "", "PLAYER", 0, 0, 0};
    char line[513];
    auto next = [&]() -> bool
    {
        line[0] = 0;
        if (!s->FileGets(f, line, sizeof(line))) return false;
        line[sizeof(line) - 1] = 0;
        return true;
    };
    int value = 0;
    unsigned limit = 0;
    // The size goes with the %128s formats below: 128 characters and the terminating zero. Change
    // them together.
    char word[129];
    if (next() && std::sscanf(line, "HOST: %d", &value) == 1) a.host = value != 0;
    if (next() && std::sscanf(line, "GAME_CLASS: %128s", word) == 1)
    {
        static const char classes[] = "CTKSMD";
        // The class is the 1-based position of the word's first letter, in either case: C gives 1,
        // D gives 6, and a letter outside the set gives 0.
        const char* c = std::strchr(classes, std::toupper(static_cast<unsigned char>(word[0])));
        a.gameClass = c && *c ? static_cast<int>(c - classes) + 1 : 0;
    }
    if (next()) misc_Rest(line, "GAME_NAME: ", a.gameName, sizeof(a.gameName));
    if (next() && std::sscanf(line, "LEVEL_NAME: %128s", word) == 1)
    {
        char base[260] = {};
        Path_GetBaseName(word, base);
        // The limit makes the result fit levelName exactly: 128 characters plus ".RCM" and its
        // zero, 5 bytes, are 133.
        const size_t n = std::min<size_t>(std::strlen(base), 128);
        std::memcpy(a.levelName, base, n);
        std::memcpy(a.levelName + n, ".RCM", 5);
    }
    if (next()) misc_Rest(line, "PLAYER_NAME: ", a.playerName, sizeof(a.playerName));
    const uint32_t bits[3] = {MISC_AUTO_CHEATS, MISC_AUTO_CHEATS_MSG, MISC_AUTO_CHEATS_ALL};
    const char* keys[3] = {"ALLOW_CHEATS: %d", "ALLOW_CHEATS_MSG: %d", "ALLOW_CHEATS_ALL: %d"};
    // next() stands first in the condition so that a line is consumed for each of the three keys
    // even when its switch is absent or 0.
    for (int i = 0; i < 3; ++i)
        if (next() && std::sscanf(line, keys[i], &value) == 1 && value) a.options |= bits[i];
    if (next() && std::sscanf(line, "KILL_LIMIT: %u", &limit) == 1)
    {
        a.killLimit = limit;
        // A limit of 0 is stored but leaves the option bit clear, so the bit tells whether a limit
        // applies. The time limit follows the same rule.
        if (limit) a.options |= MISC_AUTO_KILL_LIMIT;
    }
    if (next() && std::sscanf(line, "TIME_LIMIT: %u", &limit) == 1)
    {
        a.timeLimit = limit;
        if (limit) a.options |= MISC_AUTO_TIME_LIMIT;
    }
    if (next() && std::sscanf(line, "FRIENDLY_FIRE: %d", &value) == 1 && value)
        a.options |= MISC_AUTO_FRIENDLY_FIRE;
    s->FileClose(f);
    misc_autoplay = a;
    return 1;
}

const MiscAutoplay* Misc_GetAutoplay(void)
{
    return &misc_autoplay;
}
