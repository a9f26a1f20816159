// Shared shell services: the game settings item file, the player's option bits, placing the
// player, the level statistics and rating, the listed sounds and the saved-game value helpers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cmath>
#include <string>

#include "db/src/actor.h"
#include "db/src/sector.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "contracts/bytes.h"
#include "win/src/shell/control.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/shell/main_options.h"
#include "win/src/shell/mainframe.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/multiplayer/deadreck.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/gameplay/player.h"
#include "win/src/multiplayer/router.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "win/src/shell/standins.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/services.h"

// Holds a name of up to 63 characters, the most that Main_LoadGameSettings reads into its 64-byte
// buffer, plus ".wav" and the closing zero: 63 + 4 + 1 = 68.
char DefaultPickupSound[68];
// Slot 0 marks the lobby arrival as told to the other players, slot 1 the joining of a team.
// Main_SpawnPlayer sets each with its first message, so later spawns stay silent.
uint32_t JoinAnnounced[2];

namespace
{
// Unconnected, until the wiring point gives the item reader: no item file is ever found.
// The item file's keys: 1 when the key is there.
int settings_Text(MHANDLE item, const char* key, char* buffer, int size)
{
    return Item_GetDataStr(item, key, buffer, size) == 0 ? 1 : 0;
}
int settings_Number(MHANDLE item, const char* key, int32_t* value)
{
    return Item_GetDataInt(item, key, value) == 0 ? 1 : 0;
}

// The priority is cut to a byte; the values Main_ReadSoundList hands over (107, 64 and 1) fit. The
// result travels as a plain number so that any registrar's result fits ListedSounds.
uintptr_t settings_RegisterSound(const char* name, int32_t priority)
{
    return reinterpret_cast<uintptr_t>(
        Sound_RegisterDigi(name, FourCC_Code("WAVD"), static_cast<uint8_t>(priority)));
}
MainSoundRegistrar settings_register = settings_RegisterSound;

// The copy, with its closing zero, lives on the services heap and must go back there, which
// settings_FreeNames does. Null when the heap is full, and then the name slot simply stays empty.
char* settings_Copy(const char* text)
{
    size_t length = strlen(text);
    char* copy = static_cast<char*>(pServices->Alloc(static_cast<uint32_t>(length + 1)));
    if (copy) memcpy(copy, text, length + 1);
    return copy;
}

// Empties the slots as it frees them, so a second call, or a reload after Main_FreeSettings, does
// not free a name twice.
void settings_FreeNames()
{
    for (int n = 0; n < 10; ++n)
    {
        if (WeaponNames[n]) pServices->Free(WeaponNames[n]);
        if (AmmoNames[n]) pServices->Free(AmmoNames[n]);
        WeaponNames[n] = AmmoNames[n] = nullptr;
    }
}

void settings_SetBit(uint32_t bit, bool on)
{
    if (on)
        GameSettings |= bit;
    else
        GameSettings &= ~bit;
}
} // namespace

void Main_SetSoundRegistrar(MainSoundRegistrar registrar)
{
    // Null puts the default back, so Main_ReadSoundList can call through the pointer without
    // testing it.
    settings_register = registrar ? registrar : settings_RegisterSound;
}

