// Buffered sound output: secondary buffers mixed in software into the process's one audio
// output.
#include "host/host_dsound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "host/host_audio.h"
#include "host/host_wave.h"

namespace
{
// The host always mixes at this rate in 16-bit stereo; the primary format is checked and kept.
constexpr uint32_t DS_OUTPUT_RATE = HOST_AUDIO_RATE;
// Read when a buffer is created, so a change leaves the flags of existing buffers as they are.
std::atomic<bool> ds_hardware3d{true};
// The device created last; releasing it leaves null here rather than going back to an earlier
// device.
std::atomic<HostDsDevice*> ds_last{nullptr};

struct ds_Vec
{
    float x = 0, y = 0, z = 0;
};

struct ds_3D
{
    ds_Vec position, velocity;
    float minDistance = 1.0f, maxDistance = 1e9f;
};

// The defaults look along +z with +y up, which puts +x on the right in ds_Place.
struct ds_Listener
{
    ds_Vec position, velocity;
    ds_Vec front{0, 0, 1}, top{0, 1, 0};
    float distanceFactor = 1.0f, rolloff = 1.0f;
};
} // namespace

// Once a buffer is in its device's list the mixer may read it at any time, so its playing state is
// changed only under the device's lock.
struct HostDsBuffer
{
    HostDsDevice* device = nullptr;
    uint32_t flags = 0;
    HostDsFormat format{};
    uint32_t blockAlign = 0;
    std::shared_ptr<std::vector<uint8_t>> data; // shared with duplicates
    // Fractional, because a buffer's rate seldom divides the output rate evenly; the whole part
    // picks the frame that is heard.
    double frame = 0.0;                         // play cursor in sample frames
    bool playing = false, looping = false;
    int32_t volume = 0, pan = 0;
    uint32_t frequency = 0;
    // The mixer reads only now; pending gathers deferred changes until Host_DsCommit copies it
    // over.
    ds_3D now, pending;
    bool hasPending = false;
};

struct HostDsDevice
{
    bool with3d = false;
    std::mutex lock;
    // Owned by the device: buffers still listed when it is released are deleted with it, so
    // pointers to them end there.
    std::vector<HostDsBuffer*> buffers;
    ds_Listener listener, pending;
    bool hasPending = false;
    uintptr_t window = 0;
    int level = 0;
    HostAudioSource* output = nullptr; // its part of the process's one audio device
};

