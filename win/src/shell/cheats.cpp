// The cheat codes: typed characters are collected in a keyboard context of their own after the
// cheat-entry key, matched against the code table and, once a whole code is typed, its effect
// runs. Also the debug dumps the codes write and the level-checksum report.
#include "win/src/shell/cheats.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "db/src/actor.h"
#include "eng/src/render.h"
#include "util/src/display3d.h"
#include "util/src/kbd.h"
#include "util/src/memory.h"
#include "util/src/path.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/map.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/weapon.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"
#include "win/src/multiplayer/server.h"
#include "win/src/shell/editor.h"
#include "win/src/shell/main_options.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/maindebug.h"
#include "win/src/shell/rcp.h"
#include "win/src/shell/services.h"
#include "win/src/shell/standins.h"

namespace
{
// The table is kept with every character moved by this offset, so the codes do not stand in
// the program as plain text; the terminating zero stays zero.
constexpr unsigned char CHEATS_OFFSET = 0x2D;

// The array holds 31 characters and a terminator, the same size as the typed buffer, so
// cheats_Match can walk both with one index.
struct StoredCode
{
    unsigned char text[CHEATS_TYPED_MAX + 1];
};

// Being consteval, it runs while compiling, so the table receives shifted bytes: 'd' (0x64) is
// stored as 0x91. The array starts zeroed and the loop writes at most 31 characters, which keeps
// the last byte as terminator; a longer literal would be cut without notice.
consteval StoredCode cheats_Scramble(const char* plain)
{
    StoredCode code{};
    for (int i = 0; plain[i] && i < CHEATS_TYPED_MAX; ++i)
        code.text[i] =
            static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) + CHEATS_OFFSET);
    return code;
}

// clang-format off
constexpr StoredCode cheats_table[CHEATS_CODES] = {
    cheats_Scramble("dzreveal"),  cheats_Scramble("dzcentre"),  cheats_Scramble("dzdebug"),
    cheats_Scramble("dzportals"), cheats_Scramble("dzgod"),     cheats_Scramble("dzarsenal"),
    cheats_Scramble("dzmirror"),  cheats_Scramble("dzhop"),     cheats_Scramble("dzfreeze"),
    // 10-15 and 17-22 are the names of the recipe's levels they jump to.
    cheats_Scramble("demo"),      cheats_Scramble("canyon"),    cheats_Scramble("mesa"),
    cheats_Scramble("quarry"),    cheats_Scramble("ridge"),     cheats_Scramble("gulch"),
    cheats_Scramble("dzminer"),   cheats_Scramble("outpost"),   cheats_Scramble("ranch"),
    cheats_Scramble("depot"),     cheats_Scramble("fort"),      cheats_Scramble("saloon"),
    cheats_Scramble("station"),   cheats_Scramble("dzwild"),    cheats_Scramble("dzskip"),
    cheats_Scramble("dzammo"),    cheats_Scramble("dzneeds"),   cheats_Scramble("dzlucky"),
    cheats_Scramble("dzsip"),     cheats_Scramble("dzgulp"),    cheats_Scramble("dzflask"),
    cheats_Scramble("dzscratch"), cheats_Scramble("dzbruise"),  cheats_Scramble("dzwound"),
    cheats_Scramble("dzcorral"),  cheats_Scramble("dzfinale"),  cheats_Scramble("dzprobe"),
    cheats_Scramble("dzcrash"),   cheats_Scramble("dzfly"),     cheats_Scramble("dzlabels"),
    cheats_Scramble("dzframes"),  cheats_Scramble("dzghost"),   cheats_Scramble("dzroster"),
    cheats_Scramble("dzrail"),    cheats_Scramble("dzoil"),     cheats_Scramble("dznothing"),
    cheats_Scramble("dzbogus"),   cheats_Scramble("dzlamp"),    cheats_Scramble("dzstar"),
    cheats_Scramble("dzbright"),  cheats_Scramble("dzfps"),     cheats_Scramble("dzmem"),
    cheats_Scramble("dztex"),     cheats_Scramble("dzpos"),     cheats_Scramble("dzconsole"),
    cheats_Scramble("dzeditor"),  cheats_Scramble("dzcloak"),   cheats_Scramble("dzearwax"),
    cheats_Scramble("dzheap"),    cheats_Scramble("dznet"),     cheats_Scramble("dzpower"),
    cheats_Scramble("dzgate"),    cheats_Scramble("dzbadge"),   cheats_Scramble("dzslot"),
    cheats_Scramble("dzactors"),  cheats_Scramble("dzsum"),     cheats_Scramble("dzcard"),
};
// clang-format on

