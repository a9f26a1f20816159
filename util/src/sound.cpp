/*
 * Keeps a list of registered sound records and a fixed table of play instances, and turns calls on
 * both into calls to whichever sound driver is bound. A sound is registered by name, an instance
 * of it takes a slot and copies the sound's defaults, parameters are set on the slot, and starting
 * it hands the slot's parameter block to the driver. Delayed starts and timed stops wait for
 * Sound_Update, and the driver's own messages, drained by Sound_SysProcess, give finished slots
 * back. Initialise and startup must come before a driver is opened; without one, settings are
 * still kept here, but nothing plays.
 */
#include "util/src/sound.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "contracts/bytes.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/module.h"
#include "util/src/wav.h"
#include "platform/src/platform_settings.h"

// Sample headers are laid over WAV block headers, so the two sizes must stay equal; a field added
// on one side alone stops the build.
static_assert(sizeof(SoundSampleHeader) == WAV_BLOCK_HEADER_BYTES);

namespace
{
constexpr const char* SOUND_SOURCE = "util/src/sound";
// Both Drivers_Find and Drivers_Load get this size, so records from either list have room for
// every sound entry.
constexpr uint32_t SOUND_RECORD_SIZE = DriverRecord_Size(DRIVER_SOUND_ENTRIES);
constexpr int32_t SOUND_PLAY_BUFFERS = 64; // what every request for play buffers becomes
constexpr const char* SOUND_SECTION = "Sound";

// A volume group: the key its volume is stored under in the user's settings, the mask the driver
// knows it by, and the last volume set.
struct SoundGroup
{
    const char* key;
    uint32_t mask;
    int32_t volume;
};

// `started` gates registration, updates and opening a driver; `services` stays null until
// Sound_SysInitialize stores it.
ModuleLife sound_life = {"Sound", "Sound"};
// 0 outside startup and shutdown, which is why Sound_RegisterDigi tests it before adding a record.
ListId sound_digis = 0;
// The handle is the index. Slot 0 is never handed out, so handle 0 can mean "no instance".
SoundInstance sound_instances[SOUND_INSTANCES];
// The search for a free slot begins after this one.
SoundHandle sound_lastHandle = 0;
ListId sound_drivers = 0;
// Points into the `sound_drivers` list, so that list must not be freed while a driver is bound.
DriverRecord* sound_record = nullptr;
// While false, sound_Entry finds no driver function and the calls below fall back to their
// defaults.
bool sound_bound = false;
int32_t sound_master = 96;
// Applied when a position or velocity is stored; changing it does not rescale what is already
// stored.
float sound_scale = 1.0f;
float sound_hearing = std::numeric_limits<float>::infinity();
int32_t sound_playBuffers = 8;
// The scaled position, then the scaled velocity.
float sound_listener[6];
float sound_heading = 0.0f;
// Kept at file level because the driver is given its address at startup and may call through it as
// long as it is bound.
SoundHostCallbacks sound_callbacks;
// The order is the `group` index of Sound_SetGroupVolume and Sound_GetGroupVolume: 0 effects, 1
// taunts.
SoundGroup sound_groups[2] = {{"Effects Volume", SOUND_GROUP_EFFECTS, 64},
                              {"Taunts Volume", SOUND_GROUP_TAUNTS, 64}};

SystemServices* sound_Services()
{
    return sound_life.services;
}

// The abort is reached when there is no Fatal service, and also when that service returns, so
// callers can rely on never coming back.
[[noreturn]] void sound_Fatal(const char* text, int line)
{
    if (sound_life.services && sound_life.services->Fatal)
        sound_life.services->Fatal(text, SOUND_SOURCE, line);
    abort();
}

// A live record's `id` is its own address, and freeing a record zeroes it, so a mismatch means the
// pointer is not a registered sound. It reads through the pointer: callers must turn null away
// first.
void sound_Check(DigiSound* sound, const char* text, int line)
{
    if (reinterpret_cast<uintptr_t>(sound) != sound->id) sound_Fatal(text, line);
}
// Macros, so that `__LINE__` is the caller's line and the report points at the function that was
// given the bad sound.
#define SOUND_CHECK_ID(s)                                                                          \
    sound_Check((s), "(ULONG)(idSound) == ((DigiSound*)idSound)->id", __LINE__)
#define SOUND_CHECK_DIGI(s) sound_Check((s), "(ULONG)(pDigi) == ((DigiSound*)pDigi)->id", __LINE__)

// A class entry of the bound driver, or null.
template <auto Slot> auto sound_Entry()
{
    return DriverRecord_Entry<Slot>(sound_bound ? sound_record : nullptr);
}

// The range is 1 to SOUND_INSTANCES - 1; negative handles fail too.
bool sound_ValidHandle(SoundHandle handle)
{
    return handle > 0 && handle < SOUND_INSTANCES;
}

// The slot of a handle in use, or null for 0, an index out of range or a free slot. Most instance
// calls go through it, so a handle already released is ignored, unless its slot has been handed
// out again.
SoundInstance* sound_Used(SoundHandle handle)
{
    if (!sound_ValidHandle(handle)) return nullptr;
    SoundInstance* inst = &sound_instances[handle];
    return (inst->flags & SOUND_INST_USED) ? inst : nullptr;
}

// Only resets the slot. It does not lower the sound's instance count; Sound_ReleaseInstance does
// that first and then calls this.
void sound_ClearSlot(SoundInstance* inst)
{
    const uint32_t stop = inst->stopTime; // its flag goes; the time stays
    *inst = SoundInstance{};
    inst->stopTime = stop;
    inst->params.playFlags = SOUND_GROUP_EFFECTS;
    inst->params.frequency = 1.0f;
}

// Float to integer by truncation toward zero; values no integer holds give 0.
int64_t sound_Trunc(float value)
{
    // Written as a negated range test so that NaN, which fails both comparisons, also gives 0. The
    // limit lies just below 2^63, past which the cast would be undefined.
    if (!(value > -9.2e18f && value < 9.2e18f)) return 0;
    return static_cast<int64_t>(value);
}

uint32_t sound_Now()
{
    return sound_Services()->Now();
}

// Seconds to clock ticks, fractions of a tick dropped: at 1000 ticks a second, 0.25 gives 250.
uint32_t sound_Ticks(float seconds)
{
    return static_cast<uint32_t>(sound_Trunc(seconds * sound_Services()->tickRate));
}

// Sends the whole parameter block to the driver again. Without a driver it reports 0, as success.
int sound_Adjust(SoundHandle handle, SoundInstance* inst)
{
    auto adjust = sound_Entry<SOUND_ADJUSTSOUND>();
    return adjust ? adjust(handle, &inst->params) : 0;
}

// Frees a record nothing refers to any more.
void sound_Free(DigiSound* sound)
{
    if (sound->dataHandle)
    {
        // The lock is taken when `data` is filled in, so only a record with `data` set has one to
        // give back, and it must go before the resource itself.
        if (sound->data)
            sound_Services()->HandleUnlock(reinterpret_cast<MHANDLE>(sound->dataHandle));
        Res_Free(sound->dataHandle);
    }
    sound->dataHandle = 0;
    sound->data = nullptr;
    // The driver is told while the id and name are still intact, so it can still recognise the
    // record.
    if (auto unregister = sound_Entry<SOUND_UNREGISTERSOUND>()) unregister(sound);
    sound->id = 0;
    sound->name[0] = 0;
    List_RemoveItem(sound_digis, sound);
}

// Gives up one registration. The record is freed only when no registration, no loaded data and no
// instance is left: with one registration and one instance playing, `useCount` falls to 0 but the
// record stays in the list, where registering the same name finds it again.
void sound_Drop(DigiSound* sound)
{
    --sound->useCount;
    if (sound->useCount <= 0 && sound->allocCount == 0 && sound->instanceCount == 0)
        sound_Free(sound);
}

// Gives every slot back, lowering the instance counts of their sounds.
void sound_ReleaseAll()
{
    // Starts at 1 because Sound_ReleaseInstance refuses slot 0, which is cleared separately below.
    for (SoundHandle h = 1; h < SOUND_INSTANCES; ++h) Sound_ReleaseInstance(h);
    sound_ClearSlot(&sound_instances[0]);
}

// Mask 0 stands for the master volume, any other mask for a group. The driver takes the volume as
// a single float.
void sound_SendGroup(uint32_t mask, int32_t volume)
{
    auto set = sound_Entry<SOUND_SETGROUPPARAM>();
    const float value = static_cast<float>(volume);
    if (set) set(mask, 0, 1, &value);
}

// Shutdown runs while `sound_bound` is still set, so a driver calling back during it still finds
// its entries, and before Drivers_Unbind, since the function pointer belongs to the record being
// unbound.
void sound_Unbind()
{
    if (!sound_bound || !sound_record) return;
    auto shutdown = reinterpret_cast<DriverShutdownFunc>(sound_record->common[DRIVER_SHUTDOWN]);
    if (shutdown) shutdown();
    sound_bound = false;
    Drivers_Unbind(sound_record);
    sound_record = nullptr;
}

// The pieces of the usage report go out with their terminating NUL.
void sound_Dump(SysFile file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void sound_Dump(SysFile file, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would need. Text too long for the buffer is cut:
    // a result of 600 becomes a length of 511, and 512 bytes are written with the NUL.
    if (n < 0) return;
    const uint32_t length =
        static_cast<uint32_t>(n) < sizeof(text) ? uint32_t(n) : sizeof(text) - 1;
    sound_Services()->FileWrite(file, text, length + 1);
}
} // namespace

// ---- Registry ----------------------------------------------------------------------------

DigiSound* Sound_RegisterDigi(const char* name, uint32_t resType, uint8_t priority)
{
    SystemServices* s = sound_Services();
    if (!name) name = "";
    // Names are compared without regard to case. A name already known only gains a use count and
    // keeps its first resource type and priority, so each call needs its own Sound_UnregisterDigi.
    // The list holds the walk's position itself, so the loop body must not walk it too.
    for (void* item = List_First(sound_digis); item; item = List_Next(sound_digis))
    {
        DigiSound* d = static_cast<DigiSound*>(item);
        if (strcasecmp(d->name, name) == 0)
        {
            ++d->useCount;
            return d;
        }
    }
    // A missing file does not stop the registration; it leaves `fileExists` at 0, and
    // Sound_StartInstance later refuses to play the sound.
    uint32_t exists = 0;
    if (sound_life.started)
    {
        if (SysFile f = Res_FOpen(name, "rb"))
        {
            exists = 1;
            Res_FClose(f);
        }
    }
    // Fails before startup and after shutdown, when there is no list; callers must expect null.
    DigiSound* d = sound_digis ? static_cast<DigiSound*>(List_AddItem(sound_digis)) : nullptr;
    if (!d)
    {
        if (s) s->LogStatus("Sound_RegisterDigi: Registration of <%s> failed...\n", name);
        return nullptr;
    }
    *d = DigiSound{};
    // Its own address, the mark sound_Check tests for.
    d->id = reinterpret_cast<uintptr_t>(d);
    d->resType = resType;
    d->playFlags = SOUND_GROUP_EFFECTS;
    d->lastUse = sound_Now();
    d->volume = 127;
    d->priority = priority;
    d->fileExists = exists;
    snprintf(d->name, sizeof(d->name), "%s", name);
    d->useCount = 1;
    return d;
}

void Sound_UnregisterDigi(DigiSound* sound)
{
    // The `started` test must come before the id check: shutdown destroys the list, and the
    // pointer may then no longer be readable.
    if (!sound || !sound_life.started) return;
    SOUND_CHECK_ID(sound);
    sound_Drop(sound);
}

int Sound_SetDigiPlayFlags(DigiSound* sound, uint32_t flags)
{
    if (!sound) return 1;
    SOUND_CHECK_ID(sound);
    // Only instances created later pick this up; existing ones hold their own copy.
    sound->playFlags = flags;
    return 1;
}

uint32_t Sound_GetDigiPlayFlags(DigiSound* sound)
{
    if (!sound) return 0;
    SOUND_CHECK_ID(sound);
    return sound->playFlags;
}

// Returns 1 for a null sound and 0 on success, unlike Sound_SetDigiPlayFlags, which returns 1
// either way.
int Sound_SetDigiVolume(DigiSound* sound, uint8_t volume)
{
    if (!sound) return 1;
    SOUND_CHECK_ID(sound);
    sound->volume = volume;
    return 0;
}

uint8_t Sound_GetDigiVolume(DigiSound* sound)
{
    if (!sound) return 0;
    SOUND_CHECK_ID(sound);
    return sound->volume;
}

uint8_t Sound_GetDigiPriority(DigiSound* sound)
{
    if (!sound) return 0;
    SOUND_CHECK_ID(sound);
    return sound->priority;
}

// Unlike its neighbours, it answers a bad id with an empty name instead of a fatal error. The copy
// is cut to fit and always terminated: "BOOM.WAV" into 4 bytes gives "BOO".
int Sound_GetDigiName(DigiSound* sound, char* buffer, uint32_t size)
{
    if (!buffer || size == 0) return 0;
    if (!sound || reinterpret_cast<uintptr_t>(sound) != sound->id)
    {
        buffer[0] = 0;
        return 0;
    }
    const size_t n = strnlen(sound->name, std::min<size_t>(size - 1, SOUND_NAME_FIELD - 1));
    memcpy(buffer, sound->name, n);
    buffer[n] = 0;
    return 1;
}

// 1 for null, 0 for a good record; a record with a wrong id ends in the fatal error and never
// returns.
int Sound_ValidateDigi(DigiSound* sound)
{
    if (!sound) return 1;
    SOUND_CHECK_ID(sound);
    return 0;
}

// ---- Instances ---------------------------------------------------------------------------

SoundHandle Sound_CreateInstance(DigiSound* sound)
{
    if (!sound) return 0;
    SOUND_CHECK_ID(sound);
    // One full round from the slot after the last one handed out, that slot included last.
    SoundHandle found = 0;
    for (int32_t i = 0; i < SOUND_INSTANCES - 1 && !found; ++i)
    {
        // Handles wrap inside 1 to SOUND_INSTANCES - 1: after handle 5 the first try is 6, and
        // after the last slot it is 1 again. Going round the table leaves a released handle unused
        // for as long as possible, so an old copy of it seldom hits a new instance.
        const SoundHandle h = (sound_lastHandle + i) % (SOUND_INSTANCES - 1) + 1;
        if (!(sound_instances[h].flags & SOUND_INST_USED)) found = h;
    }
    if (!found)
    {
        sound_Services()->LogError("Sound_CreateInstance: No instances available\n");
        return 0;
    }
    sound_lastHandle = found;
    SoundInstance* inst = &sound_instances[found];
    sound_ClearSlot(inst);
    ++sound->instanceCount;
    // The adjust flag makes the setters below push the parameter block to the driver after each
    // change.
    inst->flags = SOUND_INST_USED | SOUND_INST_ADJUST;
    inst->params.sound = sound;
    // Defaults are copied, not shared, so later changes to the sound leave this instance alone.
    inst->params.playFlags = sound->playFlags;
    inst->params.volume = sound->volume;
    inst->params.priority = sound->priority;
    inst->callback = sound->callback;
    inst->callbackData = 0;
    return found;
}

void Sound_ReleaseInstance(SoundHandle handle)
{
    if (!sound_ValidHandle(handle)) return;
    SoundInstance* inst = &sound_instances[handle];
    // Must come before the clear, which drops the pointer to the sound. A slot already free lowers
    // no count, so a second release does no harm to it. The driver is not told; Sound_StopInstance
    // does that.
    if ((inst->flags & SOUND_INST_USED) && inst->params.sound) --inst->params.sound->instanceCount;
    sound_ClearSlot(inst);
}

// Returns 0 when the sound plays or waits for its delay. On failure the slot is released, so the
// caller's handle is dead as well.
int Sound_StartInstance(SoundHandle handle)
{
    if (handle == 0) return 1;
    int result = 1;
    SoundInstance* inst = sound_Used(handle);
    if (!inst || !inst->params.sound || !inst->params.sound->fileExists)
    {
        Sound_ReleaseInstance(handle);
    }
    else if (inst->flags & SOUND_INST_DELAY_ASKED)
    {
        // First half of a delayed start: the request becomes a pending start and the driver is not
        // called. When the time comes, Sound_Update calls this function again; the asked flag is
        // gone by then, so that call reaches the driver.
        inst->flags = uint16_t((inst->flags & ~SOUND_INST_DELAY_ASKED) | SOUND_INST_START_PENDING);
        result = 0;
    }
    else if (auto start = sound_Entry<SOUND_STARTSOUND>())
    {
        result = start(handle, &inst->params);
        if (result != 0)
        {
            // One second try: the driver may still hold something under this handle, so it is told
            // to stop it before the start is repeated.
            if (auto stop = sound_Entry<SOUND_STOPSOUND>()) stop(handle);
            result = start(handle, &inst->params);
        }
        if (result == 0)
            inst->flags |= SOUND_INST_PLAYING;
        else
            Sound_ReleaseInstance(handle);
    }
    else
    {
        Sound_ReleaseInstance(handle);
    }
    // Drains the driver's messages at once; this can run callbacks and release slots, this one
    // included.
    Sound_SysProcess();
    return result;
}

void Sound_StopInstance(SoundHandle handle)
{
    if (handle == 0) return;
    // The driver stops first, while the slot still holds the parameters it may ask for through
    // Sound_GetInstPlayParams.
    if (auto stop = sound_Entry<SOUND_STOPSOUND>())
        if (sound_ValidHandle(handle)) stop(handle);
    Sound_ReleaseInstance(handle);
}

void Sound_StopAll(void)
{
    if (auto stopAll = sound_Entry<SOUND_STOPALLSOUNDS>()) stopAll();
    // Releasing (not only clearing) keeps the sounds' instance counts true, so they can be
    // freed later.
    sound_ReleaseAll();
    // Gives the driver a pass to settle and drains the messages the stop may have queued; the
    // slots are already empty by then.
    if (sound_Services()) Sound_Update(sound_Now());
}

// Stores the value in the slot first, then passes it to the driver. With no driver bound, the slot
// still keeps it for a later start.
int Sound_SetInstParam(SoundHandle handle, int32_t code, int32_t count, const float* values)
{
    SoundInstance* inst = sound_Used(handle);
    if (!inst) return 0;
    if (!values) count = 0;
    // Values the caller did not supply read as 0.
    auto value = [&](int i) { return i < count ? values[i] : 0.0f; };
    int32_t passed = 0;
    switch (code)
    {
        case SOUND_PARAM_PRIORITY:
            // Only the low eight bits survive: 300 is stored as 44.
            inst->params.priority = static_cast<uint8_t>(sound_Trunc(value(0)));
            passed = 1;
            break;
        case SOUND_PARAM_VOLUME:
            inst->params.volume = static_cast<uint8_t>(sound_Trunc(value(0)));
            passed = 1;
            break;
        case SOUND_PARAM_PAN:
            // Goes through the unsigned byte so that negative values wrap in a defined way: -1.5
            // becomes -1, and 200 becomes -56.
            inst->params.pan = static_cast<int8_t>(static_cast<uint8_t>(sound_Trunc(value(0))));
            passed = 1;
            break;
        case SOUND_PARAM_POSITION:
        case SOUND_PARAM_VELOCITY:
        {
            float* v = code == SOUND_PARAM_POSITION ? inst->params.position : inst->params.velocity;
            for (int i = 0; i < 3; ++i) v[i] = value(i) * sound_scale;
            passed = 3;
            break;
        }
        case SOUND_PARAM_DELAY:
            // A delay means nothing once the sound plays. The time is counted from this call, not
            // from Sound_StartInstance.
            if (!(inst->flags & SOUND_INST_PLAYING))
            {
                inst->startTime = sound_Now() + sound_Ticks(value(0));
                inst->flags |= SOUND_INST_DELAY_ASKED;
            }
            break;
        case SOUND_PARAM_GROUP:
            // Only the upper 16 bits are taken, and they are added to those already set;
            // Sound_SetInstPlayFlags is the way to remove a group.
            inst->params.playFlags |= static_cast<uint32_t>(sound_Trunc(value(0))) & 0xFFFF0000u;
            passed = 1;
            break;
        case SOUND_PARAM_FREQUENCY:
            inst->params.frequency = value(0);
            passed = 1;
            break;
        case SOUND_PARAM_STOP_AFTER:
            // Counted from this call, so a delay set on the same instance eats into the playing
            // time.
            inst->stopTime = sound_Now() + sound_Ticks(value(0));
            inst->flags |= SOUND_INST_TIMED_STOP;
            break;
        default:
            sound_Services()->LogError("Sound_SetInstParam: Unrecognized parameter %d\n", code);
            break;
    }
    if (!sound_bound) return 0;
    // The driver reads as many values as the code takes, which may be more than the caller
    // gave: it gets them padded with zeros.
    const float given[3] = {value(0), value(1), value(2)};
    int result = 0;
    if (auto set = sound_Entry<SOUND_SETPARAM>())
        result = set(handle, code, passed, count >= passed ? values : given);
    // The full block follows only when the single parameter was accepted; otherwise the driver's
    // error is returned as it is.
    if (result == 0 && (inst->flags & SOUND_INST_ADJUST)) result = sound_Adjust(handle, inst);
    return result;
}

// Always returns 0; the driver's answer is dropped.
int Sound_SetInstParamValue(SoundHandle handle, int32_t code, float value)
{
    if (sound_Used(handle)) Sound_SetInstParam(handle, code, 1, &value);
    return 0;
}

int Sound_SetInstPosition(SoundHandle handle, float x, float y, float z)
{
    SoundInstance* inst = sound_Used(handle);
    if (!inst) return 0;
    const float v[3] = {x, y, z};
    Sound_SetInstParam(handle, SOUND_PARAM_POSITION, 3, v);
    // The call above has already adjusted the driver, but before this flag was set, so a second
    // adjust is needed for the driver to see the instance as positioned.
    inst->params.playFlags |= SOUND_PLAY_POSITIONED;
    if (inst->flags & SOUND_INST_ADJUST) sound_Adjust(handle, inst);
    return 0;
}

int Sound_SetInstVelocity(SoundHandle handle, float x, float y, float z)
{
    const float v[3] = {x, y, z};
    if (sound_Used(handle)) Sound_SetInstParam(handle, SOUND_PARAM_VELOCITY, 3, v);
    return 0;
}

int Sound_SetInstPosVel(SoundHandle handle, float x, float y, float z, float vx, float vy, float vz)
{
    SoundInstance* inst = sound_Used(handle);
    if (!inst) return 0;
    const float p[3] = {x, y, z};
    const float v[3] = {vx, vy, vz};
    // Writes the slot directly and adjusts once at the end, so the driver gets position, velocity
    // and flag together rather than in steps.
    for (int i = 0; i < 3; ++i)
    {
        inst->params.position[i] = p[i] * sound_scale;
        inst->params.velocity[i] = v[i] * sound_scale;
    }
    inst->params.playFlags |= SOUND_PLAY_POSITIONED;
    return sound_Adjust(handle, inst);
}

int Sound_SetInstPlayFlags(SoundHandle handle, uint32_t flags)
{
    SoundInstance* inst = sound_Used(handle);
    if (!inst) return 0;
    // Replaces every flag, including the groups and the positioned mark that Sound_SetInstPosition
    // set.
    inst->params.playFlags = flags;
    return (inst->flags & SOUND_INST_ADJUST) ? sound_Adjust(handle, inst) : 0;
}

uint32_t Sound_GetInstPlayFlags(SoundHandle handle)
{
    SoundInstance* inst = sound_Used(handle);
    return inst ? inst->params.playFlags : 0;
}

int Sound_SetInstCallback(SoundHandle handle, SoundInstCallback callback, uintptr_t data)
{
    SoundInstance* inst = sound_Used(handle);
    if (!inst) return 1;
    // Takes the place of the callback copied from the sound at creation.
    inst->callback = callback;
    inst->callbackData = data;
    return 0;
}

DigiSound* Sound_GetInstDigi(SoundHandle handle)
{
    SoundInstance* inst = sound_Used(handle);
    return inst ? inst->params.sound : nullptr;
}

SoundPlayParams* Sound_GetInstPlayParams(SoundHandle handle)
{
    SoundInstance* inst = sound_Used(handle);
    // Points into the instance table: once the handle is released, the same memory is reset and
    // may serve another instance, so the pointer must not be kept.
    return inst ? &inst->params : nullptr;
}

// 0 also covers a free slot and no driver.
int Sound_GetInstStatus(SoundHandle handle)
{
    if (!sound_Used(handle)) return 0;
    auto status = sound_Entry<SOUND_GETSOUNDSTATUS>();
    return status ? status(handle) : 0;
}

int Sound_GetInstParam(SoundHandle handle, int32_t param, int32_t count, float* out)
{
    if (!sound_Used(handle)) return 0;
    auto get = sound_Entry<SOUND_GETPARAM>();
    return get ? get(handle, param, count, out) : 0;
}

uint16_t Sound_GetInstFlags(SoundHandle handle)
{
    // Handle 0 is accepted here, unlike elsewhere, and gives the flags of the unused slot.
    return handle >= 0 && handle < SOUND_INSTANCES ? sound_instances[handle].flags : 0;
}

void Sound_Update(uint32_t now)
{
    if (!sound_life.started) return;
    for (SoundHandle h = 0; h < SOUND_INSTANCES; ++h)
    {
        SoundInstance* inst = &sound_instances[h];
        // Second half of a delayed start. The pending flag is cleared before the start, so the
        // instance is not started again on the next pass.
        if ((inst->flags & SOUND_INST_USED) && (inst->flags & SOUND_INST_START_PENDING) &&
            inst->startTime <= now)
        {
            inst->startTime = 0;
            inst->flags &= uint16_t(~SOUND_INST_START_PENDING);
            Sound_StartInstance(h);
            // Read after the start: if that failed, the slot has been cleared and its callback
            // with it, so no "started" is reported.
            if (inst->callback)
            {
                // A copy, so the callback cannot move the loop's own counter.
                SoundHandle handle = h;
                inst->callback(inst->callbackData, SOUND_CB_STARTED, &handle);
            }
        }
        // The flags are read again, as the start or callback above may have released the slot. The
        // flag decides, not the time, because sound_ClearSlot leaves an old `stopTime` behind.
        if ((inst->flags & SOUND_INST_TIMED_STOP) && inst->stopTime <= now && h != 0)
        {
            if (auto stop = sound_Entry<SOUND_STOPSOUND>()) stop(h);
            Sound_ReleaseInstance(h);
        }
    }
    if (auto update = sound_Entry<SOUND_UPDATESOUNDS>()) update(now, 255.0f);
    Sound_SysProcess();
}

// Takes messages until the driver reports none left. A callback that starts another sound comes
// back in here through Sound_StartInstance; the inner call drains the queue and the outer loop
// then finds it empty.
void Sound_SysProcess(void)
{
    auto next = sound_Entry<SOUND_GETSOUNDMESSAGE>();
    if (!next) return;
    uint32_t kind = 0;
    uint32_t value = 0;
    while (next(&kind, &value) == 0)
    {
        // The driver's handle indexes the table only when it is one of ours.
        const bool inTable = value < uint32_t(SOUND_INSTANCES);
        SoundHandle handle = inTable ? SoundHandle(value) : 0;
        SoundInstance* inst = inTable ? &sound_instances[handle] : nullptr;
        switch (kind)
        {
            case 1:
                // A finished sound: the callback runs before the release, so it can still query
                // the instance.
                if (inst && inst->callback)
                    inst->callback(inst->callbackData, SOUND_CB_FINISHED, &handle);
                if (inTable && handle != 0)
                {
                    Sound_ReleaseInstance(handle);
                    sound_Services()->LogDebug("FREE: %d\n", handle);
                }
                break;
            case 2:
                // A notification only; the slot stays in use.
                if (inst && inst->callback)
                    inst->callback(inst->callbackData, SOUND_CB_NOTIFY, &handle);
                break;
            case 3:
                break;
            default:
                sound_Services()->LogWarning(
                    "Sound_SysProcess: Received unrecongnized message (%d) from driver\n",
                    static_cast<int>(kind));
                break;
        }
    }
}

// ---- Saved-game references and the report -------------------------------------------------

int Sound_SaveDigi(SysWriteFunc write, DigiSound* sound)
{
    // A null reference is one 0 byte. Otherwise: 1, the name's length, the name without a NUL,
    // then 14 bytes of fields, so a five-letter name takes 21 bytes. Sound_RestoreDigi reads the
    // same order, and both must change together.
    uint8_t present = sound ? 1 : 0;
    if (!sound) return write(&present, 1);
    SOUND_CHECK_ID(sound);
    int error = write(&present, 1);
    const uint8_t length = static_cast<uint8_t>(strnlen(sound->name, SOUND_NAME_FIELD - 1));
    // Errors are collected, so the later pieces are still written and any failure shows in the
    // result.
    error |= write(&length, 1);
    error |= write(sound->name, length);
    uint8_t fields[14];
    Bytes_PutU32(fields, sound->resType);
    fields[4] = sound->priority;
    Bytes_PutU32(fields + 5, sound->playFlags);
    Bytes_PutU32(fields + 9, sound->lastUse);
    fields[13] = sound->volume;
    error |= write(fields, 5);
    error |= write(fields + 5, 4);
    error |= write(fields + 9, 4);
    error |= write(fields + 13, 1);
    return error;
}

int Sound_RestoreDigi(SysReadFunc read, DigiSound** out)
{
    DigiSound* dummy = nullptr;
    if (!out) out = &dummy;
    *out = nullptr;
    uint8_t present = 0;
    if (read(&present, 1) != 0) return 1;
    // A saved null reference is a success with `*out` null, not an error.
    if (present == 0) return 0;
    uint8_t length = 0;
    if (read(&length, 1) != 0) return 1;
    // The name field holds an 8.3 name; a longer one can only come from a damaged file.
    if (length >= SOUND_NAME_FIELD)
    {
        sound_Services()->LogError("Sound_RestoreDigi: sound name of %u characters refused\n",
                                   static_cast<unsigned>(length));
        return 1;
    }
    char name[SOUND_NAME_FIELD] = {};
    uint8_t head[5] = {};
    if (read(name, length) != 0 || read(head, 5) != 0) return 1;
    name[length] = 0;
    // A name already registered gives the shared record one more use, and the saved flags, time
    // and volume then overwrite that record's. The caller owes an unregister.
    DigiSound* sound = Sound_RegisterDigi(name, Bytes_GetU32(head), head[4]);
    *out = sound;
    uint8_t flags[4];
    uint8_t time[4];
    uint8_t volume = 0;
    // The remaining fields are read even when registration failed, which keeps the stream in step
    // for whatever follows. After the first read error nothing more is stored.
    int error = read(flags, 4);
    if (error == 0 && sound) sound->playFlags = Bytes_GetU32(flags);
    error |= read(time, 4);
    if (error == 0 && sound) sound->lastUse = Bytes_GetU32(time);
    error |= read(&volume, 1);
    if (error == 0 && sound) sound->volume = volume;
    return error != 0 || !sound ? 1 : 0;
}

void Sound_DumpUsage(SysFile file)
{
    sound_Dump(file, "Dustrel Sound Usage Dump:\n\n");
    if (sound_bound)
    {
        sound_Dump(file, "Sound Engine State: On \n");
        // Zeroed first, so a driver without this entry yields an empty name and zeros.
        SoundDriverConfig config{};
        if (auto get = sound_Entry<SOUND_GETCONFIGURATION>()) get(&config);
        // The driver filled the name in; this guarantees an end before it is printed.
        config.name[sizeof(config.name) - 1] = 0;
        sound_Dump(file, "\tSelected Driver: %s\n", config.name);
        sound_Dump(file, "\tDriver Sound Quality: %d\n", static_cast<int>(config.quality));
        sound_Dump(file, "\tDriver Flags: %x\n", config.flags);
        sound_Dump(file, "\tDriver Channels: %d\n\n", static_cast<int>(config.channels));
    }
    else
    {
        sound_Dump(file, "Sound Engine State: Off \n");
    }
    sound_Dump(file, "Sound Id List:\n");
    for (void* item = List_First(sound_digis); item; item = List_Next(sound_digis))
    {
        DigiSound* d = static_cast<DigiSound*>(item);
        sound_Dump(file, "%s", d->name);
        sound_Dump(file, "\tSound Id: %016" PRIXPTR "\n", d->id);
        sound_Dump(file, "\tRes Type: %x\n", d->resType);
        sound_Dump(file, "\tPlay Flags: %d\n", static_cast<int>(d->playFlags));
        sound_Dump(file, "\tLast Use Time: %d\n", static_cast<int>(d->lastUse));
        sound_Dump(file, "\tData Handle: %016" PRIXPTR "\n", d->dataHandle);
        sound_Dump(file, "\tDefault Volume: %d\n", d->volume);
        sound_Dump(file, "\tDefault Priority: %d\n", d->priority);
        sound_Dump(file, "\tUse Count: %d\n", d->useCount);
        sound_Dump(file, "\tInstance Count: %d\n", d->instanceCount);
        sound_Dump(file, "\tAlloc Count: %d\n", d->allocCount);
        sound_Dump(file, "\tFile Exists: %d\n", static_cast<int>(d->fileExists));
    }
    sound_Dump(file, "Sound Instance List:\n");
    for (SoundHandle h = 1; h < SOUND_INSTANCES; ++h)
    {
        const SoundInstance& in = sound_instances[h];
        if (!(in.flags & SOUND_INST_USED)) continue;
        const SoundPlayParams& p = in.params;
        sound_Dump(file, "Instance: %d\n", h);
        sound_Dump(file, "\tSound Id: %016" PRIXPTR "\n", reinterpret_cast<uintptr_t>(p.sound));
        sound_Dump(file, "\tFlags: %x\n", in.flags);
        sound_Dump(file, "\tDelay: %d\n", static_cast<int>(in.startTime));
        sound_Dump(file, "\tTimer: %d\n", static_cast<int>(in.stopTime));
        sound_Dump(file, "\tPlay Flags: %x\n", p.playFlags);
        // Shown as a signed byte: a volume of 200 prints as -56.
        sound_Dump(file, "\tVol: %d\n", static_cast<int8_t>(p.volume));
        sound_Dump(file, "\tPan: %d\n", p.pan);
        sound_Dump(file, "\tPrio: %d\n", static_cast<int8_t>(p.priority));
        // Floats are shown truncated to whole numbers.
        const float shown[7] = {p.frequency,   p.position[0], p.position[1], p.position[2],
                                p.velocity[0], p.velocity[1], p.velocity[2]};
        // Used as format strings, so each needs exactly one %d, and the order must match `shown`.
        const char* labels[7] = {"\tFreq: %d\n",  "\tX Pos: %d\n", "\tY Pos: %d\n", "\tZ Pos: %d\n",
                                 "\tX Vel: %d\n", "\tY Vel: %d\n", "\tZ Vel: %d\n"};
        for (int i = 0; i < 7; ++i)
        {
            char text[32];
            snprintf(text, sizeof(text), labels[i], static_cast<int>(sound_Trunc(shown[i])));
            sound_Dump(file, "%s", text);
        }
    }
}

// ---- Driver link ---------------------------------------------------------------------------

int Sound_OpenDriver(const char* name)
{
    // A second open would free the list that holds the bound record.
    if (!sound_life.started || sound_bound) return 1;
    DriverRecord* record = nullptr;
    // Without a name, volumes and driver choice come from the settings and the driver list is
    // loaded anew; with one, only the list already present is searched.
    if (!name)
    {
        for (SoundGroup& g : sound_groups)
        {
            char text[128] = "64";
            Drivers_ConfigGet(DRIVER_STORE_USER, SOUND_SECTION, g.key, text, sizeof(text));
            // Text that is not a number gives volume 0.
            g.volume = atoi(text);
        }
        char driver[260] = "";
        if (Platform_GetBaseValue("Sound Driver", driver, sizeof(driver)) != 0) driver[0] = 0;
        if (!driver[0]) snprintf(driver, sizeof(driver), "%s", SOUND_DEFAULT_DRIVER);
        // Written back so that the default, when it was used, is recorded too.
        Platform_SetBaseValue("Sound Driver", driver);
        if (sound_drivers) Drivers_FreeList(sound_drivers);
        sound_drivers = Drivers_Load(driver, DRIVER_CLASS_SOUND, SOUND_RECORD_SIZE);
    }
    else
    {
        record = Drivers_FindByName(sound_drivers, name);
    }
    // The first driver in the list stands in, also when the name asked for was not found.
    if (!record) record = static_cast<DriverRecord*>(List_First(sound_drivers));

    int result = 1;
    if (record)
    {
        if (Drivers_Bind(record, SoundDriverNames) == 0)
        {
            sound_record = record;
            sound_callbacks =
                SoundHostCallbacks{Sound_LoadDigiData, Sound_FreeDigiData, Sound_GetInstPlayParams};
            auto startup = reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP]);
            if (startup) startup(&sound_callbacks); // a driver that fails here still counts
            // Set only after the driver's startup, and needed before the calls below, because
            // sound_Entry finds nothing until then.
            sound_bound = true;
            if (auto set = sound_Entry<SOUND_SETMAXPLAYBUFFERS>()) set(sound_playBuffers);
            // Volumes set while no driver was bound reach the driver here.
            sound_SendGroup(0, sound_master);
            for (const SoundGroup& g : sound_groups) sound_SendGroup(g.mask, g.volume);
            result = 0;
        }
    }
    // Releasing keeps the sounds' instance counts true.
    sound_ReleaseAll();
    // Instances created before the open are gone at this point, whether the bind worked or not.
    return result;
}

