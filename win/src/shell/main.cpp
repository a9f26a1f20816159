#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/mainframe.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/db.h"
#include "db/src/collide.h"
#include "db/src/physics.h"
#include "eng/src/db/planes.h"
#include "host/host_file.h"
#include "host/host_registry.h"
#include "util/src/config.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/memvirt.h"
#include "util/src/network.h"
#include "util/src/module.h"
#include "util/src/movie.h"
#include "util/src/music.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "contracts/bytes.h"
#include "util/src/fileutil.h"
#include "util/src/tokenize.h"
#include "util/src/task.h"
#include "util/src/text.h"
#include "util/src/wav.h"
#include "win/src/shell/cmdline.h"
#include "eng/src/eskar.h"
#include "win/src/multiplayer/deadreck.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/server.h"
#include "win/src/content/elevator.h"
#include "win/src/content/inf.h"
#include "win/src/shell/standins.h"
#include "win/src/frontend/map.h"
#include "win/src/frontend/muscript.h"
#include "win/src/frontend/scroller.h"
#include "win/src/content/trigger.h"
#include "win/src/shell/control.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/texture.h"
#include "win/src/content/texture3d.h"
#include "win/src/content/atx.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/enemy.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/weapon.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/gen.h"
#include "win/src/gameplay/node.h"
#include "win/src/gameplay/shot.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/rcp.h"
#include "win/src/shell/services.h"
#include "win/src/shell/term.h"

char LogFileName[MAIN_NAME_FIELD];
char MovieName[MAIN_NAME_FIELD];
char TextName[MAIN_NAME_FIELD];
char RecipeName[MAIN_NAME_FIELD];
char TokenizeName[MAIN_NAME_FIELD];
char PlayerName[80];
char HostAddress[80];

int Display3DFailed = 0;
int GameRunning = 0;

void Main_ResetCommandLineGlobals(void)
{
    memset(CommandLineFlags, 0, sizeof(CommandLineFlags));
    for (char* field : {LogFileName, LevelName, MovieName, RecipeName, AutoplayName, TokenizeName})
        field[0] = 0;
    UserName[0] = PlayerName[0] = HostAddress[0] = NetDriverName[0] = 0;
    strcpy(LocationText, "Unknown");
    ExtraText[0] = 0;
    memset(SessionPassword, 0, sizeof(SessionPassword));
    memset(ServerPassword, 0, sizeof(ServerPassword));
    HeartBeatPeriod = 15;
    if (HeartBeatAddress && pServices) pServices->Free(HeartBeatAddress);
    HeartBeatAddress = nullptr;
    HeartBeatAddressLength = 0;
    DisplayWidth = 640;
    DisplayHeight = 480;
    Difficulty = 0x200000;
    Team = 0;
    MasterVolume = 96;
}

char AutoplayName[MAIN_NAME_FIELD];
char AppName[41] = "Dustrel";
int32_t PlusScanCode = 13;
int32_t MinusScanCode = 12;
uint8_t* ScopeBuffer = nullptr;
int32_t ScopePitch = 0;
int32_t ScopeLines = 0;
int32_t DisplayRect[4];
int32_t DisplaySetting = 0;
int32_t Disc = -1;

ModuleTableEntry MainSystemModules[] = {{List_SysInitialize, 0},     {FileUtil_SysInitialize, 0},
                                        {Res_SysInitialize, 0},      {Kbd_SysInitialize, 0},
                                        {Platform_SysInitialize, 0}, {Text_SysInitialize, 0},
                                        {Term_SysInitialize, 0},     {DLL_SysInitialize, 0},
                                        {Drivers_SysInitialize, 0},  {nullptr, 0}};

