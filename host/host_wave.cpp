// Wave output into the process's one audio output, and the periodic timer thread.
#include "host/host_wave.h"

#include "host/host_audio.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// The lock guards the queue and the counters, which both wave_Output and the writer's calls
// change; format, instant and step are set at open and stay fixed.
struct HostWave
{
    uint32_t rate = 0, bits = 0, channels = 0;
    bool instant = false;
    std::mutex lock;
    HostWaveHeader* first = nullptr; // queue in play order
    HostWaveHeader* last = nullptr;
    uint64_t played = 0;
    // The wave's rate divided by the output's: a 22050 wave on an output of twice that rate gives
    // 0.5, so each source frame is heard twice.
    double step = 0; // source frames per output frame
    double frac = 0; // how far into the current source frame the output is
    HostAudioSource* output = nullptr;
};

namespace
{
// Set by tests on the game thread, read by the driver threads.
std::atomic<uint32_t> wave_formats{HOST_WAVE_ALL_FORMATS};
std::atomic<bool> wave_instant{false};

uint32_t wave_Formats()
{
    return wave_formats.load();
}

bool wave_Instant()
{
    return wave_instant.load();
}

// Takes the first header off the queue; the caller holds the lock. The link is read and cleared
// before the done flag goes up, because a writer polling that flag may reuse or free the header at
// once.
void wave_Pop(HostWave* w)
{
    HostWaveHeader* h = w->first;
    w->first = h->next;
    if (!w->first) w->last = nullptr;
    h->next = nullptr;
    h->flags.fetch_and(~HOST_WAVE_QUEUED);
    h->flags.fetch_or(HOST_WAVE_DONE);
}

// Scales one little-endian sample to the range from -1 to just under 1. 8-bit data is unsigned
// with silence at 128, so 0 gives -1 and 192 gives 0.5; 16-bit data is signed, so bytes 00 C0 give
// -0.5.
float wave_Sample(const uint8_t* p, uint32_t bits)
{
    if (bits == 8) return (static_cast<int>(p[0]) - 128) / 128.0f;
    return static_cast<int16_t>(p[0] | p[1] << 8) / 32768.0f;
}

// The queued buffers played in order at the wave's own rate into the output's frames; each
// buffer is marked done once its last frame has been heard.
void wave_Output(void* user, float* stereo, uint32_t frames)
{
    auto* w = static_cast<HostWave*>(user);
    std::lock_guard<std::mutex> guard(w->lock);
    const uint32_t block = w->channels * w->bits / 8;
    for (uint32_t i = 0; i < frames; ++i)
    {
        // A buffer too short for one more frame is over (its odd bytes count as played).
        while (w->first && w->first->bytes - w->first->played < block)
        {
            w->played += w->first->bytes - w->first->played;
            w->first->played = w->first->bytes;
            wave_Pop(w);
        }
        HostWaveHeader* h = w->first;
        // An empty queue leaves the remaining frames as they are, which adds silence, because
        // samples are added to the mix and not stored over it.
        if (!h) return;
        const uint8_t* p = h->data + h->played;
        const float left = wave_Sample(p, w->bits);
        const float right = w->channels == 2 ? wave_Sample(p + w->bits / 8, w->bits) : left;
        stereo[2 * i] += left;
        stereo[2 * i + 1] += right;
        w->frac += w->step;
        // Steps past the source frames used up: with step 2 two go per output frame, with 0.5 one
        // goes every second time. A 10-byte buffer of 4-byte frames ends after two, and its 2 odd
        // bytes are added so that the total still reaches 10.
        while (w->frac >= 1.0 && w->first)
        {
            w->frac -= 1.0;
            HostWaveHeader* c = w->first;
            c->played += block;
            w->played += block;
            if (c->bytes - c->played < block)
            {
                w->played += c->bytes - c->played;
                c->played = c->bytes;
                wave_Pop(w);
            }
        }
    }
}
} // namespace

void Host_WaveSetTestMode(uint32_t formats, bool instant)
{
    wave_formats = formats & HOST_WAVE_ALL_FORMATS;
    wave_instant = instant;
}

uint32_t Host_WaveTestFormats(void)
{
    return wave_Formats();
}

bool Host_WaveTestInstant(void)
{
    return wave_Instant();
}

int Host_WaveGetCaps(HostWaveCaps* caps)
{
    if (!caps) return 1;
    caps->formats = wave_Formats();
    caps->hasVolume = true;
    return 0;
}

