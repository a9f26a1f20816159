// The DirectSound sound driver, and (built again with ZAVDSND_A3D set, zavaur3d.cpp) the A3D
// driver: every loaded sound is a static buffer of the host's buffered sound device, every
// playing key a duplicate of it in a voice slot. The DirectSound driver attenuates and pans
// positioned voices itself; the A3D driver places them as 3D buffers relative to the listener.
// All entries run on the game's thread; the host's mixer thread only reads buffers.
#ifndef ZAVDSND_A3D
#define ZAVDSND_A3D 0
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "contracts/driver_abi.h"
#include "drivers/common/drvutil.h"
#include "drivers/sound/streamclock.h"
#include "drivers/sound/zavaur3d_values.h"
#if !ZAVDSND_A3D
#include "drivers/sound/dsndcfg.h"
#endif
#include "host/host_clock.h"
#include "host/host_dsound.h"

namespace
{
// Fixed when the source is compiled: each of the two drivers has its own copy of the code and
// state below, and the branch for the other one is never taken.
constexpr bool kA3d = ZAVDSND_A3D != 0;
constexpr const char* DS_SECTION = "DirectSound";
constexpr int DS_STORE = DRIVER_STORE_MACHINE;
constexpr int DS_CACHE = 6;
// LockSound's failure value shares the return value with cache indexes, so it has to stay outside
// 0 to DS_CACHE - 1. Raising DS_CACHE above 7 would make entry 7 look like a failure.
constexpr int DS_CACHE_FAILED = 7;
// The 64 A3D slots are four pools of DS_POOL slots, one for each pairing of positioned or not with
// the 11 or 22 rate class. StartSound computes the pool's first slot from this layout, so the two
// numbers change together.
constexpr int DS_MAX_SLOTS = kA3d ? 64 : 16;
constexpr int DS_POOL = 16;
// Larger than the number of play-instance handles, so that a finished key always has room.
constexpr int DS_RING = 256;
// Number of waiting keys at which the overflow warning is logged. The ring still accepts keys
// beyond it, up to DS_RING - 1.
constexpr int DS_RING_NOTED = 100;
constexpr uint32_t DS_PLAY_LOOP = 0x1;
constexpr uint32_t DS_PLAY_PAUSED = 0x2;
constexpr uint32_t DS_PLAY_POSITIONED = 0x4;
constexpr uint32_t DS_TUNING_MS = 5000;
constexpr int DS_COOP_EXCLUSIVE = 3;
constexpr int DS_COOP_PRIORITY = 2;

// A loaded sound of the DirectSound driver. The entry owns its buffer, which is never played
// itself: voices are duplicates of it. The A3D driver leaves these entries empty.
struct ds_Cache
{
    bool inUse;
    // Host time of the last lock, not of the last playback; the entry with the smallest value is
    // evicted when the cache is full.
    uint32_t lastUse;
    DigiSound* sound;
    uint32_t rate;
    HostDsBuffer* buffer;
};

// A playing or held voice. The slot owns its buffer, and ds_StopSlot is the way to free one,
// because it also reports the key to the game.
struct ds_Slot
{
    bool inUse;
    uint64_t started; // order of starts; the smallest is the earliest
    int priority;
    SoundHandle key;
    // Index into ds_cache, or -1 in the A3D driver, which has no cached buffer behind its voices.
    int cache;
    DigiSound* sound;
    uint32_t flags;
    int pan;
    uint32_t group;
    // Volume before the group volume and distance are applied. It is kept apart from the effective
    // volume so that UpdateSounds can start afresh each time instead of attenuating an already
    // attenuated value.
    int volumeByte;
    // Volume after group and distance, 0 to 127 once ds_Apply has clamped it, and the index into
    // V. ds_Reap ends a voice whose value is 0 or less.
    int effective;
    // The buffer's own samples per second; frequency below is a factor on it, not a rate in hertz.
    uint32_t rate;
    float frequency;
    float position[3];
    float velocity[3];
    HostDsBuffer* buffer;
};

// The single stream. Its data goes from the caller's ring (desc) into a looping buffer. The driver
// keeps the desc pointer, so the caller's structure must live until StopStream.
struct ds_Stream
{
    bool active;
    SoundStreamDesc* desc;
    HostDsBuffer* buffer;
    uint32_t loopSize, bytesPerSecond;
    // Total bytes copied into the loop buffer since the start. It does not wrap with the buffer;
    // the write offset is this value modulo loopSize.
    uint64_t fed;
    uint32_t loops, lastPosition, time, lastResult, changedAt;
    // While priming is set the buffer is being filled and has not been started. It is separate
    // from paused, so a stream paused during the fill still knows later which of the two kept it
    // silent.
    bool priming, paused, volumePending, positionRead;
    // Bytes that must be fed before playback starts; StartStream sets it to one second of sound.
    uint64_t threshold;
    double msPerByte;
};

// Plain data only: the library's exit may run Shutdown after other statics are gone.
DriverServices ds_services;
bool ds_initialised = false;
SoundHostCallbacks ds_host;
// Volume 0 to 127 turned into the device's attenuation in hundredths of a decibel, from -10000
// (silent) to 0 (full).
int32_t V[128];
int32_t ds_panTable[255]; // index pan + 127
int32_t ds_mixingBuffers = 8, ds_gameQuality = 2, ds_movieQuality = 2, ds_flags = 0;
int32_t ds_effectsVolume = 127, ds_streamVolume = 127, ds_voiceVolume = 127;
HostDsDevice* ds_device = nullptr;
HostDsBuffer* ds_primary = nullptr;
bool ds_paused = false;
int ds_slotCount = 0;
ds_Cache ds_cache[DS_CACHE];
ds_Slot ds_slots[DS_MAX_SLOTS];
// Counter behind ds_Slot::started. A count orders two voices started in the same millisecond,
// which a clock reading could not.
uint64_t ds_starts = 0;
uint32_t ds_ring[DS_RING];
int ds_write = 0, ds_read = 0;
bool ds_overflowNoted = false;
// Listener as x, y, z, then velocity x, y, z, then yaw in radians at index 6.
float ds_listener[7];
float ds_maxDistance = 255.0f;
ds_Stream ds_stream;
A3dTuning ds_tuning;
uint32_t ds_tuningReadAt = 0;

// ---- Settings and tables ---------------------------------------------------------------------

int32_t ds_ReadSetting(const char* key, int32_t fallback)
{
    // A stored number is taken up to its first non-digit, so "12abc" gives 12, while text with no
    // leading number leaves the fallback. ConfigGet returns 0 on success.
    char buffer[64] = {};
    int32_t value = fallback;
    if (ds_services.ConfigGet &&
        ds_services.ConfigGet(DS_STORE, DS_SECTION, key, buffer, sizeof(buffer)) == 0)
    {
        buffer[sizeof(buffer) - 1] = 0;
        char* end = nullptr;
        const long v = std::strtol(buffer, &end, 10);
        if (end != buffer) value = static_cast<int32_t>(std::clamp<long>(v, -100000, 100000));
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%d", value);
    // The value in use is written back even when it came from the fallback, so a missing or
    // unreadable key exists with a valid number after the first run.
    if (ds_services.ConfigSet) ds_services.ConfigSet(DS_STORE, DS_SECTION, key, text);
    return value;
}

void ds_WriteSetting(const char* key, int32_t value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%d", value);
    // Outside Initialize and Terminate nothing is stored; the setters that call this still change
    // the value in memory.
    if (ds_initialised && ds_services.ConfigSet)
        ds_services.ConfigSet(DS_STORE, DS_SECTION, key, text);
}

// The curve is steep at the bottom and flat at the top: steps 0 to 7 are fixed, 8 to 31 run from
// -4000 to -2000, 32 to 63 from -2000 to -1000, and 64 to 127 from -1000 to 0. Volume 100, for
// example, has k = 36, and 36000 / 63 - 1000 = -429.
void ds_BuildTables()
{
    static const int32_t first[8] = {-10000, -7000, -6000, -5200, -5000, -4500, -4200, -4100};
    for (int i = 0; i < 8; ++i) V[i] = first[i];
    for (int k = 0; k < 24; ++k) V[8 + k] = 2000 * k / 23 - 4000;
    for (int k = 0; k < 32; ++k) V[32 + k] = 1000 * k / 31 - 2000;
    for (int k = 0; k < 64; ++k) V[64 + k] = 1000 * k / 63 - 1000;
    // Pan reuses the volume curve, which therefore has to be filled first. Pan 0 gives -V[127] = 0
    // and pan 127 gives -V[0] = 10000; on the negative side pan -1 gives V[127] = 0 and pan -127
    // gives V[1] = -7000.
    for (int p = -127; p <= 127; ++p) ds_panTable[p + 127] = p >= 0 ? -V[127 - p] : V[128 + p];
}

int32_t ds_Pan(int p)
{
    return ds_panTable[std::clamp(p, -127, 127) + 127];
}

// ---- Messages --------------------------------------------------------------------------------

void ds_Post(SoundHandle key)
{
    // Adding DS_RING before the remainder keeps the count positive after the write index has
    // wrapped: write 3 and read 250 give (3 - 250 + 256) % 256 = 9 keys waiting.
    const int pending = (ds_write - ds_read + DS_RING) % DS_RING;
    // Logged once per backlog. GetSoundMessage clears the mark when it finds the queue empty.
    if (pending >= DS_RING_NOTED && !ds_overflowNoted)
    {
        ds_services.LogWarning("PostSoundMessage: Message queue overflow!\n");
        ds_overflowNoted = true;
    }
    // One place stays unused, because equal indexes mean an empty queue. A key that would fill it
    // is dropped.
    if ((ds_write + 1) % DS_RING == ds_read) return; // more keys than instances: cannot happen
    ds_ring[ds_write] = static_cast<uint32_t>(key);
    ds_write = (ds_write + 1) % DS_RING;
}

// ---- Voices ----------------------------------------------------------------------------------

float ds_Distance(const float* a, const float* b)
{
    const float dx = std::fabs(a[0] - b[0]), dy = std::fabs(a[1] - b[1]),
                dz = std::fabs(a[2] - b[2]);
    // An estimate without a square root: height counts in full, and the smaller horizontal part
    // counts half. Differences of 3, 2 and 4 in x, y and z give 2 + 4 + 1.5 = 7.5, against a true
    // distance of about 5.4. The limits in ds_Position are in this measure.
    return dy + std::max(dx, dz) + std::min(dx, dz) / 2.0f;
}

// The driver's own attenuation and pan of a positioned voice (DirectSound driver).
void ds_Position(const float* source, int* volume, int* pan)
{
    // The volume passed in is full up to distance 30, falls in a straight line, and is 0 from 150
    // on or beyond ds_maxDistance. At 90 the factor is (120 - 60) / 120 = 0.5, so 100 becomes 50.
    // The negated comparison also turns a NaN distance into silence.
    const float d = ds_Distance(source, ds_listener);
    if (!(d <= ds_maxDistance) || d >= 150.0f)
        *volume = 0;
    else if (d > 30.0f)
        *volume = static_cast<int>(*volume * (120.0f - (d - 30.0f)) * 0.008333334f);
    // A silent voice needs no pan, and one louder than 85 percent of the effects volume is close
    // enough to be heard from the middle. With effects at 127, that is any volume from 108 up.
    if (*volume < 1 || *volume > 0.85f * ds_effectsVolume)
    {
        *pan = 0;
        return;
    }
    // Offsets under half a unit are widened, which keeps the angle from jumping about when the
    // source is almost on top of the listener.
    float dz = source[2] - ds_listener[2], dx = source[0] - ds_listener[0];
    if (std::fabs(dz) < 0.5f)
        dz = dz < 0 ? -0.5f : 0.5f;
    else if (std::fabs(dx) < 0.5f)
        dx = dx < 0 ? -0.5f : 0.5f;
    // The bearing of the source minus the listener's yaw; its sine is positive on one side and
    // negative on the other. Offsets of 10 and 10 with yaw 0 give sin(45 degrees) * 128 = 90.5,
    // cut to 90. Front and back give the same pan.
    const double a = std::sin(std::atan2(dx, dz) - ds_listener[6]) * 128.0;
    *pan = std::isfinite(a) ? std::clamp(static_cast<int>(a), -127, 127) : 0;
}

int ds_Base(uint32_t flags)
{
    return (flags & SOUND_GROUP_TAUNTS) ? ds_voiceVolume : ds_effectsVolume;
}

// Slots past ds_slotCount are not searched, here or in the other loops, so no voice may be left
// there when the count changes.
ds_Slot* ds_FindKey(SoundHandle key)
{
    for (int i = 0; i < ds_slotCount; ++i)
        if (ds_slots[i].inUse && ds_slots[i].key == key) return &ds_slots[i];
    return nullptr;
}

// A missing buffer or a failed status query counts as not playing, so ds_Reap clears such a voice
// instead of keeping its slot for good.
bool ds_Playing(const ds_Slot& s)
{
    uint32_t status = 0;
    return s.buffer && Host_DsGetStatus(s.buffer, &status) == 0 && (status & HOST_DSB_PLAYING);
}

void ds_StopSlot(ds_Slot& s)
{
    if (s.buffer)
    {
        Host_DsStop(s.buffer);
        Host_DsReleaseBuffer(s.buffer);
    }
    // The key is saved before the slot is cleared and posted afterwards. Every stop goes through
    // here, whether the sound ended, was evicted or was stopped by the game, so the game gets one
    // message for each voice that had started.
    const SoundHandle key = s.key;
    s = ds_Slot{};
    ds_Post(key);
}

// Voices that are meant to sound but no longer do. A voice held paused (by its flag or by the
// driver's Pause) is not finished.
void ds_Reap(int first, int count)
{
    // The driver's Pause stops the buffers of all voices, so during it each of them would look
    // finished.
    if (ds_paused) return;
    for (int i = first; i < first + count && i < ds_slotCount; ++i)
    {
        ds_Slot& s = ds_slots[i];
        if (!s.inUse || (s.flags & DS_PLAY_PAUSED)) continue;
        if (!ds_Playing(s) || s.effective <= 0) ds_StopSlot(s);
    }
}

// Picks a slot in the range, evicting a voice if necessary. Voices above the requested priority
// are left alone; among the rest the lowest priority goes, and the earliest start breaks a tie.
// With priorities 5, 3, 3 and a request of 4, the older 3 is stopped. Null means that all of them
// rank higher.
ds_Slot* ds_ChooseSlot(int priority, int first, int count)
{
    ds_Reap(first, count);
    ds_Slot* best = nullptr;
    for (int i = first + count - 1; i >= first; --i)
    {
        ds_Slot& s = ds_slots[i];
        // A free slot wins at once, even if a candidate for eviction was already noted, so nothing
        // is stopped while there is room.
        if (!s.inUse) return &s;
        if (s.priority > priority) continue;
        if (!best || s.priority < best->priority ||
            (s.priority == best->priority && s.started < best->started))
            best = &s;
    }
    if (best) ds_StopSlot(*best);
    return best;
}

void ds_Apply(ds_Slot& s)
{
    // The clamps come first because both values are used as table indexes right after, and callers
    // may store wider ones, such as the pan of -128 that SetParam allows.
    s.effective = std::clamp(s.effective, 0, 127);
    s.pan = std::clamp(s.pan, -127, 127);
    Host_DsSetVolume(s.buffer, V[s.effective]);
    if (kA3d) return; // the device places the voice; only its volume is the driver's
    Host_DsSetPan(s.buffer, ds_Pan(s.pan));
    // Frequency is a multiplier: 22050 at 1.5 plays at 33075. A product that is not finite, not
    // positive or not below 200000 falls back to the sound's own rate.
    const double rate = static_cast<double>(s.rate) * s.frequency;
    Host_DsSetFrequency(s.buffer, std::isfinite(rate) && rate > 0 && rate < 200000
                                      ? static_cast<uint32_t>(rate)
                                      : s.rate);
}

// The sample block of a sound, checked; null (and the free callback made) when unusable.
const SoundSampleHeader* ds_LoadData(DigiSound* sound, const uint8_t** samples)
{
    if (!ds_host.LoadDigiData) return nullptr;
    // The header and samples belong to the host and can be used only until ds_FreeData. Callers
    // therefore copy what they need, rate included, before freeing, and they call ds_FreeData even
    // when this returns null.
    auto* data = static_cast<const uint8_t*>(ds_host.LoadDigiData(sound));
    if (!data) return nullptr;
    auto* h = reinterpret_cast<const SoundSampleHeader*>(data);
    // Bytes in one sample frame, for example 2 channels * 16 bits / 8 = 4. A block shorter than a
    // single frame is refused, as is one over 64 MiB.
    const uint32_t align = static_cast<uint32_t>(h->channels) * h->bitsPerSample / 8;
    if ((h->channels != 1 && h->channels != 2) ||
        (h->bitsPerSample != 8 && h->bitsPerSample != 16) || h->samplesPerSecond == 0 ||
        h->samplesPerSecond > SOUND_SAMPLE_MAX_RATE || h->bytes < align || h->bytes > (64u << 20))
        return nullptr;
    *samples = data + sizeof(SoundSampleHeader);
    return h;
}

void ds_FreeData(DigiSound* sound)
{
    if (ds_host.FreeDigiData) ds_host.FreeDigiData(sound);
}

// The rate is passed separately from the header because the A3D driver may round it. The caller
// owns the result; when the copy fails the new buffer is released here, so null leaves nothing
// behind.
HostDsBuffer* ds_MakeBuffer(uint32_t flags, const SoundSampleHeader* h, const uint8_t* samples,
                            uint32_t rate)
{
    HostDsFormat f{rate, static_cast<uint16_t>(h->channels), h->bitsPerSample};
    HostDsBuffer* b = nullptr;
    if (Host_DsCreateBuffer(ds_device, flags, h->bytes, &f, &b) != 0) return nullptr;
    if (Host_DsWrite(b, 0, samples, h->bytes) != 0)
    {
        Host_DsReleaseBuffer(b);
        return nullptr;
    }
    return b;
}

void ds_EmptyCache(int i)
{
    if (ds_cache[i].buffer) Host_DsReleaseBuffer(ds_cache[i].buffer);
    ds_cache[i] = ds_Cache{};
}

// The cache entry of a sound, loading it into a static buffer; DS_CACHE_FAILED when it cannot.
int ds_LockSound(DigiSound* sound)
{
    // A hit only refreshes the time. On a miss the first unused entry is taken, and with none left
    // the least recently locked sound gives up its buffer.
    const uint32_t now = Host_GetTime();
    for (int i = 0; i < DS_CACHE; ++i)
        if (ds_cache[i].inUse && ds_cache[i].sound == sound)
        {
            ds_cache[i].lastUse = now;
            return i;
        }
    int entry = -1;
    for (int i = 0; i < DS_CACHE && entry < 0; ++i)
        if (!ds_cache[i].inUse) entry = i;
    if (entry < 0)
    {
        entry = 0;
        for (int i = 1; i < DS_CACHE; ++i)
            if (ds_cache[i].lastUse < ds_cache[entry].lastUse) entry = i;
        // The eviction comes before the load, so a sound that then fails to load leaves this entry
        // empty rather than holding its earlier sound.
        ds_EmptyCache(entry);
    }
    const uint8_t* samples = nullptr;
    const SoundSampleHeader* h = ds_LoadData(sound, &samples);
    HostDsBuffer* b =
        h ? ds_MakeBuffer(HOST_DSB_VOLUME | HOST_DSB_PAN | HOST_DSB_FREQUENCY | HOST_DSB_STATIC, h,
                          samples, h->samplesPerSecond)
          : nullptr;
    const uint32_t rate = h ? h->samplesPerSecond : 0;
    ds_FreeData(sound); // the buffer holds its own copy
    if (!b)
    {
        ds_services.LogError("LockSound: Couldn't lock sound: soundId = %d\n",
                             static_cast<int>(reinterpret_cast<uintptr_t>(sound)));
        return DS_CACHE_FAILED;
    }
    ds_cache[entry] = {true, now, sound, rate, b};
    return entry;
}

// A3D: a buffer for a voice, duplicated from one already playing the sound in the same kind.
HostDsBuffer* ds_GetDsb(DigiSound* sound, bool positioned, uint32_t* rate)
{
    // Duplicating a live voice spares a load through the host. The kind has to match, since
    // positioned and plain buffers are created with different flags. If a duplicate fails, the
    // search goes on to the next voice and finally to a fresh load.
    for (int i = 0; i < ds_slotCount; ++i)
    {
        const ds_Slot& s = ds_slots[i];
        if (s.inUse && s.sound == sound && s.buffer &&
            ((s.flags & DS_PLAY_POSITIONED) != 0) == positioned)
        {
            HostDsBuffer* d = nullptr;
            if (Host_DsDuplicate(ds_device, s.buffer, &d) == 0)
            {
                *rate = s.rate;
                return d;
            }
        }
    }
    const uint8_t* samples = nullptr;
    const SoundSampleHeader* h = ds_LoadData(sound, &samples);
    HostDsBuffer* b = nullptr;
    if (!h)
        ds_services.LogError("GetDsb: Couldn't lock sound: soundId = %d\n",
                             static_cast<int>(reinterpret_cast<uintptr_t>(sound)));
    else
    {
        *rate = h->samplesPerSecond / 1000 == 22 ? 22050 : h->samplesPerSecond;
        // Rates from 22000 to 22999 were set to exactly 22050 above, so a sound at 22222 is played
        // as 22050.
        b = ds_MakeBuffer(positioned ? 146 : 138, h, samples, *rate);
        uint32_t caps = 0;
        // A positioned voice is accepted only in a hardware buffer. Otherwise it is given up, and
        // StartSound reports failure rather than playing it unplaced.
        if (b && positioned &&
            (Host_DsGetCaps(b, &caps, nullptr) != 0 || !(caps & HOST_DSB_HARDWARE)))
        {
            Host_DsReleaseBuffer(b);
            b = nullptr;
        }
    }
    ds_FreeData(sound);
    return b;
}

// A3D: the rate class of a sound (11 or 22), 0 for any other rate or no data.
int ds_RateClass(DigiSound* sound)
{
    // The data is loaded and freed again just to read its rate: 11025 / 1000 gives 11, 22050 gives
    // 22, and 44100 gives 44, which becomes 0 and makes StartSound refuse the sound.
    const uint8_t* samples = nullptr;
    const SoundSampleHeader* h = ds_LoadData(sound, &samples);
    const int k = h ? static_cast<int>(h->samplesPerSecond / 1000) : 0;
    ds_FreeData(sound);
    return k == 11 || k == 22 ? k : 0;
}

void ds_Set3D(ds_Slot& s)
{
    Host_Ds3DSetPosition(s.buffer, s.position[0], s.position[1], s.position[2], true);
    Host_Ds3DSetVelocity(s.buffer, s.velocity[0], s.velocity[1], s.velocity[2], true);
}

void ds_ApplyTuning()
{
    if (!ds_device) return;
    Host_DsListenerSetDistanceFactor(ds_device, ds_tuning.distanceFactor, false);
    Host_DsListenerSetRolloffFactor(ds_device, ds_tuning.rolloff, true);
}

void ds_ReadTuning()
{
    A3d_ReadValues(&ds_tuning);
    // The time is set whether or not the file could be read, so a missing file is tried again only
    // after DS_TUNING_MS, not on every update.
    ds_tuningReadAt = Host_GetTime();
}

bool ds_SetPrimaryQuality(int32_t quality)
{
    static const HostDsFormat formats[4] = {
        {22050, 1, 8}, {22050, 2, 8}, {22050, 2, 16}, {44100, 2, 16}};
    if (!ds_primary) return false;
    // Starts at the wanted quality and steps down until the device takes a format. A request for 3
    // may therefore end at 16-bit stereo 22050 or lower; false means that none was accepted or
    // there is no primary buffer.
    for (int q = std::clamp(quality, 0, 3); q >= 0; --q)
        if (Host_DsSetFormat(ds_primary, &formats[q]) == 0) return true;
    return false;
}

// The three defaults let the rest of the driver call the host callbacks without first testing
// whether the game supplied them.
void* ds_NoData(DigiSound*)
{
    return nullptr;
}
int ds_NoFree(DigiSound*)
{
    return 0;
}
SoundPlayParams* ds_NoParams(SoundHandle)
{
    return nullptr;
}

void ds_StopAll()
{
    for (int i = 0; i < ds_slotCount; ++i)
        if (ds_slots[i].inUse) ds_StopSlot(ds_slots[i]);
}

// Forgets the handles without releasing them, so it suits only a fresh load; Shutdown is what
// gives buffers back. Volumes and the listener are not touched.
void ds_ClearState()
{
    ds_services = DrvUtil_DefaultServices();
    ds_initialised = false;
    ds_host = {ds_NoData, ds_NoFree, ds_NoParams};
    ds_device = nullptr;
    ds_primary = nullptr;
    ds_paused = false;
    ds_slotCount = 0;
    for (auto& c : ds_cache) c = ds_Cache{};
    for (auto& s : ds_slots) s = ds_Slot{};
    ds_write = ds_read = 0;
    ds_stream = ds_Stream{};
    ds_tuning = A3dTuning{};
}
} // namespace

// ---- Common entries --------------------------------------------------------------------------

DRIVER_EXPORT int Shutdown(void);
DRIVER_EXPORT int Terminate(void);
DRIVER_EXPORT int StopStream(SoundStreamDesc* desc);

DRIVER_EXPORT int DLLEntryPoint(DriverInstance, int attach)
{
    if (attach)
        ds_ClearState();
    else if (ds_initialised)
    {
        // Shutdown goes first, so that anything it logs still reaches the game's services;
        // Terminate then replaces them with the defaults.
        Shutdown();
        Terminate();
    }
    return 1;
}

// Runs the entry point when the shared library is loaded, and the destructor below does so when it
// is unloaded, so the state is set up before the game can call an entry.
__attribute__((constructor)) static void ds_Attach()
{
    DLLEntryPoint(0, 1);
}
__attribute__((destructor)) static void ds_Detach()
{
    DLLEntryPoint(0, 0);
}

DRIVER_EXPORT int Initialize(DriverServices* services)
{
    if (!services || ds_initialised) return 1;
    ds_services = *services;
    const DriverServices none = DrvUtil_DefaultServices();
    // Missing log functions are filled in because they are called without a test everywhere else.
    // The Config functions may stay null and are tested at each use.
    if (!ds_services.LogError) ds_services.LogError = none.LogError;
    if (!ds_services.LogWarning) ds_services.LogWarning = none.LogWarning;
    if (!ds_services.LogStatus) ds_services.LogStatus = none.LogStatus;
    if (!kA3d)
    {
        ds_mixingBuffers = ds_ReadSetting("Mixing Buffers", 8);
        ds_gameQuality = ds_ReadSetting("Game Sound Quality", 2);
        ds_movieQuality = ds_ReadSetting("Movie Sound Quality", 2);
        ds_flags = ds_ReadSetting("Flags", 0);
    }
    else
    {
        // The A3D driver reads no buffer count from the settings, as its pools need all 64 slots
        // to exist.
        ds_mixingBuffers = DS_MAX_SLOTS;
        ds_gameQuality = ds_movieQuality = 2;
        ds_ReadTuning();
    }
    ds_effectsVolume = std::clamp(ds_ReadSetting("Sound Effects Volume", 127), 0, 127);
    ds_streamVolume = std::clamp(ds_ReadSetting("Streaming Audio Volume", 127), 0, 127);
    ds_voiceVolume = std::clamp(ds_ReadSetting("Voice Audio Volume", 127), 0, 127);
    // The tables must be ready before the first voice or stream, since volumes are looked up in V.
    ds_BuildTables();
    ds_initialised = true;
    return 0;
}

DRIVER_EXPORT int Terminate(void)
{
    if (!ds_initialised) return 0;
    ds_services = DrvUtil_DefaultServices();
    ds_initialised = false;
    return 1;
}

DRIVER_EXPORT int Startup(SoundHostCallbacks* callbacks)
{
    // A second Startup first releases everything from the previous one. With null callbacks the
    // current ones stay in force, which the configuration screen relies on.
    if (ds_device) Shutdown();
    if (callbacks)
    {
        ds_host.LoadDigiData = callbacks->LoadDigiData ? callbacks->LoadDigiData : ds_NoData;
        ds_host.FreeDigiData = callbacks->FreeDigiData ? callbacks->FreeDigiData : ds_NoFree;
        ds_host.GetInstPlayParams =
            callbacks->GetInstPlayParams ? callbacks->GetInstPlayParams : ds_NoParams;
    }
    const int count = std::clamp(ds_mixingBuffers, 1, DS_MAX_SLOTS);
    // Voices stop while the old count still holds. After lowering it from 16 to 8, slots 8 to 15
    // would no longer be reached by any loop.
    if (count != ds_slotCount) ds_StopAll();
    ds_slotCount = count;
    ds_device = Host_DsCreate(kA3d);
    if (!ds_device)
    {
        // Without a device the driver is also terminated, so the game must call Initialize again
        // before another try. A failed primary buffer, below, releases only the device and passes
        // on the host's error code.
        Terminate();
        return 1;
    }
    Host_DsSetCooperativeLevel(ds_device, ds_services.mainWindow,
                               kA3d ? DS_COOP_PRIORITY : DS_COOP_EXCLUSIVE);
    const int made = Host_DsCreateBuffer(ds_device, HOST_DSB_PRIMARY | (kA3d ? HOST_DSB_3D : 0), 0,
                                         nullptr, &ds_primary);
    if (made != 0)
    {
        Host_DsRelease(ds_device);
        ds_device = nullptr;
        return made;
    }
    ds_SetPrimaryQuality(ds_gameQuality);
    if (kA3d) ds_ApplyTuning();
    // The primary buffer loops for as long as the driver runs, which keeps the DirectSound mixer
    // going between voices.
    Host_DsPlay(ds_primary, true);
    ds_paused = false;
    return 0;
}

DRIVER_EXPORT int Shutdown(void)
{
    // Everything that uses the device goes before it. The stream is first because StopStream sets
    // the primary buffer's format again and so needs that buffer to exist. A second call finds
    // nothing left to release.
    if (ds_stream.active) StopStream(ds_stream.desc);
    ds_StopAll();
    for (int i = 0; i < DS_CACHE; ++i) ds_EmptyCache(i);
    if (ds_primary)
    {
        Host_DsStop(ds_primary);
        Host_DsReleaseBuffer(ds_primary);
    }
    ds_primary = nullptr;
    if (ds_device) Host_DsRelease(ds_device);
    ds_device = nullptr;
    // The game lets go of its instances itself when the driver goes.
    ds_read = ds_write = 0;
    return 0;
}

DRIVER_EXPORT int Pause(void)
{
    if (!ds_device) return 1;
    // Slots keep their voices, and the buffers keep their positions for Resume. The stream is not
    // affected; it has PauseStream.
    for (int i = 0; i < ds_slotCount; ++i)
        if (ds_slots[i].inUse) Host_DsStop(ds_slots[i].buffer);
    ds_paused = true;
    return 0;
}

DRIVER_EXPORT int Resume(void)
{
    if (!ds_device) return 1;
    for (int i = 0; i < ds_slotCount; ++i)
    {
        const ds_Slot& s = ds_slots[i];
        // Voices paused by their own flag stay silent; AdjustSound starts them when the flag is
        // cleared.
        if (s.inUse && !(s.flags & DS_PLAY_PAUSED))
            Host_DsPlay(s.buffer, (s.flags & DS_PLAY_LOOP) != 0);
    }
    ds_paused = false;
    return 0;
}

DRIVER_EXPORT int Save(void)
{
    return 1;
}

DRIVER_EXPORT int Restore(void)
{
    return 1;
}

#if !ZAVDSND_A3D
namespace
{
int ds_CfgGet(int store, const char* section, const char* key, char* buffer, int size)
{
    return ds_services.ConfigGet ? ds_services.ConfigGet(store, section, key, buffer, size) : 1;
}
int ds_CfgSet(int store, const char* section, const char* key, const char* value)
{
    return ds_services.ConfigSet ? ds_services.ConfigSet(store, section, key, value) : 1;
}
// The screen starts the driver in its own window, with the primary buffer at quality 2.
int ds_CfgStart(DriverWindow window)
{
    // Set before Startup, which hands this window to the device for the cooperative level.
    ds_services.mainWindow = window;
    if (Startup(nullptr) != 0) return 1;
    ds_SetPrimaryQuality(2);
    return 0;
}
void ds_CfgStop()
{
    Shutdown();
}
// Makes a mono 16-bit buffer for the configuration screen, which owns it until ds_CfgTestRelease.
void* ds_CfgTestCreate(const int16_t* samples, uint32_t count, uint32_t rate)
{
    if (!ds_device || !samples || count == 0) return nullptr;
    const HostDsFormat f{rate, 1, 16};
    HostDsBuffer* b = nullptr;
    if (Host_DsCreateBuffer(ds_device, HOST_DSB_VOLUME | HOST_DSB_PAN | HOST_DSB_FREQUENCY,
                            count * 2, &f, &b) != 0)
        return nullptr;
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 2);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Samples are written low byte first whatever the machine's own order: -2 is 0xFFFE and is
        // stored as FE, FF.
        bytes[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((samples[i] >> 8) & 0xFF);
    }
    Host_DsWrite(b, 0, bytes.data(), count * 2);
    return b;
}
void ds_CfgTestRelease(void* buffer)
{
    Host_DsReleaseBuffer(static_cast<HostDsBuffer*>(buffer));
}
void ds_CfgTestPlay(void* buffer)
{
    // Rewinds first, so pressing play again restarts the test sound from its beginning.
    Host_DsSetCurrentPosition(static_cast<HostDsBuffer*>(buffer), 0);
    Host_DsPlay(static_cast<HostDsBuffer*>(buffer), false);
}
void ds_CfgTestStop(void* buffer)
{
    Host_DsStop(static_cast<HostDsBuffer*>(buffer));
}
void ds_CfgTestSetVolume(void* buffer, int32_t volume)
{
    Host_DsSetVolume(static_cast<HostDsBuffer*>(buffer), std::clamp(volume, -10000, 0));
}
void ds_CfgTestSetPan(void* buffer, int32_t pan)
{
    Host_DsSetPan(static_cast<HostDsBuffer*>(buffer), std::clamp(pan, -10000, 10000));
}
} // namespace