void Sound_CloseDriver(void)
{
    // The driver list stays, so a driver can be opened again by name.
    if (sound_life.started) sound_Unbind();
}

int Sound_IsDriverBound(void)
{
    return sound_bound ? 1 : 0;
}

int Sound_SetMaxPlayBuffers(int32_t)
{
    // The argument has no effect. The number is kept even with no driver and sent when one is
    // opened.
    sound_playBuffers = SOUND_PLAY_BUFFERS;
    if (auto set = sound_Entry<SOUND_SETMAXPLAYBUFFERS>()) set(sound_playBuffers);
    return 0;
}

int32_t Sound_GetMaxPlayBuffers(void)
{
    return sound_playBuffers;
}

void Sound_SetMasterVolume(int32_t volume)
{
    // Kept as given, without a range check, and sent again at the next open.
    sound_master = volume;
    sound_SendGroup(0, volume);
}

int32_t Sound_GetMasterVolume(void)
{
    return sound_master;
}

int Sound_SetGroupVolume(int group, int32_t volume)
{
    // Needs a bound driver: without one, neither the stored volume nor the user's setting changes.
    if (!sound_bound || group < 0 || group > 1) return 1;
    SoundGroup& g = sound_groups[group];
    g.volume = volume;
    char text[16];
    // An unsigned 32-bit number has at most ten digits, so 16 bytes are enough.
    snprintf(text, sizeof(text), "%u", static_cast<unsigned>(volume));
    Drivers_ConfigSet(DRIVER_STORE_USER, SOUND_SECTION, g.key, text);
    sound_SendGroup(g.mask, volume);
    return 0;
}

