// Weapon items and weapon records: a weapon item file's keys made into a weapon record by each
// handler's creation (message 101), and a saved weapon record read back (message 124); what was
// made is written again and destroyed.
#include <cstring>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/db.h"
#include "fuzz_support.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "win/src/content/item.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/weapon.h"

namespace
{
// Makes weapon records in two ways, from an item file through a handler's creation message or from
// saved bytes, then saves and destroys them. The first input byte picks the way and the rest is
// the file or the record. The seed helpers put that byte in front: Tagged for item files, Record
// for saved records. Both ways share one set of modules and one player, started on the first input
// and kept for the later ones, so each run must free what it made.
void PutString(FuzzBytes& b, const std::string& text)
{
    Fuzz_PutU8(b, uint32_t(text.size()));
    Fuzz_PutText(b, text);
}

// The DATA line gives the number of lines after it, found by counting line ends, so each line of
// data has to end in '\n'. "INT SHOT_CAPACITY -5\nINT MAX_COUNT 0\n" gives DATA 2.
std::string ItemFile(const std::string& func, const std::string& data)
{
    int lines = 0;
    for (char c : data) lines += c == '\n';
    return "ITEM 1.0\nNAME IPISTOL\nFUNC " + func + "\nANIM vgun.nwx\nDATA " +
           std::to_string(lines) + "\n" + data;
}

// The mode byte is twice the handler's index, which keeps bit 0 clear: 2 picks index 1, the
// pistol, and 14 picks index 7, the TNT.
FuzzBytes Tagged(uint8_t mode, const std::string& text)
{
    FuzzBytes b{mode};
    Fuzz_PutText(b, text);
    return b;
}

FuzzBytes Record(const std::string& handler, int capacity)
{
    // The leading 1 sets bit 0 and sends the input down the record path. The target drops it, so
    // the record proper starts with the handler's name length.
    FuzzBytes b{1};
    Fuzz_PutU8(b, uint32_t(handler.size() & 0xFF));
    Fuzz_PutText(b, handler);
    for (const char* s : {"VGUN.nwx", "Weapon_PistolWaxLogic", "ISCOPE"}) PutString(b, s);
    Fuzz_PutU8(b, 1);
    Fuzz_PutU32(b, 12);
    // This is -3 when read as a signed 32-bit number.
    Fuzz_PutU32(b, 0xFFFFFFFDu);
    for (int i = 0; i < 16; ++i) Fuzz_PutU16(b, uint32_t(i));
    for (int i = 0; i < 11; ++i) Fuzz_PutU8(b, 0); // no sounds
    for (int i = 0; i < 21; ++i) Fuzz_PutF32(b, float(i));
    Fuzz_PutU32(b, 5);
    Fuzz_PutF32(b, 0.2f);
    Fuzz_PutU8(b, 0);
    Fuzz_PutU8(b, 1);
    Fuzz_PutU32(b, 3);
    Fuzz_PutU32(b, uint32_t(capacity));
    Fuzz_PutU32(b, 1);
    PutString(b, "");
    PutString(b, "IAMMO");
    return b;
}
} // namespace