DRIVER_EXPORT int Configure(DriverWindow parent)
{
    // The members are filled by position, so this order has to match the declaration of
    // DsndConfigDriver.
    const DsndConfigDriver driver{DrvUtil_OwnModule(), ds_CfgGet,       ds_CfgSet,
                                  ds_CfgStart,         ds_CfgStop,      ds_CfgTestCreate,
                                  ds_CfgTestRelease,   ds_CfgTestPlay,  ds_CfgTestStop,
                                  ds_CfgTestSetVolume, ds_CfgTestSetPan};
    return DsndConfig_Run(parent, &driver);
}
#endif

// ---- Sound entries ---------------------------------------------------------------------------

DRIVER_EXPORT int GetGroupParam(uint32_t group, int32_t param, int32_t, float* out)
{
    // Parameter 1 and group 0 are accepted without doing anything, and out is then left unwritten.
    // Parameter 0 is the volume; other parameters and unknown groups return 1.
    if (param == 1) return 0;
    if (param != 0) return 1;
    if (group == 0) return 0;
    int32_t v = 0;
    if (group == SOUND_GROUP_EFFECTS)
        v = ds_effectsVolume;
    else if (group == SOUND_GROUP_TAUNTS)
        v = ds_voiceVolume;
    else if (group == 0x40000)
        v = ds_streamVolume;
    else
        return 1;
    if (out) *out = static_cast<float>(v);
    return 0;
}

