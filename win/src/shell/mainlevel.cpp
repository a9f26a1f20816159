/*
 * Starts and unloads a level and draws the load screen meanwhile. A start opens the per-level
 * modules, loads the level file and, when fresh, its objects and script, then compares checksums
 * in a network game and starts the music. An unload goes the other way: the level's resources are
 * freed while the modules are still open, and the modules close after that. The load screen is a
 * nested state shared by the whole load; loaders report steps to it, and each report also keeps
 * window messages, background work and sound going. LoadedLevel and the handles kept here must
 * change together, which level_Release sees to.
 */
#include "win/src/shell/mainlevel.h"

#include <strings.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/wall.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/render_polycache.h"
#include "util/src/color.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/network.h"
#include "util/src/res.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/shell/cheats.h"
#include "win/src/shell/main_settings.h"
#include "win/src/content/texture.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/gameplay/enemy.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/weapon.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/gen.h"
#include "win/src/gameplay/node.h"
#include "win/src/gameplay/shot.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/services.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"
#include "util/src/sound.h"
#include "util/src/text.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/deadreck.h"
#include "win/src/content/elevator.h"
#include "win/src/content/inf.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/shell/mainframe.h"
#include "win/src/multiplayer/server.h"
#include "win/src/shell/standins.h"
#include "win/src/frontend/muscript.h"
#include "win/src/content/trigger.h"

// Run in this order and ended by null. SysCloseList is its exact reverse, so a module closes
// before those that were opened ahead of it; a new module has to go into both lists at mirrored
// places.
const MainLevelFunc SysOpenList[] = {
    Misc_SysOpen,     Router_SysOpen, Server_SysOpen,   NetMsg_SysOpen,   Node_SysOpen,
    Actor_SysOpen,    FX_SysOpen,     Logic_SysOpen,    Enemy_SysOpen,    Gen_SysOpen,
    Elevator_SysOpen, Weapon_SysOpen, Shot_SysOpen,     DB_SysOpen,       Trigger_SysOpen,
    Screen_SysOpen,   Map_SysOpen,    MuScript_SysOpen, DeadReck_SysOpen, nullptr};

const MainLevelFunc SysCloseList[] = {
    DeadReck_SysClose, MuScript_SysClose, Map_SysClose,    Screen_SysClose,   Trigger_SysClose,
    DB_SysClose,       Shot_SysClose,     Weapon_SysClose, Elevator_SysClose, Gen_SysClose,
    Enemy_SysClose,    Logic_SysClose,    FX_SysClose,     Actor_SysClose,    Node_SysClose,
    NetMsg_SysClose,   Server_SysClose,   Router_SysClose, Misc_SysClose,     nullptr};

// Empty when resources are not being tracked. Main_UnloadLevel takes a name here as the sign that
// tracking has to be stopped and written.
char TrackingFileName[MAIN_NAME_FIELD];

