// The A3D driver's tuning file "\VALUES.TXT" (root of the current drive): up to 200 bytes of
// text, four numbers in order. Missing or unusable numbers keep the values they had.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t A3D_VALUES_MAX_BYTES = 200;

struct A3dTuning
{
    float distanceFactor = 0.3f;
    float rolloff = 1.0f;
    float minDistance = 15.0f;
    float maxDistance = 10000.0f;
};

// Parses the file's bytes (not terminated; only the first 200 count); how many numbers were
// taken.
int A3d_ParseValues(const uint8_t* bytes, size_t size, A3dTuning* tuning);
// Reads the file and parses it; -1 when it cannot be opened (nothing changes).
int A3d_ReadValues(A3dTuning* tuning);
