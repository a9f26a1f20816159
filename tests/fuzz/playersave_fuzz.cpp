// Saved player bytes: the "PlyB" module block (Player_SysRestore), the player record stream
// with its inventory (Player_RestorePlayer), a carried object (Inv_RestoreItem) and a ground
// pickup record (Inv_RestorePickup); what was read is written again.
#include <cstring>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "fuzz_support.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "win/src/gameplay/inv.h"
#include "win/src/content/item.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/player_save.h"
#include "win/src/content/wax.h"

namespace
{

// The length goes into a single byte before the text and no terminator follows, so a text must
// stay under 256 characters. "IAMMO" becomes 5 and five letters; an empty text is one zero byte.
void PutString(FuzzBytes& b, const char* text)
{
    Fuzz_PutU8(b, uint32_t(strlen(text)));
    Fuzz_PutText(b, text);
}

// A carried object without costume or sounds.
void PutItem(FuzzBytes& b, const char* name, uint32_t count,
             const char* logic = "Inv_GenericObject")
{
    Fuzz_PutU32(b, 200);
    Fuzz_PutText(b, "OMMA"); // the class code, low byte first
    PutString(b, name);
    PutString(b, "");
    PutString(b, logic);
    Fuzz_PutU8(b, 1);
    Fuzz_PutU8(b, 0);
    PutString(b, ""); // no costume
    Fuzz_PutU8(b, 0); // no instance
    Fuzz_PutU8(b, 0); // no use sound
    Fuzz_PutU8(b, 0); // no fail sound
    Fuzz_PutU32(b, 0);
    Fuzz_PutU32(b, count);
    Fuzz_PutU32(b, 100);
    Fuzz_PutU32(b, 0);
}

// Writes the fixed fields in stream order and then the inventory; the cut seed below counts bytes
// into this layout, so a field added here moves where that cut falls.
void PutRecord(FuzzBytes& b, int items, const char* logic = "Inv_GenericObject")
{
    Fuzz_PutU8(b, 'U');
    PutString(b, "none.itm");
    for (float f : {0.0f, 7.5f, 100.0f}) Fuzz_PutF32(b, f);
    Fuzz_PutU16(b, 182);
    Fuzz_PutU16(b, 91);
    for (float f : {0.0f, 0.0f, 0.0f}) Fuzz_PutF32(b, f);
    Fuzz_PutU32(b, 0x20000004u); // on the ground, the lamp lit
    Fuzz_PutU16(b, 1000);
    for (int k = 0; k < 4; ++k) Fuzz_PutU8(b, 0);
    Fuzz_PutU32(b, 11);
    Fuzz_PutU32(b, 0);
    Fuzz_PutU32(b, 0);
    Fuzz_PutU8(b, 0);
    // A slot is one presence byte, followed by an object only when that byte is 1. With items at
    // 3, slots 11, 12 and 13 are filled; more than 15 items would run past slot 25 and be dropped.
    for (int s = 1; s <= 25; ++s)
    {
        const bool present = s >= 11 && s < 11 + items;
        Fuzz_PutU8(b, present ? 1 : 0);
        // The slot number doubles as the count, so objects of the same name can be told apart:
        // slot 12 holds a count of 12.
        if (present) PutItem(b, "IAMMO", uint32_t(s), logic);
    }
    PutString(b, "ulwin.nwx");
}
} // namespace

