// The wave-output sound driver: a software mixer feeding a ring of audio frames queued at the
// wave device, refilled by a periodic timer on its own thread. Exports run on the game thread;
// one lock keeps them and the timer's mixing apart (a tick that finds it taken skips, as a busy
// driver should), and host callbacks are only ever made from the game thread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "contracts/driver_abi.h"
#include "drivers/common/drvutil.h"
#include "drivers/sound/streamclock.h"
#include "drivers/sound/wavemix.h"
#include "host/host_clock.h"
#include "host/host_wave.h"

namespace
{
constexpr const char* WAVE_SECTION = "Multimedia Sound";
constexpr int WAVE_STORE = DRIVER_STORE_MACHINE;
constexpr uint32_t WAVE_MODE = 128; // 22050 Hz, 16 bits, stereo
// Eight frames of 1024 samples make the queue depth: at 22050 Hz one frame lasts about 46 ms and
// the full queue about 371 ms, which is both the delay before new sound is heard and the slack a
// late refill has.
constexpr uint32_t WAVE_FRAMES = 8;
constexpr uint32_t WAVE_FRAME_SAMPLES = 1024;
constexpr int WAVE_CHANNELS = 8;
// One slot stays empty to tell a full ring from an empty one, so 64 slots hold 63 messages.
constexpr int WAVE_RING = 64;
constexpr uint32_t WAVE_UNKNOWN_PARAM = 0x43DE6C08;
constexpr int WAVE_WORDS = 32; // key words besides position and velocity

// One loaded sound, shared by the keys playing it. `keys` counts those wave_Key entries; at zero
// the sample leaves wave_samples for wave_released.
struct wave_Sample
{
    DigiSound* sound;
    int keys;
    WaveMixSample* mix;
};

// One sound started by the game, found by its handle from the exports and by its voice from the
// mixer's callbacks. It holds one count on `sample`, given back in wave_FreeKey.
struct wave_Key
{
    SoundHandle key;
    WaveMixVoice* voice;
    float position[3];
    float velocity[3];
    float words[WAVE_WORDS];
    wave_Sample* sample;
};

struct wave_Group
{
    int32_t volume = 127;
    int32_t pan = 2;
};

// A report for GetSoundMessage. An ended sound is sent as code 1 with its key as the value; other
// mixer events carry their own number and a value of 0.
struct wave_Message
{
    uint32_t code, value;
};

// State of the single stream. StreamClock_Time works directly on this struct by field name, and
// ProcessStream then reads `loops` and `lastPosition` to learn how far playback has come, so
// renaming a field or changing its meaning touches the clock as well.
struct wave_Stream
{
    bool active = false;
    SoundStreamDesc* desc = nullptr;
    std::vector<uint8_t> loop;
    WaveMixSample* sample = nullptr;
    WaveMixVoice* voice = nullptr;
    uint32_t loopSize = 0;
    uint32_t bytesPerSecond = 0;
    // Total bytes copied into the loop since the start; it keeps growing and is reduced modulo
    // loopSize when used as an index.
    uint64_t fed = 0;
    uint32_t loops = 0;
    uint32_t lastPosition = 0;
    uint32_t time = 0;
    uint32_t lastResult = 0;
    uint32_t changedAt = 0;
    bool priming = false;
    // Bytes that must be fed before the voice is let run.
    uint64_t threshold = 0;
    bool paused = false;
    double msPerByte = 0.0;
};

// Not recursive: an export that calls another locking export, as Startup does with Shutdown, must
// do so before taking it. The mixer's callbacks run inside WaveMix_FillBlock with it held and must
// not take it again.
std::mutex wave_lock;
DriverServices wave_services = DrvUtil_DefaultServices();
bool wave_initialised = false;
int wave_attaches = 0;
// Set once the program's exit has shut the driver down: plain words stay readable while the
// driver's other statics are destroyed, so a late Shutdown from the game finds nothing to do.
bool wave_exited = false;
bool wave_exitRegistered = false;
char* wave_strings[10] = {};
SoundHostCallbacks wave_host{};
// Stays true once set, so a later Startup with null callbacks goes on using the earlier copy.
bool wave_hasHost = false;
int32_t wave_effectsVolume = 127;
int32_t wave_streamVolume = 127;
int32_t wave_deviceVolume = 96;
// Nesting depth of Pause calls. It outlives the mixer, and wave_MakeMixer applies it to a new one.
int wave_pauses = 0;
float wave_listener[3] = {};
float wave_yaw = 0.0f;
float wave_maxDistance = 255.0f;
wave_Group wave_master;
wave_Group wave_groups[16];
// Entries are held by pointer so that a wave_Key* stays valid while the vector grows or other keys
// are erased.
std::vector<std::unique_ptr<wave_Key>> wave_keys;
std::vector<std::unique_ptr<wave_Sample>> wave_samples;
std::vector<wave_Sample*> wave_released; // to be handed back on the game thread
wave_Message wave_ring[WAVE_RING];
int wave_write = 0, wave_read = 0;
SoundDriverConfig wave_config{};
wave_Stream wave_stream;

// Device.
struct wave_Device
{
    uint32_t formats = 0;
    uint32_t mode = 0;
    uint32_t rate = 0, bits = 0, channels = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t frameCount = WAVE_FRAMES;
    uint32_t frameSamples = WAVE_FRAME_SAMPLES;
    HostWave* out = nullptr;
    bool open = false;
    std::unique_ptr<HostWaveHeader[]> headers;
    // The headers point into this buffer, so it may be resized only while the device is closed.
    std::vector<uint8_t> ring;
    // The frame to refill next, which is also the oldest one queued.
    uint32_t next = 0;
    bool hasVolume = false;
} wave_device;
WaveMixer* wave_mixer = nullptr;

// Timer.
HostTimerEvent* wave_timer = nullptr;
uint32_t wave_period = 0;
// Guards wave_ticks alone. It is released before wave_lock is tried, so the two are not held
// together.
std::mutex wave_tickLock;
std::condition_variable wave_tickWake;
uint64_t wave_ticks = 0;

// ---- Settings ------------------------------------------------------------------------------

bool wave_GetInt(const char* key, int32_t* value)
{
    // On failure `*value` is left as it was, so callers can preset a default. Text without a
    // leading number fails, while "12abc" reads as 12.
    char buffer[64] = {};
    if (!wave_services.ConfigGet ||
        wave_services.ConfigGet(WAVE_STORE, WAVE_SECTION, key, buffer, sizeof(buffer)) != 0)
        return false;
    buffer[sizeof(buffer) - 1] = 0;
    char* end = nullptr;
    long v = std::strtol(buffer, &end, 10);
    if (end == buffer) return false;
    *value = static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
    return true;
}

void wave_SetInt(const char* key, int32_t value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%d", value);
    if (wave_services.ConfigSet) wave_services.ConfigSet(WAVE_STORE, WAVE_SECTION, key, buffer);
}

// A missing setting gives full volume, 127, but one outside 0 to 127 gives the device's volume, so
// wave_deviceVolume has to be set before this is called.
int32_t wave_ReadVolume(const char* key)
{
    int32_t v = 127;
    if (!wave_GetInt(key, &v)) v = 127;
    if (v < 0 || v > 127) v = wave_deviceVolume;
    return v;
}

// Rebuilds wave_config from the settings store, replacing each missing or out-of-range value with
// a default.
void wave_RefreshConfig()
{
    std::memset(&wave_config, 0, sizeof(wave_config));
    std::snprintf(wave_config.name, sizeof(wave_config.name), "Multimedia Sound Driver (%s %s)",
                  "10:33:42", "May 21 1997");
    int32_t mode = 0, channels = 8, reverse = 0;
    // A mode has to be a single format bit: 128 & 127 is 0 and passes, 96 & 95 is 64 and is
    // refused.
    if (!wave_GetInt("AudioMode", &mode) || mode <= 0 || mode > 2048 || (mode & (mode - 1)))
        mode = 2048;
    if (!wave_GetInt("Mixer Channels", &channels) || channels < 1 || channels > 16) channels = 8;
    if (!wave_GetInt("Stereo Reverse", &reverse) || (reverse != 0 && reverse != 1)) reverse = 0;
    wave_config.quality = mode == 2048 ? 2 : (mode == 128 || mode == 32 || mode == 16) ? 1 : 0;
    wave_config.flags = static_cast<uint32_t>(reverse);
    wave_config.channels = static_cast<uint32_t>(channels);
}

// ---- Messages and samples ------------------------------------------------------------------

// False when the ring is full: the caller keeps what it wanted to report for later.
bool wave_Post(uint32_t code, uint32_t value)
{
    // With wave_write at 63 and wave_read at 0, the next write index would be 0 again, which would
    // look empty, so the message is refused.
    if ((wave_write + 1) % WAVE_RING == wave_read) return false;
    wave_ring[wave_write] = {code, value};
    wave_write = (wave_write + 1) % WAVE_RING;
    return true;
}

// May run on the timer thread through the mixer's end report, so it makes no host callback and
// just moves the sample to wave_released.
void wave_DropSampleUser(wave_Sample* s)
{
    if (--s->keys > 0) return;
    wave_released.push_back(s);
    auto it = std::find_if(wave_samples.begin(), wave_samples.end(),
                           [s](const auto& p) { return p.get() == s; });
    if (it != wave_samples.end())
    {
        // Ownership has passed to wave_released, so the unique_ptr must let go first or the erase
        // would delete the sample.
        it->release();
        wave_samples.erase(it);
    }
}

// Game thread only: hands released samples back to the game.
void wave_ReleaseSamples()
{
    // Despite its name this collects the samples that have to wait for a later call. Callers hold
    // wave_lock, so FreeDigiData must not call back into an export that takes it.
    std::vector<wave_Sample*> ready;
    for (wave_Sample* s : wave_released)
    {
        if (WaveMix_SampleUsers(s->mix) != 0)
        {
            ready.push_back(s); // the mixer still holds it
            continue;
        }
        // The mixer's sample was made from the host's data, so it is freed before the host is told
        // to release that data.
        WaveMix_FreeSample(s->mix);
        if (wave_hasHost && wave_host.FreeDigiData) wave_host.FreeDigiData(s->sound);
        delete s;
    }
    wave_released.swap(ready);
}

// Lock held. The pointer is good until wave_FreeKey removes the entry.
wave_Key* wave_FindKey(SoundHandle key)
{
    for (auto& k : wave_keys)
        if (k->key == key) return k.get();
    return nullptr;
}

wave_Key* wave_FindVoice(const WaveMixVoice* voice)
{
    for (auto& k : wave_keys)
        if (k->voice == voice) return k.get();
    return nullptr;
}

void wave_FreeKey(wave_Key* k)
{
    // Read before the erase, which destroys `*k`. The voice is not stopped here: the mixer must
    // already be done with it, or be gone.
    wave_Sample* s = k->sample;
    auto it = std::find_if(wave_keys.begin(), wave_keys.end(),
                           [k](const auto& p) { return p.get() == k; });
    if (it != wave_keys.end()) wave_keys.erase(it);
    if (s) wave_DropSampleUser(s);
}

// The mixer's report of an ended voice, taken while the lock is held.
int wave_MixEvent(void*, int event, WaveMixVoice* voice)
{
    // Returns 0 when the event is dealt with and 1 when the ring had no room.
    if (event != WAVEMIX_EVENT_ENDED) return wave_Post(static_cast<uint32_t>(event), 0) ? 0 : 1;
    // The stream's voice has no key and its end is not reported to the game; clearing the pointer
    // makes the stream entries treat it as gone.
    if (voice == wave_stream.voice)
    {
        wave_stream.voice = nullptr;
        return 0;
    }
    wave_Key* k = wave_FindVoice(voice);
    if (!k) return 0;
    // The key is freed only after its message is queued, so a full ring delays the report instead
    // of losing it, and the game can still look the key up meanwhile.
    if (!wave_Post(1, static_cast<uint32_t>(k->key))) return 1; // told again next block
    wave_FreeKey(k);
    return 0;
}

float wave_Distance(const float* a, const float* b)
{
    float dx = std::fabs(a[0] - b[0]), dy = std::fabs(a[1] - b[1]), dz = std::fabs(a[2] - b[2]);
    return dy + std::max(dx, dz) + std::min(dx, dz) / 2.0f;
}

void wave_MixPosition(void*, WaveMixVoice* voice, int* volume, int* pan)
{
    *volume = 0;
    *pan = 64;
    // A voice without a key keeps volume 0 and the middle pan of 64.
    wave_Key* k = wave_FindVoice(voice);
    if (!k) return;
    const float d = wave_Distance(k->position, wave_listener);
    const int base = std::clamp(wave_master.volume, 0, 127);
    int v;
    // Silent from 100 units on, whatever wave_maxDistance says; a smaller maximum cuts off
    // earlier.
    if (d >= wave_maxDistance || d >= 100.0f)
        v = 0;
    else if (d < 10.0f)
        v = base;
    else
    {
        // Squared falloff from full volume at 10 units to nothing at 100. At 55 units a is 45/90 =
        // 0.5, so a base of 127 gives 127 * 0.25, cut to 31.
        float a = (90.0f - (d - 10.0f)) * 0.011111111f;
        v = static_cast<int>(base * a * a);
    }
    *volume = v;
    // Panning applies from volume 1 to 80, so near, loud sounds stay centred, as do those with
    // almost no offset on one axis. With the listener at the origin, yaw 0 and a source 30 units
    // off on both x and z, the distance is 45, the volume 47, and the pan cos(45°) * 64 cut to 45,
    // plus 64, or 109. The cap is needed because a cosine of 1 would give 128.
    const float dz = k->position[2] - wave_listener[2];
    const float dx = k->position[0] - wave_listener[0];
    if (v > 0 && v < 81 && std::fabs(dz) >= 0.0001f && std::fabs(dx) >= 0.0001f)
        *pan =
            std::min(static_cast<int>(std::cos(std::atan2(dz, dx) + wave_yaw) * 64.0f) + 64, 127);
}

// ---- Device --------------------------------------------------------------------------------

void wave_ModeFormat(uint32_t mode, uint32_t* rate, uint32_t* bits, uint32_t* channels)
{
    // The index of the lowest set bit encodes the format: bit 0 of the index is stereo, bit 1 is
    // 16 bits, bits 2 and 3 pick the rate. Mode 128 is index 7, binary 0111: stereo, 16 bits, rate
    // 1, hence 22050 Hz.
    uint32_t k = 0;
    while (k < 12 && !(mode & (1u << k))) ++k;
    *channels = (k & 1) + 1;
    *bits = (k & 2) ? 16 : 8;
    uint32_t r = (k >> 2) & 3;
    *rate = r == 1 ? 22050 : r == 2 ? 44100 : 11025;
}

// The device knows the headers by address, so it is reset, each header is unprepared and the
// device closed before they are freed. Headers may be null when opening stopped early.
void wave_CloseDevice()
{
    wave_Device& d = wave_device;
    if (d.out)
    {
        Host_WaveReset(d.out);
        for (uint32_t i = 0; d.headers && i < d.frameCount; ++i)
            Host_WaveUnprepare(d.out, &d.headers[i]);
        Host_WaveClose(d.out);
    }
    d.out = nullptr;
    d.open = false;
    d.headers.reset();
}

// Opens the device in `mode` or the nearest lower format it offers and queues all frames as
// silence. The format fields are filled in even when no device opens, so a mixer can still be
// built; `open` tells the two cases apart.
void wave_OpenDevice(uint32_t mode)
{
    wave_Device& d = wave_device;
    wave_CloseDevice();
    HostWaveCaps caps{};
    if (Host_WaveGetCaps(&caps) != 0) caps = {};
    d.formats = caps.formats;
    d.hasVolume = caps.hasVolume;
    while (mode && !(d.formats & mode)) mode >>= 1;
    // The shift above tries ever lower bits: if 128 and 64 are not offered but 32 is, the result
    // is 22050 Hz, 8 bits, stereo. Zero means nothing at or below the request is offered.
    d.mode = mode;
    wave_ModeFormat(mode ? mode : 1, &d.rate, &d.bits, &d.channels);
    // Mode 128 gives 16 / 8 * 2 = 4 bytes, so a frame is 4096 bytes and the ring of eight 32768.
    d.bytesPerFrame = d.bits / 8 * d.channels;
    const uint32_t frameBytes = d.frameSamples * d.bytesPerFrame;
    // Silence is 0x80 in unsigned 8-bit samples and 0 in 16-bit ones.
    d.ring.assign(static_cast<size_t>(d.frameCount) * frameBytes, d.bits == 8 ? 0x80 : 0);
    d.next = 0;
    if (!mode) return;
    d.out = Host_WaveOpen(d.rate, d.bits, d.channels);
    if (!d.out) return;
    d.headers = std::make_unique<HostWaveHeader[]>(d.frameCount);
    // Frames are queued in index order starting at 0, matching `next`, so refilling in that order
    // follows the order of play. One failure gives up the whole device.
    for (uint32_t i = 0; i < d.frameCount; ++i)
    {
        HostWaveHeader& h = d.headers[i];
        h.data = d.ring.data() + static_cast<size_t>(i) * frameBytes;
        h.bytes = frameBytes;
        if (Host_WavePrepare(d.out, &h) != 0 || Host_WaveWrite(d.out, &h) != 0)
        {
            wave_CloseDevice();
            return;
        }
    }
    d.open = true;
}

// Call after wave_OpenDevice, whose format it uses. It frees the old mixer, so voice pointers into
// that one must no longer be used.
bool wave_MakeMixer()
{
    WaveMix_Free(wave_mixer);
    wave_mixer = nullptr;
    wave_Device& d = wave_device;
    wave_mixer = WaveMix_Make(WAVE_CHANNELS, d.rate, d.bits, d.channels, d.frameSamples,
                              wave_MixPosition, wave_MixEvent, nullptr);
    if (!wave_mixer) return false;
    WaveMix_SetStereoReverse(wave_mixer, false);
    WaveMix_SetPitchScale(wave_mixer, 1.0);
    // The mixer is paused once however deep the nesting, because Resume unpauses it once, when the
    // count returns to zero.
    for (int i = 0; i < wave_pauses && i < 1; ++i) WaveMix_Pause(wave_mixer);
    return true;
}

// Mixes into the next frame once the device has played it. Lock held.
void wave_Refill()
{
    wave_Device& d = wave_device;
    if (!d.open || !wave_mixer) return;
    HostWaveHeader& h = d.headers[d.next];
    // The flags are read atomically because the device sets them outside wave_lock. Only the
    // oldest frame is looked at, so a call fills at most one frame and order is kept.
    if (!(h.flags.load() & HOST_WAVE_DONE)) return;
    Host_WaveUnprepare(d.out, &h);
    Host_WavePrepare(d.out, &h);
    // This is where the mixer calls wave_MixPosition and wave_MixEvent, so keys can disappear
    // during the call; callers must not keep a wave_Key* across it.
    WaveMix_FillBlock(wave_mixer, h.data);
    Host_WaveWrite(d.out, &h);
    d.next = (d.next + 1) % d.frameCount;
}

void wave_Tick(void*)
{
    {
        // Counted before the mixing lock is tried, so Startup sees that the timer runs even when
        // this tick refills nothing.
        std::lock_guard<std::mutex> guard(wave_tickLock);
        ++wave_ticks;
    }
    wave_tickWake.notify_all();
    std::unique_lock<std::mutex> guard(wave_lock, std::try_to_lock);
    if (!guard.owns_lock()) return; // an export is busy: the next tick refills
    wave_Refill();
}

uint64_t wave_TickCount()
{
    std::lock_guard<std::mutex> guard(wave_tickLock);
    return wave_ticks;
}

// Waits for the count to differ from `seen`. A tick that came between reading the count and
// waiting is noticed, not missed. False means the time ran out.
bool wave_WaitTick(uint64_t seen, uint32_t ms)
{
    std::unique_lock<std::mutex> guard(wave_tickLock);
    return wave_tickWake.wait_for(guard, std::chrono::milliseconds(ms),
                                  [seen] { return wave_ticks != seen; });
}

void wave_StartTimer()
{
    // Does nothing when a timer already runs or no period is set, which also keeps the division
    // from meeting zero. A period of 50 passes 20 to the host.
    if (!wave_timer && wave_period)
        wave_timer = Host_TimerSetEvent(1000 / wave_period, wave_Tick, nullptr);
}

// Callers do this without holding wave_lock.
void wave_KillTimer()
{
    Host_TimerKillEvent(wave_timer);
    wave_timer = nullptr;
}

// Refills frames for up to `ms` milliseconds, or until `done` says so. Lock not held.
template <typename F> void wave_Pump(uint32_t ms, F done)
{
    // The unsigned difference stays right when the clock wraps round. At least one refill is made
    // and `done` asked once, even for 0 ms.
    const uint32_t start = Host_GetTime();
    for (;;)
    {
        {
            std::lock_guard<std::mutex> guard(wave_lock);
            wave_Refill();
            if (done()) return;
        }
        if (Host_GetTime() - start >= ms) return;
        // Slept with the lock free, so other threads can get in between refills.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void wave_VoiceParams(WaveMixVoice* v, const SoundPlayParams* p)
{
    WaveMix_SetParam(v, WAVEMIX_PARAM_MODE, static_cast<int32_t>(p->playFlags & 7));
    WaveMix_SetParam(v, WAVEMIX_PARAM_VOLUME, p->volume);
    // Maps a signed pan of -128 to 127 onto the mixer's 0 to 127: -128 gives 0, 0 gives 64, 127
    // gives 127.
    WaveMix_SetParam(v, WAVEMIX_PARAM_PAN, (p->pan + 128) >> 1);
    WaveMix_SetRateFactor(v, p->frequency);
}

// Copies position and velocity alone; `words` changes only through SetParam.
void wave_KeyWords(wave_Key* k, const SoundPlayParams* p)
{
    std::memcpy(k->position, p->position, sizeof(k->position));
    std::memcpy(k->velocity, p->velocity, sizeof(k->velocity));
}

void wave_ShutdownLocked();
} // namespace

// ---- Common entries --------------------------------------------------------------------------

DRIVER_EXPORT int Initialize(DriverServices* services)
{
    // Returns 0 on success and 1 for null services or a second call without Terminate in between.
    if (!services || wave_initialised) return 1;
    std::lock_guard<std::mutex> guard(wave_lock);
    // Only the window, flags, logs, settings and pause slots are used.
    wave_services = DrvUtil_DefaultServices();
    wave_services.mainWindow = services->mainWindow;
    wave_services.flags = services->flags;
    // A null slot keeps the default service already installed.
    if (services->LogError) wave_services.LogError = services->LogError;
    if (services->LogWarning) wave_services.LogWarning = services->LogWarning;
    if (services->LogStatus) wave_services.LogStatus = services->LogStatus;
    if (services->ConfigGet) wave_services.ConfigGet = services->ConfigGet;
    if (services->ConfigSet) wave_services.ConfigSet = services->ConfigSet;
    if (services->HostPause) wave_services.HostPause = services->HostPause;
    for (int i = 0; i < 10; ++i)
    {
        std::free(wave_strings[i]);
        wave_strings[i] = DrvUtil_LoadStringDup(DrvUtil_OwnModule(), 1041 + i);
    }
    wave_deviceVolume = 96;
    // A short-lived device in a plain format, opened just to ask for the volume. If that fails, 96
    // stands.
    if (HostWave* probe = Host_WaveOpen(11025, 8, 1))
    {
        uint32_t volume = 0;
        // Takes the low 16 bits and scales them to 0 to 127: 0xFFFF >> 9 is 127, 0x8000 >> 9 is
        // 64.
        if (Host_WaveGetVolume(probe, &volume) == 0)
            wave_deviceVolume = static_cast<int32_t>((volume & 0xFFFF) >> 9 & 0x7F);
        Host_WaveReset(probe);
        Host_WaveClose(probe);
    }
    // Has to follow both the service setup and the volume probe, which supply the store and the
    // fallback. Writing the values back replaces missing or out-of-range settings in the store.
    wave_effectsVolume = wave_ReadVolume("EffectsVol");
    wave_streamVolume = wave_ReadVolume("StreamVol");
    wave_SetInt("EffectsVol", wave_effectsVolume);
    wave_SetInt("StreamVol", wave_streamVolume);
    wave_initialised = true;
    return 0;
}

// Returns 1 when it did something and 0 when the driver was not initialised. It leaves the mixer
// and timer alone, so Shutdown comes first, while the host's services are still installed.
DRIVER_EXPORT int Terminate(void)
{
    if (!wave_initialised) return 0;
    std::lock_guard<std::mutex> guard(wave_lock);
    for (char*& s : wave_strings)
    {
        std::free(s);
        s = nullptr;
    }
    wave_services = DrvUtil_DefaultServices();
    wave_initialised = false;
    return 1;
}

DRIVER_EXPORT int Shutdown(void);

namespace
{
// Runs at the program's exit before the driver's statics are destroyed (it is registered after
// they were made): the timer thread stops while everything it touches is still there.
void wave_AtExit()
{
    if (wave_initialised)
    {
        Shutdown();
        Terminate();
    }
    // Set last, because Shutdown returns at once when it finds this set.
    wave_exited = true;
}
} // namespace

// Builds the device, mixer and timer, then waits for proof that the timer ticks. Returns 1 when
// refused or when the first mixer fails, -1 when a retry's mixer fails, otherwise 0, even if no
// tick came in three attempts.
DRIVER_EXPORT int Startup(SoundHostCallbacks* callbacks)
{
    if (wave_exited) return 1;
    if (!wave_exitRegistered) wave_exitRegistered = std::atexit(wave_AtExit) == 0;
    // A second Startup is a restart. This has to happen before the lock below, which Shutdown
    // takes itself.
    if (wave_mixer) Shutdown();
    {
        std::lock_guard<std::mutex> guard(wave_lock);
        if (callbacks)
        {
            wave_host = *callbacks;
            wave_hasHost = true;
        }
        HostTimerCaps caps{};
        Host_TimerGetCaps(&caps);
        // At least 50, more if the timer's minimum is higher, but no more than its maximum; the
        // last step keeps it from being zero, as it is a divisor later.
        uint32_t p = caps.minPeriod <= 50 ? 50 : caps.minPeriod;
        if (p >= caps.maxPeriod) p = caps.maxPeriod;
        wave_period = std::max<uint32_t>(p, 1);
        // Paired with Host_TimerEndPeriod using the same value, here on failure, in the retry loop
        // and in Shutdown.
        Host_TimerBeginPeriod(wave_period);
        wave_OpenDevice(WAVE_MODE);
        if (!wave_MakeMixer())
        {
            wave_CloseDevice();
            Host_TimerEndPeriod(wave_period);
            return 1;
        }
        // Written before wave_RefreshConfig, which reads these keys back.
        wave_SetInt("AudioMode", static_cast<int32_t>(wave_device.mode));
        wave_SetInt("Mixer Channels", WAVE_CHANNELS);
        wave_SetInt("Stereo Reverse", 0);
        wave_SetInt("Sample Frames Per Audio Frame", static_cast<int32_t>(WAVE_FRAME_SAMPLES));
        wave_SetInt("Audio Frame Count", static_cast<int32_t>(WAVE_FRAMES));
        wave_RefreshConfig();
        wave_master = {};
        for (auto& g : wave_groups) g = {};
    }
    // Read before the timer starts so that its first tick counts. The lock is free during the
    // wait, letting that tick refill a frame.
    uint64_t seen = wave_TickCount();
    wave_StartTimer();
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (wave_WaitTick(seen, 4000)) break;
        // No tick: restart the timer and the device in the same format.
        wave_KillTimer();
        Host_TimerEndPeriod(wave_period);
        {
            std::lock_guard<std::mutex> guard(wave_lock);
            uint32_t mode = wave_device.mode;
            // The mode in use may be lower than WAVE_MODE after the first opening and is kept; 0
            // means none was found, so the search starts again from WAVE_MODE.
            wave_OpenDevice(mode ? mode : WAVE_MODE);
            if (!wave_MakeMixer()) return -1;
        }
        Host_TimerBeginPeriod(wave_period);
        // Taken anew after the old timer was killed, so its ticks cannot pass for ones of the new
        // timer.
        seen = wave_TickCount();
        wave_StartTimer();
    }
    return 0;
}

namespace
{
// The mixer goes first because wave_ReleaseSamples holds back samples the mixer still uses.
// Freeing the keys then moves their samples to wave_released, and these go back to the game before
// the device closes.
void wave_ShutdownLocked()
{
    // Whatever the mixer still plays is let go without reports: the game frees its instances.
    WaveMix_Free(wave_mixer);
    wave_mixer = nullptr;
    wave_stream.voice = nullptr;
    while (!wave_keys.empty()) wave_FreeKey(wave_keys.back().get());
    wave_ReleaseSamples();
    wave_CloseDevice();
}
} // namespace

DRIVER_EXPORT int StopStream(SoundStreamDesc* desc);

DRIVER_EXPORT int Shutdown(void)
{
    if (wave_exited) return 0;
    // StopStream takes the lock itself and restarts the timer, so it runs before the lock and
    // before the timer is killed.
    if (wave_stream.active) StopStream(wave_stream.desc);
    {
        std::lock_guard<std::mutex> guard(wave_lock);
        if (wave_mixer) WaveMix_StopAll(wave_mixer);
        wave_read = wave_write = 0;
    }
    wave_KillTimer();
    if (wave_period) Host_TimerEndPeriod(wave_period);
    std::lock_guard<std::mutex> guard(wave_lock);
    // If a frame is free, this gives the mixer one more block in which to act on the stop.
    wave_Refill();
    wave_ShutdownLocked();
    // Cleared again, since that last block may have posted end messages.
    wave_read = wave_write = 0;
    return 0;
}

// Calls nest and only the first one pauses the mixer. A call made before Startup counts too.
DRIVER_EXPORT int Pause(void)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    if (wave_pauses++ == 0 && wave_mixer) WaveMix_Pause(wave_mixer);
    return 0;
}