// Returns 0 and leaves all settings as they were when the item cannot be loaded; otherwise the
// result is that of freeing the item. The item stays loaded until the end because even the movie
// names are read from it.
int Main_LoadGameSettings(void)
{
    const MHANDLE item = Item_LoadItem("dustrel.itm");
    if (!item) return 0;
    char text[64];
    // A missing key keeps the pickup sound that was set before.
    if (settings_Text(item, "DEFSND_PICKUP", text, sizeof(text)))
        snprintf(DefaultPickupSound, sizeof(DefaultPickupSound), "%s.wav", text);
    int32_t value = 0;
    // A missing key counts as zero, so the bit is cleared and not left over from an earlier load.
    settings_SetBit(0x8, settings_Number(item, "GORE_SWITCH", &value) && value != 0);
    value = 0;
    settings_SetBit(0x10, settings_Number(item, "GORE_DEF", &value) && value != 0);

    char back[5];
    // The starting text comes from bit 0x10, so GORE_DEF must have been read by now. It is what
    // remains if the lookup below leaves the buffer as it is.
    snprintf(back, sizeof(back), "%s", (GameSettings & 0x10) ? "46" : "61");
    Platform_GetBaseValue("Internal Backswitching", back, sizeof(back));
    Platform_SetBaseValue("Internal Backswitching", back);
    // Comparing three characters takes in the closing zero, so only exactly "46" clears the bit;
    // "461" or "61" sets it. With GORE_DEF at 1 and the starting text unchanged, the bit ends up
    // clear.
    settings_SetBit(0x2, strncmp(back, "46", 3) != 0);

    // Freed before the refill: otherwise the old copies would leak, and a key absent from this
    // item would keep its old name. Slot 0 stays null because the keys run from 1 to 9.
    settings_FreeNames();
    for (int n = 1; n <= 9; ++n)
    {
        char key[16];
        snprintf(key, sizeof(key), "WEAPON_%d", n);
        if (settings_Text(item, key, text, sizeof(text))) WeaponNames[n] = settings_Copy(text);
        snprintf(key, sizeof(key), "AMMO_%d", n);
        if (settings_Text(item, key, text, sizeof(text))) AmmoNames[n] = settings_Copy(text);
    }

    // The recipe module's mode 2 (levels only) also skips the opening movies once recipes exist.
    bool skip = CommandLineFlags[MAIN_OPT_LEVEL] || CommandLineFlags[MAIN_OPT_BATCH] ||
                CommandLineFlags[MAIN_OPT_HOST] || CommandLineFlags[MAIN_OPT_LOBBY] ||
                CommandLineFlags[MAIN_OPT_JOIN];
    if (!skip)
    {
        if (settings_Text(item, "PREOPEN", text, sizeof(text))) Movie_Play(text, 1);
        if (settings_Text(item, "OPEN1", text, sizeof(text))) Movie_Play(text, 1);
    }
    return Res_Free(reinterpret_cast<ResHandle>(item));
}

// Bit 0x4 follows the interface's invincibility setting in game types 1 to 3 and is cleared in the
// others, network games included.
void Main_ResetPlayerOptions(void)
{
    if (GameType >= 1 && GameType <= 3 && IFace_GetInvincibility())
        PlayerOptionFlags |= 0x4;
    else
        PlayerOptionFlags &= ~0x4u;
    // 0x4 is left out of this mask because it has just been decided above.
    PlayerOptionFlags &= ~(0x1u | 0x2u | 0x8u | 0x10u | 0x20u | 0x40u | 0x80u | 0x100u);
    // Debug bits outside this mask, such as 0x4 and the console's 0x40000, survive the reset.
    DebugFlags &= ~(0x1u | 0x2u | 0x8u | 0x10u | 0x20u | 0x40u | 0x80u | 0x1000u);
    // The player's movement effects and the automap's reveal are reset by their own modules
    // once they are written.
}

