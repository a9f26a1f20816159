// The autoplay file: its fixed lines read one by one into the session settings.
#include <cstring>

#include "fuzz_support.h"
#include "win/src/gameplay/misc.h"

// Writes the input to a scratch file, has the reader load it, then measures the kept texts. The
// module is started once, on the first input.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("host",
              "HOST: 1\nGAME_CLASS: Tag\nGAME_NAME: Big Room\nLEVEL_NAME: c:\\levels\\demo.rcp\n"
              "PLAYER_NAME: Ann Lee\nALLOW_CHEATS: 1\nALLOW_CHEATS_MSG: 0\n"
              "ALLOW_CHEATS_ALL: 1\nKILL_LIMIT: 10\nTIME_LIMIT: 0\nFRIENDLY_FIRE: 1\n");
    seeds.Add("joiner",
              "HOST: 0\r\nGAME_CLASS: d\r\nGAME_NAME: Night\r\nLEVEL_NAME: x\r\nNAME: Bob\r\n");
    // The number does not fit in 32 bits, and the 600- and 300-character values try the limits of
    // the text fields.
    seeds.Add("long", "HOST: 99999999999\nGAME_CLASS: " + std::string(600, 'C') +
                          "\nGAME_NAME: " + std::string(600, 'n') + "\nLEVEL_NAME: ../../" +
                          std::string(300, 'l') + "\n");
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_Services();
        ModuleDesc d{};
        Misc_SysInitialize(table, &d);
        return table;
    }();
    std::string path = Fuzz_WriteFile("auto.txt", data, size);
    Misc_LoadAutoplayFile(path.c_str());
    // Every text the reader kept must be terminated within its field.
    const MiscAutoplay* a = Misc_GetAutoplay();
    // strlen runs on past a field that lacks its terminator, which a memory checker can report.
    // Storing the sum in a volatile keeps the calls from being optimised away.
    volatile size_t n = strlen(a->gameName) + strlen(a->levelName) + strlen(a->playerName);
    (void)n;
    (void)s;
    return 0;
}
