// The movie driver's subtitle reader: lines of three numbers, comments, bad and huge numbers,
// then a look-up for a few frames.
#include "drivers/movie/knxfile.h"
#include "fuzz_support.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("two", std::string("# the demo movie\n0 9 1100\n10 19 1101\r\n"));
    seeds.Add("faults", std::string("5 2 1100\n-1 3 1100\n0 3 0\n0 3\n0 3 1100 7\nx y z\n"
                                    "0 99999999999999999999 1100\n"));
    seeds.Add("long-line", std::string(1000, '7') + " 1 2\n");
    seeds.Add("no-newline", std::string("0 1 2"));
    seeds.Add("nul", std::string("0 1\0 2\n", 7));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto subtitles = Knx_ReadSubtitles(reinterpret_cast<const char*>(data), size, 64);
    if (subtitles.size() > 64) __builtin_trap();
    for (uint32_t frame : {0u, 1u, 100u, 0xFFFFFFFFu})
        if (Knx_TextIdAt(subtitles, frame) < 0) __builtin_trap();
    return 0;
}
