#include "host/host_present.h"

#include <algorithm>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host/host_clock.h"
#include "host/host_surface.h"
#include "host/host_window.h"
#include "host/host_x11shm.h"

#ifdef HOST_X11SHM
#include <SDL_syswm.h>

#include <map>
#define PRESENT_X11 1
#endif

namespace
{
// A 5-6-5 pixel's 0x00RRGGBB from its two bytes, OR-ed: the bit expansions of red and blue lie
// within one byte each, and green's (g << 2 | g >> 4) splits into the part of its high three
// bits and that of its low three.
struct Widen565
{
    uint32_t high[256], low[256];
    Widen565()
    {
        for (uint32_t b = 0; b < 256; ++b)
        {
            const uint32_t red = b >> 3, greenHigh = b & 7, greenLow = b >> 5, blue = b & 31;
            high[b] = ((red << 3) | (red >> 2)) << 16 | (greenHigh << 5 | greenHigh >> 1) << 8;
            low[b] = greenLow << 10 | (blue << 3) | (blue >> 2);
        }
    }
};

const Widen565& present_Tables()
{
    static const Widen565 tables;
    return tables;
}

#ifdef DUSTREL_HAVE_SDL2
// The window surface when a picture of this size can be written straight into it (0x00RRGGBB
// words, the same size), locked; null otherwise.
SDL_Surface* present_DirectSurface(SDL_Surface* surface, int32_t width, int32_t height)
{
    const SDL_PixelFormat* f = surface->format;
    if (surface->w != width || surface->h != height || f->BytesPerPixel != 4 ||
        f->Rmask != 0xFF0000u || f->Gmask != 0xFF00u || f->Bmask != 0xFFu || f->Amask != 0)
        return nullptr;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return nullptr;
    return surface;
}

// A surface whose pixels are 0x00RRGGBB words (of whatever size).
bool present_Rgb32(const SDL_Surface* surface)
{
    const SDL_PixelFormat* f = surface->format;
    return f->BytesPerPixel == 4 && f->Rmask == 0xFF0000u && f->Gmask == 0xFF00u &&
           f->Bmask == 0xFFu && f->Amask == 0 && surface->pitch % 4 == 0;
}

// Writes a 5-6-5 picture into `w` x `h` 0x00RRGGBB words (`stride` words a row), widened
// straight in at its own size, or stretched over another (each pixel the picture's pixel under
// it: the same pixels as widening first and stretching with SDL_MapRGB; a row that repeats the
// one above is copied).
void present_Write565(uint32_t* out, size_t stride, int w, int h, const uint16_t* pixels,
                      int32_t width, int32_t height, int32_t pitch)
{
    if (w == width && h == height)
    {
        for (int y = 0; y < h; ++y)
            Host_PresentWiden565(pixels + size_t(y) * size_t(pitch), out + size_t(y) * stride,
                                 size_t(w));
        return;
    }
    const Widen565& t = present_Tables();
    std::vector<int32_t> columns(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) columns[size_t(x)] = int32_t(int64_t(x) * width / w);
    int64_t previous = -1;
    for (int y = 0; y < h; ++y)
    {
        const int64_t sy = int64_t(y) * height / h;
        uint32_t* row = out + size_t(y) * stride;
        if (sy == previous)
        {
            memcpy(row, row - stride, size_t(w) * 4);
            continue;
        }
        previous = sy;
        const uint16_t* in = pixels + size_t(sy) * size_t(pitch);
        for (int x = 0; x < w; ++x)
        {
            const uint16_t c = in[columns[size_t(x)]];
            row[x] = t.high[c >> 8] | t.low[c & 255];
        }
    }
}

#ifdef PRESENT_X11
// A window's 5-6-5 pictures through memory shared with the X server, two of them taken in turn,
// and the window's presentation thread: a present hands the thread a copy of the picture and
// returns; the thread widens it into a shared picture (stretched to the window's size) and asks
// the server to copy it to the window without waiting, and waits for the server's copy of a
// picture only before it writes that picture again. SDL's connection stays the game thread's.
constexpr int PRESENT_X11_PICTURES = 2;

struct PresentX11
{
    SDL_Window* native = nullptr;
    Display* sdlDisplay = nullptr;
    HostX11Shm shm;               // the window's, and its size that of the shared pictures
    std::vector<uint16_t> queued; // the next picture, while `shm.hasJob`
    int32_t queuedWidth = 0, queuedHeight = 0;
    std::vector<uint16_t> working;
    int32_t workingWidth = 0, workingHeight = 0;
};

struct PresentShared
{
    std::mutex lock;
    std::map<HostWindow*, PresentX11*> windows;
    std::map<HostWindow*, bool> refused; // the window system gave no shared pictures
};

// Never destroyed: windows are still closed by exit handlers that run after static destructors.
PresentShared& present_Shared()
{
    static PresentShared* shared = new PresentShared;
    return *shared;
}

void present_X11Take(void* owner)
{
    PresentX11* x = static_cast<PresentX11*>(owner);
    std::swap(x->queued, x->working);
    x->workingWidth = x->queuedWidth;
    x->workingHeight = x->queuedHeight;
}

void present_X11Show(void* owner, int b, int)
{
    PresentX11* x = static_cast<PresentX11*>(owner);
    HostX11Shm_Wait(&x->shm, b);
    const XImage* image = x->shm.buffers[b].image;
    present_Write565(reinterpret_cast<uint32_t*>(image->data), size_t(image->bytes_per_line) / 4,
                     x->shm.width, x->shm.height, x->working.data(), x->workingWidth,
                     x->workingHeight, x->workingWidth);
    HostX11Shm_Put(&x->shm, b);
}

void present_X11Thread(PresentX11* x)
{
    HostX11Shm_Run(&x->shm, x, present_X11Take, present_X11Show);
}

// Ends the thread (after the pictures handed to it) and lets the shared pictures go.
void present_X11Free(PresentX11* x)
{
    if (!x) return;
    HostX11Shm_Close(&x->shm);
    delete x;
}

// The window's presenter at the window's present size, made when missing or when the window
// changed; null when the window system cannot give shared pictures (not X11, a remote display,
// refused memory). The shared lock is held.
PresentX11* present_X11For(PresentShared& shared, HostWindow* window, SDL_Window* native)
{
    if (shared.refused[window]) return nullptr;
    int w = 0, h = 0;
    SDL_GetWindowSize(native, &w, &h);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(native, &info) || info.subsystem != SDL_SYSWM_X11 ||
        !info.info.x11.display || !info.info.x11.window || w <= 0 || h <= 0)
    {
        shared.refused[window] = true;
        return nullptr;
    }
    PresentX11*& x = shared.windows[window];
    if (x && x->native == native && x->shm.window == info.info.x11.window && x->shm.width == w &&
        x->shm.height == h)
        return x;
    present_X11Free(x);
    x = nullptr;
    // Shared memory needs the server on this machine.
    const char* name = DisplayString(info.info.x11.display);
    if (!name || !(name[0] == ':' || strncmp(name, "unix:", 5) == 0))
    {
        shared.refused[window] = true;
        return nullptr;
    }
    PresentX11* made = new PresentX11;
    made->native = native;
    made->sdlDisplay = info.info.x11.display;
    made->shm.window = info.info.x11.window;
    made->shm.width = w;
    made->shm.height = h;
    made->shm.count = PRESENT_X11_PICTURES;
    if (!HostX11Shm_Open(&made->shm, name))
    {
        present_X11Free(made);
        shared.refused[window] = true;
        return nullptr;
    }
    made->shm.thread = std::thread(present_X11Thread, made);
    x = made;
    return x;
}