namespace
{
constexpr uint32_t LEVEL_TYPE_NFNT = FourCC_Code("NFNT");
constexpr uint32_t LEVEL_TYPE_INFF = FourCC_Code("INFF");
constexpr uint32_t LEVEL_TYPE_MSCB = FourCC_Code("MSCB");
constexpr int32_t LOAD_TEXT_X = 40, LOAD_TEXT_Y = 420, LOAD_TEXT_WIDTH = 320;
constexpr int32_t LOAD_BAR_X = 80, LOAD_BAR_WIDTH = 240, LOAD_BAR_HEIGHT = 5;

bool level_open = false;   // the per-level modules are open
ResHandle level_music = 0; // the level record's script too, which frees it
// The name used for the last level file, with its "H" when the 3D variant was taken. It outlives
// the unload, so that starting the same level again can be recognised.
char level_previous[MAIN_NAME_FIELD];
char level_base[MAIN_NAME_FIELD]; // the loaded level's base name
// The names of both archives double as marks: a name is kept only when its archive was opened, and
// an empty one leaves nothing for the unload to close.
char level_recipeArchive[MAIN_NAME_FIELD];
char level_levelArchive[MAIN_NAME_FIELD];

// A signal handler may write little more than an object of this type, so the handler sets the flag
// and Main_ProcessMessages acts on it later.
volatile std::sig_atomic_t level_signalled = 0;
bool level_handlers = false;

ResHandle level_objects = 0;
ResHandle level_script = 0;
ResHandle level_loaded = 0; // the level this module loaded (what LoadedLevel names then)

// The load screen.
struct LoadScreen
{
    // Counts the begins without an end. The outermost begin opens the screen and the outermost end
    // closes it; those in between just count.
    int nesting = 0;
    ResHandle font = 0; // 'NFNT', or 0: the system font
    ResHandle palette = 0;
    // 0 also means that no screen is shown, and the drawing functions return early on it, so a run
    // without a display passes through the same calls.
    ResHandle picture = 0;
    uint32_t colour = 0;
    int32_t lineHeight = 10;
    GraphRect text{};
    GraphRect bar{};
    // The picture's pixels under the text and the bar, one byte each, saved so that either can be
    // redrawn without blitting the whole picture.
    std::vector<uint8_t> underText, underBar;
    int32_t textId = 0;
    char line[256] = "";
    // Progress in steps: the running stage reaches from "before" to "done", out of "total".
    // "drawn" is the bar's width on the screen in pixels, with -1 for none yet, which makes the
    // next update draw it.
    int32_t total = 0, done = 0, before = 0, drawn = -1;
};
LoadScreen load;

// The level loader's creator while a restored game's level is loaded: only the AI nodes'
// objects are made (the game's actors come from the save, the nodes are not saved). The node's
// object is a bare local actor that goes at once, so nothing is announced to or asked of peers.
Actor* level_CreateNodeOnly(const char* name, Sector* sector, float x, float y, float z, int,
                            uint32_t)
{
    char file[ITEM_NAME_FIELD + 8];
    snprintf(file, sizeof(file), "%.*s.itm", ITEM_NAME_FIELD - 1, name ? name : "");
    MHANDLE item = Item_LoadItem(file);
    if (!item) return nullptr;
    // Filled with zeros and copied one byte short, so the name is terminated even when the item's
    // field is full.
    char function[ITEM_NAME_FIELD] = {};
    if (const auto* block = static_cast<const ItemBlock*>(pServices->HandleLock(item)))
        memcpy(function, block->function, sizeof(function) - 1);
    pServices->HandleUnlock(item);
    if (strcasecmp(function, "Node_New") == 0)
    {
        if (Actor* object = Actor_New())
        {
            Actor_SetPosition(object, x, y, z, sector);
            // The same three words a create message carries: the object, the message and the item.
            // Node_New can therefore be called directly, without sending a message.
            CmmWord argv[3] = {reinterpret_cast<CmmWord>(object), LOGIC_MSG_CREATE,
                               reinterpret_cast<CmmWord>(item)};
            Node_New(3, argv);
            Actor_Delete(object);
        }
    }
    Res_Free(reinterpret_cast<ResHandle>(item));
    return nullptr;
}

// Makes the level's AI nodes again from its object file, placing nothing else (no actors, no
// start positions).
int level_RemakeNodes(const char* file)
{
    LevelLinks* links = Level_GetLinks();
    // The loader's callbacks are swapped for one load and put back straight after it, whether it
    // worked or not. Otherwise the next fresh start would make nodes and no actors.
    const LevelLinks kept = *links;
    links->createActorByName = level_CreateNodeOnly;
    links->setStartPosition = nullptr;
    links->addStartPosition = nullptr;
    level_objects = Res_Alloc(LEVEL_TYPE_OBTF, file);
    *links = kept;
    if (level_objects) Res_SetDiscard(level_objects, 1);
    return level_objects ? 0 : 1;
}

// Releases the level, its objects and its script (script first) and forgets them.
void level_Release()
{
    if (level_script) Res_Free(level_script);
    level_script = 0;
    if (level_objects) Res_Free(level_objects);
    level_objects = 0;
    if (LoadedLevel) Res_Free(reinterpret_cast<ResHandle>(LoadedLevel));
    LoadedLevel = nullptr;
    // The music script is forgotten and not freed, since the level record released above owns it.
    level_loaded = level_music = 0;
}

void level_OnSignal(int)
{
    level_signalled = 1;
}

// Strips the folders and everything from the first dot on: "maps\ARENA.LVT" becomes "ARENA", and
// "a.b.lvt" becomes "a". A name too long for the buffer is cut.
void level_BaseName(const char* name, char* out, size_t size)
{
    const char* cut = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') cut = p + 1;
    snprintf(out, size, "%s", cut);
    if (char* dot = strchr(out, '.')) *dot = 0;
}

bool level_FileExists(const char* name)
{
    SysFile file = pServices->FileOpen(name, "rb");
    if (!file) return false;
    pServices->FileClose(file);
    return true;
}

// The picture's rows under a rectangle (clipped to the picture).
void load_Save(const GraphBitmap* picture, const uint8_t* pixels, const GraphRect& r,
               std::vector<uint8_t>& out)
{
    // Starts as zeros, so pixels of the rectangle that lie outside the picture come back as colour
    // 0.
    out.assign(size_t(r.width) * size_t(r.height), 0);
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x)
        {
            const int32_t px = r.x + x, py = r.y + y;
            if (px >= 0 && py >= 0 && px < picture->width && py < picture->height)
                out[size_t(y) * size_t(r.width) + size_t(x)] =
                    pixels[size_t(py) * size_t(picture->width) + size_t(px)];
        }
}

// Puts the saved pixels back from column "from" of the rectangle on, skipping what falls outside
// the screen. The bar uses "from" to restore just the part to its right.
void load_Restore(GraphBitmap* screen, const GraphRect& r, const std::vector<uint8_t>& saved,
                  int32_t from = 0)
{
    auto* out = static_cast<uint8_t*>(screen->pixels);
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = from; x < r.width; ++x)
        {
            const int32_t px = r.x + x, py = r.y + y;
            if (px >= 0 && py >= 0 && px < screen->width && py < screen->height)
                out[size_t(py) * size_t(screen->width) + size_t(px)] =
                    saved[size_t(y) * size_t(r.width) + size_t(x)];
        }
}