// Surplus calls are ignored, so the count does not go below zero.
DRIVER_EXPORT int Resume(void)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    if (wave_pauses > 0 && --wave_pauses == 0 && wave_mixer) WaveMix_Unpause(wave_mixer);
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

// Counts attaches; the last detach shuts down a driver that is still initialised.
DRIVER_EXPORT int DLLEntryPoint(DriverInstance, int attach)
{
    if (attach)
        ++wave_attaches;
    else if (wave_attaches > 0 && --wave_attaches == 0 && wave_initialised)
    {
        Shutdown();
        Terminate();
    }
    return 1;
}

// Loading the library counts as one attach and unloading as its detach. The counter has a constant
// initialiser, so it is ready however early this runs.
__attribute__((constructor)) void wave_Attach()
{
    DLLEntryPoint(0, 1);
}
__attribute__((destructor)) void wave_Detach()
{
    DLLEntryPoint(0, 0);
}

// ---- Sound entries ---------------------------------------------------------------------------

DRIVER_EXPORT int GetGroupParam(uint32_t group, int32_t param, int32_t, float* out)
{
    if (!out || (param != 0 && param != 1)) return 0;
    std::lock_guard<std::mutex> guard(wave_lock);
    const wave_Group* g = &wave_master;
    // Group 0 means the master. Otherwise bits 16 to 31 name the sixteen groups and the lowest set
    // bit wins: 0x30000 reads group 0. A value with only low bits set, such as 5, names none and
    // returns 0.
    if (group)
    {
        g = nullptr;
        for (int i = 0; i < 16 && !g; ++i)
            if (group & (0x10000u << i)) g = &wave_groups[i];
        if (!g) return 0;
    }
    *out = static_cast<float>(param == 0 ? g->volume : g->pan);
    return 1;
}