ModuleTableEntry MainGameModules[] = {
    {Display_SysInitialize, 0},   {Display3D_SysInitialize, 0}, {Sound_SysInitialize, 0},
    {Music_SysInitialize, 0},     {Movie_SysInitialize, 0},     {MemVirt_SysInitialize, 0},
    {Cmm_SysInitialize, 0},       {Symbol_SysInitialize, 0},    {Graph_SysInitialize, 0},
    {Pcx_SysInitialize, 0},       {Wav_SysInitialize, 0},       {Wax_SysInitialize, 0},
    {Obj3DO_SysInitialize, 0},    {Info_SysInitialize, 0},      {Player_SysInitialize, 0},
    {Eskar_SysInitialize, 0},     {Item_SysInitialize, 0},      {Network_SysInitialize, 0},
    {Physics_SysInitialize, 0},   {Router_SysInitialize, 0},    {Collide_SysInitialize, 0},
    {IFace_SysInitialize, 0},     {Enemy_SysInitialize, 0},     {Shot_SysInitialize, 0},
    {Inf_SysInitialize, 0},       {Control_SysInitialize, 0},   {Inv_SysInitialize, 0},
    {Weapon_SysInitialize, 0},    {DeadReck_SysInitialize, 0},  {Screen_SysInitialize, 0},
    {Map_SysInitialize, 0},       {Server_SysInitialize, 0},    {Slope_SysInitialize, 0},
    {Config_SysInitialize, 0},    {Misc_SysInitialize, 0},      {FX_SysInitialize, 0},
    {NetMsg_SysInitialize, 0},    {MuScript_SysInitialize, 0},  {Tokenize_SysInitialize, 0},
    {Texture3D_SysInitialize, 0}, {Rcp_SysInitialize, 0},       {Level_SysInitialize, 0},
    {Task_SysInitialize, 0},      {Gen_SysInitialize, 0},       {DB_SysInitialize, 0},
    {Elevator_SysInitialize, 0},  {Trigger_SysInitialize, 0},   {Atx_SysInitialize, 0},
    {Logic_SysInitialize, 0},     {Node_SysInitialize, 0},      {nullptr, 0}};