namespace
{
// Turns hundredths of a decibel into a linear factor: 20 dB is a factor of ten, hence the 2000.
// For example -600 (-6 dB) gives 10^-0.3, about 0.5. The lowest volume is cut to exact silence
// instead of a tiny remainder.
float ds_Amplitude(int32_t hundredths)
{
    if (hundredths <= HOST_DS_VOLUME_MIN) return 0.0f;
    if (hundredths >= 0) return 1.0f;
    return static_cast<float>(std::pow(10.0, hundredths / 2000.0));
}

// The 3D gain and the left-right share of a 3D buffer before its own volume. Lock held.
void ds_Place(const HostDsBuffer* b, float* left, float* right)
{
    const ds_Listener& l = b->device->listener;
    const ds_Vec rel{b->now.position.x - l.position.x, b->now.position.y - l.position.y,
                     b->now.position.z - l.position.z};
    const float d = std::sqrt(rel.x * rel.x + rel.y * rel.y + rel.z * rel.z);
    float gain = 1.0f;
    const float minD = std::max(b->now.minDistance, 1e-6f);
    // Inside the minimum distance the gain stays 1. The negated test also sends a NaN distance
    // through the branch, where the finite check turns it into silence.
    if (!(d <= minD))
    {
        // Past the maximum distance the sound gets no quieter. A maximum below the minimum counts
        // as the minimum, which keeps dd - minD from going negative.
        const float dd = std::min(d, std::max(b->now.maxDistance, minD));
        // With a minimum of 1 and a rolloff of 1, a source at distance 4 gets 1 / (1 + 3) = 0.25;
        // a rolloff of 0 leaves it at full gain.
        gain = minD / (minD + std::max(l.rolloff, 0.0f) * (dd - minD));
        if (!std::isfinite(gain)) gain = 0.0f;
    }
    // Right of the listener: top x front.
    const ds_Vec& f = l.front;
    const ds_Vec& t = l.top;
    ds_Vec r{t.y * f.z - t.z * f.y, t.z * f.x - t.x * f.z, t.x * f.y - t.y * f.x};
    const float rn = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    float side = 0.0f;
    // The cosine of the angle between the source and the listener's right: 1 fully right, -1 fully
    // left, 0 ahead, behind or above. A source at the listener, or front and top in one line, has
    // no side and stays centred.
    if (d > 1e-6f && rn > 1e-6f) side = (rel.x * r.x + rel.y * r.y + rel.z * r.z) / (d * rn);
    // Very large coordinates can overflow to infinity over infinity here; the source is then
    // centred.
    if (!std::isfinite(side)) side = 0.0f;
    side = std::clamp(side, -1.0f, 1.0f);
    // Equal-power panning scaled so the centre keeps full gain: side 0 gives pi/4, and cos(pi/4) *
    // 1.414 = 1 for both ears. At side 1 the left falls to 0 while the right is capped at 1, so
    // only the ear turned away gets quieter.
    const float angle = (side + 1.0f) * 0.78539816f; // 0 left .. pi/2 right
    *left = gain * std::min(1.0f, std::cos(angle) * 1.41421356f);
    *right = gain * std::min(1.0f, std::sin(angle) * 1.41421356f);
}

// Multiplies volume, pan and 3D placement into one factor per channel. Pan only ever lowers the
// opposite side: +600 halves the left and leaves the right alone.
void ds_Gains(const HostDsBuffer* b, float* left, float* right)
{
    float l = ds_Amplitude(b->volume), r = l;
    if (b->pan > 0) l *= ds_Amplitude(-b->pan);
    if (b->pan < 0) r *= ds_Amplitude(b->pan);
    // On a device made without 3D, a 3D buffer plays by its volume and pan alone.
    if ((b->flags & HOST_DSB_3D) && b->device->with3d)
    {
        float pl = 1.0f, pr = 1.0f;
        ds_Place(b, &pl, &pr);
        l *= pl;
        r *= pr;
    }
    *left = l;
    *right = r;
}

// Brings a sample to -1 .. 1. 8-bit samples are unsigned with silence at 128; 16-bit ones are
// signed, low byte first, so the bytes 00 80 give -32768 and thus -1.0.
float ds_Sample(const uint8_t* p, uint16_t bits)
{
    if (bits == 8) return (static_cast<int>(p[0]) - 128) / 128.0f;
    return static_cast<int16_t>(p[0] | p[1] << 8) / 32768.0f;
}

// Mixes one buffer into the float accumulator and advances it. Lock held.
void ds_MixBuffer(HostDsBuffer* b, float* acc, uint32_t frames)
{
    const std::vector<uint8_t>& data = *b->data;
    // Bytes after the last whole frame are never played: 10 bytes at 4 a frame make 2 frames.
    const uint32_t total = b->blockAlign ? static_cast<uint32_t>(data.size() / b->blockAlign) : 0;
    if (total == 0 || b->frequency == 0)
    {
        b->playing = false;
        return;
    }
    // Worked out once per call, so a change of volume, pan or position is heard from the next mix
    // on.
    float gl, gr;
    ds_Gains(b, &gl, &gr);
    // Source frames per output frame: a buffer at half the output rate steps by 0.5, so each of
    // its frames is heard twice.
    const double step = static_cast<double>(b->frequency) / DS_OUTPUT_RATE;
    // Byte distance to the right channel's sample; 0 marks mono, whose one sample goes to both
    // sides.
    const uint32_t second = b->format.channels == 2 ? b->format.bits / 8 : 0;
    for (uint32_t i = 0; i < frames; ++i)
    {
        if (b->frame >= total)
        {
            if (!b->looping)
            {
                b->playing = false;
                b->frame = total;
                return;
            }
            // Keeps the fraction past the end so a loop holds its pitch: 100.5 of 100 frames goes
            // on at 0.5. It also brings back a step longer than the whole buffer.
            b->frame = std::fmod(b->frame, static_cast<double>(total));
        }
        // The check above keeps the cursor below total, so this frame lies inside the data. The
        // cursor is cut to a whole frame, with no interpolation between neighbours.
        const uint8_t* p = data.data() + static_cast<size_t>(b->frame) * b->blockAlign;
        const float sl = ds_Sample(p, b->format.bits);
        const float sr = second ? ds_Sample(p + second, b->format.bits) : sl;
        if (acc)
        {
            acc[2 * i] += sl * gl;
            acc[2 * i + 1] += sr * gr;
        }
        b->frame += step;
    }
    // A buffer that ends exactly with this block is stopped now; otherwise it would still report
    // as playing until the next mix.
    if (!b->looping && b->frame >= total)
    {
        b->playing = false;
        b->frame = total;
    }
}

// Adds every playing buffer into the accumulator (none: only advances them). Lock held.
void ds_MixLocked(HostDsDevice* d, float* acc, uint32_t frames)
{
    // Primary buffers hold no samples, so ds_MixBuffer would take them for finished and clear
    // their playing flag.
    for (HostDsBuffer* b : d->buffers)
        if (b->playing && !(b->flags & HOST_DSB_PRIMARY)) ds_MixBuffer(b, acc, frames);
}

// Sums in float and clamps only the finished sum, so loud buffers together saturate instead of
// wrapping round. A null out still moves the play cursors.
void ds_RenderLocked(HostDsDevice* d, int16_t* out, uint32_t frames)
{
    std::vector<float> acc(out ? static_cast<size_t>(frames) * 2 : 0, 0.0f);
    ds_MixLocked(d, out ? acc.data() : nullptr, frames);
    if (!out) return;
    for (size_t i = 0; i < acc.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(acc[i] * 32767.0f, -32768.0f, 32767.0f));
}

// The callback handed to Host_AudioAttach. It holds the device's lock for the whole block, so
// calls that take the lock wait until the block is mixed.
void ds_Output(void* user, float* stereo, uint32_t frames)
{
    auto* d = static_cast<HostDsDevice*>(user);
    std::lock_guard<std::mutex> guard(d->lock);
    ds_MixLocked(d, stereo, frames);
}

// Admits just the layouts ds_Sample and ds_MixBuffer can read; other code relies on this for a
// block size that is never 0.
bool ds_ValidFormat(const HostDsFormat* f)
{
    return f && f->rate > 0 && f->rate <= 192000 && (f->channels == 1 || f->channels == 2) &&
           (f->bits == 8 || f->bits == 16);
}

bool ds_Finite(float a, float b = 0, float c = 0)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}
} // namespace

