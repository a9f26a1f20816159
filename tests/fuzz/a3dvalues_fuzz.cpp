// The A3D driver's tuning file "\VALUES.TXT": A3d_ParseValues over the file's bytes, and the
// whole read through the drive root.
#include <cmath>
#include <cstdlib>

#include "drivers/sound/zavaur3d_values.h"
#include "fuzz_support.h"
#include "host/host_drive.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("defaults", std::string("0.3 1.0 15.0 10000.0"));
    seeds.Add("two-numbers", std::string("0.5 2"));
    seeds.Add("exponents", std::string("1e-3 9.5e0 1e2 1e9"));
    seeds.Add("not-numbers", std::string("nan inf -inf 0x1p3"));
    seeds.Add("long-unterminated", FuzzBytes(300, '7'));
    seeds.Add("cut-at-200", std::string(198, ' ') + "0.25");
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    A3dTuning t;
    A3d_ParseValues(data, size, &t);
    // Whatever came in, the values stay ones the listener and 3D buffers accept.
    if (!std::isfinite(t.distanceFactor) || t.distanceFactor <= 0 || !std::isfinite(t.rolloff) ||
        t.rolloff < 0 || t.rolloff > 10 || !(t.minDistance > 0) || !(t.maxDistance > 0) ||
        !std::isfinite(t.minDistance) || !std::isfinite(t.maxDistance))
        std::abort();
    static const bool rooted = []
    {
        Host_SetDriveRoot(Fuzz_ScratchDir().c_str());
        return true;
    }();
    (void)rooted;
    Fuzz_WriteFile("VALUES.TXT", data, size);
    A3dTuning read;
    A3d_ReadValues(&read);
    return 0;
}