namespace
{
VirtualHeap* main_virtualHeap = nullptr;
Task* main_fadeTask = nullptr;
bool main_archivesOpen = false;
MHANDLE main_debugRecipe = nullptr;   // "dudebug.rcp" while its search paths are open
std::vector<std::string> main_places; // search order, first searched first

constexpr const char* MAIN_ARCHIVES[] = {"dustrel.vlt", "dutex.vlt",  "dusfx.vlt",   "duobj.vlt",
                                         "dugeo.vlt",   "duweap.vlt", "dutaunt.vlt", "duintl.vlt"};

// Reads a setting with its default: the default goes into the buffer, the stored value over it,
// and the buffer back into the store so a missing value is created.
void main_Setting(uintptr_t selector, const char* section, const char* name, const char* fallback,
                  char* buffer, uint32_t size)
{
    snprintf(buffer, size, "%s", fallback);
    Platform_GetRegValue(selector, section, name, buffer, size);
    Platform_SetRegValue(selector, section, name, buffer);
}

int32_t main_NumberSetting(uintptr_t selector, const char* section, const char* name,
                           int32_t fallback)
{
    char text[16];
    char def[16];
    snprintf(def, sizeof(def), "%d", fallback);
    main_Setting(selector, section, name, def, text, sizeof(text));
    return atoi(text);
}

uintptr_t main_User()
{
    return reinterpret_cast<uintptr_t>(UserName);
}

bool main_SameName(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// The resource manager keeps the search list; the shell keeps the same order beside it for the
// checks of its own start-up. Archives that do not exist are skipped with its warning.
// The level content's loaders that come after the recipes', and the built-in texture that
// every level falls back on.
void main_RegisterContentTypes()
{
    Atx_RegisterType();
    Level_RegisterTypes();
    Wax_RegisterType();
    Item_RegisterType();
    Obj3DO_RegisterType();
    if (!SysDef_CreateDefaultTexture())
        pServices->LogError("Main_WinMain: the built-in texture <sysdef.pcx> could not be made\n");
}

// An archive that is there but does not open as one; the start stops on it with its name
// rather than run on into whatever it was meant to supply.
char main_damagedArchive[64] = "";

void main_OpenPlace(const char* name, bool)
{
    if (!res_FileOpen(name))
    {
        const size_t n = strlen(name);
        const bool folder = n == 0 || name[n - 1] == '\\' || name[n - 1] == '/';
        if (!folder && Host_FileExists(name) && !main_damagedArchive[0])
        {
            pServices->LogError("Main_OpenArchives: <%s> is there but cannot be read as an "
                                "archive.\n",
                                name);
            snprintf(main_damagedArchive, sizeof(main_damagedArchive), "%s", name);
        }
        return;
    }
    for (const std::string& p : main_places)
        if (main_SameName(p, name)) return;
    main_places.insert(main_places.begin(), name);
}

void main_ClosePlace(const char* name)
{
    res_FileClose(name);
    for (auto it = main_places.begin(); it != main_places.end(); ++it)
    {
        if (main_SameName(*it, name))
        {
            main_places.erase(it);
            return;
        }
    }
}

void main_MoveToFront(const char* name)
{
    Res_RaiseFile(name);
    for (auto it = main_places.begin(); it != main_places.end(); ++it)
    {
        if (main_SameName(*it, name))
        {
            std::string kept = *it;
            main_places.erase(it);
            main_places.insert(main_places.begin(), kept);
            return;
        }
    }
}

// The debug recipe serves only for its search paths (with those of the settings added); a run
// without it logs nothing about it.
void main_ApplyDebugRecipe()
{
    if (pServices->FileSize("dudebug.rcp") < 0) return;
    main_debugRecipe = reinterpret_cast<MHANDLE>(Res_Alloc(RCP_RESOURCE_TYPE, "dudebug.rcp"));
    if (!main_debugRecipe) return;
    Rcp_AddRegistryPaths(main_debugRecipe);
    RecipeRecord* record = static_cast<RecipeRecord*>(pServices->HandleLock(main_debugRecipe));
    Rcp_OpenPaths(record->paths);
    pServices->HandleUnlock(main_debugRecipe);
}

void main_ReleaseDebugRecipe()
{
    if (!main_debugRecipe) return;
    RecipeRecord* record = static_cast<RecipeRecord*>(pServices->HandleLock(main_debugRecipe));
    Rcp_ClosePaths(record->paths);
    pServices->HandleUnlock(main_debugRecipe);
    Res_Free(reinterpret_cast<ResHandle>(main_debugRecipe));
    main_debugRecipe = nullptr;
}

void main_PatchNames(char (*names)[2][16])
{
    for (int d = 1; d <= 9; ++d)
    {
        snprintf(names[d - 1][0], 16, "dupatch%c.vlt", '0' + d);
        snprintf(names[d - 1][1], 16, "duiptch%c.vlt", '0' + d);
    }
}

DisplayBufferDesc main_screen{}; // the back buffer as last locked

// Locks and unlocks the back buffer once to learn its descriptor, and takes the display size and
// rectangle from it. False when the buffer cannot be locked (no mode is set).
bool main_RefreshDisplay()
{
    DisplayBufferDesc desc{};
    if (Display_LockBuffer(DisplayBuffer_Back, &desc) != 0) return false;
    main_screen = desc;
    Display_UnlockBuffer(DisplayBuffer_Back, &desc);
    DisplayWidth = main_screen.visibleWidth;
    DisplayHeight = main_screen.visibleHeight;
    // The engine's main view follows the play display: its pitch and height.
    Eskar_SetViewSize(main_screen.width, DisplayHeight, 8);
    DisplayRect[0] = main_screen.x;
    DisplayRect[1] = main_screen.y;
    DisplayRect[2] = main_screen.visibleWidth;
    DisplayRect[3] = main_screen.visibleHeight;
    const TermRect screen{DisplayRect[0], DisplayRect[1], DisplayRect[2], DisplayRect[3]};
    Term_SetScreenArea(&screen);
    return true;
}

void main_DisplaySize(int* width, int* height)
{
    DisplayMode* mode = nullptr;
    const bool known = Display_GetDisplayMode(&mode) == 0 && mode;
    *width = known ? mode->width : DisplayWidth;
    *height = known ? mode->height : DisplayHeight;
}

// The pictures the run gave the status screen and the map, given back after the loop.
void main_ReleaseBackgrounds()
{
    if (ResHandle border = Screen_GetBorder()) Res_Free(border);
    Screen_SetBorder(0);
    if (void* back = Map_GetBackground()) Res_Free(reinterpret_cast<ResHandle>(back));
    Map_SetBackground(nullptr);
}

// Sets all 256 palette entries from the palette at the end of a PCX picture.
void main_LoadSystemPalette(const char* name)
{
    SysFile file = pServices->FileOpen(name, "rb");
    if (!file)
    {
        pServices->LogWarning("Main_RunGame: <%s> not found\n", name);
        return;
    }
    uint32_t palette[256];
    const int32_t tail = 1 + 256 * 3; // the marker byte and the triplets
    const bool read = pServices->FileSize(name) >= int32_t(PCX_HEADER_BYTES) + tail &&
                      pServices->FileSeek(file, -tail, SEEK_END) == 0 &&
                      Pcx_ReadPal(file, palette) == 0;
    pServices->FileClose(file);
    if (!read)
    {
        pServices->LogError("Main_RunGame: <%s> holds no palette\n", name);
        return;
    }
    Display_SetPaletteRange(palette, 0, 256);
    pServices->LogStatus("System palette <%s>\n", name);
}

// What the run reads by name before the loop for the front end, which is not written yet:
// only their presence is checked, so a missing file is reported and the run goes on.
bool main_HaveData(const char* name)
{
    if (pServices->FileSize(name) >= 0) return true;
    pServices->LogWarning("Main_RunGame: <%s> not found\n", name);
    return false;
}

// The grammars are registered by the level module; until it is written the tokenizer knows
// neither and refuses the conversion.
int main_Tokenize(SysFile in, SysFile out, const char* grammar)
{
    return Tokenize_TokenizeFile(FourCC_Code(grammar), in, out);
}

void main_TokenizeMode()
{
    Main_StartLevelSystem(Tokenize_SysInitialize, MainGameModules);
    Main_StartLevelSystem(Level_SysInitialize, MainGameModules);
    SysFile in = pServices->FileOpen(TokenizeName, "rt");
    if (!in)
    {
        Platform_MessageBox("Error opening input file '%s'!", TokenizeName);
        return;
    }
    char outName[MAIN_NAME_FIELD];
    snprintf(outName, sizeof(outName), "%s", TokenizeName);
    size_t length = strlen(outName);
    if (length) outName[length - 1] = 'b';
    SysFile out = pServices->FileOpen(outName, "wb");
    if (!out)
    {
        pServices->FileClose(in);
        Platform_MessageBox("Error opening output file '%s'!", outName);
        return;
    }
    const char* dot = strrchr(TokenizeName, '.');
    const char* extension = dot ? dot + 1 : "";
    const char* grammar = nullptr;
    if (strcasecmp(extension, "lvt") == 0)
        grammar = ".LVT";
    else if (strcasecmp(extension, "obt") == 0)
        grammar = ".OBT";
    if (!grammar)
    {
        pServices->FileClose(in);
        pServices->FileClose(out);
        Platform_MessageBox("Untokenizeable file type %s", extension);
        return;
    }
    int result = main_Tokenize(in, out, grammar);
    pServices->FileClose(in);
    pServices->FileClose(out);
    if (result != 0)
        Platform_MessageBox("Error %d while tokenizing file '%s'!", result, TokenizeName);
}

void main_ReadVersionFile()
{
    SysFile file = pServices->FileOpen("DU.VER", "rt");
    if (!file) return;
    char line[100];
    char* got = pServices->FileGets(file, line, sizeof(line));
    pServices->FileClose(file);
    if (!got) return;
    size_t used = strlen(VersionText);
    snprintf(VersionText + used, sizeof(VersionText) - used, " -- v. %s", line);
}

void main_SetVersionFromBuild()
{
    snprintf(VersionText, sizeof(VersionText), "%s %s", __DATE__, __TIME__);
}

void main_ProgramDirectoryFrom(const char* path)
{
    snprintf(ProgramPath, sizeof(ProgramPath), "%s", path ? path : "");
    snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s", ProgramPath);
    char* cut = nullptr;
    for (char* p = ProgramDirectory; *p; ++p)
        if (*p == '\\' || *p == '/') cut = p;
    if (cut)
        cut[1] = 0;
    else
        ProgramDirectory[0] = 0;
}

// A start-up step that cannot be done: what is wrong, and with which file, goes to the log and
// to a box (headless, the box is logged and answered at once), so no start ends unexplained.
void main_StartupProblem(const char* format, ...)
{
    char text[600];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    pServices->LogError("%s\n", text);
    Platform_MessageBox("%s", text);
}

int main_RegisterTable(ModuleTableEntry* table)
{
    for (ModuleTableEntry* e = table; e->init; ++e)
    {
        ModuleDesc desc;
        Module_ClearDesc(&desc);
        if (e->init(pServices, &desc) != 0) return 1; // the rest of the table stays unregistered
        e->id = Module_Register(&desc);
    }
    return 0;
}

void main_ClearTableIds()
{
    for (ModuleTableEntry* e = MainSystemModules; e->init; ++e) e->id = 0;
    for (ModuleTableEntry* e = MainGameModules; e->init; ++e) e->id = 0;
}
} // namespace

int Main_RefreshDisplay(void)
{
    return main_RefreshDisplay() ? 1 : 0;
}

void Main_GetDisplaySize(int* width, int* height)
{
    main_DisplaySize(width, height);
}

int Main_GetSearchOrder(char out[][MAIN_PLACE_NAME], int max)
{
    int n = 0;
    for (const std::string& p : main_places)
    {
        if (n >= max) break;
        snprintf(out[n++], MAIN_PLACE_NAME, "%s", p.c_str());
    }
    return static_cast<int>(main_places.size());
}

int32_t Main_ReadViewBoxSetting(void)
{
    // Entry 17 of the view-box table has no size, so the usable range ends at 16.
    char text[16] = "14";
    Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, "View Box", text, sizeof(text));
    int32_t size = atoi(text);
    if (size < 1 || size > 16) size = 14;
    snprintf(text, sizeof(text), "%d", size);
    Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "View Box", text);
    ViewBoxSize = size;
    return size;
}

