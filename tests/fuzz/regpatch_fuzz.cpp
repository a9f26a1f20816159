// The settings patch list "regpatch.lst": the version line and every quoted patch line, applied
// to the process's own settings store.
#include <cstdio>

#include "fuzz_support.h"
#include "win/src/shell/main_startup.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("patch", std::string("v2\n'ADrivers' 'Display' 'zavgdi.dll'\n"
                                   "'USettings' 'Volume' '80'\n'1Old' 'Name' 'Value'\n"
                                   "  'A' '' ''\r\n"));
    seeds.Add("bad-lines", std::string("v3\n'X' 'a' 'b'\n'A' 'missing quote\n''  ''  ''\n"
                                       "'A\\sub\\deeper' 'n' 'v'\nplain words\n"));
    seeds.Add("long", "v4\n'A" + std::string(190, 'k') + "' 'n' 'v'\n'A' '" +
                          std::string(250, 'n') + "' 'v'\n" + std::string(300, 'z') + "\n");
    seeds.Add("long-version", std::string(190, 'v') + "\n'A' 'n' 'v'\n");
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz_Services();
    std::string path = Fuzz_WriteFile("regpatch.lst", data, size);
    FILE* file = fopen(path.c_str(), "rt");
    if (!file) return 0;
    Main_ApplyRegPatch(file);
    fclose(file);
    // Each input starts from an empty store.
    remove((Fuzz_ScratchDir() + "registry.txt").c_str());
    return 0;
}
