#include "host/host_present.h"

#include <algorithm>
#include <cstring>

#include "host/host_clock.h"
#include "host/host_window.h"

#ifdef DUSTREL_HAVE_SDL2
#include <SDL.h>
#endif

void Host_PresentPicture(HostWindow* window, const uint32_t* pixels, int32_t width, int32_t height,
                         int32_t pitch)
{
    Host_NotePresent(); // the frame-stepped clock of headless runs counts the pictures shown
#ifdef DUSTREL_HAVE_SDL2
    SDL_Window* native = static_cast<SDL_Window*>(Host_WindowNative(window));
    if (!native || !pixels || width <= 0 || height <= 0) return;
    SDL_Surface* surface = SDL_GetWindowSurface(native);
    if (!surface) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const int bpp = surface->format->BytesPerPixel;
    const SDL_PixelFormat* f = surface->format;
    if (surface->w == width && surface->h == height && bpp == 4 && f->Rmask == 0xFF0000u &&
        f->Gmask == 0xFF00u && f->Bmask == 0xFFu && f->Amask == 0)
    {
        // The picture's own layout: whole rows at once.
        for (int y = 0; y < height; ++y)
            memcpy(static_cast<uint8_t*>(surface->pixels) + int64_t(y) * surface->pitch,
                   pixels + size_t(y) * size_t(pitch), size_t(width) * 4);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        SDL_UpdateWindowSurface(native);
        return;
    }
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
    SDL_UpdateWindowSurface(native);
#else
    (void)window;
    (void)pixels;
    (void)width;
    (void)height;
    (void)pitch;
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