int32_t Sound_GetGroupVolume(int group)
{
    return group == 0 || group == 1 ? sound_groups[group].volume : 0;
}

// Asks the driver directly; the value is separate from the effects group's volume kept in
// `sound_groups`.
int Sound_GetEffectsVolume(void)
{
    auto get = sound_Entry<SOUND_GETEFFECTSVOLUME>();
    return get ? get() : 0;
}

int Sound_SetEffectsVolume(int32_t volume)
{
    // 1 reports that no driver took the volume.
    auto set = sound_Entry<SOUND_SETEFFECTSVOLUME>();
    return set ? set(volume) : 1;
}

int Sound_GetStreamVolume(void)
{
    auto get = sound_Entry<SOUND_GETSTREAMVOLUME>();
    return get ? get() : 0;
}

int Sound_SetStreamVolume(int32_t volume)
{
    auto set = sound_Entry<SOUND_SETSTREAMVOLUME>();
    return set ? set(volume) : 1;
}

void Sound_SetDistanceScale(float scale)
{
    sound_scale = scale;
}

float Sound_GetDistanceScale(void)
{
    return sound_scale;
}

void Sound_SetHearingDistance(float distance)
{
    sound_hearing = distance;
}

float Sound_GetHearingDistance(void)
{
    return sound_hearing;
}