DRIVER_EXPORT int SetGroupParam(uint32_t group, int32_t param, int32_t, const float* values)
{
    if (!values || (param != 0 && param != 1) || !std::isfinite(values[0])) return 0;
    std::lock_guard<std::mutex> guard(wave_lock);
    // Limited first because converting a float outside the int32_t range is undefined; NaN and
    // infinity were refused above. Fractions are cut, so 1.9 is stored as 1.
    const int32_t v = static_cast<int32_t>(std::clamp(values[0], -1e9f, 1e9f));
    auto set = [&](wave_Group& g) { (param == 0 ? g.volume : g.pan) = v; };
    if (!group)
    {
        set(wave_master);
        return 1;
    }
    // Unlike the getter this sets each named group: 0x30000 changes groups 0 and 1 and returns 2.
    int count = 0;
    for (int i = 0; i < 16; ++i)
        if (group & (0x10000u << i))
        {
            set(wave_groups[i]);
            ++count;
        }
    return count;
}

// Keeps the position and yaw, which wave_MixPosition uses from the next mixed block on.
DRIVER_EXPORT int SetViewerPosition(float x, float y, float z, float, float, float, float yaw)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_listener[0] = x;
    wave_listener[1] = y;
    wave_listener[2] = z;
    wave_yaw = yaw;
    return 0;
}