// Runs a drawing step on the back buffer and then on the front buffer (whose unlock shows it),
// once when both are the same pixels.
template <typename F> void load_OnScreens(F draw)
{
    DisplayBufferDesc back{};
    void* backPixels = nullptr;
    // When the back buffer cannot be locked, backPixels stays null and the front buffer is still
    // drawn.
    if (Display_LockBuffer(DisplayBuffer_Back, &back) == 0)
    {
        backPixels = back.pixels;
        draw(&back);
        Display_UnlockBuffer(DisplayBuffer_Back, &back);
    }
    DisplayBufferDesc front{};
    if (Display_LockBuffer(DisplayBuffer_Front, &front) == 0)
    {
        // With shared pixels the drawing is skipped, but the lock and unlock still happen, because
        // the unlock is what brings the picture to the screen.
        if (front.pixels != backPixels) draw(&front);
        Display_UnlockBuffer(DisplayBuffer_Front, &front);
    }
}

void load_DrawPicture(GraphBitmap* screen)
{
    if (!load.picture) return;
    const MHANDLE handle = reinterpret_cast<MHANDLE>(load.picture);
    const auto* picture = static_cast<const GraphBitmap*>(pServices->HandleLock(handle));
    // In a loaded picture the pixels field holds a memory handle and not an address. It has to be
    // locked, and a second bitmap with the real address made, before anything can be blitted from
    // it.
    const MHANDLE pixelBlock = static_cast<MHANDLE>(picture->pixels);
    GraphBitmap plain{pServices->HandleLock(pixelBlock), picture->width, picture->height, 1};
    Graph_Blit(screen, nullptr, 0, 0, &plain);
    pServices->HandleUnlock(pixelBlock);
    pServices->HandleUnlock(handle);
    // A frame two pixels outside the bar: for the bar at x 80 and 240 wide it starts at 78 and is
    // 244 wide. The bar's own redraws therefore never touch it.
    Graph_DrawBox(screen, nullptr, load.bar.x - 2, load.bar.y - 2, load.bar.width + 4,
                  load.bar.height + 4, 0);
}

// The load screen's font; the system font when "sf3.fnx" did not load as a font.
MHANDLE load_Font()
{
    if (load.font)
    {
        const MHANDLE font = reinterpret_cast<MHANDLE>(load.font);
        // A real font holds its own handle in "self"; a resource that was loaded but is not a font
        // fails this test.
        const bool real = static_cast<const NfntFont*>(pServices->HandleLock(font))->self == font;
        pServices->HandleUnlock(font);
        if (real) return font;
    }
    return Text_GetSystemFont();
}

void load_DrawText(GraphBitmap* screen)
{
    // The picture goes back first, so a shorter line leaves nothing of a longer one behind it.
    // With an empty line this simply clears the text.
    load_Restore(screen, load.text, load.underText);
    const MHANDLE font = load_Font();
    if (!font || !load.line[0]) return;
    Text_PrintfAt(font, screen, &load.text, load.text.x + load.text.width / 2,
                  load.text.y + load.lineHeight - 2, load.colour, 0, TEXT_CENTRE, "%s", load.line);
}

void load_DrawBar(GraphBitmap* screen, int32_t width)
{
    // Restoring to the right of the new width and filling to its left means that a bar which gets
    // shorter is drawn correctly too.
    load_Restore(screen, load.bar, load.underBar, width);
    Graph_FillRect(screen, nullptr, load.bar.x, load.bar.y, width, load.bar.height, load.colour);
}

// Sets the handles to 0 as well as freeing them, so a late progress call finds no picture and
// draws nothing.
void load_Release()
{
    if (load.font) Res_Free(load.font);
    if (load.picture) Res_Free(load.picture);
    if (load.palette) Res_Free(load.palette);
    load.font = load.picture = load.palette = 0;
    load.underText.clear();
    load.underText.shrink_to_fit();
    load.underBar.clear();
    load.underBar.shrink_to_fit();
}
} // namespace

// Calls the functions up to the null and stops at the first result that is not 0, which it
// returns; the ones after it are not called.
int Main_RunLevelList(const MainLevelFunc* list)
{
    // A restore opens the per-level modules too; the unload must close them after either.
    if (list == SysOpenList) level_open = true;
    for (; *list; ++list)
    {
        int result = (*list)();
        if (result != 0) return result;
    }
    return 0;
}

