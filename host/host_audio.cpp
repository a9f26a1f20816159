// The one audio device of the process and the mix of its sources.
#include "host/host_audio.h"

#include <algorithm>
#include <mutex>
#include <vector>

#ifdef DUSTREL_HAVE_SDL2
#include <SDL.h>
#endif

struct HostAudioSource
{
    HostAudioMix mix;
    void* user;
};

namespace
{
std::mutex audio_openLock;                // opening and closing the device
std::mutex audio_mixLock;                 // the source list, held while mixing
std::vector<HostAudioSource*> audio_list; // under audio_mixLock
std::vector<float> audio_acc;             // the audio thread's own
#ifdef DUSTREL_HAVE_SDL2
SDL_AudioDeviceID audio_device = 0; // under audio_openLock

void SDLCALL audio_Callback(void*, Uint8* stream, int length)
{
    const auto frames = static_cast<uint32_t>(length) / 4;
    audio_acc.assign(size_t(frames) * 2, 0.0f);
    {
        std::lock_guard<std::mutex> guard(audio_mixLock);
        for (HostAudioSource* s : audio_list) s->mix(s->user, audio_acc.data(), frames);
    }
    auto* out = reinterpret_cast<int16_t*>(stream);
    for (size_t i = 0; i < audio_acc.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(audio_acc[i] * 32767.0f, -32768.0f, 32767.0f));
}

bool audio_Open()
{
    if (audio_device) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(HOST_AUDIO_RATE);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = audio_Callback;
    // The mix is made in this format; SDL converts for a device that wants another.
    audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!audio_device)
    {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(audio_device, 0);
    return true;
}

void audio_Close()
{
    if (!audio_device) return;
    SDL_CloseAudioDevice(audio_device); // waits for the callback to return
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_device = 0;
}
#endif
} // namespace

HostAudioSource* Host_AudioAttach(HostAudioMix mix, void* user)
{
    if (!mix) return nullptr;
    std::lock_guard<std::mutex> open(audio_openLock);
#ifdef DUSTREL_HAVE_SDL2
    if (!audio_Open()) return nullptr;
    auto* s = new HostAudioSource{mix, user};
    std::lock_guard<std::mutex> guard(audio_mixLock);
    audio_list.push_back(s);
    return s;
#else
    return nullptr;
#endif
}

void Host_AudioDetach(HostAudioSource* source)
{
    if (!source) return;
    std::lock_guard<std::mutex> open(audio_openLock);
    bool last = false;
    {
        // Taken once no mix runs, so the source is never called after this.
        std::lock_guard<std::mutex> guard(audio_mixLock);
        audio_list.erase(std::remove(audio_list.begin(), audio_list.end(), source),
                         audio_list.end());
        last = audio_list.empty();
    }
    delete source;
#ifdef DUSTREL_HAVE_SDL2
    if (last) audio_Close();
#else
    (void)last;
#endif
}

int Host_AudioDevicesOpen(void)
{
    std::lock_guard<std::mutex> open(audio_openLock);
#ifdef DUSTREL_HAVE_SDL2
    return audio_device ? 1 : 0;
#else
    return 0;
#endif
}

int Host_AudioSources(void)
{
    std::lock_guard<std::mutex> guard(audio_mixLock);
    return static_cast<int>(audio_list.size());
}