HostDsDevice* Host_DsCreate(bool with3d)
{
    auto* d = new HostDsDevice{};
    d->with3d = with3d;
    // In this test mode the device has no audio output, and its buffers advance only through
    // Host_DsRender.
    if (Host_WaveTestInstant())
    {
        ds_last = d;
        return d;
    }
    // Every device of the process (the sound driver's, the music driver's) is one more source
    // of the same audio output.
    d->output = Host_AudioAttach(ds_Output, d);
    // The device is recorded in ds_last only after this, so a failed creation leaves the earlier
    // one in place.
    if (!d->output)
    {
        delete d;
        return nullptr;
    }
    ds_last = d;
    return d;
}

void Host_DsRelease(HostDsDevice* device)
{
    if (!device) return;
    HostDsDevice* expected = device;
    // Clears the record only if it still names this device; releasing an older device leaves a
    // newer one recorded. The call may write to expected, hence the copy.
    ds_last.compare_exchange_strong(expected, nullptr);
    // Must come before the deletes, because ds_Output walks the buffers. The lock is not held
    // here: the mix needs it to return, and waiting with it held would deadlock.
    Host_AudioDetach(device->output); // waits for its mix to return
    for (HostDsBuffer* b : device->buffers) delete b;
    delete device;
}

int Host_DsSetCooperativeLevel(HostDsDevice* device, uintptr_t window, int level)
{
    if (!device) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(device->lock);
    device->window = window;
    device->level = level;
    return 0;
}