// Returns 0 when the sound plays. 1 covers a missing sound or mixer, a key already in use, a
// failed load and a mixer without a voice to give.
DRIVER_EXPORT int StartSound(SoundHandle key, SoundPlayParams* params)
{
    if (!params || !params->sound) return 1;
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_ReleaseSamples();
    if (!wave_mixer || wave_FindKey(key)) return 1;
    wave_Sample* sample = nullptr;
    // A sound that is already loaded is shared and not asked of the host again. Samples waiting in
    // wave_released are not searched, so such a sound is loaded afresh.
    for (auto& s : wave_samples)
        if (s->sound == params->sound) sample = s.get();
    if (sample)
        ++sample->keys;
    else
    {
        if (!wave_hasHost || !wave_host.LoadDigiData) return 1;
        // Called with wave_lock held, so the host must not enter a locking export from it. The
        // block starts with a SoundSampleHeader and the sample bytes follow directly.
        void* data = wave_host.LoadDigiData(params->sound);
        WaveMixSample* mix = nullptr;
        if (data)
        {
            const auto* h = static_cast<const SoundSampleHeader*>(data);
            mix =
                WaveMix_MakeSample(h->samplesPerSecond, h->bitsPerSample, h->channels, h->bytes,
                                   static_cast<uint8_t*>(data) + sizeof(SoundSampleHeader), false);
        }
        if (!mix)
        {
            // The load is balanced by a release even when it returned null.
            if (wave_host.FreeDigiData) wave_host.FreeDigiData(params->sound);
            return 1;
        }
        wave_samples.push_back(std::make_unique<wave_Sample>(wave_Sample{params->sound, 1, mix}));
        sample = wave_samples.back().get();
    }
    // The parentheses zero the whole struct, so `words` reads as 0 until set.
    auto entry = std::make_unique<wave_Key>();
    entry->key = key;
    entry->sample = sample;
    entry->voice = WaveMix_MakeVoice(wave_mixer, sample->mix, params->priority);
    if (!entry->voice)
    {
        // The key is not in wave_keys yet, so just its count is undone; a sample loaded for it
        // alone goes straight back to the host.
        wave_DropSampleUser(sample);
        wave_ReleaseSamples();
        return 1;
    }
    // Filled in and listed under the same lock that made the voice, so no block is mixed in which
    // the voice has no key.
    wave_KeyWords(entry.get(), params);
    wave_VoiceParams(entry->voice, params);
    wave_keys.push_back(std::move(entry));
    return 0;
}

