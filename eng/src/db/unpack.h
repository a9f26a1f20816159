// The byte run-length code of the engine's cels. It sits in the world database's layer because
// the pixel-exact collision test unpacks sprite columns with it as the drawers do.
#pragma once
#include <cstdint>

// Unpacks the byte run-length code into exactly n bytes, reading no more than sourceBytes.
// Returns the source bytes used, or -1 when the source ended first (the rest of the n bytes
// are then 0).
int32_t Draw_UnpackRLE(uint8_t* destination, const uint8_t* source, int32_t n, int32_t sourceBytes);