int Host_DsCreateBuffer(HostDsDevice* device, uint32_t flags, uint32_t bytes,
                        const HostDsFormat* format, HostDsBuffer** out)
{
    if (!device || !out) return HOST_DS_ERR_INVALID;
    *out = nullptr;
    // Frees the buffer on each early error return; release() below hands it over only once it is
    // in the device's list.
    auto b = std::make_unique<HostDsBuffer>();
    b->device = device;
    b->flags = flags;
    if (flags & HOST_DSB_PRIMARY)
    {
        // A primary buffer ignores the format and size passed in; Host_DsSetFormat changes its
        // format later.
        b->format = {22050, 2, 16};
        b->data = std::make_shared<std::vector<uint8_t>>();
    }
    else
    {
        if (!ds_ValidFormat(format)) return HOST_DS_ERR_FORMAT;
        if (bytes == 0 || bytes > (64u << 20)) return HOST_DS_ERR_INVALID;
        b->format = *format;
        // Filled with silence, which is 0x80 for unsigned 8-bit samples and 0 for 16-bit ones.
        b->data = std::make_shared<std::vector<uint8_t>>(bytes, format->bits == 8 ? 0x80 : 0);
        // A 3D buffer that gets no 3D hardware carries neither flag, so a caller can tell it from
        // both other cases.
        if ((flags & HOST_DSB_3D) && device->with3d && ds_hardware3d.load())
            b->flags |= HOST_DSB_HARDWARE;
        else if (!(flags & HOST_DSB_3D))
            b->flags |= HOST_DSB_SOFTWARE;
    }
    b->blockAlign = static_cast<uint32_t>(b->format.channels) * b->format.bits / 8;
    b->frequency = b->format.rate;
    // Needed only from here on: until it is listed, the mixer cannot reach the new buffer.
    std::lock_guard<std::mutex> guard(device->lock);
    device->buffers.push_back(b.get());
    *out = b.release();
    return 0;
}

// The copy shares the sample memory, so a write through either buffer is heard in both. It takes
// over volume, pan, frequency and current 3D state, but starts stopped at frame 0 and without
// deferred changes.
int Host_DsDuplicate(HostDsDevice* device, HostDsBuffer* original, HostDsBuffer** out)
{
    if (!device || !original || !out || original->device != device ||
        (original->flags & HOST_DSB_PRIMARY))
        return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(device->lock);
    auto* b = new HostDsBuffer{};
    b->device = device;
    b->flags = original->flags;
    b->format = original->format;
    b->blockAlign = original->blockAlign;
    b->data = original->data;
    b->volume = original->volume;
    b->pan = original->pan;
    b->frequency = original->frequency;
    b->now = original->now;
    device->buffers.push_back(b);
    *out = b;
    return 0;
}

void Host_DsReleaseBuffer(HostDsBuffer* buffer)
{
    if (!buffer) return;
    HostDsDevice* d = buffer->device;
    {
        // Unlisting under the lock ensures no mix is using the buffer, which may then be deleted
        // outside it.
        std::lock_guard<std::mutex> guard(d->lock);
        auto it = std::find(d->buffers.begin(), d->buffers.end(), buffer);
        if (it != d->buffers.end()) d->buffers.erase(it);
    }
    delete buffer;
}