constexpr uint8_t cheats_groupA[] = {1,  2,  3,  5,  6,  8,  25, 27, 28, 29, 30,
                                     31, 32, 38, 41, 44, 47, 48, 49, 56, 60, 63};
// These codes are dropped in network games. Cheats_RunCode looks in group A first, then here, and
// sends the rest to group C, so a new code left out of both lists runs as group C. The numbers are
// table positions counted from 1: inserting a code in the middle of cheats_table shifts both lists
// and the switch cases.
constexpr uint8_t cheats_groupB[] = {9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                     19, 20, 21, 22, 23, 24, 26, 34, 35};

// State of the single entry that can run at a time. While capturing is false, context is null, and
// typed[count] stays 0 so the text can be matched after each key. lastCode deliberately outlives
// Cheats_ResetCapture, because the level jumps read it after the entry has been closed. queued
// tells a fed text from keys typed here.
struct CaptureState
{
    KbdContext* context = nullptr;
    bool capturing = false;
    char typed[CHEATS_TYPED_MAX + 1] = {};
    int count = 0;
    char lastCode[40] = {};
    bool queued = false;
};
CaptureState cheats_state;

// The list's length is taken from the array type, so a group can grow without a separate count to
// update.
template <size_t N> bool cheats_In(const uint8_t (&list)[N], int code)
{
    for (uint8_t c : list)
        if (c == code) return true;
    return false;
}

// Null while no local player is set, so callers test the result or ask cheats_Alive first.
PlayerRecord* cheats_Player()
{
    return static_cast<PlayerRecord*>(LocalPlayer);
}

// Also false without a player, which lets callers dereference cheats_Player() after it without a
// second test.
bool cheats_Alive()
{
    const PlayerRecord* p = cheats_Player();
    return p && !(p->stateFlags & PLAYER_DEAD);
}

// Game types 4 and 5 count as network games; the answer blocks group B and decides whether a group
// A code is announced.
bool cheats_Network()
{
    return GameType == 4 || GameType == 5;
}

void cheats_Text(const char* text)
{
    Info_PostText(text, 1);
}

// Overwrites the context pointer without destroying the old one, so it may be called only while
// capturing is false. Both callers check that, and Cheats_ResetCapture restores it.
void cheats_StartEntry()
{
    cheats_state.context = Kbd_CreateContext();
    if (cheats_state.context)
    {
        Kbd_ClearMaskAll(cheats_state.context, BUFFER_OUT);
        Kbd_ClearMaskAll(cheats_state.context, KBD_MASK_STATE_OUT);
    }
    memset(cheats_state.typed, 0, sizeof(cheats_state.typed));
    cheats_state.count = 0;
    memset(cheats_state.lastCode, 0, sizeof(cheats_state.lastCode));
    cheats_state.capturing = true;
}