// With a start position the player enters play there; with null the player waits in the lobby,
// hidden. Does nothing if there is no player record or it already has an actor, so a repeated call
// does not make a second one.
void Main_SpawnPlayer(const NetStartPosition* start)
{
    PlayerRecord* record = static_cast<PlayerRecord*>(LocalPlayer);
    if (!record || record->actor) return;
    if (!LoadedLevel)
    {
        Shell_SetGameState(2);
        return;
    }
    const MHANDLE level = static_cast<MHANDLE>(LoadedLevel);
    // The level stays locked while its sectors are in use, so each way out from here on has to
    // unlock it.
    pServices->HandleLock(level);
    Router_PurgeSoundMessages();
    Control_SysPause();
    Control_SysResume();

    Actor* actor = Actor_NewWithNID(0);
    if (!actor)
    {
        pServices->HandleUnlock(level);
        pServices->LogError("Main_SpawnPlayer: no actor for the player\n");
        return;
    }
    const SectorArray sectors = Level_GetSectorArray(reinterpret_cast<ResHandle>(LoadedLevel));
    Sector* sector = sectors.count > 0 ? &sectors.sectors[0] : nullptr;
    // The place of a player without a start position, far from the origin on the y axis.
    float x = 0.0f, y = -10000.0f, z = 0.0f;
    if (start)
    {
        x = start->x;
        y = start->y;
        z = start->z;
        // The sector is looked up by its id, then by the point, and failing both the level's first
        // sector serves. The pointer stays null only in a level without sectors.
        sector = Sector_FindById(&sectors, start->sectorId);
        if (!sector) sector = Sector_FindByPoint(&sectors, x, y, z);
        // Turns degrees into units of 16384 to the circle, rounded to the nearest: 90 * 45.5112 =
        // 4096.008 gives 4096.
        auto angle = [](float degrees) { return Angle(int32_t(lroundf(degrees * 45.5112f))); };
        actor->yaw = angle(start->angles[0]);
        actor->pitch = angle(start->angles[1]);
        actor->roll = angle(start->angles[2]);
    }
    if (!sector && sectors.count > 0) sector = &sectors.sectors[0];
    Actor_SetPosition(actor, x, y, z, sector);

    Actor_AddPlayer(actor);
    // The team bits are cleared first, since the choice below only adds one. Game classes 1, 4 and
    // 5 take the side from Team, classes 2 and 3 put everyone on blue, and the rest have no team.
    actor->logicClass &= ~LOGIC_TEAM_MASK;
    const bool network = GameType == 4 || GameType == 5;
    const bool announcing = network && (GameClass == 1 || GameClass == 4 || GameClass == 5);
    if (start && network)
    {
        if (announcing)
            actor->logicClass |= Team == 1 ? LOGIC_RED_TEAM : Team == 2 ? LOGIC_BLUE_TEAM : 0;
        else if (GameClass == 2 || GameClass == 3)
            actor->logicClass |= LOGIC_BLUE_TEAM;
    }
    if (start)
    {
        actor->flags |= ACTOR_ISEYE | ACTOR_FLAGS_DIRTY;
        World* world = World_GetWorld();
        for (int v = 0; world && v < world->viewCount; ++v)
            if (world->views[v]) View_SetEyeActor(world->views[v], actor);
    }
    else
    {
        actor->flags &= ~ACTOR_VISIBLE;
        actor->flags |= ACTOR_FLAGS_DIRTY;
        actor->logicClass |= LOGIC_IN_LOBBY;
    }
    // Team, position and flags are settled before this, as the network part below reads the team
    // and sends the actor out.
    Player_AttachActor(record, actor);
    pServices->HandleUnlock(level);

    if (network)
    {
        int32_t text = 0;
        const uint32_t team = actor->logicClass & LOGIC_TEAM_MASK;
        // Picks at most one message per spawn. Entering the lobby in game type 4 gives 5116; a
        // first start with Team 1 in game class 1 gives 5117, with Team 2 it gives 5118. Zero
        // means nothing is said.
        if (!start && GameType == 4 && !JoinAnnounced[0])
        {
            JoinAnnounced[0] = 1;
            text = 5116;
        }
        else if (start && announcing && !JoinAnnounced[1] &&
                 (team == LOGIC_RED_TEAM || team == LOGIC_BLUE_TEAM))
        {
            JoinAnnounced[1] = 1;
            text = team == LOGIC_RED_TEAM ? 5117 : 5118;
        }
        Router_AnnounceSelf();
        dbm_SendActorCreate(actor, NET_DEST_ALL_OBJECTS);
        char format[80] = "";
        if (text && Info_GetText(text, format, sizeof(format)))
        {
            // The text is the message table's: its one "%s" is replaced, never used as a format.
            std::string line = format;
            const size_t at = line.find("%s");
            if (at != std::string::npos) line.replace(at, 2, PlayerName);
            Dbm_SendComment(line.c_str(), NET_DEST_ALL_OBJECTS);
        }
        DeadReck_PostActorInfo(actor);
    }
    Dbm_SortScores();
    Router_SetClassIgnore(NET_CLASS_DEADRECK, 0);
    Main_LoadPalettes(reinterpret_cast<ResHandle>(LoadedLevel));
    if (start && !Main_EntryFadeDone()) Main_StartFade();
    Shell_SetGameState(1);
    Main_SetScenario(2);
    // Said once the player takes keys in play, so that what waits for it can be keyed to it.
    if (start && network) pServices->LogStatus("Main_SpawnPlayer: the player is in play\n");
}