SystemServices* Main_InitServices(void)
{
    // The shell owns the table: every module keeps its address for the rest of the process,
    // the exit-time termination included.
    static SystemServices table;
    SystemServices* services = &table;
    Services_FillTable(services);
    // What the settings store has to say (a lock held too long, a cut file) goes to the log.
    Host_RegSetNoticeFunc([](const char* line) { table.LogWarning("%s", line); });

    DisplayWidth = main_NumberSetting(PLATFORM_REG_MACHINE, nullptr, "Display Width", 640);
    MasterVolume = main_NumberSetting(main_User(), "SOUND", "Master Volume", 96);
    DisplayHeight = main_NumberSetting(PLATFORM_REG_MACHINE, nullptr, "Display Height", 480);
    Main_ReadViewBoxSetting();

    int result = Module_SysInitialize(services);
    if (result != 0) services->Fatal("result == SUCCESS", __FILE__, __LINE__);
    services->AtExit(Module_SysTerminate);

    ModuleDesc desc;
    Module_ClearDesc(&desc);
    if (Memory_SysInitialize(services, &desc) != 0)
        services->Fatal("Memory Init Failure", __FILE__, __LINE__);
    ModuleId memory = Module_Register(&desc);
    if (!memory || Module_Startup(memory) != 0)
        services->Fatal("Initalization Failure", __FILE__, __LINE__);

    char heap[16] = "";
    uint32_t kilobytes = 6000;
    if (Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, "HeapSize", heap, sizeof(heap)) == 0)
    {
        long value = atol(heap);
        kilobytes = value < 0 ? 0 : static_cast<uint32_t>(value);
    }
    Main_CreateMainHeap(kilobytes);
    Memory_SetPurgeFunc(MainHandleHeap, Main_OutOfMemory);

    Main_ResetGameGlobals();
    PlayerOptionFlags &= ~0x1u;
    if (IFace_GetInvincibility())
        PlayerOptionFlags |= 0x4;
    else
        PlayerOptionFlags &= ~0x4u;
    GameSettings &= ~0x3u;
    main_SetVersionFromBuild();

    services->Now(); // the game clock counts from the platform clock's start
    return services;
}