void Sound_SetViewerPosition(float x, float y, float z, float vx, float vy, float vz, float heading)
{
    const float values[6] = {x, y, z, vx, vy, vz};
    // Uses the same scale as the instances' positions, so listener and sounds share one measure;
    // the heading is left unscaled.
    for (int i = 0; i < 6; ++i) sound_listener[i] = values[i] * sound_scale;
    sound_heading = heading;
    if (auto set = sound_Entry<SOUND_SETVIEWERPOSITION>())
        set(sound_listener[0], sound_listener[1], sound_listener[2], sound_listener[3],
            sound_listener[4], sound_listener[5], sound_heading);
}

// The table is cleared first, so without a driver every function in it is null. The pointers
// belong to the bound driver and must be fetched again after it is closed.
void Sound_GetStreamInterface(SoundStreamFuncs* out)
{
    if (!out) return;
    *out = SoundStreamFuncs{};
    if (!sound_bound || !sound_record) return;
    out->StartStream = sound_Entry<SOUND_STARTSTREAM>();
    out->StopStream = sound_Entry<SOUND_STOPSTREAM>();
    out->PauseStream = sound_Entry<SOUND_PAUSESTREAM>();
    out->ResumeStream = sound_Entry<SOUND_RESUMESTREAM>();
    out->ProcessStream = sound_Entry<SOUND_PROCESSSTREAM>();
    out->GetStreamTime = sound_Entry<SOUND_GETSTREAMTIME>();
}