HostWave* Host_WaveOpen(uint32_t rate, uint32_t bits, uint32_t channels)
{
    if (rate == 0 || rate > 192000 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2))
        return nullptr;
    auto* w = new HostWave{};
    w->rate = rate;
    w->bits = bits;
    w->channels = channels;
    w->instant = wave_Instant();
    // An instant device is never attached to the output, so Host_WaveWrite has to finish its
    // buffers itself.
    if (w->instant) return w;
    w->step = static_cast<double>(rate) / HOST_AUDIO_RATE;
    w->output = Host_AudioAttach(wave_Output, w);
    if (w->output) return w;
    delete w;
    return nullptr;
}

int Host_WavePrepare(HostWave* wave, HostWaveHeader* header)
{
    if (!wave || !header || !header->data) return 1;
    // Overwrites all flags and cuts the link, so it is only for a header that is not in a queue.
    header->flags.store(HOST_WAVE_PREPARED);
    header->played = 0;
    header->next = nullptr;
    return 0;
}

int Host_WaveUnprepare(HostWave* wave, HostWaveHeader* header)
{
    if (!wave || !header) return 1;
    if (header->flags.load() & HOST_WAVE_QUEUED) return 1; // still playing
    header->flags.fetch_and(~HOST_WAVE_PREPARED);
    return 0;
}

int Host_WaveWrite(HostWave* wave, HostWaveHeader* header)
{
    if (!wave || !header || !(header->flags.load() & HOST_WAVE_PREPARED)) return 1;
    if (header->flags.load() & HOST_WAVE_QUEUED) return 1;
    std::lock_guard<std::mutex> guard(wave->lock);
    header->flags.fetch_and(~HOST_WAVE_DONE);
    header->flags.fetch_or(HOST_WAVE_QUEUED);
    header->played = 0;
    header->next = nullptr;
    (wave->last ? wave->last->next : wave->first) = header;
    wave->last = header;
    if (wave->instant)
    {
        wave->played += header->bytes;
        wave_Pop(wave);
    }
    return 0;
}

// Dropped buffers are marked done, but their unheard bytes are not added to the played count.
void Host_WaveReset(HostWave* wave)
{
    if (!wave) return;
    std::lock_guard<std::mutex> guard(wave->lock);
    while (wave->first) wave_Pop(wave);
}

void Host_WaveClose(HostWave* wave)
{
    if (!wave) return;
    // Detaching comes first because wave_Output uses the queue and the record that the next two
    // lines empty and free.
    Host_AudioDetach(wave->output); // waits for its mix to finish
    Host_WaveReset(wave);
    delete wave;
}

int Host_WaveGetVolume(HostWave* wave, uint32_t* volume)
{
    if (!wave || !volume) return 1;
    *volume = 0xFFFFFFFFu; // the host mixes at full volume
    return 0;
}

uint64_t Host_WavePlayedBytes(HostWave* wave)
{
    if (!wave) return 0;
    std::lock_guard<std::mutex> guard(wave->lock);
    return wave->played;
}

// ---- Timer ---------------------------------------------------------------------------------

struct HostTimerEvent
{
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

void Host_TimerGetCaps(HostTimerCaps* caps)
{
    if (!caps) return;
    caps->minPeriod = 1;
    caps->maxPeriod = 1000000;
}

int Host_TimerBeginPeriod(uint32_t period)
{
    return period == 0 ? 1 : 0; // the thread's sleep is already fine-grained
}

int Host_TimerEndPeriod(uint32_t period)
{
    return period == 0 ? 1 : 0;
}

HostTimerEvent* Host_TimerSetEvent(uint32_t ms, HostTimerFunc func, void* user)
{
    if (!func || ms == 0) return nullptr;
    auto* e = new HostTimerEvent{};
    e->thread = std::thread(
        [e, ms, func, user]
        {
            auto next = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> guard(e->lock);
            for (;;)
            {
                // Due times advance from the previous due time, not from the end of the call, so
                // delays do not add up; after a slow callback the missed calls follow without a
                // wait.
                next += std::chrono::milliseconds(ms);
                if (e->wake.wait_until(guard, next, [e] { return e->stop; })) return;
                // Unlocked during the call so that the callback may itself call
                // Host_TimerKillEvent, which takes this lock.
                guard.unlock();
                func(user);
                guard.lock();
                if (e->stop) return;
            }
        });
    return e;
}

void Host_TimerKillEvent(HostTimerEvent* event)
{
    if (!event) return;
    {
        std::lock_guard<std::mutex> guard(event->lock);
        // Set under the lock, or the thread could miss the wake-up between testing the flag and
        // starting to wait.
        event->stop = true;
    }
    event->wake.notify_all();
    if (event->thread.get_id() == std::this_thread::get_id())
    {
        // Killed from its own callback: the thread ends after this call and keeps the record.
        event->thread.detach();
        return;
    }
    // The record may be freed only after the thread has returned, as it uses the lock and the flag
    // until then.
    event->thread.join();
    delete event;
}