int Main_StartLevelSystem(ModuleInitFunc init, ModuleTableEntry* table)
{
    if (!table) return 1;
    for (ModuleTableEntry* e = table; e->init; ++e)
        if (e->init == init) return Module_Startup(e->id);
    return 1;
}

int Main_InitDisplay(void)
{
    ModuleId display = Module_FindByInit(Display_SysInitialize);
    if (!display) return 1;
    int result = Module_Startup(display);
    if (result != 0)
    {
        // The display system starts only with a display driver to choose from.
        char folder[512] = "";
        Drivers_GetDirectory(folder, sizeof(folder));
        main_StartupProblem("No display driver could be found in the drivers folder %s.", folder);
        return result;
    }

    const char* driver = nullptr;
    if (CommandLineFlags[MAIN_OPT_W])
        driver = "zavgdi.dll";
    else if (CommandLineFlags[MAIN_OPT_FS])
        driver = "zavddraw.dll";
    pServices->LogStatus("Display driver: %s\n", driver ? driver : "(from the settings)");
    if (CommandLineFlags[MAIN_OPT_W]) WindowedFlag = 1;
    // The probe's bind tells whether the driver takes the whole screen, which the window needs.
    Display_ProbeDriver(driver);

    if (!Platform_CreateMainWindow(AppName, 0, 0, DisplayWidth, DisplayHeight))
    {
        main_StartupProblem("Unable to create the game's window (%d x %d).", DisplayWidth,
                            DisplayHeight);
        return 1;
    }
    Display_SetMainWindow(Platform_GetMainWindow());
    if (Display_OpenDriver(driver) != 0)
    {
        const char* wanted = Display_GetWantedDriver();
        main_StartupProblem("The display driver %s could not be loaded or started.",
                            wanted[0] ? wanted : "(none was found in the drivers folder)");
        return 1;
    }

    if (!CommandLineFlags[MAIN_OPT_SW] && Display_RasterizerHook(nullptr) == 0)
        GameFlags |= GAME_3D_WANTED;
    for (;;)
    {
        const int32_t bits = (GameFlags & GAME_3D_WANTED) ? 16 : 8;
        DisplayMode mode{DisplayWidth, DisplayHeight, bits, 0, nullptr, 0, {}};
        if (Display_Allocate(&mode) != 0)
        {
            if (!(GameFlags & GAME_3D_WANTED))
            {
                main_StartupProblem("The display driver %s cannot show %d x %d in 8 bits.",
                                    Display_GetWantedDriver(), DisplayWidth, DisplayHeight);
                return 1;
            }
            GameFlags &= ~GAME_3D_WANTED;
            continue;
        }
        if (!(GameFlags & GAME_3D_WANTED)) break;
        // A 16-bit mode is only of use to the 3D module: when it will not start either, the
        // game draws in 8 bits as it does when the rasterizer will not open.
        ModuleId display3D = Module_FindByInit(Display3D_SysInitialize);
        if (display3D && Module_Startup(display3D) == 0 && Display3D_Open() == 0)
        {
            GameFlags |= GAME_3D_ACTIVE;
            break;
        }
        pServices->LogWarning("Main_InitDisplay: 3D failed, using 8 bits\n");
        Display3DFailed = 1;
        GameFlags &= ~GAME_3D_WANTED;
    }
    // The 3D module belongs to a display with a rasterizer. Without one it would only fail
    // the start of all game modules, which ends the run, so it leaves the registry here.
    if (!(GameFlags & GAME_3D_ACTIVE))
    {
        if (ModuleId display3D = Module_FindByInit(Display3D_SysInitialize))
        {
            Module_Shutdown(display3D);
            Module_Terminate(display3D);
            Module_Unregister(display3D);
        }
    }

    Display_BlankBuffers(1, 1);
    if (!main_RefreshDisplay()) return 1;
    // The engine learns the view size here once the renderer exists.

    ScopePitch = main_screen.width;
    ScopeLines = DisplayHeight * 53 / 320;
    ScopeBuffer = static_cast<uint8_t*>(
        pServices->Alloc(static_cast<uint32_t>(ScopeLines) * static_cast<uint32_t>(ScopePitch)));
    if (!ScopeBuffer)
        pServices->Fatal("Ran out of memory while allocating the scope buffer!", __FILE__,
                         __LINE__);
    return 0;
}