// Starts a level by name and returns 0 when it is running. A start that is not fresh leaves out
// the object file and the INF script. A failed start frees the level but leaves the modules open,
// with level_open set, and Main_UnloadLevel closes them.
int Main_StartLevel(const char* name, int fresh)
{
    Display_SetTintLevel(0);
    FadeLevel = 0;
    char base[MAIN_NAME_FIELD];
    level_BaseName(name ? name : "", base, sizeof(base));
    snprintf(level_base, sizeof(level_base), "%s", base);

    if (CommandLineFlags[MAIN_OPT_TRACK])
    {
        snprintf(TrackingFileName, sizeof(TrackingFileName), "%.250s%.250s.trk", ProgramDirectory,
                 base);
        Res_StartTracking();
    }

    Main_ResetPlayerOptions();
    // These bits belong to one level. Among them is 0x200000, which makes Main_UnloadLevel drop
    // the player's items.
    GameFlags &= ~0x3F0000u;
    LevelSummary[0] = LevelSummary[1] = 0;
    JoinAnnounced[0] = JoinAnnounced[1] = 0;
    // The first frames of a level are special to the play frame, which holds back flips and wall
    // updates by this count, so it has to start at 0 again.
    FrameCounter = 0;

    // A fresh start has 30 steps more, the same number that Main_BeginActorLoad adds.
    Main_BeginLoadScreen(fresh ? 90 : 60);
    Main_UpdateLoadScreen(900, 0, 1, 0);

    Main_RunLevelList(SysOpenList);
    level_open = true;

    Network_ResetStats();
    memset(LevelStats, 0, sizeof(int32_t) * 14);

    // Game types 4 and 5 play at one fixed difficulty, which takes the last branch below and gives
    // 455 and 227, whatever was chosen before.
    if (GameType == 4 || GameType == 5) Difficulty = 0x200000;
    if (Difficulty == 0x100000)
        Player_SetSkillValues(910, 455);
    else if (Difficulty == 0x400000 || Difficulty == 0x800000)
        Player_SetSkillValues(227, 113);
    else
        Player_SetSkillValues(455, 227);

    level_recipeArchive[0] = 0;
    // The recipe's own archive, its name with ".vlt" in place of the extension. Game type 3 does
    // not use one, and the unload makes the same test.
    if (GameType != 3 && LoadedRecipe)
    {
        char recipe[MAIN_NAME_FIELD] = "";
        Res_GetName(reinterpret_cast<ResHandle>(LoadedRecipe), recipe, sizeof(recipe));
        if (char* dot = strchr(recipe, '.')) *dot = 0;
        if (recipe[0])
        {
            snprintf(level_recipeArchive, sizeof(level_recipeArchive), "%.500s.vlt", recipe);
            // An archive that does not open is no failure; clearing the name just keeps the unload
            // from closing it.
            if (!res_FileOpen(level_recipeArchive)) level_recipeArchive[0] = 0;
        }
    }
    snprintf(level_levelArchive, sizeof(level_levelArchive), "%.500s.vlt", base);
    if (!res_FileOpen(level_levelArchive)) level_levelArchive[0] = 0;

    char chosen[MAIN_NAME_FIELD];
    snprintf(chosen, sizeof(chosen), "%s", base);
    // For 3D a variant of the level with an "H" in front is preferred. For "ARENA" either
    // HARENA.lvb or HARENA.lvt is enough to choose it, and HARENA.lvt is then the name passed to
    // the loader. The object and INF files keep the plain name.
    if (GameFlags & GAME_3D_WANTED)
    {
        char variant[MAIN_NAME_FIELD + 8];
        snprintf(variant, sizeof(variant), "H%.500s.lvb", base);
        bool found = level_FileExists(variant);
        if (!found)
        {
            snprintf(variant, sizeof(variant), "H%.500s.lvt", base);
            found = level_FileExists(variant);
        }
        if (found) snprintf(chosen, sizeof(chosen), "H%.500s", base);
    }

    // The resources are let go only when the level file changes, so restarting the same level can
    // use what is already in memory.
    if (strcmp(chosen, level_previous) != 0)
    {
        snprintf(level_previous, sizeof(level_previous), "%s", chosen);
        Res_FreeVirtual();
    }

    char file[MAIN_NAME_FIELD + 8];
    snprintf(file, sizeof(file), "%.500s.lvt", chosen);
    pServices->LogStatus("Loading level file <%s>\n", file);
    int result = Main_LoadLevel(file, 1);
    Kbd_ResetAll();

    if (result == 0)
    {
        const MHANDLE handle = static_cast<MHANDLE>(LoadedLevel);
        const Level* level = static_cast<const Level*>(pServices->HandleLock(handle));
        // The two sums are combined into one number for the network check. Game type 5 publishes
        // it, unless told not to check, and game type 4 compares its own with the announced one.
        // An announced 0 means there is nothing to compare.
        const uint32_t checksum = level->levelChecksum ^ level->dataChecksum;
        pServices->HandleUnlock(handle);
        NetGameInfo* info = Server_GetGameInfo();
        if (GameType == 5 && !CommandLineFlags[MAIN_OPT_NOCHECK] && info)
            info->checksum = info->announcedChecksum = checksum;
        else if (GameType == 4 && info && info->announcedChecksum != 0 &&
                 info->announcedChecksum != checksum)
        {
            pServices->LogError("Level checksum %08X differs from the host's %08X\n", checksum,
                                info->announcedChecksum);
            Cheats_WriteChecksumError();
            // A value of its own, which lets the caller tell a level that differs from one that
            // could not be loaded.
            result = -12345;
        }
    }

    if (result == 0 && fresh)
    {
        snprintf(file, sizeof(file), "%.500s.obt", base);
        pServices->LogStatus("Loading object file <%s>\n", file);
        level_objects = Res_Alloc(LEVEL_TYPE_OBTF, file);
        if (level_objects)
            Res_SetDiscard(level_objects, 1);
        else
        {
            pServices->LogError("Main_LoadObjects: Failed to load level object data file <%s>\n",
                                file);
            // A missing object file fails the start, whereas a missing INF file is only logged by
            // Main_LoadInf.
            result = 1;
        }
        if (result == 0)
        {
            snprintf(file, sizeof(file), "%.500s.inf", base);
            pServices->LogStatus("Loading inf file <%s>\n", file);
            Main_LoadInf(file);
        }
    }

    if (result == 0)
    {
        Main_StartLevelMusic();
        Router_PostActorRequestCreate();
    }

    // The screen is closed on every road, so a failed start leaves no load screen open.
    Main_EndLoadScreen();

    if (result == 0)
    {
        Misc_ClearScreens();
        Level_CopyCMapTables(reinterpret_cast<ResHandle>(LoadedLevel));
        // Set once the load screen is gone and the level complete. Main_UpdateLoadScreen reads the
        // flag too, and leaves the music alone until then.
        GameFlags |= GAME_WORLD_LOADED;
        if (GameType == 4)
        {
            // The sender's number is the client's number times 2048, so client 3 sends as 6144.
            // The request goes out reliably, since without it this machine would not ask for the
            // level's objects.
            const uint32_t base = uint32_t(Router_GetLocalClient()) << 11;
            uint8_t* m = NetMsg_MakeDbmGeneric(NETMSG_OBJECT_REQUEST);
            NetMsgHeader h{};
            NetMsg_ReadHeader(m, &h);
            h.source = base;
            h.origin = base;
            NetMsg_WriteHeader(m, h);
            NetMsg_Post(NetId_Make(NET_CLASS_OBJECT, 1, 0), NETMSG_FLAG_RELIABLE, m);
        }
        Gen_StartAll();
    }
    else
        level_Release();
    DeathFade = 0;
    return result;
}

