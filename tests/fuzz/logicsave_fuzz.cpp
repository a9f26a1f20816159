// Saved logic bytes: the "LogB" module block (Logic_SysRestore) and a logic record with its
// saved-state stack and node list (Logic_RestoreRecord), then saved again.
#include <cstring>

#include "fuzz_support.h"
#include "util/src/list.h"
#include "util/src/res.h"
#include "win/src/content/item.h"
#include "win/src/gameplay/logic.h"

namespace
{

// A record in its saved layout: no links, `nodes` node entries, `copies` stacked copies.
void PutRecord(FuzzBytes& b, int nodes, int copies, bool outermost)
{
    Fuzz_PutU8(b, 0); // actor absent
    Fuzz_PutU8(b, uint32_t(nodes));
    for (int i = 0; i < nodes; ++i)
    {
        Fuzz_PutU32(b, 3);
        Fuzz_PutU32(b, 0xFFFFFFFFu);
        for (int k = 0; k < 3; ++k) Fuzz_PutF32(b, 1.0f);
        for (int k = 0; k < 4; ++k) Fuzz_PutU32(b, uint32_t(k));
    }
    Fuzz_PutU8(b, 2);                                 // chor
    for (int k = 0; k < 3; ++k) Fuzz_PutF32(b, 0.0f); // position copy
    Fuzz_PutU8(b, 0);                                 // sector absent
    Fuzz_PutU16(b, 0);                                // yaw
    Fuzz_PutU32(b, 100);                              // last tick
    Fuzz_PutU8(b, 1);                                 // chor finished
    if (outermost)
    {
        Fuzz_PutU32(b, uint32_t(copies));
        for (int i = 0; i < copies; ++i) PutRecord(b, 0, 0, false);
    }
    Fuzz_PutU8(b, 0);                              // retry
    for (int k = 0; k < 6; ++k) Fuzz_PutU32(b, 0); // velocity, base mode, mode, AI state
    for (int k = 0; k < 4; ++k) Fuzz_PutU8(b, 0);
    for (int k = 0; k < 10; ++k) Fuzz_PutU32(b, 0);
    Fuzz_PutU8(b, 9);
    Fuzz_PutText(b, "BGYStatic");
    Fuzz_PutF32(b, 2.0f);
    Fuzz_PutU16(b, 0);
    Fuzz_PutU8(b, 0); // no taunt
    Fuzz_PutU32(b, nodes ? 0xFFFFFFFFu : 0);
    for (int k = 0; k < 6; ++k) Fuzz_PutF32(b, 0.0f);
    for (int k = 0; k < 3; ++k) Fuzz_PutU8(b, 0);
    Fuzz_PutU32(b, 0);
    Fuzz_PutU16(b, 0);
    for (int k = 0; k < 3; ++k) Fuzz_PutF32(b, 0.0f);
    Fuzz_PutU16(b, 0);
    Fuzz_PutU32(b, 0);
    for (int k = 0; k < 6; ++k) Fuzz_PutU8(b, 1);
    Fuzz_PutU32(b, 0);
    Fuzz_PutU32(b, 0);
    Fuzz_PutU8(b, 0); // target absent
    for (int k = 0; k < 3; ++k) Fuzz_PutF32(b, 0.0f);
    Fuzz_PutU8(b, 0); // target sector absent
    Fuzz_PutU16(b, 0);
    Fuzz_PutU32(b, 2000);
    Fuzz_PutU32(b, 0);
    Fuzz_PutU32(b, 0);
    Fuzz_PutU16(b, 0);
    Fuzz_PutU16(b, 0);
}
} // namespace

// The first byte chooses the reader: even the module block, odd a record.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    FuzzBytes block{0};
    Fuzz_PutText(block, "LogB");
    Fuzz_PutU32(block, 1);
    Fuzz_PutU32(block, 0);
    Fuzz_PutF32(block, 3.0f);
    Fuzz_PutF32(block, 1.0f);
    Fuzz_PutU32(block, 50);
    Fuzz_PutU32(block, 60);
    Fuzz_PutU32(block, 1);
    Fuzz_PutU32(block, 4);
    for (int k = 0; k < 3; ++k) Fuzz_PutF32(block, 2.0f);
    seeds.Add("module-block", block);
    FuzzBytes huge = block;
    huge[29] = 0xFF, huge[30] = 0xFF, huge[31] = 0xFF, huge[32] = 0xFF;
    seeds.Add("spot-count-too-large", huge);
    FuzzBytes record{1};
    PutRecord(record, 2, 3, true);
    seeds.Add("record-nodes-and-copies", record);
    FuzzBytes cut(record.begin(), record.begin() + 40);
    seeds.Add("record-cut", cut);
    FuzzBytes many{1};
    PutRecord(many, 0, 0, true);
    many[24] = 0xFF, many[25] = 0xFF, many[26] = 0xFF, many[27] = 0x7F;
    seeds.Add("copy-count-too-large", many);
    seeds.Add("empty", FuzzBytes{});
    // A record whose node reference is the most negative word: its negation overflowed.
    seeds.Add("crash-node-reference-min",
              FuzzBytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x42, 0x04, 0x00,
                        0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(4096);
        // The Logic module's start-up registers its actor-deletion call in a list.
        Fuzz_StartModules(t, {FUZZ_MODULE(List), FUZZ_MODULE(Res), FUZZ_MODULE(Item)});
        Item_RegisterType();
        Fuzz_StartModules(t, {FUZZ_MODULE(Logic)});
        return t;
    }();
    (void)s;
    if (size == 0) return 0;
    Fuzz_SetStream(data + 1, size - 1);
    Logic_SysOpen();
    if ((data[0] & 1) == 0)
        Logic_SysRestore(Fuzz_StreamRead);
    else
    {
        LogicRecord r{};
        if (Logic_RestoreRecord(Fuzz_StreamRead, &r) == 0) Logic_SaveRecord(Fuzz_Discard, &r);
        Logic_FreeRecord(&r);
    }
    Logic_SysClose();
    return 0;
}
