/*
 * Copies pixels between 0x00RRGGBB arrays and SDL surfaces of other pixel formats, scaling on the
 * way in and reading back at the surface's own size. Both directions convert through SDL's format
 * calls and hold the surface lock, where one is needed, for the whole copy. It is compiled only
 * when DUSTREL_HAVE_SDL2 is defined.
 */
#include "host/host_surface.h"

#ifdef DUSTREL_HAVE_SDL2
#include <algorithm>
#include <cstring>

void HostSurface_Stretch(SDL_Surface* surface, const uint32_t* pixels, int32_t width,
                         int32_t height, int32_t pitch)
{
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const int bpp = surface->format->BytesPerPixel;
    for (int y = 0; y < surface->h; ++y)
    {
        // Nearest-row scaling: with 240 source rows on a 480-row surface, row 3 reads source row
        // 1. `pitch` counts pixels here, whereas surface->pitch counts bytes.
        const uint32_t* in = pixels + size_t(int64_t(y) * height / surface->h) * size_t(pitch);
        uint8_t* row = static_cast<uint8_t*>(surface->pixels) + int64_t(y) * surface->pitch;
        for (int x = 0; x < surface->w; ++x)
        {
            // The product is 64-bit so that large widths cannot overflow it.
            const uint32_t c = in[int64_t(x) * width / surface->w];
            const uint32_t v =
                SDL_MapRGB(surface->format, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
            memcpy(row + x * bpp, &v, size_t(std::min(bpp, 4)));
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

bool HostSurface_Read(SDL_Window* native, int32_t* width, int32_t* height,
                      std::vector<uint32_t>* pixels)
{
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
            // Cleared first because a 16-bit pixel fills only two of the four bytes.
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
}
#endif