void Main_StartLevelMusic(void)
{
    const MHANDLE handle = static_cast<MHANDLE>(LoadedLevel);
    if (!handle) return;
    Level* level = static_cast<Level*>(pServices->HandleLock(handle));
    if (level)
    {
        // The music script named by the level lives in the level record until the level goes.
        if (level->music[0] && !level->musicScript)
            level->musicScript = level_music = Res_Alloc(LEVEL_TYPE_MSCB, level->music);
        if (level->musicScript) MuScript_Start(level->musicScript);
    }
    pServices->HandleUnlock(handle);
}

// Loads the level file and makes it the current level. On failure it returns 1 and leaves
// LoadedLevel as it was. The handles are set before the palettes because the rest of the module
// finds the level through them.
int Main_LoadLevel(const char* file, int withPalettes)
{
    ResHandle level = Res_Alloc(LEVEL_TYPE_LVTF, file);
    if (!level)
    {
        pServices->LogError("Main_LoadLevel: Failed to load level file <%s>.\n", file);
        return 1;
    }
    Res_SetDiscard(level, 1);
    LoadedLevel = reinterpret_cast<void*>(level);
    level_loaded = level;
    // The shade tables are computed from the palette, so they are built after it and only when it
    // was wanted.
    if (withPalettes && Main_LoadPalettes(level) == 0) Main_BuildLevelShadeTables(level);
    // What the file gave is not a change of the running game.
    SectorArray sectors = Level_GetSectorArray(level);
    for (int32_t i = 0; i < sectors.count; ++i)
    {
        Sector& sector = sectors.sectors[i];
        // Clears the low four bits of each sector and, below, the low three of each wall, which
        // loading may have set. Left set, they would mark the whole level as changed.
        sector.flags2 &= ~0xFu;
        for (int32_t w = 0; w < sector.numWalls; ++w) sector.paWalls[w].flags2 &= ~0x7u;
    }
    return 0;
}

// Loads the level of a restored game and then its AI nodes from the object file: "ARENA.lvt" gives
// "ARENA.obt". Failing to make the nodes brings a warning and not an error, because the level can
// be played without them.
int Main_LoadSavedLevel(const char* file)
{
    const int result = Main_LoadLevel(file, 1);
    if (result != 0 || !file) return result;
    char objects[MAIN_NAME_FIELD + 8];
    snprintf(objects, sizeof(objects), "%.500s", file);
    if (char* dot = strrchr(objects, '.')) *dot = 0;
    strcat(objects, ".obt");
    if (level_RemakeNodes(objects) != 0)
        pServices->LogWarning("Main_LoadSavedLevel: no AI nodes from <%s>\n", objects);
    return 0;
}

// Sends the current palette to the display again after a change of mode. Does nothing unless
// LoadedLevel is the level that this module loaded.
void Main_ResendLevelPalette(void)
{
    if (!level_loaded || reinterpret_cast<ResHandle>(LoadedLevel) != level_loaded) return;
    const MHANDLE block = reinterpret_cast<MHANDLE>(level_loaded);
    Level* level = static_cast<Level*>(pServices->HandleLock(block));
    // 255 stands for no palette, and palette 0 is sent in its place. The field is then set to 255,
    // so that the palette asked for below differs from the current one.
    const int kept = level->currentPalette == 255 ? 0 : level->currentPalette;
    level->currentPalette = 255;
    pServices->HandleUnlock(block);
    Misc_ResetPalette();
    Level_ChangePalette(level_loaded, kept, 1);
}