DRIVER_EXPORT int SetGroupParam(uint32_t group, int32_t param, int32_t, const float* values)
{
    if (param == 1) return 0;
    if (param != 0) return 1;
    if (group == 0) return 0;
    // NaN is refused and the range is clamped before the conversion, since converting a float that
    // does not fit an integer is undefined. Fractions are cut off: 99.9 becomes 99. Unlike
    // SetEffectsVolume, nothing is written to the settings.
    if (!values || !std::isfinite(values[0])) return 1;
    const int32_t v = static_cast<int32_t>(std::clamp(values[0], 0.0f, 127.0f));
    if (group == SOUND_GROUP_EFFECTS)
        ds_effectsVolume = v;
    else if (group == SOUND_GROUP_TAUNTS)
        ds_voiceVolume = v;
    else if (group == 0x40000)
    {
        ds_streamVolume = v;
        // The stream buffer is not touched here; ProcessStream applies the new volume on its next
        // call.
        ds_stream.volumePending = true;
    }
    else
        return 1;
    return 0;
}

DRIVER_EXPORT int SetViewerPosition(float x, float y, float z, float vx, float vy, float vz,
                                    float yaw)
{
    const float v[7] = {x, y, z, vx, vy, vz, yaw};
    // An unchanged listener returns before any device call. The comparison is by bytes, so all
    // seven values have to be identical.
    if (std::memcmp(v, ds_listener, sizeof(v)) == 0) return 0;
    std::memcpy(ds_listener, v, sizeof(v));
    if (kA3d && ds_device)
    {
        // Yaw 0 looks along +z and a quarter turn along +x, the same convention ds_Position uses
        // when it subtracts the yaw from the bearing.
        const float front[3] = {std::sin(yaw), 0.0f, std::cos(yaw)};
        const float top[3] = {0.0f, 1.0f, 0.0f};
        Host_DsListenerSetPosition(ds_device, x, y, z, true);
        Host_DsListenerSetVelocity(ds_device, vx, vy, vz, true);
        Host_DsListenerSetOrientation(ds_device, front, top, true);
    }
    return 0;
}

