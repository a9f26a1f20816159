// Saved AI nodes: the first byte chooses. Even: the rest is the "NodB" block of a saved game.
// Odd: the rest is a run of nodes in their saved form (as a logic record keeps its own), each
// read and saved again until the bytes run out.
#include "fuzz_support.h"
#include "util/src/list.h"
#include "win/src/gameplay/node.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    FuzzBytes block{0};
    Fuzz_PutText(block, "NodB");
    Fuzz_PutU32(block, 1);
    Fuzz_PutU32(block, 0);
    seeds.Add("block", block);
    FuzzBytes wrong = block;
    wrong[5] = 2;
    seeds.Add("block-wrong-version", wrong);
    FuzzBytes nodes{1};
    for (uint32_t type : {2u, 3u, 0u})
    {
        Fuzz_PutU32(nodes, type);
        Fuzz_PutU32(nodes, type == 0 ? 0xFFFFFFFFu : 0x7FFFFFFFu); // none, or beyond the level
        for (int k = 0; k < 3; ++k) Fuzz_PutF32(nodes, 1.5f);
        Fuzz_PutU32(nodes, 120000);
        Fuzz_PutU32(nodes, 1);
        Fuzz_PutU32(nodes, type == 3 ? 1 : 0);
        Fuzz_PutU32(nodes, 77);
    }
    seeds.Add("three-nodes", nodes);
    seeds.Add("node-cut", FuzzBytes(nodes.begin(), nodes.begin() + 23));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(4096);
        Fuzz_StartModules(t, {FUZZ_MODULE(List), FUZZ_MODULE(Node)});
        return t;
    }();
    (void)s;
    if (size == 0) return 0;
    Fuzz_SetStream(data + 1, size - 1);
    Node_SysOpen();
    if ((data[0] & 1) == 0)
        Node_SysRestore(Fuzz_StreamRead);
    else
    {
        AINode node{};
        for (int i = 0; i < 64 && Node_RestoreRecord(Fuzz_StreamRead, &node) == 0; ++i)
        {
            // A restored copy holds no visible list and may stand in the level's lists.
            if (node.visible != 0) __builtin_trap();
            Node_SaveRecord(Fuzz_Discard, &node);
            AINode* kept = node.listIndex == NODE_TEMP_LIST
                               ? Node_AddTemporary(node.sector, node.x, node.y, node.z)
                               : Node_AddPermanent(node.sector, node.x, node.y, node.z);
            if (kept) Node_FromRef(Node_GetRef(kept));
        }
        Node_LinkVisible();
    }
    Node_SysClose();
    return 0;
}