int Main_LoadInf(const char* file)
{
    // The script finds sectors by the level's names; the handler empties that table.
    const MHANDLE handle = reinterpret_cast<MHANDLE>(LoadedLevel);
    // Kept locked until the script is loaded, because the loader works on the name table inside
    // the record through a plain pointer.
    Level* record = handle ? static_cast<Level*>(pServices->HandleLock(handle)) : nullptr;
    const InfLevel inf{Level_GetSectorArray(reinterpret_cast<ResHandle>(LoadedLevel)),
                       record ? record->sectorNames : nullptr, Main_AddLoadProgress,
                       Main_UpdateLoadScreen};
    Inf_SetLevel(&inf);
    if (level_script) Res_Free(level_script);
    level_script = Res_Alloc(LEVEL_TYPE_INFF, file);
    // The description is a local variable, so the loader must not keep its address after this
    // function returns.
    Inf_SetLevel(nullptr);
    if (record) pServices->HandleUnlock(handle);
    if (level_script)
        Res_SetDiscard(level_script, 1);
    else // a level without its script still plays, without machinery
        pServices->LogError("Main_LoadInf: Failed to load level INF file <%s>\n", file);
    return 0;
}

// Brings in the level's palettes and colour maps, makes sure that it has a depth map, and selects
// palette 0 and colour map 0. It returns 0 even when something is missing; what is missing shows
// in the record or the log.
int Main_LoadPalettes(ResHandle handle)
{
    Level* level = static_cast<Level*>(pServices->HandleLock(reinterpret_cast<MHANDLE>(handle)));
    if (!level) return 0;
    for (int i = 0; i < level->paletteCount; ++i)
        Res_GetHandle(TEXTURE_TYPE_PCXP, level->paletteNames[i]);
    // A colour map carries the name of its palette, so the loop stops at the smaller of the two
    // counts.
    for (int i = 0; i < level->cmapCount && i < level->paletteCount; ++i)
        Res_GetHandle(TEXTURE_TYPE_CMPF, level->paletteNames[i]);
    if (!level->depthMap)
    {
        // Made once: the resource stays registered under its name for every later level.
        static bool made = false;
        if (!made) made = Texture_CreateDefaultDepthMap("defdmp.pcx") != nullptr;
        level->depthMap = made ? Res_Alloc(TEXTURE_TYPE_DMPF, "defdmp.pcx") : 0;
        if (!level->depthMap)
            pServices->LogError("Main_LoadPalettes:  Failed to create depth map \n");
    }
    pServices->HandleUnlock(reinterpret_cast<MHANDLE>(handle));
    Level_ChangePalette(handle, 0, 1);
    Level_ChangeCMap(handle, 0);
    return 0;
}

// Fills the shade tables of each view from the level's list. Gives 1 when the level has no colour
// map. The views must exist by now, as the tables belong to them.
int Main_BuildLevelShadeTables(ResHandle handle)
{
    const MHANDLE block = reinterpret_cast<MHANDLE>(handle);
    Level* level = static_cast<Level*>(pServices->HandleLock(block));
    if (!level || !level->colorMap)
    {
        if (level) pServices->HandleUnlock(block);
        return 1;
    }
    const MHANDLE paletteBlock = reinterpret_cast<MHANDLE>(level->palette);
    const uint32_t* palette =
        paletteBlock ? static_cast<const uint32_t*>(pServices->HandleLock(paletteBlock)) : nullptr;
    World* world = World_GetWorld();
    for (int v = 0; palette && world && v < world->viewCount; ++v)
    {
        View* view = world->views[v];
        // A view whose table cannot be allocated is passed over, and the others still get theirs.
        if (!view || View_AllocShadeTable(view, palette) != 0) continue;
        // Slot 0 is left as the allocation made it. From slot 1 on, kind 0 means that the slot is
        // unused, and an unknown kind is logged and skipped.
        for (int slot = 1; slot < LEVEL_SHADES; ++slot)
        {
            const LevelShade& shade = level->shades[slot];
            switch (shade.kind)
            {
                case 0:
                    break;
                case 1:
                    View_BuildShadeTableScale(view, palette, slot, shade.colour, shade.percent);
                    break;
                case 2:
                    View_BuildShadeTable(view, palette, slot, shade.colour, shade.percent);
                    break;
                case 3:
                    View_BuildShadeTableBlend(view, palette, slot, shade.colour, shade.percent);
                    break;
                default:
                    pServices->LogError(
                        "Main_BuildLevelShadeTables:  invalid shade type in slot %i\n", slot);
                    break;
            }
        }
    }
    if (palette) pServices->HandleUnlock(paletteBlock);
    pServices->HandleUnlock(block);
    return 0;
}