DRIVER_EXPORT int StartSound(SoundHandle key, SoundPlayParams* params)
{
    if (key == 0 || !params) return 1;
    // The code 123 tells the game that this key already has a voice, as opposed to 1 for any other
    // failure.
    if (ds_FindKey(key)) return 123;
    if (!ds_device || !params->sound) return 1;
    const uint32_t flags = params->playFlags;
    const bool positioned = (flags & DS_PLAY_POSITIONED) != 0;
    // Group volume times sound volume on the 0 to 127 scale, in whole numbers: 100 * 64 / 127 =
    // 50.
    int effective = ds_Base(flags) * params->volume / 127;
    int pan = params->pan;
    int volumeByte = params->volume;
    int first = 0, count = ds_slotCount;
    if (kA3d)
    {
        if (effective <= 0) return 1;
        const int rateClass = ds_RateClass(params->sound);
        if (rateClass == 0) return 1;
        // Positioned voices use slots 0 to 31 and plain ones 32 to 63, with the 22 class in the
        // upper half of each: plain at 22 gives (2 + 1) * 16 = 48. Voices compete for slots only
        // within their pool.
        first = ((positioned ? 0 : 2) + (rateClass == 22 ? 1 : 0)) * DS_POOL;
        count = DS_POOL;
        // The device attenuates placed voices by distance, so they are played at full volume.
        // Group and sound volume serve only to refuse a silent start, above.
        if (positioned) volumeByte = effective = 127;
    }
    else if (positioned)
        ds_Position(params->position, &effective, &pan);
    if (effective <= 0) return 1;
    ds_Slot* slot = ds_ChooseSlot(params->priority, first, count);
    if (!slot) return 1;
    // The voice is assembled in a local copy and stored in the slot only once it runs. A failed
    // start therefore leaves no half-filled slot and posts no message for its key.
    ds_Slot s{};
    s.key = key;
    s.priority = params->priority;
    s.sound = params->sound;
    s.flags = flags;
    s.frequency = params->frequency;
    s.volumeByte = volumeByte;
    s.effective = effective;
    s.pan = pan;
    s.group = flags & 0xFFFF0000u;
    if (positioned)
    {
        std::memcpy(s.position, params->position, sizeof(s.position));
        std::memcpy(s.velocity, params->velocity, sizeof(s.velocity));
    }
    if (kA3d)
    {
        s.cache = -1;
        s.buffer = ds_GetDsb(params->sound, positioned, &s.rate);
        if (!s.buffer) return 1;
        Host_DsSetCurrentPosition(s.buffer, 0);
        Host_DsSetVolume(s.buffer, V[std::clamp(s.effective, 0, 127)]);
        if (positioned)
        {
            ds_Set3D(s);
            Host_Ds3DSetMinDistance(s.buffer, ds_tuning.minDistance, true);
            Host_Ds3DSetMaxDistance(s.buffer, ds_tuning.maxDistance, true);
        }
    }
    else
    {
        s.cache = ds_LockSound(params->sound);
        if (s.cache == DS_CACHE_FAILED) return 1;
        s.rate = ds_cache[s.cache].rate;
        // A DirectSound duplicate shares the sample memory but has its own position, volume, pan
        // and frequency, so one sound can play several times at once.
        if (Host_DsDuplicate(ds_device, ds_cache[s.cache].buffer, &s.buffer) != 0) return 1;
        Host_DsSetCurrentPosition(s.buffer, 0);
        ds_Apply(s);
    }
    if (!(flags & DS_PLAY_PAUSED))
    {
        Host_DsSetCurrentPosition(s.buffer, 0);
        // Success from the play call is not enough: the buffer must also report that it is
        // playing, or the new voice is released and refused.
        if (Host_DsPlay(s.buffer, (flags & DS_PLAY_LOOP) != 0) != 0 || !ds_Playing(s))
        {
            Host_DsStop(s.buffer);
            Host_DsReleaseBuffer(s.buffer);
            return 1;
        }
    }
    s.started = ++ds_starts;
    s.inUse = true;
    *slot = s;
    return 0;
}