// The first byte chooses the reader: 0 the module block, 1 a record, 2 an object, 3 a pickup.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    // The braces make one byte of value 0, the reader choice, and not an empty buffer; the other
    // seeds start the same way.
    FuzzBytes block{0};
    Fuzz_PutText(block, "PlyB");
    Fuzz_PutU32(block, 1);
    Fuzz_PutU32(block, 0);
    Fuzz_PutU8(block, 1); // a star timer
    Fuzz_PutU32(block, 30000);
    Fuzz_PutU32(block, 0);
    Fuzz_PutU8(block, 0);
    Fuzz_PutU32(block, 6);
    Fuzz_PutU32(block, 0);
    seeds.Add("module-block-star", block);
    // Fifteen bytes are the choice byte, the tag, two 32-bit values, the timer flag and just the
    // first byte of 30000, so the input ends inside a value.
    FuzzBytes cut(block.begin(), block.begin() + 15);
    seeds.Add("module-block-cut", cut);
    FuzzBytes record{1};
    PutRecord(record, 3);
    seeds.Add("record-three-items", record);
    // A carried object naming a ground form as its logic: freeing it once freed the player's
    // record as a pickup.
    FuzzBytes groundLogic{1};
    PutRecord(groundLogic, 1, "Inv_GroundObject");
    seeds.Add("crash-carried-ground-logic", groundLogic);
    FuzzBytes otherLogic{1};
    PutRecord(otherLogic, 2, "Inv_GSheriffStar");
    seeds.Add("crash-carried-power-up-logic", otherLogic);
    FuzzBytes unknownLogic{1};
    PutRecord(unknownLogic, 1, "Wpn_NotYetMade");
    seeds.Add("record-carried-unknown-logic", unknownLogic);
    // The first 60 bytes stop one byte short of the end of the third 32-bit value after the four
    // zero bytes, before the first inventory slot.
    FuzzBytes recordCut(record.begin(), record.begin() + 60);
    seeds.Add("record-cut", recordCut);
    FuzzBytes item{2};
    PutItem(item, "IKEY", 1);
    seeds.Add("object", item);
    FuzzBytes pickup{3};
    // This count has to agree with the named entries that follow, here "iammo" and "ikey".
    Fuzz_PutU16(pickup, 2);
    Fuzz_PutU8(pickup, 0); // no sound
    Fuzz_PutU16(pickup, 0);
    PutString(pickup, "iammo");
    Fuzz_PutU16(pickup, 10);
    Fuzz_PutU16(pickup, 0xFFFF);
    Fuzz_PutU16(pickup, 0);
    PutString(pickup, "ikey");
    Fuzz_PutU16(pickup, 1);
    Fuzz_PutU16(pickup, 44);
    Fuzz_PutU16(pickup, 12);
    seeds.Add("pickup-two-entries", pickup);
    FuzzBytes many{3};
    // The count claims 32767 entries and the stream ends right after it.
    Fuzz_PutU16(many, 0x7FFF);
    seeds.Add("pickup-count-too-large", many);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The lambda runs once per process, on the first input. Module state then lives on from input
    // to input, so each case below has to undo what it made.
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(8192);
        // The start is split so that each resource type is registered straight after its own
        // module has started and before the later modules come up.
        Fuzz_StartModules(t, {FUZZ_MODULE(List), FUZZ_MODULE(Symbol), FUZZ_MODULE(Cmm),
                              FUZZ_MODULE(DB), FUZZ_MODULE(Res), FUZZ_MODULE(Item)});
        Item_RegisterType();
        Fuzz_StartModules(t, {FUZZ_MODULE(Wax)});
        Wax_RegisterType();
        Fuzz_StartModules(t, {FuzzModule{Drivers_SysInitialize, nullptr}, FUZZ_MODULE(Sound),
                              FUZZ_MODULE(Task), FUZZ_MODULE(Player), FUZZ_MODULE(Inv)});
        PlayerLink link{};
        Player_SetLink(&link);
        DB_SysOpen();
        Actor_SysOpen();
        return t;
    }();
    (void)s;
    // An empty input has no choice byte, and size - 1 would wrap round to a huge length.
    if (size == 0) return 0;
    Fuzz_SetStream(data + 1, size - 1);
    // Only the low two bits count, so any byte value picks a reader: 7 gives 3, which lands in the
    // default case.
    switch (data[0] & 3)
    {
        case 0:
            Player_SysRestore(Fuzz_StreamRead);
            // The result of the restore is not looked at, so the save also runs on whatever state
            // a refused or half-read block left behind.
            Player_SysSave(Fuzz_DiscardConst);
            Player_EndPowerUps();
            break;
        case 1:
        {
            Actor* a = Actor_New();
            PlayerRecord* r = nullptr;
            // The save needs both an actor and a reader that returned 0. The cleanup below tests r
            // by itself, because a failed restore may still have handed back a record.
            if (a && Player_RestorePlayer(Fuzz_StreamRead, a, &r) == 0)
                Player_SavePlayer(Fuzz_Discard, r);
            if (r)
            {
                // The order matters: items go while the record still exists, the record lets go of
                // the actor, and only then is the record freed. The actor itself is deleted last,
                // after nothing here uses the record.
                Player_DropAllItems(r, 0);
                Player_DetachActor(r);
                Player_Free(r);
            }
            // This global outlives the input; left alone it could still point at the record just
            // freed when the next input starts.
            LocalPlayer = nullptr;
            if (a) Actor_Delete(a);
            break;
        }
        case 2:
        {
            MHANDLE h = nullptr;
            // The handle is used only when the reader returned 0. After a failure nothing is saved
            // or freed here, so a reader that fails must not leave the caller an object to
            // release.
            if (Inv_RestoreItem(Fuzz_StreamRead, &h) == 0)
            {
                Inv_SaveItem(Fuzz_Discard, h);
                Inv_FreeItem(nullptr, h);
            }
            break;
        }
        default:
        {
            GroundPickup* p = nullptr;
            // Same contract as for the object: only a pickup that was read in full is written
            // again and then freed.
            if (Inv_RestorePickup(Fuzz_StreamRead, &p) == 0)
            {
                Inv_SavePickup(Fuzz_Discard, p);
                Inv_FreePickup(p);
            }
            break;
        }
    }
    return 0;
}
