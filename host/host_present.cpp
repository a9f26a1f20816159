#include "host/host_present.h"

#include <algorithm>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host/host_clock.h"
#include "host/host_window.h"

#ifdef DUSTREL_HAVE_SDL2
#include <SDL.h>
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

// Stretches a 5-6-5 picture over a 0x00RRGGBB surface of another size, widening each pixel as
// it goes (the same pixels as widening first and stretching with SDL_MapRGB); a row that repeats
// the one above is copied.
void present_Stretch565(SDL_Surface* surface, const uint16_t* pixels, int32_t width, int32_t height,
                        int32_t pitch)
{
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const Widen565& t = present_Tables();
    std::vector<int32_t> columns(size_t(surface->w));
    for (int x = 0; x < surface->w; ++x)
        columns[size_t(x)] = int32_t(int64_t(x) * width / surface->w);
    const size_t rowBytes = size_t(surface->w) * 4;
    int64_t previous = -1;
    for (int y = 0; y < surface->h; ++y)
    {
        const int64_t sy = int64_t(y) * height / surface->h;
        uint8_t* row = static_cast<uint8_t*>(surface->pixels) + int64_t(y) * surface->pitch;
        if (sy == previous)
        {
            memcpy(row, row - surface->pitch, rowBytes);
            continue;
        }
        previous = sy;
        const uint16_t* in = pixels + size_t(sy) * size_t(pitch);
        uint32_t* out = reinterpret_cast<uint32_t*>(row);
        for (int x = 0; x < surface->w; ++x)
        {
            const uint16_t c = in[columns[size_t(x)]];
            out[x] = t.high[c >> 8] | t.low[c & 255];
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

// Stretches a 0x00RRGGBB picture over a surface of another size or format.
void present_Stretch(SDL_Surface* surface, const uint32_t* pixels, int32_t width, int32_t height,
                     int32_t pitch)
{
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const int bpp = surface->format->BytesPerPixel;
    for (int y = 0; y < surface->h; ++y)
    {
        const uint32_t* in = pixels + size_t(int64_t(y) * height / surface->h) * size_t(pitch);
        uint8_t* row = static_cast<uint8_t*>(surface->pixels) + int64_t(y) * surface->pitch;
        for (int x = 0; x < surface->w; ++x)
        {
            const uint32_t c = in[int64_t(x) * width / surface->w];
            const uint32_t v =
                SDL_MapRGB(surface->format, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
            memcpy(row + x * bpp, &v, size_t(std::min(bpp, 4)));
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}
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
        present_Stretch(surface, pixels, width, height, pitch);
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
    SDL_Surface* surface = SDL_GetWindowSurface(native);
    if (!surface) return;
    if (present_DirectSurface(surface, width, height))
    {
        // Widened straight into the window's rows: one pass, no picture in between.
        for (int y = 0; y < height; ++y)
            Host_PresentWiden565(
                pixels + size_t(y) * size_t(pitch),
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                            int64_t(y) * surface->pitch),
                size_t(width));
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    }
    else if (present_Rgb32(surface))
        present_Stretch565(surface, pixels, width, height, pitch);
    else
    {
        std::vector<uint32_t> wide(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            Host_PresentWiden565(pixels + size_t(y) * size_t(pitch),
                                 wide.data() + size_t(y) * size_t(width), size_t(width));
        present_Stretch(surface, wide.data(), width, height, width);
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

bool Host_PresentReadWindow(HostWindow* window, int32_t* width, int32_t* height,
                            std::vector<uint32_t>* pixels)
{
#ifdef DUSTREL_HAVE_SDL2
    SDL_Window* native = static_cast<SDL_Window*>(Host_WindowNative(window));
    SDL_Surface* surface = native ? SDL_GetWindowSurface(native) : nullptr;
    if (!surface) return false;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    *width = surface->w;
    *height = surface->h;
    pixels->assign(size_t(surface->w) * size_t(surface->h), 0);
    const int bpp = surface->format->BytesPerPixel;
    for (int y = 0; y < surface->h; ++y)
    {
        const uint8_t* row =
            static_cast<const uint8_t*>(surface->pixels) + int64_t(y) * surface->pitch;
        for (int x = 0; x < surface->w; ++x)
        {
            uint32_t v = 0;
            memcpy(&v, row + x * bpp, size_t(std::min(bpp, 4)));
            uint8_t r, g, b;
            SDL_GetRGB(v, surface->format, &r, &g, &b);
            (*pixels)[size_t(y) * size_t(surface->w) + size_t(x)] =
                (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    return true;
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