DRIVER_EXPORT int AdjustSound(SoundHandle key, SoundPlayParams* params)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_Key* k = wave_FindKey(key);
    if (!k || !params) return 1;
    wave_VoiceParams(k->voice, params);
    wave_KeyWords(k, params);
    return 0;
}

DRIVER_EXPORT int GetSoundStatus(SoundHandle key)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_Key* k = wave_FindKey(key);
    if (!k) return 0;
    // Status is 0 for an unknown key, 3 at the end, 2 paused, 1 playing. The end is tested first,
    // so a paused voice that has reached it reports 3.
    if (WaveMix_VoicePosition(k->voice) >= WaveMix_VoiceEnd(k->voice)) return 3;
    return WaveMix_VoicePaused(k->voice) ? 2 : 1;
}

DRIVER_EXPORT int GetSoundMessage(uint32_t* code, uint32_t* value)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    // The game's polling is also what returns finished samples to it, whether or not a message
    // waits.
    wave_ReleaseSamples();
    // An empty ring returns 1 with a code of 0 and leaves `value` untouched.
    if (wave_read == wave_write)
    {
        if (code) *code = 0;
        return 1;
    }
    if (code) *code = wave_ring[wave_read].code;
    if (value) *value = wave_ring[wave_read].value;
    wave_read = (wave_read + 1) % WAVE_RING;
    return 0;
}

