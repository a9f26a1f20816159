// Reading the A3D tuning file.
#include "drivers/sound/zavaur3d_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_drive.h"
#include "host/host_file.h"

int A3d_ParseValues(const uint8_t* bytes, size_t size, A3dTuning* tuning)
{
    if (!tuning) return 0;
    // The file is outside text: copied into a terminated buffer before any scan.
    char text[A3D_VALUES_MAX_BYTES + 1] = {};
    const size_t n = bytes ? std::min(size, A3D_VALUES_MAX_BYTES) : 0;
    if (n) std::memcpy(text, bytes, n);
    text[n] = 0;
    float v[4] = {};
    const int count = std::sscanf(text, "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]);
    if (count <= 0) return 0;
    float* fields[4] = {&tuning->distanceFactor, &tuning->rolloff, &tuning->minDistance,
                        &tuning->maxDistance};
    // Ranges the listener and 3D buffers accept; anything else keeps the old value.
    const float low[4] = {1e-6f, 0.0f, 1e-6f, 1e-6f};
    const float high[4] = {1e6f, 10.0f, 1e9f, 1e9f};
    int taken = 0;
    for (int i = 0; i < count && i < 4; ++i)
    {
        if (!std::isfinite(v[i]) || v[i] < low[i] || v[i] > high[i]) continue;
        *fields[i] = v[i];
        ++taken;
    }
    return taken;
}

int A3d_ReadValues(A3dTuning* tuning)
{
    const std::string path = Host_DriveRootPath("\\VALUES.TXT");
    FILE* f = Host_FileOpen(path.c_str(), "rb");
    if (!f) return -1;
    uint8_t bytes[A3D_VALUES_MAX_BYTES];
    const size_t n = std::fread(bytes, 1, sizeof(bytes), f);
    std::fclose(f);
    return A3d_ParseValues(bytes, n, tuning);
}