DRIVER_EXPORT int AdjustSound(SoundHandle key, SoundPlayParams* params)
{
    ds_Slot* s = ds_FindKey(key);
    if (!s) return 1;
    if (!params) return 1;
    const uint32_t flags = params->playFlags;
    const bool positioned = (flags & DS_PLAY_POSITIONED) != 0;
    int effective = ds_Base(flags) * params->volume / 127;
    int pan = params->pan;
    int volumeByte = params->volume;
    if (kA3d && positioned)
        volumeByte = effective = 127;
    else if (!kA3d && positioned)
        ds_Position(params->position, &effective, &pan);
    // A voice adjusted to silence or moved out of hearing is ended, and its key is posted.
    // UpdateSounds differs: there it keeps running almost silent.
    if (effective <= 0)
    {
        ds_StopSlot(*s);
        return 1;
    }
    const uint32_t old = s->flags;
    s->effective = effective;
    s->pan = pan;
    s->volumeByte = volumeByte;
    s->flags = flags;
    s->group = flags & 0xFFFF0000u;
    s->frequency = params->frequency;
    if (positioned)
    {
        std::memcpy(s->position, params->position, sizeof(s->position));
        std::memcpy(s->velocity, params->velocity, sizeof(s->velocity));
        if (kA3d) ds_Set3D(*s);
    }
    const bool wasPaused = (old & DS_PLAY_PAUSED) != 0, nowPaused = (flags & DS_PLAY_PAUSED) != 0;
    // Looping is an argument of the play call, not a property of the buffer, so a change takes
    // effect only by stopping and playing again.
    if ((old ^ flags) & DS_PLAY_LOOP)
    {
        if (!wasPaused) Host_DsStop(s->buffer);
        if (!nowPaused)
        {
            ds_Apply(*s);
            Host_DsPlay(s->buffer, (flags & DS_PLAY_LOOP) != 0);
        }
    }
    else if (wasPaused != nowPaused)
    {
        if (nowPaused)
            Host_DsStop(s->buffer);
        else
        {
            ds_Apply(*s);
            // While the driver is paused only the flag changes here; Resume then starts the voice,
            // because it no longer counts as paused.
            if (!ds_paused) Host_DsPlay(s->buffer, (flags & DS_PLAY_LOOP) != 0);
        }
    }
    else
        ds_Apply(*s);
    return 0;
}