// The code that the typed text equals (1-66, first in table order), 0 for none; `longest` gets
// the longest run of leading characters that any code shares with the text.
int cheats_Match(const char* typed, int* longest)
{
    // Counts how far the text follows some code. For "dzs" the best run is 3, since "dzskip"
    // starts that way, and the entry may go on; for "dzq" it is 2, less than the three typed
    // characters, and the caller gives the entry up.
    int best = 0;
    for (int n = 0; n < CHEATS_CODES; ++n)
    {
        const unsigned char* stored = cheats_table[n].text;
        for (int i = 0; i <= CHEATS_TYPED_MAX; ++i)
        {
            // The terminator is stored unshifted and must not be shifted back: it would become
            // 0xD3 and never equal the end of the typed text.
            const unsigned char plain =
                stored[i] ? static_cast<unsigned char>(stored[i] - CHEATS_OFFSET) : 0;
            if (plain != static_cast<unsigned char>(typed[i]))
            {
                if (i > best) best = i;
                break;
            }
            // Both texts ended together, so this is the whole code and not just its beginning. The
            // remaining codes are not looked at, which makes the first of two equal entries win.
            if (plain == 0)
            {
                if (longest) *longest = i > best ? i : best;
                return n + 1;
            }
        }
    }
    if (longest) *longest = best;
    return 0;
}

// Marks the local player's actor after a group A effect. It is called even when the effect itself
// found the player dead and did nothing.
void cheats_MarkCheater()
{
    PlayerRecord* p = cheats_Player();
    if (p && p->actor) p->actor->flags |= ACTOR_CHEATER | ACTOR_FLAGS_DIRTY;
}

// A typed cheat of a network game is told to every player.
void cheats_Announce()
{
    char text[120];
    snprintf(text, sizeof(text), "$$7800$$%s$$", PlayerName[0] ? PlayerName : "Player");
    uint8_t* m = NetMsg_MakeDbmComment(text);
    // Without a message the announcement is dropped; the cheat has already taken effect by then.
    if (!m) return;
    NetMsgHeader h{};
    // The header is read back, given a new source and written again, so its other fields keep what
    // NetMsg_MakeDbmComment put there.
    NetMsg_ReadHeader(m, &h);
    // The sender's id carries the client number above the low 11 bits: client 3 gives 3 << 11 =
    // 0x1800. The cast to unsigned comes first so the shift works on an unsigned value.
    h.source = static_cast<NetId>(static_cast<uint32_t>(Router_GetLocalClient()) << 11);
    NetMsg_WriteHeader(m, h);
    NetMsg_Post(NET_DEST_ALL_OBJECTS, 0, m);
}

// Slots 1 to 9 are the weapon slots; slot 0 is left alone, and empty slots are skipped.
void cheats_ReloadWeapons(PlayerRecord* p)
{
    for (int slot = 1; slot <= 9; ++slot)
        if (p->slots[slot]) Weapon_ReloadSlot(p, slot);
}

// Code 6: the scope, a default weapon in every empty weapon slot, 100 rounds for every weapon
// held.
void cheats_Arsenal()
{
    PlayerRecord* p = cheats_Player();
    if (!p) return;
    Player_PickupItem(p, "iscope", 0);
    for (int slot = 1; slot <= 9; ++slot)
    {
        // An empty slot gets its default weapon, if WeaponNames has one, and the pass moves on.
        // Rounds are therefore added only for weapons already held when the loop reached their
        // slot.
        if (!p->slots[slot])
        {
            if (WeaponNames[slot]) Player_PickupItem(p, WeaponNames[slot], slot);
            continue;
        }
        char name[INV_NAME_FIELD] = "";
        {
            // The name is copied out under the lock, so the handle is free again before the item
            // file is loaded and the inventory changes.
            const auto* item = static_cast<const InvItem*>(pServices->HandleLock(p->slots[slot]));
            if (item) snprintf(name, sizeof(name), "%s", item->name);
            pServices->HandleUnlock(p->slots[slot]);
        }
        char file[INV_NAME_FIELD + 8];
        snprintf(file, sizeof(file), "%.32s.itm", name);
        MHANDLE item = name[0] ? Item_LoadItem(file) : nullptr;
        if (!item) continue;
        char ammo[INV_NAME_FIELD] = "";
        // Item_GetDataStr reports success with 0. A weapon without an AMMO entry, or with an empty
        // one, gets no rounds.
        const bool named = Item_GetDataStr(item, "AMMO", ammo, sizeof(ammo)) == 0 && ammo[0];
        // The ammo name now lies in a local buffer, so the item can be released here, ahead of the
        // early exit below.
        Res_Free(reinterpret_cast<ResHandle>(item));
        if (!named) continue;
        Inv_AddItem(p, ammo, 0, 100);
        // Reloading follows the added rounds, so the new ammunition is already in the inventory
        // when the slot is filled.
        Weapon_ReloadSlot(p, slot);
    }
}