#endif
#endif
} // namespace

void Host_PresentWiden565(const uint16_t* in, uint32_t* out, size_t count)
{
    size_t i = 0;
#ifdef __SSE2__
    // Eight pixels at a time, the same bit repetitions as the tables.
    const __m128i mask6 = _mm_set1_epi16(63), mask5 = _mm_set1_epi16(31);
    for (; i + 8 <= count; i += 8)
    {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i r = _mm_srli_epi16(p, 11);
        const __m128i g = _mm_and_si128(_mm_srli_epi16(p, 5), mask6);
        const __m128i b = _mm_and_si128(p, mask5);
        const __m128i r8 = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
        const __m128i g8 = _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4));
        const __m128i b8 = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
        const __m128i gb = _mm_or_si128(_mm_slli_epi16(g8, 8), b8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(gb, r8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(gb, r8));
    }
#endif
    const Widen565& t = present_Tables();
    for (; i < count; ++i) out[i] = t.high[in[i] >> 8] | t.low[in[i] & 255];
}

void Host_PresentPicture(HostWindow* window, const uint32_t* pixels, int32_t width, int32_t height,
                         int32_t pitch)
{
    Host_NotePresent(); // the frame-stepped clock of headless runs counts the pictures shown
#ifdef DUSTREL_HAVE_SDL2
    SDL_Window* native = static_cast<SDL_Window*>(Host_WindowNative(window));
    if (!native || !pixels || width <= 0 || height <= 0) return;
    SDL_Surface* surface = SDL_GetWindowSurface(native);
    if (!surface) return;
    if (present_DirectSurface(surface, width, height))
    {
        // The picture's own layout: whole rows at once.
        for (int y = 0; y < height; ++y)
            memcpy(static_cast<uint8_t*>(surface->pixels) + int64_t(y) * surface->pitch,
                   pixels + size_t(y) * size_t(pitch), size_t(width) * 4);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    }
    else
        HostSurface_Stretch(surface, pixels, width, height, pitch);
    SDL_UpdateWindowSurface(native);
#else
    (void)window;
    (void)pixels;
    (void)width;
    (void)height;
    (void)pitch;
#endif
}