DRIVER_EXPORT int GetSoundStatus(SoundHandle key)
{
    // Returns 0 for an unknown key, 1 for playing, 2 for held and 3 for a voice that has ended but
    // has not been collected yet.
    const ds_Slot* s = ds_FindKey(key);
    if (!s) return 0;
    if ((s->flags & DS_PLAY_PAUSED) || ds_paused) return 2; // held, not finished
    return ds_Playing(*s) ? 1 : 3;
}

DRIVER_EXPORT int GetSoundMessage(uint32_t* code, uint32_t* value)
{
    // Finished voices are collected first, so their keys can be returned by this same call. Each
    // call yields one key and returns 0; the game repeats it until it gets 1, which means the
    // queue is empty.
    ds_Reap(0, ds_slotCount);
    if (ds_read == ds_write)
    {
        if (code) *code = 0;
        ds_overflowNoted = false;
        return 1;
    }
    if (code) *code = 1;
    if (value) *value = ds_ring[ds_read];
    ds_read = (ds_read + 1) % DS_RING;
    return 0;
}

DRIVER_EXPORT int SetMaxPlayBuffers(int32_t)
{
    return 1;
}

DRIVER_EXPORT int UnregisterSound(DigiSound* sound)
{
    // The voices of the sound go first: the registration, and its address, end here.
    bool found = false;
    for (int i = 0; i < ds_slotCount; ++i)
        if (ds_slots[i].inUse && ds_slots[i].sound == sound)
        {
            ds_StopSlot(ds_slots[i]);
            found = true;
        }
    // The A3D driver caches no sounds, so success means that a voice was stopped. In the
    // DirectSound driver it means that the sound was cached, and the first match is enough because
    // ds_LockSound never loads a sound twice.
    if (kA3d) return found ? 0 : 1;
    for (int i = 0; i < DS_CACHE; ++i)
        if (ds_cache[i].inUse && ds_cache[i].sound == sound)
        {
            ds_EmptyCache(i);
            return 0;
        }
    return 1;
}