int Main_OpenArchives(int disc)
{
    if (main_archivesOpen && disc == Disc) return 1;
    char patches[9][2][16];
    main_PatchNames(patches);
    char data[] = "dustrel\\";
    if (main_archivesOpen)
    {
        main_ReleaseDebugRecipe();
        for (int d = 0; d < 9; ++d)
        {
            main_ClosePlace(patches[d][0]);
            main_ClosePlace(patches[d][1]);
        }
        for (const char* a : MAIN_ARCHIVES) main_ClosePlace(a);
        main_ClosePlace(ProgramDirectory);
        main_ClosePlace(".\\");
        main_ClosePlace(data);
    }
    main_OpenPlace(data, true);
    main_OpenPlace(ProgramDirectory, true);
    main_OpenPlace(".\\", true);
    for (const char* a : MAIN_ARCHIVES) main_OpenPlace(a, false);
    for (int d = 0; d < 9; ++d)
    {
        main_OpenPlace(patches[d][0], false);
        main_OpenPlace(patches[d][1], false);
    }
    main_MoveToFront(ProgramDirectory);
    main_MoveToFront(".\\");
    main_ApplyDebugRecipe();
    main_MoveToFront(ProgramDirectory);
    main_MoveToFront(".\\");
    main_archivesOpen = true;
    Disc = disc;
    return 1;
}

