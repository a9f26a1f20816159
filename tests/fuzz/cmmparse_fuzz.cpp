// The script syntax checker: statements compiled from the script until its end.
#include "cmm_fuzz_common.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    CmmFuzz_Seeds(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CmmFuzz_Start();
    CmmFuzzSource source{data, size, 0};
    // One statement per compile; the next compile goes on where the last one stopped reading.
    for (int i = 0; i < 64 && source.pos < source.size; ++i) Cmm_Compile(&source);
    return 0;
}