// Handed to the driver as a callback. The first call loads and locks the data, later ones only
// count up, so each successful call needs its own Sound_FreeDigiData: after two loads, the first
// free leaves the data in place.
void* Sound_LoadDigiData(DigiSound* sound)
{
    if (!sound) return nullptr;
    SOUND_CHECK_DIGI(sound);
    if (!sound->dataHandle)
    {
        sound->dataHandle = Res_Alloc(sound->resType, sound->name);
        // The count is untouched on failure, so there is nothing for the caller to free.
        if (!sound->dataHandle)
        {
            sound->data = nullptr;
            return nullptr;
        }
    }
    if (!sound->data)
        sound->data = sound_Services()->HandleLock(reinterpret_cast<MHANDLE>(sound->dataHandle));
    ++sound->allocCount;
    return sound->data;
}

int Sound_FreeDigiData(DigiSound* sound)
{
    if (!sound) return 0;
    SOUND_CHECK_DIGI(sound);
    // A free without a matching load is ignored, which keeps the count from dropping below 0.
    if (sound->allocCount == 0) return 0;
    // The last user unlocks and then frees the data. The record stays registered, and the next
    // load fetches it again.
    if (--sound->allocCount == 0 && sound->dataHandle)
    {
        sound_Services()->HandleUnlock(reinterpret_cast<MHANDLE>(sound->dataHandle));
        Res_Free(sound->dataHandle);
        sound->data = nullptr;
        sound->dataHandle = 0;
    }
    return 0;
}

