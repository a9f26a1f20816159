// Wave output over SDL2's audio device, and the periodic timer thread.
#include "host/host_wave.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef DUSTREL_HAVE_SDL2
#include <SDL.h>
#endif

struct HostWave
{
    uint32_t rate = 0, bits = 0, channels = 0;
    bool instant = false;
    std::mutex lock;
    HostWaveHeader* first = nullptr; // queue in play order
    HostWaveHeader* last = nullptr;
    uint64_t played = 0;
#ifdef DUSTREL_HAVE_SDL2
    SDL_AudioDeviceID device = 0;
#endif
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

void wave_Pop(HostWave* w)
{
    HostWaveHeader* h = w->first;
    w->first = h->next;
    if (!w->first) w->last = nullptr;
    h->next = nullptr;
    h->flags.fetch_and(~HOST_WAVE_QUEUED);
    h->flags.fetch_or(HOST_WAVE_DONE);
}

#ifdef DUSTREL_HAVE_SDL2
void SDLCALL wave_Callback(void* user, Uint8* stream, int length)
{
    auto* w = static_cast<HostWave*>(user);
    std::lock_guard<std::mutex> guard(w->lock);
    int at = 0;
    while (at < length && w->first)
    {
        HostWaveHeader* h = w->first;
        uint32_t n = std::min<uint32_t>(h->bytes - h->played, static_cast<uint32_t>(length - at));
        std::memcpy(stream + at, h->data + h->played, n);
        h->played += n;
        at += static_cast<int>(n);
        w->played += n;
        if (h->played >= h->bytes) wave_Pop(w);
    }
    if (at < length) std::memset(stream + at, w->bits == 8 ? 0x80 : 0, length - at);
}
#endif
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
    if (rate == 0 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2)) return nullptr;
    auto* w = new HostWave{};
    w->rate = rate;
    w->bits = bits;
    w->channels = channels;
    w->instant = wave_Instant();
    if (w->instant) return w;
#ifdef DUSTREL_HAVE_SDL2
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
    {
        SDL_AudioSpec want{}, have{};
        want.freq = static_cast<int>(rate);
        want.format = bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = static_cast<Uint8>(channels);
        want.samples = 1024;
        want.callback = wave_Callback;
        want.userdata = w;
        w->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (w->device != 0)
        {
            SDL_PauseAudioDevice(w->device, 0);
            return w;
        }
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
#endif
    delete w;
    return nullptr;
}

int Host_WavePrepare(HostWave* wave, HostWaveHeader* header)
{
    if (!wave || !header || !header->data) return 1;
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

void Host_WaveReset(HostWave* wave)
{
    if (!wave) return;
    std::lock_guard<std::mutex> guard(wave->lock);
    while (wave->first) wave_Pop(wave);
}

void Host_WaveClose(HostWave* wave)
{
    if (!wave) return;
#ifdef DUSTREL_HAVE_SDL2
    if (wave->device)
    {
        SDL_CloseAudioDevice(wave->device); // waits for the callback to finish
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
#endif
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
                next += std::chrono::milliseconds(ms);
                if (e->wake.wait_until(guard, next, [e] { return e->stop; })) return;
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
        event->stop = true;
    }
    event->wake.notify_all();
    if (event->thread.get_id() == std::this_thread::get_id())
    {
        // Killed from its own callback: the thread ends after this call and keeps the record.
        event->thread.detach();
        return;
    }
    event->thread.join();
    delete event;
}
