// The saved-game slots as the save and load screens read them: the head ("DUSB", version,
// kind, description, picture size) from the bytes, and a slot file's list entry and picture
// read from the same bytes on disk.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "util/src/shellstate.h"
#include "win/src/frontend/iface.h"

namespace
{
FuzzBytes slot_File(uint32_t kind, const char* text, uint32_t width, uint32_t height, size_t pixels)
{
    FuzzBytes out;
    Fuzz_PutText(out, "DUSB");
    Fuzz_PutU32(out, 1);
    Fuzz_PutU32(out, kind);
    char field[15] = {};
    memcpy(field, text, std::min(strlen(text), sizeof(field))); // a full field has no end
    out.insert(out.end(), field, field + sizeof(field));
    Fuzz_PutU32(out, width);
    Fuzz_PutU32(out, height);
    for (size_t i = 0; i < pixels; ++i) Fuzz_PutU8(out, uint32_t(i % 49));
    return out;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("slot", slot_File(2, "At the door", 276, 208, 276 * 208));
    seeds.Add("head-only", slot_File(2, "no picture", 276, 208, 0));
    seeds.Add("picture-cut", slot_File(2, "cut", 276, 208, 5000));
    seeds.Add("small-picture", slot_File(2, "small", 100, 100, 100 * 100));
    seeds.Add("huge-picture", slot_File(2, "huge", 0xFFFFFFFFu, 0xFFFFFFFFu, 16));
    seeds.Add("pushed-game", slot_File(1, "pushed", 0, 0, 0));
    seeds.Add("control-text", slot_File(2,
                                        "ab\x01\x7f\xff"
                                        "cd",
                                        276, 208, 10));
    FuzzBytes cut = slot_File(2, "cut head", 276, 208, 0);
    cut.resize(20);
    seeds.Add("head-cut", cut);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_ServicesWithHeap(8192);
        ModuleDesc desc{};
        IFace_SysInitialize(table, &desc);
        // The program's slots are in the scratch folder's SAVE folder; slot 0 is the file under
        // test.
        snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s", Fuzz_ScratchDir().c_str());
        char path[600];
        Main_MakeSlotName(0, path, sizeof(path)); // makes the folder
        return table;
    }();
    IFaceSlotHead head;
    iface_ParseSlotHead(data, size, &head);
    Fuzz_WriteFile("SAVE/SAVE000.DSG", data, size);
    char** list = iface_BuildGameMenu(IFACE_SAVE_SLOTS);
    iface_FreeGameMenu(list);
    GraphBitmap picture{s->Alloc(uint32_t(IFACE_THUMB_WIDTH * IFACE_THUMB_HEIGHT)),
                        IFACE_THUMB_WIDTH, IFACE_THUMB_HEIGHT, 1};
    iface_LoadSlotPicture(0, &picture);
    s->Free(picture.pixels);
    return 0;
}