// ---- Lifecycle -----------------------------------------------------------------------------

int Sound_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    if (sound_life.initialised)
    {
        services->LogStatus("(Fail)\n");
        services->LogError("Sound_SysInitialize: Attempt to reinitialize Sound system\n");
        return 1;
    }
    sound_life.services = services;
    // Filled in only on request; it gives the module's lifecycle functions to the caller.
    if (desc)
        *desc =
            ModuleDesc{Sound_SysInitialize, Sound_SysTerminate, Sound_SysStartup, Sound_SysShutdown,
                       Sound_SysSave,       Sound_SysRestore,   Sound_SysPause,   Sound_SysResume};
    sound_life.initialised = true;
    sound_master = 96;
    services->LogStatus("(Success)\n");
    return 0;
}

void Sound_SysTerminate(void)
{
    SystemServices* s = sound_Services();
    if (s) s->LogStatus("Terminate: Sound System.\n");
    if (!sound_life.initialised)
    {
        if (s)
            s->LogError("Sound_SysTerminate: Attempt to terminate non-initialized Sound module\n");
        return;
    }
    // A driver still bound is let go, but the sound and driver lists are freed by
    // Sound_SysShutdown, which should come first.
    if (sound_life.started) sound_Unbind();
    sound_life.initialised = false;
}