DRIVER_EXPORT int SetMaxPlayBuffers(int32_t)
{
    return 0;
}

DRIVER_EXPORT int StopSound(SoundHandle key)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_Key* k = wave_FindKey(key);
    if (!k) return 1;
    // The key stays listed until the mixer reports the end, which frees it and queues message 1.
    // The refill can bring that forward if a frame is free.
    WaveMix_StopVoice(k->voice);
    wave_Refill();
    return 0;
}

DRIVER_EXPORT int StopAllSounds(void)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    // wave_keys must not change during this loop, so stopping a voice must not report its end on
    // the spot; the end comes with a mixed block.
    for (auto& k : wave_keys) WaveMix_StopVoice(k->voice);
    wave_Refill();
    return 0;
}

DRIVER_EXPORT int SetParam(SoundHandle key, int32_t param, int32_t, const float* values)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_Key* k = wave_FindKey(key);
    if (!k || !values) return 1;
    // Parameters 4 and 5 are vectors and need three floats at `values`; the others take one. Valid
    // numbers run from 0 to 31.
    if (param == 4)
        std::memcpy(k->position, values, sizeof(k->position));
    else if (param == 5)
        std::memcpy(k->velocity, values, sizeof(k->velocity));
    else if (param >= 0 && param < WAVE_WORDS)
        k->words[param] = values[0];
    else
        return 1;
    return 0;
}