void Main_OpenLog(int console)
{
    const char* name = (DebugFlags & DEBUG_LOG_FILE) ? LogFileName : nullptr;
    bool wantConsole = console && (DebugFlags & DEBUG_LOG_ON) && !(DebugFlags & 0x80000);
    TermRect area{DisplayRect[0], DisplayRect[1], DisplayRect[2], DisplayRect[3]};
    if (wantConsole && Term_OpenLogFile(name, 1, &area) == 0)
        DebugFlags |= 0x80000;
    else
    {
        Term_OpenLogFile(name, 0, nullptr);
        DebugFlags &= ~0x80000u;
    }
}

uint32_t Main_OutOfMemory(uint32_t bytes)
{
    uint32_t freed = 0;
    Res_Purge(bytes, &freed);
    if (freed == 0)
    {
        char name[300];
        snprintf(name, sizeof(name), "%sheap.log", ProgramDirectory);
        Memory_DumpHeap(MainHandleHeap, 0, name);
        snprintf(name, sizeof(name), "%sres.log", ProgramDirectory);
        Res_Dump(name, 0);
        pServices->Fatal("Ran out of heap space!", __FILE__, __LINE__);
    }
    return freed;
}

void Main_PlayEndCredits(void)
{
    // A closed window or a program the system told to end shows nothing more; a story limited
    // to its levels has no credits.
    if ((LoopFlags & LOOP_HOST_QUIT) || Rcp_GetModuleMode() == 2) return;
    LoopFlags &= ~LOOP_QUIT; // the game's own quit ended the loop; the credits' loop still runs
    Misc_PlayCredits();
}

int Main_RunGame(void)
{
    // A module that cannot start ends the run; the exit status then says so.
    if (Module_Startup(0) != 0) return 1;
    // The logic types go into the script registry, which exists once the modules have started.
    Logic_RegisterTypes();
    DeadReck_RegisterFuncs();
    Weapon_RegisterHandlers();
    Shot_RegisterDispatchers();
    FX_RegisterLogics();

    Sound_SetMaxPlayBuffers(8);
    // Without a sound driver the game runs silent, and without a music driver it plays on
    // without music; "nosound" does not even look for them.
    if (!CommandLineFlags[MAIN_OPT_NOSOUND])
    {
        if (Sound_OpenDriver(nullptr) != 0)
        {
            char driver[260] = "";
            if (Platform_GetBaseValue("Sound Driver", driver, sizeof(driver)) != 0) driver[0] = 0;
            main_StartupProblem("The sound driver %s could not be loaded or started; the game "
                                "plays without sound.",
                                driver[0] ? driver : "(none)");
        }
        Music_OpenDrivers();
        // The stored volumes reach the sound groups, the stream and the music.
        IFace_ApplyVolumes(nullptr);
    }
    Sound_SetDistanceScale(1.0f);
    Sound_SetHearingDistance(145.0f);
    Main_ResetDisplay();
    main_LoadSystemPalette("syspal.pcx");
    // The border around the view box and the full-screen map's backdrop.
    if (main_HaveData("BORDER.PCX")) Screen_SetBorder(Res_Alloc(TEXTURE_TYPE_TXTM, "BORDER.PCX"));
    if (main_HaveData("MAPBACK.PCX"))
        Map_SetBackground(reinterpret_cast<void*>(Res_Alloc(TEXTURE_TYPE_TXTM, "MAPBACK.PCX")));

    if (CommandLineFlags[MAIN_OPT_RCP])
    {
        ResHandle recipe = Res_Alloc(RCP_RESOURCE_TYPE, RecipeName);
        if (recipe)
        {
            LoadedRecipe = reinterpret_cast<void*>(recipe);
            Main_SetScenario(1);
        }
    }

    SysFile sounds = pServices->FileOpen("sounds.lst", "rt");
    if (sounds)
    {
        Main_ReadSoundList(sounds);
        pServices->FileClose(sounds);
    }

    main_fadeTask = Task_Create(Main_FadeTask, TASK_SUSPEND);
    Main_SetFadeTask(main_fadeTask);

    GameRunning = 1;
    if (CommandLineFlags[MAIN_OPT_VIDEO])
        Movie_Play(MovieName, 1);
    else
    {
        Main_LoadGameSettings();
        main_CoreLoop();
        Main_ResetDisplay();
        Main_PlayEndCredits();
    }
    GameRunning = 0;
    if (!CommandLineFlags[MAIN_OPT_NOSOUND])
    {
        Music_CloseDrivers();
        Sound_CloseDriver();
    }
    Display_CloseDriver();
    if (main_fadeTask) Task_Delete(main_fadeTask);
    main_fadeTask = nullptr;
    Main_SetFadeTask(nullptr);
    main_ReleaseBackgrounds();
    Module_Shutdown(0);
    return 0;
}