int Sound_SysStartup(void)
{
    SystemServices* s = sound_Services();
    if (!sound_life.initialised || sound_life.started)
    {
        if (!s) return 1;
        s->LogStatus("(Fail)\n");
        s->LogError(sound_life.started
                        ? "Sound_SysStartup: Attempt to restart Sound system\n"
                        : "Sound_SysStartup: Attempt to Start uninitialized Sound system\n");
        return 1;
    }
    sound_hearing = std::numeric_limits<float>::infinity();
    sound_scale = 1.0f;
    // Finds the drivers present, so Sound_OpenDriver can look one up by name before any settings
    // are read.
    sound_drivers = Drivers_Find(DRIVER_CLASS_SOUND, SOUND_RECORD_SIZE);
    sound_life.started = true;
    sound_playBuffers = 8;
    sound_digis = List_Create(sizeof(DigiSound), 100);
    // The table may still hold slots of an earlier run whose sounds are gone.
    for (SoundInstance& inst : sound_instances) sound_ClearSlot(&inst);
    sound_lastHandle = 0;
    s->LogStatus("(Success)\n");
    return 0;
}

void Sound_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(sound_life)) return;
    // The bound record lives in the driver list, so it must be unbound before that list is freed.
    sound_Unbind();
    if (sound_drivers) Drivers_FreeList(sound_drivers);
    sound_drivers = 0;
    for (void* item = List_First(sound_digis); item; item = List_Next(sound_digis))
    {
        DigiSound* d = static_cast<DigiSound*>(item);
        // With the driver gone, nothing holds data or instances any longer. Zeroing both counts
        // lets sound_Drop free each record on its last registration; the walk relies on List_Next
        // working after the current item was removed.
        d->allocCount = 0;
        d->instanceCount = 0;
        sound_Drop(d);
    }
    // Records still registered elsewhere go with the list; their data goes back first.
    for (void* item = List_First(sound_digis); item; item = List_Next(sound_digis))
    {
        DigiSound* d = static_cast<DigiSound*>(item);
        if (d->dataHandle)
        {
            if (d->data) sound_Services()->HandleUnlock(reinterpret_cast<MHANDLE>(d->dataHandle));
            Res_Free(d->dataHandle);
        }
        d->id = 0;
    }
    // Cleared directly, not released: a release would lower counts in sound records that may
    // already be freed.
    for (SoundInstance& inst : sound_instances) sound_ClearSlot(&inst);
    if (sound_digis) List_Destroy(sound_digis);
    sound_digis = 0;
}

int Sound_SysSave(SysWriteFunc write)
{
    SystemServices* s = sound_Services();
    s->LogStatus("Saving: Sound System");
    // Playing instances are not saved, only an empty block; sound references are written one by
    // one through Sound_SaveDigi. The tag must match the one in Sound_SysRestore.
    ModuleLife_WriteEmptyBlock(write, "SndB");
    s->LogStatus("(Success)\n");
    return 0;
}

int Sound_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(sound_life, read, "SndB");
}

int Sound_SysPause(void)
{
    // Pause is one of the entries common to all driver classes, so it is read from `common` rather
    // than through sound_Entry.
    if (sound_bound && sound_record)
        if (auto pause = reinterpret_cast<DriverPauseFunc>(sound_record->common[DRIVER_PAUSE]))
            pause();
    return 0;
}

void Sound_SysResume(void)
{
    if (sound_bound && sound_record)
        if (auto resume = reinterpret_cast<DriverResumeFunc>(sound_record->common[DRIVER_RESUME]))
            resume();
}