// Takes the level down in a fixed order: dialogs, the player's ties to the level, network and
// music, archives, the level itself, the modules and last the display. Most steps test their own
// mark first, so it also cleans up after a start that failed halfway.
void Main_UnloadLevel(void)
{
    GameFlags &= ~GAME_WORLD_LOADED;
    Main_CloseAllDialogs();
    if (LocalPlayer)
    {
        auto* player = static_cast<PlayerRecord*>(LocalPlayer);
        if (GameFlags & 0x200000) Player_DropAllItems(player, 0);
        Player_DetachActor(player);
        // Keys and puzzle items fit one level only, so they are taken from the player here; the
        // rest of the inventory is left unless the drop above was asked for.
        Player_RemoveItemsOfClass(player, Inv_ClassCode("KEY"));
        Player_RemoveItemsOfClass(player, Inv_ClassCode("PUZZ"));
    }
    if (LoadedLevel)
    {
        if (GameType == 5)
        {
            // The request is processed at once, because the level it refers to is released further
            // down.
            Server_RequestEndLevel();
            Server_ProcessRequests();
        }
        // Has to come before level_Release, which frees the script that is being played.
        MuScript_Stop(Main_LevelMusicScript());
    }
    Sound_StopAll();
    if (level_levelArchive[0]) res_FileClose(level_levelArchive);
    if (GameType != 3 && level_recipeArchive[0]) res_FileClose(level_recipeArchive);
    level_levelArchive[0] = level_recipeArchive[0] = 0;
    if (GameFlags & GAME_3D_WANTED) Planes_FreeCache();
    // The world's records go while the modules whose records hang on them are still open.
    level_Release();
    if (level_open) Main_RunLevelList(SysCloseList);
    level_open = false;
    Main_ResetDisplay();
    if (TrackingFileName[0])
    {
        Res_StopTracking(TrackingFileName);
        TrackingFileName[0] = 0;
    }
    Main_DestroyLevelKeys();
    Cheats_ResetCapture();
}

// Opens the load screen at the outermost call. A nested call leaves the picture and the steps done
// as they are, but its total replaces the old one.
void Main_BeginLoadScreen(int32_t total)
{
    // Without a display there is nothing to show: only the counts are kept.
    if (load.nesting == 0 && !Display_IsDriverOpen())
    {
        load.total = load.done = load.before = 0;
        load.drawn = -1;
    }
    else if (load.nesting == 0)
    {
        load.font = Res_Alloc(LEVEL_TYPE_NFNT, "sf3.fnx");
        load.palette = Res_Alloc(TEXTURE_TYPE_PCXP, "mm220.pcx");
        if (!load.palette) pServices->Fatal("Unable to open the load screen!", __FILE__, __LINE__);
        uint32_t palette[256];
        memcpy(palette, pServices->HandleLock(reinterpret_cast<MHANDLE>(load.palette)),
               sizeof(palette));
        pServices->HandleUnlock(reinterpret_cast<MHANDLE>(load.palette));
        Display_UnlockPaletteRange(0, 256);
        // The colours go to zero before the screens are cleared and the new palette is set, so the
        // old picture is not seen in the wrong colours.
        Display_SetZeroPalette();
        Misc_ClearScreens();
        Display_SetPaletteRange(palette, 0, 256);
        Display_LockPaletteRange(0, 256);
        // Searches entries 1 to 254 for the grey nearest to 0x606060, which keeps entries 0 and
        // 255 out of the choice.
        load.colour = Color_FindNearest(palette, 1, 254, 0x606060);
        load.picture = Res_Alloc(TEXTURE_TYPE_PBMP, "mm220.pcx");
        if (!load.picture) pServices->Fatal("Unable to open the load screen!", __FILE__, __LINE__);

        load.lineHeight = 10;
        if (const MHANDLE font = load_Font())
        {
            const auto* f = static_cast<const NfntFont*>(pServices->HandleLock(font));
            load.lineHeight = f->lineHeight > 0 ? f->lineHeight : 10;
            pServices->HandleUnlock(font);
        }
        load.text = GraphRect{LOAD_TEXT_X, LOAD_TEXT_Y, LOAD_TEXT_WIDTH, load.lineHeight};
        // The bar lies five pixels below the text: with a line height of 10 its top is at 420 + 10
        // + 5 = 435.
        load.bar = GraphRect{LOAD_BAR_X, LOAD_TEXT_Y + load.lineHeight + 5, LOAD_BAR_WIDTH,
                             LOAD_BAR_HEIGHT};
        const MHANDLE handle = reinterpret_cast<MHANDLE>(load.picture);
        const auto* picture = static_cast<const GraphBitmap*>(pServices->HandleLock(handle));
        const MHANDLE pixelBlock = static_cast<MHANDLE>(picture->pixels);
        const auto* pixels = static_cast<const uint8_t*>(pServices->HandleLock(pixelBlock));
        // Saved from the loaded picture and not from the screen, so the copies are right even if
        // the display could not be read.
        load_Save(picture, pixels, load.text, load.underText);
        load_Save(picture, pixels, load.bar, load.underBar);
        pServices->HandleUnlock(pixelBlock);
        pServices->HandleUnlock(handle);

        load.total = load.done = load.before = 0;
        load.drawn = -1;
        load.textId = 0;
        load.line[0] = 0;
        main_DrawLoadScreen();
    }
    load.total = total;
    ++load.nesting;
}

// An end without a begin is ignored, and a nested one just counts down. The outermost one frees
// the resources and gives the palette back to the game; without a display there is nothing to
// undo.
void Main_EndLoadScreen(void)
{
    if (load.nesting <= 0) return;
    if (--load.nesting > 0) return;
    if (!load.picture) return;
    load_OnScreens(
        [](GraphBitmap* screen)
        {
            load_Restore(screen, load.text, load.underText);
            load_Restore(screen, load.bar, load.underBar);
        });
    load_Release();
    Misc_ClearScreens();
    Display_UnlockPaletteRange(0, 256);
    Misc_ResetPalette();
}

int Main_LoadScreenOpen(void)
{
    return load.nesting > 0;
}

