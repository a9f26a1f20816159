// The sound list "sounds.lst": the count line and every "index class name" line, each name
// handed to the sound registration.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "util/src/shellstate.h"
#include "win/src/shell/main_settings.h"

namespace
{
uintptr_t sound_Register(const char* name, int32_t priority)
{
    // The name must be a terminated string of at most the reader's bound.
    volatile size_t length = strlen(name);
    return uintptr_t(length) + uintptr_t(priority) + 1;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("list", "0 H before.wav\nNUM SOUNDS: 3\n0 H hit.wav\n1 M step.wav\n2 L far.wav\n"
                      "3 H outside.wav\n-1 H negative.wav\n2\nx y z\n1 Q " +
                          std::string(2000, 'n') + "\n");
    seeds.Add("counts", std::string("NUM SOUNDS: -4\n0 H a.wav\nNUM SOUNDS: 99999999\n0 H a.wav\n"
                                    "NUM SOUNDS: 65536\n65535 M last.wav\nNUM SOUNDS: 1\n0 H x\n"));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_Services();
        Main_SetSoundRegistrar(sound_Register);
        return table;
    }();
    std::string path = Fuzz_WriteFile("sounds.lst", data, size);
    SysFile file = s->FileOpen(path.c_str(), "rt");
    if (!file) return 0;
    Main_ReadSoundList(file);
    s->FileClose(file);
    // The table is whole: as long as it says and within the list's limit, or none at all.
    if ((ListedSounds == nullptr) != (ListedSoundCount == 0) || ListedSoundCount < 0 ||
        ListedSoundCount > MAIN_MAX_LISTED_SOUNDS)
        abort();
    Main_FreeSettings();
    return 0;
}