int Host_DsSetFormat(HostDsBuffer* primary, const HostDsFormat* format)
{
    if (!primary || !(primary->flags & HOST_DSB_PRIMARY) || !ds_ValidFormat(format))
        return HOST_DS_ERR_INVALID;
    int rateIndex = format->rate == 11025   ? 0
                    : format->rate == 22050 ? 1
                    : format->rate == 44100 ? 2
                                            : -1;
    if (rateIndex < 0) return HOST_DS_ERR_FORMAT;
    // Bit number: rate index times 4, plus 2 for 16-bit, plus 1 for stereo, the order of Win32's
    // WAVE_FORMAT_ flags. 22050 Hz 16-bit stereo is 4 + 2 + 1 = 7, so 0x80.
    const uint32_t bit =
        1u << (rateIndex << 2 | (format->bits == 16 ? 2 : 0) | (format->channels - 1));
    if (!(Host_WaveTestFormats() & bit)) return HOST_DS_ERR_FORMAT;
    std::lock_guard<std::mutex> guard(primary->device->lock);
    primary->format = *format;
    return 0;
}

int Host_DsGetCaps(HostDsBuffer* buffer, uint32_t* flags, uint32_t* bytes)
{
    if (!buffer) return HOST_DS_ERR_INVALID;
    if (flags) *flags = buffer->flags;
    if (bytes) *bytes = static_cast<uint32_t>(buffer->data->size());
    return 0;
}

int Host_DsWrite(HostDsBuffer* buffer, uint32_t offset, const uint8_t* data, uint32_t bytes)
{
    if (!buffer || !data || (buffer->flags & HOST_DSB_PRIMARY)) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    std::vector<uint8_t>& samples = *buffer->data;
    const uint32_t size = static_cast<uint32_t>(samples.size());
    if (offset >= size || bytes > size) return HOST_DS_ERR_INVALID;
    // The buffer is a ring: 30 bytes at offset 90 of 100 put 10 at the end and the other 20 at the
    // start. The size check above keeps a write from overtaking itself.
    const uint32_t first = std::min(bytes, size - offset);
    std::memcpy(samples.data() + offset, data, first);
    if (bytes > first) std::memcpy(samples.data(), data + first, bytes - first);
    return 0;
}

int Host_DsPlay(HostDsBuffer* buffer, bool looping)
{
    if (!buffer) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    buffer->looping = looping;
    if (!(buffer->flags & HOST_DSB_PRIMARY))
    {
        const uint32_t total = static_cast<uint32_t>(buffer->data->size() / buffer->blockAlign);
        if (buffer->frame >= total) buffer->frame = looping ? 0.0 : buffer->frame;
    }
    buffer->playing = true;
    return 0;
}

int Host_DsStop(HostDsBuffer* buffer)
{
    if (!buffer) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    buffer->playing = false;
    return 0;
}

// Looping is reported only while the buffer plays, although a stopped buffer remembers its
// setting.
int Host_DsGetStatus(HostDsBuffer* buffer, uint32_t* status)
{
    if (!buffer || !status) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    *status = (buffer->playing ? HOST_DSB_PLAYING : 0) |
              (buffer->playing && buffer->looping ? HOST_DSB_LOOPING : 0);
    return 0;
}

int Host_DsSetCurrentPosition(HostDsBuffer* buffer, uint32_t offset)
{
    if (!buffer || (buffer->flags & HOST_DSB_PRIMARY)) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    if (offset >= buffer->data->size()) return HOST_DS_ERR_INVALID;
    // Integer division moves the cursor back to the start of a frame: byte 10 at 4 bytes a frame
    // becomes frame 2, byte 8.
    buffer->frame = offset / buffer->blockAlign;
    return 0;
}

int Host_DsGetCurrentPosition(HostDsBuffer* buffer, uint32_t* play, uint32_t* write)
{
    if (!buffer || (buffer->flags & HOST_DSB_PRIMARY)) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    const uint32_t size = static_cast<uint32_t>(buffer->data->size());
    uint32_t p = static_cast<uint32_t>(buffer->frame) * buffer->blockAlign;
    // The mixer wraps a loop only when it needs the next frame, so the cursor can rest at or past
    // the end between mixes; that reads as 0. A buffer that has played out reports its last frame.
    if (p >= size) p = buffer->looping ? 0 : size - buffer->blockAlign;
    if (play) *play = p;
    // The host mixes a device block ahead of what is heard.
    const uint32_t ahead = buffer->format.rate / 40 * buffer->blockAlign;
    // The lead is a fortieth of a second, 25 ms: at 22050 Hz in 16-bit stereo 551 frames, or 2204
    // bytes, wrapped round the ring.
    if (write) *write = (p + ahead) % size;
    return 0;
}