void cheats_Badge()
{
    // The 200 points must be added before the rating is computed, since they count towards the
    // badge tested below.
    GameStats[2] += 200;
    Info_PostMessage(728);
    const int32_t rating = Shell_ComputeRating(GameStats);
    PlayerRecord* p = cheats_Player();
    // The highest badge is tried first and one run grants at most one. A rating of 13000 at
    // BadgeLevel 0 goes straight to 3 and gives "isher", without "idep"; the same rating at level
    // 3 fails all three tests and posts 729. The level rises even when there is no player to
    // receive the item.
    if (rating >= 15500 && BadgeLevel < 4)
    {
        BadgeLevel = 4;
        if (p) Player_PickupItem(p, "imarsh", 0);
        Info_PostMessage(732);
    }
    else if (rating >= 12400 && BadgeLevel < 3)
    {
        BadgeLevel = 3;
        if (p) Player_PickupItem(p, "isher", 0);
        Info_PostMessage(731);
    }
    else if (rating >= 9300 && BadgeLevel < 2)
    {
        BadgeLevel = 2;
        if (p) Player_PickupItem(p, "idep", 0);
        Info_PostMessage(730);
    }
    else
        Info_PostMessage(729);
}

// Steps through three states, one per use: log opened, bit 0x40000 added, then that bit cleared
// and the log closed. Bit 0x80000 is only read here, so the cycle depends on Main_OpenLog to keep
// it up to date.
void cheats_ConsoleStep()
{
    if (!(DebugFlags & 0x80000))
        Main_OpenLog(1);
    else if (!(DebugFlags & 0x40000))
        DebugFlags |= 0x40000;
    else
    {
        DebugFlags &= ~0x40000u;
        Main_OpenLog(0);
    }
}

void cheats_JoiningSwitch()
{
    // Switching on works in any game type, but switching off only in type 5; elsewhere a bit
    // already set stays set and no text appears.
    if (PlayerOptionFlags & 0x200)
    {
        if (GameType == 5)
        {
            cheats_Text("No Users Disabled!\n");
            PlayerOptionFlags &= ~0x200u;
        }
        return;
    }
    cheats_Text("No Users Enabled!\n");
    PlayerOptionFlags |= 0x200;
}

// A dump file in the current directory: the "Attempting" text, then the dump or the failure.
void cheats_Dump(const char* name, const char* attempting, const char* activated,
                 const char* failure, void (*dump)(SysFile))
{
    // Shared frame of the file dumps. It opens and closes the file itself, so the dump callback
    // only writes to the handle and must not close it.
    cheats_Text(attempting);
    SysFile file = pServices->FileOpen(name, "w");
    if (!file)
    {
        char text[400];
        // The failure text is used as the format, with ProgramPath as its single argument. It may
        // hold one %s or none, as the sound dump's does; any other conversion would read an
        // argument that is not there.
        snprintf(text, sizeof(text), failure, ProgramPath);
        cheats_Text(text);
        return;
    }
    cheats_Text(activated);
    dump(file);
    pServices->FileClose(file);
}

void cheats_MemoryDumps()
{
    char dir[300] = "";
    // With no program path the directory stays empty and the logs go to the current directory. The
    // formats below add no separator between directory and file name.
    if (ProgramPath[0]) Path_GetFullDirectory(ProgramPath, dir);
    char name[320];
    snprintf(name, sizeof(name), "%smalloc.log", dir);
    Memory_DumpMallocHeap(0, name);
    snprintf(name, sizeof(name), "%sheap.log", dir);
    if (MainHandleHeap) Memory_DumpHeap(MainHandleHeap, 0, name);
    snprintf(name, sizeof(name), "%sres.log", dir);
    Res_Dump(name, 0);
    cheats_Text("MEMORY DUMP ACTIVATED\n");
}

