// The key-correction list "trntable.lst", read with the key map.
#include <cstdio>

#include "fuzz_support.h"
#include "util/src/kbd.h"
#include "win/src/shell/main_options.h"
#include "win/src/shell/platform.h"

// Writes each input as the correction list in the scratch directory, which is made the program
// directory once, then resets the key tables and loads the key map.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("corrections", "Keypad Enter, 28, 156\r\nToo big, 28, 256\nBad line\n" +
                                 std::string(85, 'x') + ", 1, 157\nUmlaut,39,39\nLast, 5, 158");
    seeds.Add("numbers", std::string("A, 0, 0\nB, 255, 255\nC, -1, 4\nD, 4294967296, 3\n"
                                     "E,1,2,3\n,1,2\nF, 0x10, 0x20\n"));
    seeds.Add("controls", std::string("A, 1, 2\x01"
                                      "B, 3, 4\x1f\x1f"
                                      "C, 5, 6\t",
                                      23));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = []
    {
        snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s", Fuzz_ScratchDir().c_str());
        Fuzz_Services();
        return true;
    }();
    (void)started;
    Fuzz_WriteFile("trntable.lst", data, size);
    // Both resets come before the load, so corrections from an earlier input don't carry over and
    // a failing input fails the same way when run alone.
    Kbd_ResetCharTables();
    Platform_ResetKeyTable();
    Platform_LoadKeyMap();
    return 0;
}
