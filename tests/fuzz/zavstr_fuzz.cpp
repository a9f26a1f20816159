// The bytes of a driver string section: the header and every record.
#include "host/host_library.h"
#include "zavstr_seeds.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("good", ZavStrSeed_Good());
    seeds.Add("count-too-large", ZavStrSeed_Table({{1, "a"}}, 5));
    // The count parameter is 64-bit, so this stays positive; only a negative count is replaced by
    // the real number of records.
    seeds.Add("huge-count", ZavStrSeed_Table({{1, "a"}}, 0xFFFFFFFF));
    FuzzBytes cut = ZavStrSeed_Good();
    // The last record still declares five bytes of text, but only "ag" remain.
    cut.resize(cut.size() - 3);
    seeds.Add("cut-text", cut);
    FuzzBytes longer = ZavStrSeed_Table({{2, std::string(300, 's')}});
    seeds.Add("long-text", longer);
    seeds.Add("header-only", ZavStrSeed_Table({}));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HostStringTable table;
    Host_ParseStringTable(data, size, &table);
    // Zero for malformed input too, so libFuzzer may keep it in the corpus.
    return 0;
}