// Serves saving and loading alike: the stream either takes the byte or overwrites it. The flag is
// one byte in the file and comes back as 0 or 1, so a flag of 5 becomes 1 even when saving.
int Main_SerializeBool(int (*stream)(void* data, uint32_t bytes), uint32_t* flag)
{
    uint8_t byte = *flag ? 1 : 0;
    int result = stream(&byte, 1);
    *flag = byte != 0 ? 1 : 0;
    return result;
}

// Works in both directions like Main_SerializeBool. The byte order is fixed, lowest first,
// whatever the machine: 0x12345678 travels as 78 56 34 12.
int Main_SerializeU32(int (*stream)(void* data, uint32_t bytes), uint32_t* word)
{
    uint8_t bytes[4] = {static_cast<uint8_t>(*word), static_cast<uint8_t>(*word >> 8),
                        static_cast<uint8_t>(*word >> 16), static_cast<uint8_t>(*word >> 24)};
    int result = stream(bytes, 4);
    *word = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return result;
}

// A "NUM SOUNDS" line must come before the entries it covers, because it makes the table they are
// stored in.
void Main_ReadSoundList(void* file)
{
    char line[1024];
    while (pServices->FileGets(static_cast<SysFile>(file), line, sizeof(line)))
    {
        int count = 0;
        if (sscanf(line, "NUM SOUNDS: %d", &count) == 1)
        {
            if (ListedSounds) pServices->Free(ListedSounds);
            ListedSounds = nullptr;
            ListedSoundCount = 0;
            // With a count out of range there is no list, so the entries that follow are skipped
            // until another header gives a usable count.
            if (count <= 0 || count > MAIN_MAX_LISTED_SOUNDS) continue;
            uint32_t bytes = static_cast<uint32_t>(count) * sizeof(uintptr_t);
            ListedSounds = static_cast<uintptr_t*>(pServices->Alloc(bytes));
            if (!ListedSounds) continue;
            // Slots that no line fills read as 0.
            memset(ListedSounds, 0, bytes);
            ListedSoundCount = count;
            continue;
        }
        int index = -1;
        char cls = 0;
        char name[260];
        // Blank lines and others without all three fields are passed over. The width of 259 leaves
        // room for the closing zero in the name.
        if (sscanf(line, "%d %c %259s", &index, &cls, name) != 3) continue;
        if (!ListedSounds || index < 0 || index >= ListedSoundCount) continue;
        // The line "3 H door.wav" registers door.wav with priority 107 in slot 3; M gives 64, and
        // any other letter 1. A repeated index replaces the earlier result.
        int32_t priority = cls == 'H' ? 107 : cls == 'M' ? 64 : 1;
        ListedSounds[index] = settings_register(name, priority);
    }
}

void Main_FreeSettings(void)
{
    settings_FreeNames();
    if (ListedSounds) pServices->Free(ListedSounds);
    ListedSounds = nullptr;
    ListedSoundCount = 0;
}
