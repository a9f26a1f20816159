// Item files: the whole file read, every key looked up in all three kinds, then freed.
#include "fuzz_support.h"
#include "win/src/content/item.h"

// Reads an item file, checks the fixed name fields, then asks for every key it holds as text, as a
// whole number and as a float, whatever kind it was written as. The keys are first copied out of
// the linked records, so the look-ups run with no lock held by this code. The item is freed at the
// end, and the module and its heap, made once, serve every input.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("enemy", std::string("ITEM 1.0\nNAME BGY1\nFUNC BGY_New\nANIM bgy.nwx\nDATA 3\n"
                                   "STR WEAPON pistol\nFLOAT HEALTH 2.0\nINT HIT_CHOR 3\n"));
    seeds.Add("long-names", "ITEM 1.0\nNAME " + std::string(300, 'n') + "\nFUNC " +
                                std::string(40, 'f') + "\nANIM " + std::string(40, 'a') + "\n");
    // Claims a million data lines but has two, the second without a known kind.
    seeds.Add("short-data", std::string("ITEM 1.0\nDATA 1000000\nINT A 1\nbogus\n"));
    seeds.Add("negative-data", std::string("ITEM 1.0\nDATA -4\nSTR A\n"));
    seeds.Add("version", std::string("ITEM 2.0\n"));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(8192);
        ModuleDesc d{};
        Item_SysInitialize(t, &d);
        Item_SysStartup();
        return t;
    }();
    std::string path = Fuzz_WriteFile("in.itm", data, size);
    SysFile f = s->FileOpen(path.c_str(), "rt");
    if (!f) return 0;
    // The file is closed before the result is tested, so a refused item does not leave it open.
    MHANDLE item = item_LoadFile(f, "in.itm");
    s->FileClose(f);
    if (!item) return 0;
    auto* block = static_cast<ItemBlock*>(s->HandleLock(item));
    // The last byte of each field has to be zero, or a long name has run over its terminator; the
    // abort makes that a finding.
    if (block->name[ITEM_NAME_FIELD - 1] || block->function[ITEM_NAME_FIELD - 1] ||
        block->animation[ITEM_NAME_FIELD - 1])
        abort();
    std::vector<std::string> keys;
    // Follows the chain by handle, locking one record at a time. The cap of 100000 keys ends the
    // walk even if the chain loops back on itself.
    for (MHANDLE r = block->data; r && keys.size() < 100000;)
    {
        auto* d = static_cast<ItemData*>(s->HandleLock(r));
        // The key's text lies keyOffset bytes from the start of its own record. It is copied, and
        // `next` read, before the unlock, after which the pointer must not be used.
        keys.emplace_back(reinterpret_cast<char*>(d) + d->keyOffset);
        MHANDLE next = d->next;
        s->HandleUnlock(r);
        r = next;
    }
    s->HandleUnlock(item);
    for (const std::string& k : keys)
    {
        char text[8];
        int32_t i;
        float v;
        // Room for only 7 characters and a terminator, so longer values have to be cut.
        Item_GetDataStr(item, k.c_str(), text, sizeof(text));
        Item_GetDataInt(item, k.c_str(), &i);
        Item_GetDataFloat(item, k.c_str(), &v);
    }
    item_FreeLoaded(item);
    return 0;
}