// Gives the network dump the one-argument form cheats_Dump expects, taking the rest from globals.
// Without game info the session name is passed as an empty text, not as null.
void cheats_NetDump(SysFile file)
{
    const NetGameInfo* info = Server_GetGameInfo();
    Dbm_DumpNetworkUsage(file, LevelName, info ? info->name : "", PlayerName);
}

// The checksum report; 0 when it was written.
int cheats_WriteChecksum()
{
    SysFile file = pServices->FileOpen("checksum.err", "wt");
    if (!file) return 1;
    // These values stand when no level is loaded or its lock fails. The report then shows FFFFFFFF
    // for both and Final=00000000, because equal values cancel in the XOR.
    uint32_t level = 0xFFFFFFFFu, data = 0xFFFFFFFFu;
    if (LoadedLevel)
    {
        const MHANDLE h = static_cast<MHANDLE>(LoadedLevel);
        if (const Level* l = static_cast<const Level*>(pServices->HandleLock(h)))
        {
            level = l->levelChecksum;
            data = l->dataChecksum;
        }
        pServices->HandleUnlock(h);
    }
    const NetGameInfo* info = Server_GetGameInfo();
    pServices->FilePrintf(file, "Level=%08X / Data=%08X / Final=%08X / Server=%08X\n", level, data,
                          level ^ data, info ? info->announcedChecksum : 0u);
    pServices->FileClose(file);
    return 0;
}

// The level stays locked for the whole command, which works on the raw pointer. Level and actor
// are passed as null when there is none.
void cheats_MapCommand(int command)
{
    const MHANDLE h = static_cast<MHANDLE>(LoadedLevel);
    auto* level = static_cast<Level*>(h ? pServices->HandleLock(h) : nullptr);
    PlayerRecord* p = cheats_Player();
    Map_DoCommand(nullptr, level, p ? p->actor : nullptr, command);
    if (h) pServices->HandleUnlock(h);
}

// Does nothing for a dead or missing player, so the healing codes cannot bring anyone back.
void cheats_Health(float amount)
{
    if (cheats_Alive()) Player_AddHealth(cheats_Player()->actor, amount);
}

void cheats_Hurt(float amount)
{
    if (cheats_Alive()) Player_Damage(cheats_Player(), amount, 1);
}

// Toggles a player option bit, with the message when it was switched on (or always).
void cheats_Option(uint32_t bit, int32_t message, bool onlyWhenOn)
{
    PlayerOptionFlags ^= bit;
    // The bit is tested after the toggle, so it shows the new state. With bit 0x40 and onlyWhenOn,
    // the first use posts the message and the second clears the bit silently.
    if (!onlyWhenOn || (PlayerOptionFlags & bit)) Info_PostMessage(message);
}

// Needs a case for each number in cheats_groupA: a listed code without one would do nothing, yet
// still mark and announce the player.
void cheats_GroupA(int code)
{
    PlayerRecord* p = cheats_Player();
    switch (code)
    {
        case 1:
            cheats_MapCommand(14);
            Info_PostMessage(707);
            break;
        case 2:
            cheats_MapCommand(15);
            break;
        case 3:
            DebugFlags ^= 0x8;
            Info_PostMessage(700);
            break;
        case 5:
            if (cheats_Alive()) cheats_Option(0x2, 702, false);
            break;
        case 6:
            cheats_Arsenal();
            Info_PostMessage(703);
            break;
        case 8:
            Player_ToggleFastJump();
            Info_PostMessage(713);
            break;
        case 25:
            PlayerOptionFlags ^= 0x8;
            // Weapons are reloaded only when the option has just been switched on; switching it
            // off leaves them as they are.
            if ((PlayerOptionFlags & 0x8) && p) cheats_ReloadWeapons(p);
            Info_PostMessage(708);
            break;
        case 27:
            cheats_Option(0x10, 710, false);
            break;
        case 28:
            cheats_Health(1.0f);
            break;
        case 29:
            cheats_Health(3.0f);
            break;
        case 30:
            cheats_Health(10.0f);
            break;
        case 31:
            cheats_Hurt(1.0f);
            break;
        case 32:
            cheats_Hurt(3.0f);
            break;
        case 38:
            Player_ToggleFlyMode();
            Info_PostMessage(718);
            break;
        case 41:
            cheats_Option(0x40, 717, true);
            break;
        case 44:
            Misc_AddOil(30);
            Info_PostMessage(721);
            break;
        case 47:
            Player_ToggleInfiniteOil();
            Info_PostMessage(722);
            break;
        case 48:
            if (cheats_Alive())
            {
                Player_StartStarTask();
                Info_PostMessage(723);
            }
            break;
        case 49:
            Info_PostMessage(Player_ToggleFullBright() ? 725 : 726);
            break;
        case 56:
            if (cheats_Alive())
            {
                Player_StartCloakTask();
                Info_PostMessage(724);
            }
            break;
        case 60:
            if (cheats_Alive())
            {
                Player_ToggleDamageBoost();
                Info_PostMessage(727);
            }
            break;
        case 63:
            if (cheats_Alive())
            {
                Player_ToggleSlot9Move();
                Info_PostMessage(733);
            }
            break;
        default:
            break;
    }
}