int Host_DsSetVolume(HostDsBuffer* buffer, int32_t volume)
{
    if (!buffer || volume > 0 || volume < HOST_DS_VOLUME_MIN) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    buffer->volume = volume;
    return 0;
}

int Host_DsGetVolume(HostDsBuffer* buffer, int32_t* volume)
{
    if (!buffer || !volume) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    *volume = buffer->volume;
    return 0;
}

int Host_DsSetPan(HostDsBuffer* buffer, int32_t pan)
{
    if (!buffer || pan < HOST_DS_PAN_LEFT || pan > HOST_DS_PAN_RIGHT) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    buffer->pan = pan;
    return 0;
}

int Host_DsGetPan(HostDsBuffer* buffer, int32_t* pan)
{
    if (!buffer || !pan) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    *pan = buffer->pan;
    return 0;
}

int Host_DsSetFrequency(HostDsBuffer* buffer, uint32_t rate)
{
    if (!buffer || (buffer->flags & HOST_DSB_PRIMARY) || rate > 200000) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    // Every rate below 100 selects the format's own rate, not just 0, so the stored frequency
    // never becomes 0.
    buffer->frequency = rate < 100 ? buffer->format.rate : rate; // 0 = the buffer's own rate
    return 0;
}

int Host_DsGetFrequency(HostDsBuffer* buffer, uint32_t* rate)
{
    if (!buffer || !rate) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    *rate = buffer->frequency;
    return 0;
}

// ---- 3D ------------------------------------------------------------------------------------

namespace
{
// Applies change to a buffer's 3D state, at once or deferred until Host_DsCommit; the setters
// below pass just the assignment they need.
template <typename F> int ds_Set3D(HostDsBuffer* b, bool deferred, F change)
{
    if (!b || !(b->flags & HOST_DSB_3D)) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(b->device->lock);
    if (deferred)
    {
        // The first deferred change starts from the current state, so the fields it does not touch
        // survive the commit.
        if (!b->hasPending) b->pending = b->now;
        change(b->pending);
        b->hasPending = true;
    }
    else
    {
        change(b->now);
        // An immediate change goes into the waiting state too. Otherwise, after a deferred
        // position and an immediate minimum distance, the commit would bring the old distance
        // back.
        if (b->hasPending) change(b->pending);
    }
    return 0;
}

// The listener's counterpart of ds_Set3D, with the same rules for deferred and immediate changes;
// it needs a device made with 3D.
template <typename F> int ds_SetListener(HostDsDevice* d, bool deferred, F change)
{
    if (!d || !d->with3d) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(d->lock);
    if (deferred)
    {
        if (!d->hasPending) d->pending = d->listener;
        change(d->pending);
        d->hasPending = true;
    }
    else
    {
        change(d->listener);
        if (d->hasPending) change(d->pending);
    }
    return 0;
}
} // namespace

int Host_Ds3DSetPosition(HostDsBuffer* buffer, float x, float y, float z, bool deferred)
{
    if (!ds_Finite(x, y, z)) return HOST_DS_ERR_INVALID;
    return ds_Set3D(buffer, deferred, [&](ds_3D& s) { s.position = {x, y, z}; });
}

int Host_Ds3DSetVelocity(HostDsBuffer* buffer, float x, float y, float z, bool deferred)
{
    if (!ds_Finite(x, y, z)) return HOST_DS_ERR_INVALID;
    return ds_Set3D(buffer, deferred, [&](ds_3D& s) { s.velocity = {x, y, z}; });
}

int Host_Ds3DSetMinDistance(HostDsBuffer* buffer, float distance, bool deferred)
{
    if (!ds_Finite(distance) || distance <= 0.0f) return HOST_DS_ERR_INVALID;
    return ds_Set3D(buffer, deferred, [&](ds_3D& s) { s.minDistance = distance; });
}