DRIVER_EXPORT int GetParam(SoundHandle key, int32_t param, int32_t, float* out)
{
    if (!out) return 1;
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_Key* k = wave_FindKey(key);
    if (!k)
    {
        // Copies the bit pattern, since assigning the constant would convert it to a float value.
        std::memcpy(out, &WAVE_UNKNOWN_PARAM, sizeof(float));
        return 1;
    }
    // `out` needs room for three floats for 4 and 5. An unknown parameter leaves it untouched.
    if (param == 4)
        std::memcpy(out, k->position, sizeof(k->position));
    else if (param == 5)
        std::memcpy(out, k->velocity, sizeof(k->velocity));
    else if (param >= 0 && param < WAVE_WORDS)
        out[0] = k->words[param];
    else
        return 1;
    return 0;
}

// The volume and pan the mixer gives the key's voice when it is positioned (for diagnostics
// and tests); 1 for an unknown key.
DRIVER_EXPORT int Wave_PositionMix(SoundHandle key, int* volume, int* pan)
{
    if (!volume || !pan) return 1;
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_Key* k = wave_FindKey(key);
    if (!k) return 1;
    wave_MixPosition(nullptr, k->voice, volume, pan);
    return 0;
}

DRIVER_EXPORT int FadeParam(void)
{
    return 0;
}

DRIVER_EXPORT int UpdateSounds(uint32_t, float maxDistance)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    // Values above 100 change nothing, as wave_MixPosition is silent from there on.
    wave_maxDistance = maxDistance;
    return 0;
}

DRIVER_EXPORT int GetDeviceName(void)
{
    return 0;
}

DRIVER_EXPORT int GetConfiguration(SoundDriverConfig* config)
{
    if (!config) return 0;
    std::lock_guard<std::mutex> guard(wave_lock);
    // Read from the store each time, so the caller gets what the settings say now, not the copy
    // SetConfiguration kept.
    wave_RefreshConfig();
    *config = wave_config;
    return 0;
}

DRIVER_EXPORT int SetConfiguration(const SoundDriverConfig* config)
{
    if (!config) return 0;
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_config = *config;
    wave_config.name[sizeof(wave_config.name) - 1] = 0;
    // The mode stored is the one the device runs in, not one derived from the caller's quality.
    wave_SetInt("AudioMode", static_cast<int32_t>(wave_device.mode));
    wave_SetInt("Mixer Channels", static_cast<int32_t>(config->channels));
    wave_SetInt("Stereo Reverse", static_cast<int32_t>(config->flags & 1));
    return 0;
}

DRIVER_EXPORT int GetEffectsVolume(void)
{
    return wave_effectsVolume;
}

DRIVER_EXPORT int SetEffectsVolume(int32_t volume)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_effectsVolume = volume;
    if (wave_initialised) wave_SetInt("EffectsVol", volume);
    return 0;
}

DRIVER_EXPORT int GetStreamVolume(void)
{
    return wave_streamVolume;
}

DRIVER_EXPORT int SetStreamVolume(int32_t volume)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_streamVolume = volume;
    wave_SetInt("StreamVol", volume);
    return 0;
}

// ---- Streams -----------------------------------------------------------------------------------

namespace
{
// Brings the stream's clock up to the voice's position. Lock held.
uint32_t wave_StreamTime()
{
    wave_Stream& s = wave_stream;
    // With the voice gone the last time stands.
    if (!s.voice) return s.lastResult;
    const uint32_t now = Host_GetTime();
    const uint32_t position = static_cast<uint32_t>(WaveMix_VoicePosition(s.voice));
    // The clock is given a way to put the voice into mode 3, the same mode PauseStream uses; mode
    // 1 makes it run.
    return StreamClock_Time(s, position, now,
                            [&] { WaveMix_SetParam(s.voice, WAVEMIX_PARAM_MODE, 3); });
}
} // namespace