void cheats_GroupB(int code)
{
    switch (code)
    {
        case 9:
            DebugFlags ^= 0x80;
            Info_PostMessage(706);
            break;
        // Codes 16 and 23 need cases of their own because their typed texts, "dzminer" and
        // "dzwild", are not the names of the levels they jump to.
        case 16:
            Rcp_JumpToLevel(static_cast<MHANDLE>(LoadedRecipe), "miner");
            break;
        case 23:
            Rcp_JumpToLevel(static_cast<MHANDLE>(LoadedRecipe), "wilderns");
            break;
        case 24:
            Server_RequestEndLevel();
            break;
        case 26:
            Cheats_GetRequiredObjects(LevelName);
            Info_PostMessage(709);
            break;
        case 34:
            Logic_SetAllKilled();
            Info_PostMessage(714);
            break;
        case 35:
            if (GameType == 1)
            {
                // The module mode is set before the level is asked to end, so it is already in
                // force when that request is made.
                Rcp_SetModuleMode(1);
                Server_RequestEndLevel();
            }
            break;
        // Typing "mesa" matches code 12 and jumps to the level "mesa". This relies on
        // Cheats_CheckCodes having filled lastCode before the code runs. A number added to
        // cheats_groupB without its own case also ends up here and has its text taken as a level
        // name.
        default:
            // The level jumps: the code's own text names the recipe's level.
            Rcp_JumpToLevel(static_cast<MHANDLE>(LoadedRecipe), cheats_state.lastCode);
            break;
    }
}

