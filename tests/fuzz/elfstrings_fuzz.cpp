// The string table read from a library file: the ELF header, the section table, the section
// names and the ".zavstr" section, read with plain reads.
#include "host/host_library.h"
#include "zavstr_seeds.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("good", ZavStrSeed_Elf(ZavStrSeed_Good()));
    seeds.Add("no-table", ZavStrSeed_Elf(ZavStrSeed_Good(), ".data"));
    seeds.Add("wrong-type", ZavStrSeed_Elf(ZavStrSeed_Good(), ".zavstr", 8));
    seeds.Add("bad-table", ZavStrSeed_Elf(ZavStrSeed_Table({{1, "a"}}, 9)));
    FuzzBytes cut = ZavStrSeed_Elf(ZavStrSeed_Good());
    cut.resize(cut.size() - 70);
    seeds.Add("cut-sections", cut);
    FuzzBytes header = ZavStrSeed_Elf({});
    header.resize(64);
    seeds.Add("header-only", header);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = Fuzz_WriteFile("lib.dll", data, size);
    HostStringTable table;
    Host_ReadStringTable(path.c_str(), &table);
    return 0;
}
