// The pieces of an SDL window surface's pictures that the windowed blits (host_gdi.cpp) and the
// card's pictures (host_present.cpp) share. Internal to the host layer.
#pragma once
#ifdef DUSTREL_HAVE_SDL2
#include <SDL.h>

#include <cstdint>
#include <vector>

// Stretches a 0x00RRGGBB picture (`pitch` words a row) over a surface of another size or format.
void HostSurface_Stretch(SDL_Surface* surface, const uint32_t* pixels, int32_t width,
                         int32_t height, int32_t pitch);
// What the window surface shows, as 0x00RRGGBB words; false without a surface.
bool HostSurface_Read(SDL_Window* native, int32_t* width, int32_t* height,
                      std::vector<uint32_t>* pixels);
#endif