// Stops the voices and empties the cache; sounds are loaded from the host again when next started.
DRIVER_EXPORT int ResetSoundBuffers(void)
{
    ds_StopAll();
    for (int i = 0; i < DS_CACHE; ++i) ds_EmptyCache(i);
    return 0;
}

DRIVER_EXPORT int StopSound(SoundHandle key)
{
    ds_Slot* s = ds_FindKey(key);
    if (!s) return 1;
    ds_StopSlot(*s);
    return 0;
}

DRIVER_EXPORT int StopAllSounds(void)
{
    ds_StopAll();
    return 0;
}

DRIVER_EXPORT int SetParam(SoundHandle key, int32_t param, int32_t, const float* values)
{
    // Values are only stored in the slot, with no device call here. Positioned DirectSound voices
    // pick up volume, position and frequency at the next UpdateSounds.
    ds_Slot* s = ds_FindKey(key);
    if (!s || !values) return 1;
    // Turns a float into an int without an undefined conversion: NaN and infinity give 0, and
    // anything else is limited to a million either way.
    auto whole = [&](float v)
    { return std::isfinite(v) ? static_cast<int>(std::clamp(v, -1e6f, 1e6f)) : 0; };
    switch (param)
    {
        case 0:
            s->priority = whole(values[0]);
            return 0;
        case 1:
            s->volumeByte = std::clamp(whole(values[0]), 0, 127);
            return 0;
        case 2:
            s->pan = std::clamp(whole(values[0]), -128, 127);
            return 0;
        case 7:
            s->group = static_cast<uint32_t>(whole(values[0]));
            return 0;
        case 4:
            // Reads three floats, so for parameters 4 and 5 values must point to at least that
            // many; the others read one.
            std::memcpy(s->position, values, sizeof(s->position));
            return 0;
        case 5:
            std::memcpy(s->velocity, values, sizeof(s->velocity));
            return 0;
        case 8:
            s->frequency = values[0];
            return 0;
        default:
            return 1;
    }
}

DRIVER_EXPORT int GetParam(SoundHandle, int32_t, int32_t, float*)
{
    ds_services.LogError("GetParam called!\n");
    return 1;
}

DRIVER_EXPORT int FadeParam(void)
{
    ds_services.LogError("Fade param called!\n");
    return 1;
}

DRIVER_EXPORT int UpdateSounds(uint32_t, float maxDistance)
{
    if (ds_paused) return 1;
    if (std::isfinite(maxDistance)) ds_maxDistance = maxDistance;
    if (kA3d)
    {
        // Unsigned subtraction gives the right interval even when the millisecond clock has
        // wrapped past zero.
        if (Host_GetTime() - ds_tuningReadAt >= DS_TUNING_MS)
        {
            ds_ReadTuning();
            ds_ApplyTuning();
        }
        if (ds_device) Host_DsCommit(ds_device);
        return 0;
    }
    for (int i = 0; i < ds_slotCount; ++i)
    {
        ds_Slot& s = ds_slots[i];
        if (!s.inUse || !(s.flags & DS_PLAY_POSITIONED)) continue;
        // Starts again from the stored volume byte and the current group volume, so a changed
        // group volume reaches positioned voices here without an AdjustSound.
        int effective = ds_Base(s.flags) * s.volumeByte / 127;
        int pan = s.pan;
        ds_Position(s.position, &effective, &pan);
        // Out of hearing becomes 1 rather than 0, because ds_Reap would end a voice at 0. It runs
        // on at V[1] = -7000 and is heard again when the listener comes back.
        s.effective = effective <= 0 ? 1 : effective;
        s.pan = pan;
        ds_Apply(s);
    }
    return 0;
}

DRIVER_EXPORT int GetEffectsVolume(void)
{
    return ds_effectsVolume;
}

DRIVER_EXPORT int SetEffectsVolume(int32_t volume)
{
    ds_effectsVolume = std::clamp(volume, 0, 127);
    ds_WriteSetting("Sound Effects Volume", ds_effectsVolume);
    return 0;
}

DRIVER_EXPORT int GetStreamVolume(void)
{
    return ds_streamVolume;
}

DRIVER_EXPORT int SetStreamVolume(int32_t volume)
{
    ds_streamVolume = std::clamp(volume, 0, 127);
    ds_WriteSetting("Streaming Audio Volume", ds_streamVolume);
    ds_stream.volumePending = true;
    return 0;
}

// ---- Streams ---------------------------------------------------------------------------------

namespace
{
uint32_t ds_StreamTime()
{
    ds_Stream& s = ds_stream;
    // The clock works from the buffer's play position; the callback lets it stop the buffer.
    // Without a buffer the last result is repeated.
    if (!s.buffer) return s.lastResult;
    const uint32_t now = Host_GetTime();
    uint32_t position = 0;
    if (Host_DsGetCurrentPosition(s.buffer, &position, nullptr) != 0) return 0;
    return StreamClock_Time(s, position, now, [&] { Host_DsStop(s.buffer); });
}
} // namespace