DRIVER_EXPORT int StartStream(int32_t rate, int32_t channels, int32_t bits, SoundStreamDesc* desc)
{
    if (!desc || rate <= 0 || rate > static_cast<int32_t>(SOUND_SAMPLE_MAX_RATE) ||
        (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || desc->size == 0)
        return 1;
    if (wave_stream.active) return 1;
    // Done before the lock is taken; from here on a failure must restart the timer, as `fail`
    // does.
    wave_KillTimer(); // frames are refilled by the stream entries from here on
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_Stream& s = wave_stream;
    // Undoes a partial start and returns 1. The sample is freed before the reset of `s` drops the
    // loop buffer it was made from.
    auto fail = [&]
    {
        std::free(desc->ring);
        desc->ring = nullptr;
        desc->voice = nullptr;
        if (s.sample) WaveMix_FreeSample(s.sample);
        s = wave_Stream{};
        wave_StartTimer();
        return 1;
    };
    if (!wave_mixer) return fail();
    desc->ring = static_cast<uint8_t*>(std::calloc(desc->size, 1));
    if (!desc->ring) return fail();
    // 22050 Hz, stereo, 16 bits gives 88200 bytes a second, so the five-second loop is 441000
    // bytes.
    const uint32_t bytesPerSecond = static_cast<uint32_t>(rate * channels * bits / 8);
    s.loopSize = bytesPerSecond * 5;
    s.loop.assign(s.loopSize, bits == 8 ? 0x80 : 0);
    s.sample =
        WaveMix_MakeSample(static_cast<uint32_t>(rate), static_cast<uint32_t>(bits),
                           static_cast<uint32_t>(channels), s.loopSize, s.loop.data(), false);
    if (!s.sample) return fail();
    s.bytesPerSecond = bytesPerSecond;
    s.msPerByte = 1000.0 / bytesPerSecond;
    s.changedAt = Host_GetTime();
    s.priming = true;
    // One second of data has to be fed before playback starts.
    s.threshold = bytesPerSecond;
    s.voice = WaveMix_MakeVoice(wave_mixer, s.sample, 0xFFFFFF);
    if (!s.voice) return fail();
    // The voice is held until ProcessStream has fed enough.
    WaveMix_SetParam(s.voice, WAVEMIX_PARAM_MODE, 3);
    s.desc = desc;
    desc->voice = s.voice;
    desc->readCount = 0;
    s.active = true;
    return 0;
}

DRIVER_EXPORT int PauseStream(SoundStreamDesc*)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_Stream& s = wave_stream;
    if (!s.active || !s.voice) return 0;
    WaveMix_SetParam(s.voice, WAVEMIX_PARAM_MODE, 3);
    // Also stops ProcessStream from starting the voice if priming completes during the pause.
    s.paused = true;
    s.time = wave_StreamTime();
    return 0;
}

DRIVER_EXPORT int ResumeStream(SoundStreamDesc*)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_Stream& s = wave_stream;
    if (!s.active || !s.voice) return 0;
    WaveMix_SetParam(s.voice, WAVEMIX_PARAM_MODE, 1);
    s.paused = false;
    s.changedAt = Host_GetTime();
    return 0;
}

DRIVER_EXPORT uint32_t GetStreamTime(SoundStreamDesc*)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    if (!wave_stream.active) return 0;
    // Refilled first so the time reflects the newest block.
    wave_Refill();
    return wave_StreamTime();
}

DRIVER_EXPORT int ProcessStream(SoundStreamDesc*)
{
    std::lock_guard<std::mutex> guard(wave_lock);
    wave_Stream& s = wave_stream;
    if (!s.active || !s.voice || !s.desc || !s.desc->ring) return 0;
    // With the timer stopped for the stream, this and GetStreamTime are what keep it playing.
    wave_Refill();
    // Updates `loops` and `lastPosition`, which the room below is worked out from.
    wave_StreamTime();
    SoundStreamDesc* d = s.desc;
    // Free space is the bytes played plus one loop, less the bytes fed, less a 4096-byte margin
    // that keeps writing behind the part still to be played. With a 441000-byte loop, 88200 played
    // and 264600 fed, it is 260504.
    const int64_t room = (static_cast<int64_t>(s.loops) + 1) * s.loopSize + s.lastPosition -
                         static_cast<int64_t>(s.fed) - 4096;
    // Both counters run on without wrapping at the ring's size; the last 1024 bytes written are
    // held back.
    const int64_t available = static_cast<int64_t>(d->writeCount) - d->readCount - 1024;
    int64_t n = std::min({room, available, static_cast<int64_t>(d->size)});
    // Nothing to copy: returns what is available, which is negative when less than the held-back
    // amount is waiting.
    if (n <= 0) return static_cast<int>(std::clamp<int64_t>(available, INT32_MIN, INT32_MAX));
    // Written through the mixer's own pointer, so the voice hears the data whether or not the
    // mixer copied the loop.
    uint8_t* loop = WaveMix_SampleData(s.sample);
    for (int64_t i = 0; i < n; ++i)
    {
        // Both sides wrap on their own: in a 441000-byte loop, byte 440999 is followed by byte 0.
        loop[(s.fed + i) % s.loopSize] = d->ring[(d->readCount + i) % d->size];
    }
    d->readCount += static_cast<uint32_t>(n);
    s.fed += static_cast<uint64_t>(n);
    // The result depends on the phase: the threshold while priming, the host time on the call that
    // completes it, and the bytes copied afterwards.
    if (s.priming)
    {
        if (s.fed >= s.threshold)
        {
            WaveMix_SetParam(s.voice, WAVEMIX_PARAM_MODE, s.paused ? 3 : 1);
            s.priming = false;
            s.changedAt = Host_GetTime();
            return static_cast<int>(Host_GetTime());
        }
        return static_cast<int>(s.threshold);
    }
    return static_cast<int>(n);
}

DRIVER_EXPORT int StopStream(SoundStreamDesc* desc)
{
    WaveMixSample* sample = nullptr;
    {
        std::lock_guard<std::mutex> guard(wave_lock);
        wave_Stream& s = wave_stream;
        if (!s.active) return 0;
        // Cleared first, so the other stream entries ignore the stream while the pump below lets
        // go of the lock.
        s.active = false;
        sample = s.sample;
        if (s.voice) WaveMix_StopVoice(s.voice);
    }
    // The loop buffer may go only once the mixer has let go of it.
    wave_Pump(1000, [sample] { return WaveMix_SampleUsers(sample) == 0; });
    {
        std::lock_guard<std::mutex> guard(wave_lock);
        wave_Stream& s = wave_stream;
        // A device that played nothing in time (or a paused mix) leaves the voice: drop it.
        if (s.voice && wave_mixer) WaveMix_RemoveVoice(wave_mixer, s.voice);
        s.voice = nullptr;
        // Only after the voice is gone, and before the reset below frees the loop buffer.
        WaveMix_FreeSample(sample);
        SoundStreamDesc* d = s.desc ? s.desc : desc;
        if (d)
        {
            std::free(d->ring);
            d->ring = nullptr;
            d->voice = nullptr;
        }
        s = wave_Stream{};
        // Stops sound effects too, not just the stream.
        if (wave_mixer) WaveMix_StopAll(wave_mixer);
    }
    // Runs the full half second, as the timer is still off. At 22050 Hz the eight queued frames
    // last about 371 ms, so what was mixed before the stop plays out in that time.
    wave_Pump(500, [] { return false; });
    // Undoes the kill made by StartStream.
    wave_StartTimer();
    return 0;
}