// A maximum below the minimum is accepted; ds_Place then keeps the gain at 1 at every distance.
int Host_Ds3DSetMaxDistance(HostDsBuffer* buffer, float distance, bool deferred)
{
    if (!ds_Finite(distance) || distance <= 0.0f) return HOST_DS_ERR_INVALID;
    return ds_Set3D(buffer, deferred, [&](ds_3D& s) { s.maxDistance = distance; });
}

int Host_DsListenerSetPosition(HostDsDevice* device, float x, float y, float z, bool deferred)
{
    if (!ds_Finite(x, y, z)) return HOST_DS_ERR_INVALID;
    return ds_SetListener(device, deferred, [&](ds_Listener& l) { l.position = {x, y, z}; });
}

int Host_DsListenerSetVelocity(HostDsDevice* device, float x, float y, float z, bool deferred)
{
    if (!ds_Finite(x, y, z)) return HOST_DS_ERR_INVALID;
    return ds_SetListener(device, deferred, [&](ds_Listener& l) { l.velocity = {x, y, z}; });
}

// The vectors need not have length 1, as ds_Place divides by the length of their cross product.
int Host_DsListenerSetOrientation(HostDsDevice* device, const float front[3], const float top[3],
                                  bool deferred)
{
    if (!front || !top || !ds_Finite(front[0], front[1], front[2]) ||
        !ds_Finite(top[0], top[1], top[2]))
        return HOST_DS_ERR_INVALID;
    return ds_SetListener(device, deferred,
                          [&](ds_Listener& l)
                          {
                              l.front = {front[0], front[1], front[2]};
                              l.top = {top[0], top[1], top[2]};
                          });
}

int Host_DsListenerSetDistanceFactor(HostDsDevice* device, float factor, bool deferred)
{
    // Kept for the Doppler shift of moving sources, which the host does not render.
    if (!ds_Finite(factor) || factor <= 0.0f) return HOST_DS_ERR_INVALID;
    return ds_SetListener(device, deferred, [&](ds_Listener& l) { l.distanceFactor = factor; });
}

int Host_DsListenerSetRolloffFactor(HostDsDevice* device, float factor, bool deferred)
{
    if (!ds_Finite(factor) || factor < 0.0f || factor > 10.0f) return HOST_DS_ERR_INVALID;
    return ds_SetListener(device, deferred, [&](ds_Listener& l) { l.rolloff = factor; });
}

// Takes over the listener and all buffers under one lock, so a mix hears either none or all of the
// deferred changes.
int Host_DsCommit(HostDsDevice* device)
{
    if (!device) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(device->lock);
    if (device->hasPending) device->listener = device->pending;
    device->hasPending = false;
    for (HostDsBuffer* b : device->buffers)
        if (b->hasPending)
        {
            b->now = b->pending;
            b->hasPending = false;
        }
    return 0;
}

// Gives the factors the next mix would use, with volume, pan and 3D placement included; deferred
// changes do not count until committed.
int Host_DsGetGains(HostDsBuffer* buffer, float* left, float* right)
{
    if (!buffer || !left || !right) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(buffer->device->lock);
    ds_Gains(buffer, left, right);
    return 0;
}

// Moves the play cursors just as the audio output does, so each call continues where the last one
// ended; a null out lets the time pass without samples.
int Host_DsRender(HostDsDevice* device, int16_t* out, uint32_t frames)
{
    if (!device) return HOST_DS_ERR_INVALID;
    std::lock_guard<std::mutex> guard(device->lock);
    ds_RenderLocked(device, out, frames);
    return 0;
}

uint32_t Host_DsOutputRate(HostDsDevice*)
{
    return DS_OUTPUT_RATE;
}

HostDsDevice* Host_DsLastDevice(void)
{
    return ds_last.load();
}

void Host_DsSetTestHardware3D(bool present)
{
    ds_hardware3d = present;
}