int Main_Main(int argc, char** argv)
{
    Services_HoldEarlyLines();
    main_ProgramDirectoryFrom(argc > 0 && argv ? argv[0] : "");
    if (ProgramDirectory[0]) Host_SetWorkingDirectory(ProgramDirectory);

    Main_InitServices();
    char unused[16];
    Platform_GetBaseValue("SafeExit", unused, sizeof(unused));
    Platform_SetBaseValue("SafeExit", "NOPE");

    int result = 1;
    do {
        if (Module_SysStartup() != 0) break;
        main_ClearTableIds();
        main_RegisterTable(MainSystemModules);
        main_RegisterTable(MainGameModules);
        bool started = true;
        for (ModuleTableEntry* e = MainSystemModules; e->init && started; ++e)
            if (e->id && Module_Startup(e->id) != 0) started = false;
        if (!started) break;

        main_ProcessCommandLine(argc, argv, nullptr);
        Services_ReleaseEarlyLines();

        if (CommandLineFlags[MAIN_OPT_TOKENIZE])
        {
            main_TokenizeMode();
            break;
        }
        if (CommandLineFlags[MAIN_OPT_SAFE])
            CommandLineFlags[MAIN_OPT_W] = CommandLineFlags[MAIN_OPT_DISEXT] =
                CommandLineFlags[MAIN_OPT_NOSOUND] = 1;
        pServices->LogStatus(
            "Start-up options: windowed %u, no sound %u, no extension drivers %u\n",
            CommandLineFlags[MAIN_OPT_W], CommandLineFlags[MAIN_OPT_NOSOUND],
            CommandLineFlags[MAIN_OPT_DISEXT]);

        if (Main_InitDisplay() != 0)
        {
            Main_OpenLog(0); // what went wrong is in the log too
            break;
        }

        Res_InstallFileServices(pServices);
        // The loaders of 'LVTF', 'INFF' and 'OBTF' come with the level files; until then the
        // default loader hands those files out raw.
        Texture_BindServices(pServices);
        Texture_RegisterTypes();
        Res_RegisterType(RCP_RESOURCE_TYPE, Rcp_ResourceHandler);
        MuScript_RegisterType();
        main_RegisterContentTypes();
        Res_RegisterType(FourCC_Code("WAVD"), misc_LoadWave);
        Res_RegisterType(PHYSICS_RESOURCE_TYPE, physics_LoadPhysics);

        char heapName[300];
        char named[260] = "";
        if (Platform_GetBaseValue("Virtual Heap File", named, sizeof(named)) == 0 && named[0])
            snprintf(heapName, sizeof(heapName), "%s", named);
        else
            snprintf(heapName, sizeof(heapName), "%sVHEAP.DAT", ProgramDirectory);
        main_virtualHeap = MemVirt_Create(heapName, 7168000, 2048);
        if (!main_virtualHeap)
            pServices->Fatal("Not enough free disk space to allocate the virtual heap!", __FILE__,
                             __LINE__);

        Main_OpenArchives(0);
        Main_OpenLog((DebugFlags & 0x20000) != 0);
        if (main_damagedArchive[0])
        {
            main_StartupProblem("The game data file %s is damaged or cannot be read.",
                                main_damagedArchive);
            break;
        }
        main_ReadVersionFile();
        result = Main_RunGame();
    } while (false);
    Services_ReleaseEarlyLines(); // a start that failed early still leaves what it logged

    if (main_virtualHeap) MemVirt_Destroy(main_virtualHeap);
    main_virtualHeap = nullptr;
    if (ScopeBuffer) pServices->Free(ScopeBuffer);
    ScopeBuffer = nullptr;
    Module_SysShutdown();
    Platform_SetBaseValue("SafeExit", "YUP");
    return result;
}