// Takes the codes in neither list, except 45. They ask for no start option, run in any game type
// and leave the cheater mark alone.
void cheats_GroupC(int code)
{
    PlayerRecord* p = cheats_Player();
    switch (code)
    {
        case 4:
            Render_ToggleAdjoinTraversal();
            Info_PostMessage(711);
            break;
        case 7:
            Render_MirrorLevel();
            Info_PostMessage(712);
            break;
        case 33:
            cheats_Hurt(10.0f);
            break;
        case 36:
            Map_ToggleProbe();
            break;
        case 37:
            Main_WriteCrashDump();
            break;
        case 39:
            Map_ToggleLabels();
            break;
        case 40:
            cheats_Option(0x20, 715, true);
            break;
        case 42:
            cheats_Option(0x80, 716, true);
            break;
        case 43:
            if (p && p->actor) Info_PostMessage(Player_ToggleRailRide(p) ? 719 : 720);
            break;
        case 46:
        {
            char text[64];
            snprintf(text, sizeof(text), "%d bogus textures cleared",
                     Level_ClearHiddenWallTextures());
            cheats_Text(text);
            break;
        }
        case 50:
            DebugFlags ^= 0x40;
            break;
        case 51:
            DebugFlags ^= 0x1;
            break;
        case 52:
            DebugFlags ^= 0x1000;
            break;
        case 53:
            DebugFlags ^= 0x2;
            break;
        case 54:
            cheats_ConsoleStep();
            break;
        case 55:
            Editor_Open();
            break;
        case 57:
            cheats_Dump("duearwax.txt", "Attempting SOUND DUMP\n", "SOUND DUMP ACTIVATED\n",
                        "failed to open file for SOUND DUMP ", Sound_DumpUsage);
            break;
        case 58:
            cheats_MemoryDumps();
            break;
        case 59:
            cheats_Dump("dunet.dmp", "Attempting NET DUMP \n", "NET DUMP ACTIVATED\n",
                        "Failed to open file for NET DUMP on path %s\n", cheats_NetDump);
            break;
        case 61:
            cheats_JoiningSwitch();
            break;
        case 62:
            cheats_Badge();
            break;
        case 64:
            cheats_Dump("duactor.dmp", "Attempting ACTOR DUMP \n", "ACTOR DUMP ACTIVATED\n",
                        "Failed to open file for ACTOR DUMP on path %s\n", Actor_DumpAll);
            break;
        case 65:
            // Saying "saved" is kept for a report that really was written.
            cheats_Text(cheats_WriteChecksum() == 0 ? "Checksum data saved\n"
                                                    : "Checksum data not saved\n");
            break;
        case 66:
            DebugFlags ^= 0x4;
            // The new state of the bit is passed on, so the flag and the statistics display change
            // together.
            Display3D_SetStatsEnabled((DebugFlags & 0x4) ? 1 : 0);
            break;
        default:
            break;
    }
}
} // namespace

void Cheats_BeginCapture(void)
{
    // Pressing the entry key again during an entry must not restart it, or the characters typed so
    // far would be lost.
    if (cheats_state.capturing) return;
    // Keys typed from here are the keyboard's own, never a queued text's.
    cheats_state.queued = false;
    cheats_StartEntry();
}

void Cheats_ResetCapture(void)
{
    // Can be called with no entry running. lastCode and queued are left as they are, since a
    // matched code still needs them.
    memset(cheats_state.typed, 0, sizeof(cheats_state.typed));
    cheats_state.count = 0;
    cheats_state.capturing = false;
    if (cheats_state.context)
    {
        Kbd_DestroyContext(cheats_state.context);
        cheats_state.context = nullptr;
    }
}

void Cheats_QueueString(const char* text)
{
    if (!text) return;
    // A running entry is joined, not restarted: the text follows what was already typed and the
    // whole entry then counts as queued.
    if (!cheats_state.capturing) cheats_StartEntry();
    // capturing can be true with a null context when creating it failed, so the pointer needs its
    // own test.
    if (!cheats_state.context) return;
    cheats_state.queued = true;
    // The context's ring holds what one code needs; a longer text cannot be a code.
    for (int i = 0; text[i] && i < CHEATS_TYPED_MAX; ++i)
        Kbd_PushChar(cheats_state.context, text[i]);
}

void Cheats_CheckCodes(void)
{
    while (cheats_state.capturing && cheats_state.context)
    {
        const uint32_t key = Kbd_GetKey(cheats_state.context);
        // No key is waiting: the partial text stays, and the next call carries on from it.
        if (!key) return;
        // The codes are lower case, so "DZGOD" typed with shift matches too. The cast to unsigned
        // char is needed because tolower is undefined for negative values.
        const char c = static_cast<char>(tolower(static_cast<unsigned char>(Kbd_ScanToAscii(key))));
        // Stops at 31 characters, which leaves the last byte of typed for the terminator.
        if (cheats_state.count >= CHEATS_TYPED_MAX)
        {
            Cheats_ResetCapture();
            return;
        }
        cheats_state.typed[cheats_state.count++] = c;
        cheats_state.typed[cheats_state.count] = 0;
        int longest = 0;
        // A key without a character can follow no code.
        const int code = c ? cheats_Match(cheats_state.typed, &longest) : 0;
        // Matching happens after each key, so a code fires with its last character and needs no
        // Enter. It follows that no code may be the beginning of another: the shorter would fire
        // first and the longer could not be typed.
        if (code)
        {
            snprintf(cheats_state.lastCode, sizeof(cheats_state.lastCode), "%s",
                     cheats_state.typed);
            const bool queued = cheats_state.queued;
            // The entry is closed before the effect runs. Closing it afterwards would tear down a
            // capture that the effect itself had started.
            Cheats_ResetCapture();
            Cheats_RunCode(code, queued ? 1 : 0);
        }
        else if (!c || longest < cheats_state.count)
            Cheats_ResetCapture();
    }
}

