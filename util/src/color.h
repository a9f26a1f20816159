// Colour functions: the palette entry nearest to a wanted colour, and a few palette helpers.
// Colour entries hold red in bits 0-7, green in 8-15 and blue in 16-23. Not a module: nothing
// here needs start-up.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

// The services whose fatal slot guards the search bounds (set by whoever starts the utility
// modules; the Graph module sets it when it initialises).
void Color_SetServices(SystemServices* services);

// The index in start..stop of the 256-entry palette nearest to the colour; entry 0 is never a
// candidate (start 0 is a fatal error). Ties go to the lowest index. With stop below start no
// entry is examined and the result is 0.
uint8_t Color_FindNearest(const uint32_t* palette, uint8_t start, uint8_t stop, uint32_t color);
// Squared difference of luminance and of each channel.
int32_t Color_Distance(uint32_t a, uint32_t b);

// A gamma curve over `count` entries from `first` of a palette of 6-bit red, green, blue byte
// triplets: each channel c becomes min(pow(c / 63, gamma) x 63, 63).
void Color_GammaRange(uint8_t* rgb6, int first, int count, double gamma);
// Moves `count` entries from `first` of a 256-byte colour map toward a colour by `percent`
// (0..100): each mapped colour is blended and mapped again to its nearest entry in 1..255.
void Color_BlendRemap(uint8_t* colorMap, const uint32_t* palette, int first, int count,
                      uint32_t color, int percent);
// Hue, saturation and lightness with each component in 0..255: saturation in bits 0-7,
// lightness in 8-15, hue in 16-23.
uint32_t Color_RGBToHSL(uint32_t color);
uint32_t Color_HSLToRGB(uint32_t hsl);