void Host_PresentPicture565(HostWindow* window, const uint16_t* pixels, int32_t width,
                            int32_t height, int32_t pitch)
{
#ifdef DUSTREL_HAVE_SDL2
    SDL_Window* native = static_cast<SDL_Window*>(Host_WindowNative(window));
    if (!native || !pixels || width <= 0 || height <= 0 || pitch < width) return;
#ifdef PRESENT_X11
    {
        PresentShared& shared = present_Shared();
        std::lock_guard<std::mutex> sharedGuard(shared.lock);
        if (PresentX11* x = present_X11For(shared, window, native))
        {
            // A picture the thread has not taken yet is replaced: it would not be seen.
            std::lock_guard<std::mutex> guard(x->shm.lock);
            x->queued.resize(size_t(width) * size_t(height));
            for (int32_t y = 0; y < height; ++y)
                memcpy(x->queued.data() + size_t(y) * size_t(width),
                       pixels + size_t(y) * size_t(pitch), size_t(width) * 2);
            x->queuedWidth = width;
            x->queuedHeight = height;
            x->shm.hasJob = true;
            x->shm.changed.notify_all();
            return;
        }
    }
#endif
    SDL_Surface* surface = SDL_GetWindowSurface(native);
    if (!surface) return;
    if (present_Rgb32(surface))
    {
        // Widened (and stretched where the sizes differ) straight into the window's rows.
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        present_Write565(static_cast<uint32_t*>(surface->pixels), size_t(surface->pitch) / 4,
                         surface->w, surface->h, pixels, width, height, pitch);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    }
    else
    {
        std::vector<uint32_t> wide(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            Host_PresentWiden565(pixels + size_t(y) * size_t(pitch),
                                 wide.data() + size_t(y) * size_t(width), size_t(width));
        HostSurface_Stretch(surface, wide.data(), width, height, width);
    }
    SDL_UpdateWindowSurface(native);
#else
    (void)window;
    (void)pixels;
    (void)width;
    (void)height;
    (void)pitch;
#endif
}

void Host_PresentSettle(HostWindow* window)
{
#ifdef PRESENT_X11
    PresentShared& shared = present_Shared();
    std::lock_guard<std::mutex> sharedGuard(shared.lock);
    auto it = shared.windows.find(window);
    if (it == shared.windows.end() || !it->second) return;
    std::unique_lock<std::mutex> guard(it->second->shm.lock);
    HostX11Shm_Settle(&it->second->shm, guard);
#else
    (void)window;
#endif
}

void Host_PresentWindowClosing(HostWindow* window)
{
#ifdef PRESENT_X11
    PresentShared& shared = present_Shared();
    std::lock_guard<std::mutex> sharedGuard(shared.lock);
    auto it = shared.windows.find(window);
    if (it != shared.windows.end())
    {
        present_X11Free(it->second);
        shared.windows.erase(it);
    }
    shared.refused.erase(window);
#else
    (void)window;
#endif
}

bool Host_PresentReadWindow(HostWindow* window, int32_t* width, int32_t* height,
                            std::vector<uint32_t>* pixels)
{
#ifdef DUSTREL_HAVE_SDL2
    SDL_Window* native = static_cast<SDL_Window*>(Host_WindowNative(window));
#ifdef PRESENT_X11
    {
        // What the last picture handed to the thread wrote, once the server has copied it.
        PresentShared& shared = present_Shared();
        std::lock_guard<std::mutex> sharedGuard(shared.lock);
        auto it = shared.windows.find(window);
        if (PresentX11* x = it == shared.windows.end() ? nullptr : it->second;
            x && native && x->native == native)
        {
            std::unique_lock<std::mutex> guard(x->shm.lock);
            if (const int last = HostX11Shm_Settle(&x->shm, guard); last >= 0)
            {
                HostX11Shm_Read(&x->shm, last, width, height, pixels);
                return true;
            }
        }
    }
#endif
    return HostSurface_Read(native, width, height, pixels);
#else
    (void)window;
    (void)width;
    (void)height;
    (void)pixels;
    return false;
#endif
}

bool Host_PresentFullScreen(HostWindow* window, bool fullScreen, int32_t width, int32_t height)
{
#ifdef DUSTREL_HAVE_SDL2
    SDL_Window* native = static_cast<SDL_Window*>(Host_WindowNative(window));
    if (!native) return !fullScreen;
    if (Host_IsHeadless())
    {
        // No screen to take: the window stands for it at the mode's size.
        SDL_SetWindowSize(native, std::max(1, width), std::max(1, height));
        return true;
    }
    if (fullScreen)
    {
        SDL_SetWindowSize(native, std::max(1, width), std::max(1, height));
        if (SDL_SetWindowFullscreen(native, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return false;
        SDL_SetWindowGrab(native, SDL_TRUE);
        return true;
    }
    SDL_SetWindowGrab(native, SDL_FALSE);
    SDL_SetWindowFullscreen(native, 0);
    SDL_SetWindowSize(native, std::max(1, width), std::max(1, height));
    return true;
#else
    (void)window;
    (void)width;
    (void)height;
    return !fullScreen;
#endif
}
