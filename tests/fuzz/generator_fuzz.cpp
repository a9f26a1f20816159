// Generators from outside bytes: the first byte chooses. Even: the rest is a generator item
// file, made into a generator by its keys and run by its task. Odd: the rest is the "GenB"
// block of a saved game, read and saved again.
#include "shot_fuzz_common.h"

// Turns outside bytes into generators along two paths and saves what results through a sink that
// keeps nothing. The seeds put the choosing byte first, so each lands on the path it is built for.
// Bytes on the item path pass through a file and an actor before tasks run over fake time; bytes
// on the other path feed the restore call through the shared stream. Both paths end in the same
// reset, so the services, started once, serve the next input as well.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    // Built with a count because a plain "\0" literal would convert to an empty string and lose
    // the choosing byte.
    const std::string even(1, '\0');
    seeds.Add("item-generator", even + "ITEM 1.0\nNAME GFZ\nFUNC Gen_New\nANIM NULL\nDATA 5\n"
                                       "STR TYPE ITEM\nSTR GENERATE nothing\nFLOAT FREQ -2.0\n"
                                       "INT MAX_GENERATEES 2147483647\nFLOAT RAND 1e30\n");
    seeds.Add("sound-generator", even +
                                     "ITEM 1.0\nNAME GFZ\nFUNC Gen_New\nANIM NULL\nDATA 4\n"
                                     "STR TYPE point_sound\nSTR GENERATE " +
                                     std::string(100, 'w') + "\nFLOAT VOLUME -3\nSTR LOS FALSE\n");
    seeds.Add("no-generatee", even + "ITEM 1.0\nNAME GFZ\nFUNC Gen_New\nANIM NULL\nDATA 1\n"
                                     "FLOAT FREQ 1\n");
    FuzzBytes block{1};
    Fuzz_PutText(block, "GenB");
    Fuzz_PutU32(block, 1);
    Fuzz_PutU32(block, 1);
    Fuzz_PutU32(block, 1);
    Fuzz_PutU32(block, 77); // object id
    Fuzz_PutU32(block, 0);  // ITEM
    Fuzz_PutU8(block, 5);
    Fuzz_PutText(block, "gammo");
    for (int i = 0; i < 3; ++i) Fuzz_PutF32(block, 10.0f);
    Fuzz_PutU32(block, 0); // sector
    Fuzz_PutU16(block, 0);
    for (int i = 0; i < 5; ++i) Fuzz_PutU32(block, 1000);
    Fuzz_PutU32(block, 1);
    Fuzz_PutF32(block, 0.0f);
    Fuzz_PutF32(block, 100.0f);
    Fuzz_PutF32(block, 127.0f);
    Fuzz_PutU32(block, 0x7fffffff);
    Fuzz_PutU32(block, 1);
    Fuzz_PutU32(block, 1);
    Fuzz_PutU8(block, 1);
    Fuzz_PutU8(block, 0);
    Fuzz_PutU32(block, 2); // generatees
    Fuzz_PutU32(block, 0);
    Fuzz_PutU32(block, 12345);
    Fuzz_PutU32(block, 7); // an unknown kind
    Fuzz_PutU32(block, 0); // the sound: none
    Fuzz_PutU32(block, 1); // started
    seeds.Add("block", block);
    FuzzBytes many = block;
    // Bytes 13 to 16 are the third word after the tag: 1 choosing byte, 4 of tag and two words of
    // 4 come before it. Little-endian, it becomes 0x7FFFFFFF.
    many[13] = 0xFF, many[14] = 0xFF, many[15] = 0xFF, many[16] = 0x7F;
    seeds.Add("block-many", many);
    FuzzBytes sector = block;
    // Byte 43 is the low byte of the sector word, after the 5-letter name and three floats, so the
    // sector becomes 64 in place of 0.
    sector[43] = 0x40;
    seeds.Add("block-sector", sector);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = shotfuzz::Start();
    // Must come before data[0] is read; an empty input has no choosing byte.
    if (size == 0) return 0;
    if ((data[0] & 1) == 0)
    {
        shotfuzz::WriteItem("gfz.itm", data + 1, size - 1);
        MHANDLE item = Item_LoadItem("gfz.itm");
        Actor* a = item ? Actor_New() : nullptr;
        if (a)
        {
            Actor_SetPosition(a, 20, 0, 20, &shotfuzz::room->sector);
            CmmWord argv[4] = {CmmEng_Word(a), LOGIC_MSG_CREATE, CmmEng_Word(item), 0};
            Gen_New(4, argv);
            // The actor is gone before the generators start, while the item stays loaded until
            // they have run and been saved.
            Actor_Delete(a);
            Gen_StartAll();
            for (int i = 0; i < 4; ++i)
            {
                Host_AdvanceFakeTime(3000);
                Task_Process();
            }
            Gen_SysSave(Fuzz_DiscardConst);
        }
        // Tests the item alone, so it is also freed when no actor could be made.
        if (item) Res_Free(reinterpret_cast<ResHandle>(item));
    }
    else
    {
        Fuzz_SetStream(data + 1, size - 1);
        // Only a restore that returned 0 is saved again.
        if (Gen_SysRestore(Fuzz_StreamRead) == 0) Gen_SysSave(Fuzz_DiscardConst);
    }
    (void)s;
    shotfuzz::Reset();
    return 0;
}