// Checks the code's group and runs its effect. Code 45 is accepted and ends the entry like the
// others, but has no effect.
void Cheats_RunCode(int code, int queued)
{
    if (code < 1 || code > CHEATS_CODES) return;
    if (cheats_In(cheats_groupA, code))
    {
        const int32_t* options = IFace_GetStartOptions();
        // Group A is refused silently, with no mark and no announcement, unless start option 2 or
        // 4 is set; missing options count as not set.
        if (!options || !(options[2] || options[4])) return;
        cheats_GroupA(code);
        cheats_MarkCheater();
        // Only codes typed here are announced, and only in network games; a queued text runs
        // without telling the others.
        if (!queued && cheats_Network())
            cheats_Announce();
        else if (queued)
            cheats_state.queued = false;
    }
    else if (cheats_In(cheats_groupB, code))
    {
        if (!cheats_Network()) cheats_GroupB(code);
    }
    else if (code != 45)
        cheats_GroupC(code);
}

// Drops the result, so a caller cannot tell whether the report was written; code 65 uses the inner
// function to find out.
void Cheats_WriteChecksumError(void)
{
    cheats_WriteChecksum();
}

int Cheats_GetRequiredObjects(const char* levelName)
{
    PlayerRecord* p = cheats_Player();
    if (!p || !levelName) return 0;
    char base[MAIN_NAME_FIELD] = "";
    Path_GetBaseName(levelName, base);
    char name[MAIN_NAME_FIELD + 8];
    snprintf(name, sizeof(name), "%s.itm", base);
    MHANDLE item = Item_LoadItem(name);
    if (!item)
    {
        pServices->LogError("Cheats_GetRequiredObjects: Can't find <%s>\n", name);
        return 0;
    }
    // A missing or empty key is passed over and the loop goes on, so the numbering may have gaps.
    for (int i = 0; i < 15; ++i)
    {
        // The buffer is emptied on each pass, so a failed read cannot hand out the previous item
        // again.
        char key[16], wanted[INV_NAME_FIELD] = "";
        snprintf(key, sizeof(key), "PC_%d", i);
        if (Item_GetDataStr(item, key, wanted, sizeof(wanted)) == 0 && wanted[0])
            Player_PickupItem(p, wanted, 0);
    }
    Res_Free(reinterpret_cast<ResHandle>(item));
    return 0;
}

int Cheats_IsCapturing(void)
{
    return cheats_state.capturing ? 1 : 0;
}

int Cheats_FindCode(const char* text)
{
    // Text is compared as given, without lowering its case: "dzgod" gives 5, "DZGOD" gives 0.
    // Empty text matches no code.
    if (!text || strlen(text) > CHEATS_TYPED_MAX) return 0;
    char typed[CHEATS_TYPED_MAX + 1] = {};
    snprintf(typed, sizeof(typed), "%s", text);
    return cheats_Match(typed, nullptr);
}

const char* Cheats_CodeText(int code, char* buffer, int size)
{
    if (code < 1 || code > CHEATS_CODES || !buffer || size <= 0) return nullptr;
    const unsigned char* stored = cheats_table[code - 1].text;
    int i = 0;
    // Stops one short of size to leave room for the terminator, so a small buffer gets a cut text:
    // code 5 with size 4 gives "dzg".
    for (; stored[i] && i < size - 1; ++i) buffer[i] = static_cast<char>(stored[i] - CHEATS_OFFSET);
    buffer[i] = 0;
    return buffer;
}