// The first byte chooses: bit 0 clear, an item file (bits 1-4 the handler); set, a record.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    const std::string pistol =
        "STR AMMO iammo\nINT SHOT_CAPACITY 6\nINT SHOT_MULTIPLES 1\nINT REST_CHOR 0\n"
        "INT FIRE_CHOR_1 1\nINT NO_AMMO_CHOR_1 2\nINT RELOAD_CHOR 3\nFLOAT RANGE_1 100.0\n"
        "FLOAT EFFRANGE_1 50.0\nFLOAT DAMAGE_1 10.0\nFLOAT VARIANCE_1 1.0\nFLOAT SPREAD_1 2.0\n"
        "INT FLASH_INTENSITY 5\nFLOAT KICK_AMOUNT 0.4\nINT AUTO_RELOAD 1\n"
        "STR SCOPE_ITEM iscope\nINT SCOPE_X 10\nINT SCOPE_Y 4\nINT SCOPE_FIRE_CHOR_1 7\n";
    seeds.Add("item-pistol", Tagged(2, ItemFile("Weapon_PistolHandler", pistol)));
    seeds.Add("item-rifle", Tagged(4, ItemFile("Weapon_RifleHandler", pistol)));
    seeds.Add("item-fist", Tagged(0, ItemFile("Weapon_FistHandler", "FLOAT RANGE_1 8.0\n")));
    seeds.Add("item-tnt", Tagged(14, ItemFile("Weapon_TNTHandler", "INT MAX_COUNT 9\n")));
    // A huge but valid int, to see what creation and saving do with a count far beyond any real
    // weapon.
    seeds.Add("item-many-pellets",
              Tagged(6, ItemFile("Weapon_ShotgunHandler", "INT SHOT_MULTIPLES 2000000000\n")));
    seeds.Add("item-not-a-number", Tagged(6, ItemFile("Weapon_ShotgunHandler",
                                                      "FLOAT SPREAD_1 nan\nFLOAT DAMAGE_2 inf\n")));
    seeds.Add(
        "item-negative-capacity",
        Tagged(2, ItemFile("Weapon_PistolHandler", "INT SHOT_CAPACITY -5\nINT MAX_COUNT 0\n")));
    seeds.Add("item-long-strings",
              Tagged(2, ItemFile("Weapon_PistolHandler", "STR AMMO " + std::string(200, 'a') +
                                                             "\nSTR FIRE_SOUND_1 " +
                                                             std::string(200, 's') + "\n")));
    seeds.Add("record", Record("Weapon_PistolHandler", 6));
    // 250 still fits the one-byte length, so the record stays well formed while the name is far
    // longer than the others.
    FuzzBytes longName = Record(std::string(250, 'H'), 6);
    seeds.Add("record-long-name", longName);
    FuzzBytes cut = Record("Weapon_PistolHandler", 6);
    cut.resize(cut.size() / 2);
    seeds.Add("record-cut", cut);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static PlayerRecord player{};
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(8192);
        // The modules start in groups because the item type is registered once its module is up
        // and before the costume module starts, and likewise the costume type before the weapon
        // modules.
        Fuzz_StartModules(t, {FUZZ_MODULE(List), FUZZ_MODULE(Symbol), FUZZ_MODULE(Cmm),
                              FUZZ_MODULE(DB), FUZZ_MODULE(Res), FUZZ_MODULE(Item)});
        Item_RegisterType();
        Fuzz_StartModules(t, {FUZZ_MODULE(Wax)});
        Wax_RegisterType();
        Fuzz_StartModules(t, {FuzzModule{Drivers_SysInitialize, nullptr}, FUZZ_MODULE(Sound),
                              FUZZ_MODULE(Task), FUZZ_MODULE(Player), FUZZ_MODULE(Inv),
                              FUZZ_MODULE(Weapon)});
        Weapon_RegisterHandlers();
        player.identityLetter = 'U';
        return t;
    }();
    static const char* const handlers[WEAPON_KINDS] = {
        "Weapon_FistHandler",    "Weapon_PistolHandler",    "Weapon_RifleHandler",
        "Weapon_ShotgunHandler", "Weapon_DBShotgunHandler", "Weapon_SawedShotgunHandler",
        "Weapon_GatlingHandler", "Weapon_TNTHandler",       "Weapon_KnifeHandler"};
    // An empty input has no first byte to choose with, so this must come before data[0] is read.
    if (size == 0) return 0;
    if (!(data[0] & 1))
    {
        std::string path = Fuzz_WriteFile("wpn.itm", data + 1, size - 1);
        SysFile f = s->FileOpen(path.c_str(), "rt");
        if (!f) return 0;
        MHANDLE item = item_LoadFile(f, "wpn.itm");
        s->FileClose(f);
        if (!item) return 0;
        // The remaining seven bits are reduced modulo the number of kinds, so any byte value gives
        // an index inside the table. The handler called comes from this byte, not from the file's
        // FUNC line.
        const char* handler = handlers[(data[0] >> 1) % WEAPON_KINDS];
        // The 4 counts the arguments after it: player, message, item and a zero.
        auto h = CmmEng_Ptr<void*>(CmmEng_CallFunc(handler, 4, &player, 101, item, 0));
        if (h)
        {
            // The order matters: saving needs the record whole, destroying needs its handle still
            // allocated, and the handle goes last. The item is freed after that, whether or not a
            // record was made.
            weapon_SaveRecord(Fuzz_Discard, h);
            weapon_DestroyRecord(nullptr, h);
            s->HandleFree(h);
        }
        item_FreeLoaded(item);
        return 0;
    }
    // The record is set to its default values before the read, because weapon_DestroyRecord below
    // also runs when the read fails part way and must not meet leftover heap bytes.
    MHANDLE h = s->HandleAlloc(sizeof(WeaponRecord));
    if (!h) return 0;
    *static_cast<WeaponRecord*>(s->HandleLock(h)) = WeaponRecord{};
    s->HandleUnlock(h);
    Fuzz_SetStream(data + 1, size - 1);
    if (weapon_RestoreRecord(Fuzz_StreamRead, h) == 0)
    {
        auto* r = static_cast<WeaponRecord*>(s->HandleLock(h));
        // strnlen returns the full field size when there is no terminator, so a name that fills
        // its field to the last byte stops the run here, before the save reads it as a string.
        for (const char* field :
             {r->handlerName, r->costume, r->waxLogicName, r->scopeItem, r->projectile, r->ammo})
            if (strnlen(field, WEAPON_NAME_FIELD) >= size_t(WEAPON_NAME_FIELD)) abort();
        s->HandleUnlock(h);
        weapon_SaveRecord(Fuzz_Discard, h);
    }
    weapon_DestroyRecord(nullptr, h);
    s->HandleFree(h);
    return 0;
}