DRIVER_EXPORT int StartStream(int32_t rate, int32_t channels, int32_t bits, SoundStreamDesc* desc)
{
    if (!desc || rate <= 0 || rate > static_cast<int32_t>(SOUND_SAMPLE_MAX_RATE) ||
        (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || desc->size == 0 ||
        ds_stream.active || !ds_device)
        return 1;
    // The driver allocates the ring and StopStream frees it; the caller only fills it. It starts
    // zeroed, and a failure further down frees it again.
    desc->ring = static_cast<uint8_t*>(std::calloc(desc->size, 1));
    if (!desc->ring) return 1;
    ds_SetPrimaryQuality(ds_movieQuality);
    ds_Stream s{};
    // For 22050 Hz, stereo, 16 bits this is 22050 * 2 * 16 / 8 = 88200 bytes a second, so the loop
    // buffer of five seconds holds 441000.
    s.bytesPerSecond = static_cast<uint32_t>(rate * channels * bits / 8);
    s.loopSize = s.bytesPerSecond * 5;
    const HostDsFormat f{static_cast<uint32_t>(rate), static_cast<uint16_t>(channels),
                         static_cast<uint16_t>(bits)};
    if (Host_DsCreateBuffer(ds_device,
                            HOST_DSB_VOLUME | HOST_DSB_PAN | HOST_DSB_FREQUENCY | HOST_DSB_CURSOR2,
                            s.loopSize, &f, &s.buffer) != 0)
    {
        std::free(desc->ring);
        desc->ring = nullptr;
        // The primary buffer was switched to movie quality above; a failed start puts the game's
        // quality back.
        ds_SetPrimaryQuality(ds_gameQuality);
        return 1;
    }
    Host_DsSetVolume(s.buffer, V[ds_streamVolume]);
    s.msPerByte = 1000.0 / s.bytesPerSecond;
    s.changedAt = Host_GetTime();
    s.priming = true;
    s.threshold = s.bytesPerSecond;
    s.desc = desc;
    s.active = true;
    desc->voice = s.buffer;
    desc->readCount = 0;
    ds_stream = s;
    return 0;
}

DRIVER_EXPORT int PauseStream(SoundStreamDesc*)
{
    ds_Stream& s = ds_stream;
    if (!s.active) return 0;
    Host_DsStop(s.buffer);
    s.paused = true;
    return 0;
}

DRIVER_EXPORT int ResumeStream(SoundStreamDesc*)
{
    ds_Stream& s = ds_stream;
    if (!s.active) return 0;
    s.paused = false;
    s.changedAt = Host_GetTime();
    // A stream still filling has nothing to play yet; ProcessStream starts it at the threshold,
    // now that paused is clear.
    if (!s.priming)
    {
        Host_DsPlay(s.buffer, true);
        Host_DsSetCurrentPosition(s.buffer, s.lastPosition);
    }
    return 0;
}

DRIVER_EXPORT uint32_t GetStreamTime(SoundStreamDesc*)
{
    if (!ds_stream.active) return 0;
    return ds_StreamTime();
}

// Moves bytes from the caller's ring to the loop buffer and has to be called regularly to keep
// ahead of playback. The result varies: the bytes available when nothing could be copied, the
// threshold while filling, the host time when playback starts, and otherwise the bytes copied.
DRIVER_EXPORT int ProcessStream(SoundStreamDesc*)
{
    ds_Stream& s = ds_stream;
    if (!s.active || !s.desc || !s.desc->ring) return 0;
    if (s.volumePending)
    {
        Host_DsSetVolume(s.buffer, V[ds_streamVolume]);
        s.volumePending = false;
    }
    if (s.fed == 0 && !s.positionRead)
    {
        Host_DsGetCurrentPosition(s.buffer, &s.lastPosition, nullptr);
        s.positionRead = true;
    }
    // The time itself is not needed; the call brings loops and lastPosition up to date for the
    // calculation of room.
    ds_StreamTime();
    SoundStreamDesc* d = s.desc;
    // Bytes played so far plus one whole buffer, minus the bytes fed, leaving a gap of 4096 so
    // that writing never catches up with the sound still to be played. With loops 0, position
    // 100000, and 441000 fed into a buffer of that size, room is 100000 - 4096 = 95904.
    const int64_t room = (static_cast<int64_t>(s.loops) + 1) * s.loopSize + s.lastPosition -
                         static_cast<int64_t>(s.fed) - 4096;
    // The counts are running totals rather than offsets, and the last 1024 bytes written are left
    // in the ring. The wide signed type lets the result go negative instead of wrapping.
    const int64_t available = static_cast<int64_t>(d->writeCount) - d->readCount - 1024;
    const int64_t n = std::min(
        {room, available, static_cast<int64_t>(d->size), static_cast<int64_t>(s.loopSize)});
    if (n <= 0) return static_cast<int>(std::clamp<int64_t>(available, INT32_MIN, INT32_MAX));
    // The loop buffer plays while it is refilled: the bytes go in with the mixer held off.
    uint8_t chunk[4096];
    for (int64_t done = 0; done < n;)
    {
        const uint32_t take = static_cast<uint32_t>(std::min<int64_t>(n - done, sizeof(chunk)));
        for (uint32_t i = 0; i < take; ++i) chunk[i] = d->ring[(d->readCount + done + i) % d->size];
        // A failed write returns before either total has moved, so the next call copies the same
        // bytes to the same place.
        if (Host_DsWrite(s.buffer, static_cast<uint32_t>((s.fed + done) % s.loopSize), chunk,
                         take) != 0)
            return 0;
        done += take;
    }
    d->readCount += static_cast<uint32_t>(n);
    s.fed += static_cast<uint64_t>(n);
    if (s.priming)
    {
        // Playback begins with a second of sound in hand, so a late call does not run the buffer
        // dry at once.
        if (s.fed >= s.threshold)
        {
            s.priming = false;
            s.changedAt = Host_GetTime();
            // A paused stream leaves the filling stage without starting; ResumeStream then starts
            // it, because priming is already clear.
            if (!s.paused)
            {
                Host_DsSetCurrentPosition(s.buffer, s.lastPosition);
                Host_DsPlay(s.buffer, true);
            }
            return static_cast<int>(Host_GetTime());
        }
        return static_cast<int>(s.threshold);
    }
    return static_cast<int>(n);
}

DRIVER_EXPORT int StopStream(SoundStreamDesc* desc)
{
    ds_Stream& s = ds_stream;
    if (!s.active || !s.buffer) return 0;
    Host_DsStop(s.buffer);
    Host_DsReleaseBuffer(s.buffer);
    // The descriptor given to StartStream takes precedence over the argument, since its ring is
    // the one that was allocated.
    SoundStreamDesc* d = s.desc ? s.desc : desc;
    if (d)
    {
        std::free(d->ring);
        d->ring = nullptr;
        d->voice = nullptr;
    }
    // Cleared only after the descriptor has been dealt with, because the pointer to it was taken
    // from this state. The game's primary quality then replaces the movie quality.
    s = ds_Stream{};
    ds_SetPrimaryQuality(ds_gameQuality);
    return 0;
}