// Each pointer may be null. The bar width is -1 until a bar has been drawn.
int32_t Main_GetLoadProgress(int32_t* total, int32_t* before, int32_t* barWidth)
{
    if (total) *total = load.total;
    if (before) *before = load.before;
    if (barWidth) *barWidth = load.drawn;
    return load.done;
}

uint32_t Main_GetLoadScreenLayout(int32_t text[4], int32_t bar[4])
{
    const GraphRect* rects[2] = {&load.text, &load.bar};
    int32_t* out[2] = {text, bar};
    for (int i = 0; i < 2; ++i)
        if (out[i])
        {
            out[i][0] = rects[i]->x;
            out[i][1] = rects[i]->y;
            out[i][2] = rects[i]->width;
            out[i][3] = rects[i]->height;
        }
    return load.colour;
}

// Begins a new stage of this many steps. The old end becomes its start, so it is called before the
// stage's work and not after it.
void Main_AddLoadProgress(int32_t steps)
{
    load.before = load.done;
    load.done += steps;
}

void main_DrawLoadScreen(void)
{
    load_OnScreens(load_DrawPicture);
}

// The bar's width for a place inside the running stage, or -1 when there is nothing to measure.
// With total 90, before 30, done 60 and item 5 of 10, reached is 30 * 10 + 30 * 5 = 450, and 240 *
// 450 / (90 * 10) = 120, half of the bar.
int32_t Main_LoadBarWidth(int32_t low, int32_t high, int32_t current)
{
    if (high == low || load.total <= 0) return -1;
    // Before the first stage is announced the whole total counts as one stage, so the bar can
    // still move.
    const int64_t d = load.done ? load.done : load.total;
    const int64_t span = int64_t(high) - low;
    const int64_t reached =
        int64_t(load.before) * span + (d - load.before) * (int64_t(current) - low);
    // Multiplied before it is divided, so the steps are not rounded away; 64 bits keep the
    // products from overflowing.
    int64_t width = int64_t(LOAD_BAR_WIDTH) * reached / (int64_t(load.total) * span);
    if (width > LOAD_BAR_WIDTH) width = LOAD_BAR_WIDTH;
    if (width < 0) width = 0;
    return int32_t(width);
}

// Called often during a load so that the program stays alive: messages, background work and sound
// are served even when no screen is open. A text id of 0 keeps the line that is shown.
void Main_UpdateLoadScreen(int32_t textId, int32_t low, int32_t high, int32_t current)
{
    Main_ProcessMessages();
    Main_BackgroundService();
    Sound_Update(pServices->Now());
    if ((GameFlags & GAME_WORLD_LOADED) && LoadedLevel) Music_SysProcess(Main_LevelMusicScript());
    main_DrawLoadProgress(textId, low, high, current);
}

void Main_BeginActorLoad(void)
{
    Main_AddLoadProgress(30);
    Main_UpdateLoadScreen(903, 0, 1, 0);
}

// An actor count of 0 gives an empty range, for which Main_LoadBarWidth returns -1 and the bar
// stays as it is.
void Main_ActorLoadProgress(uint32_t count, uint32_t index)
{
    Main_UpdateLoadScreen(0, 0, int32_t(count), int32_t(index));
}

void main_DrawLoadProgress(int32_t textId, int32_t low, int32_t high, int32_t current)
{
    if (load.nesting <= 0) return;
    if (textId != 0) load.textId = textId;
    if (!load.picture) return;
    // Something has invalidated the screen, so the palette and the picture are sent again. The bar
    // was painted over by this, and -1 makes the code below draw it anew.
    if (FullRedrawCount > 0)
    {
        --FullRedrawCount;
        uint32_t palette[256];
        memcpy(palette, pServices->HandleLock(reinterpret_cast<MHANDLE>(load.palette)),
               sizeof(palette));
        pServices->HandleUnlock(reinterpret_cast<MHANDLE>(load.palette));
        Display_UnlockPaletteRange(0, 256);
        Display_SetPaletteRange(palette, 0, 256);
        Display_LockPaletteRange(0, 256);
        main_DrawLoadScreen();
        load.drawn = -1;
    }
    if (textId != 0)
    {
        Info_GetText(load.textId, load.line, sizeof(load.line));
        load_OnScreens(load_DrawText);
    }
    const int32_t width = Main_LoadBarWidth(low, high, current);
    // Many calls move the bar by less than a pixel; comparing with the width already shown saves
    // locking both buffers for them.
    if (width >= 0 && width != load.drawn)
    {
        load.drawn = width;
        load_OnScreens([width](GraphBitmap* screen) { load_DrawBar(screen, width); });
    }
}

void Main_ProcessMessages(void)
{
    // An interrupt or termination asks the game to close as the window's close does.
    if (!level_handlers)
    {
        level_handlers = true;
        std::signal(SIGINT, level_OnSignal);
        std::signal(SIGTERM, level_OnSignal);
    }
    Platform_ProcessMessages();
    // The flag is never cleared, so the request to quit is made again on each call and cannot be
    // lost.
    if (level_signalled) LoopFlags |= LOOP_QUIT;
}

ResHandle Main_LevelMusicScript(void)
{
    return LoadedLevel ? level_music : 0;
}

// Only notes the handle: it neither starts the new script nor frees the one noted before.
void Main_SetLevelMusicScript(ResHandle script)
{
    level_music = script;
}
