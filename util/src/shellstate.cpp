// The shell's state that the lower layers read; its start values are the shell's.
#include "util/src/shellstate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host_file.h"
#include "platform/src/platform_settings.h"

uint32_t CommandLineFlags[MAIN_OPTION_COUNT];
char LevelName[MAIN_NAME_FIELD];
char UserName[80];
char NetDriverName[50];
char LocationText[31] = "Unknown";
char ExtraText[31];
char SessionPassword[40];
char ServerPassword[40];
int32_t HeartBeatPeriod = 15;
char* HeartBeatAddress = nullptr;
uint32_t HeartBeatAddressLength = 0;
// One bit stands for each level, 0x80000 << level, so this start value is level 2.
uint32_t Difficulty = 0x200000;
int32_t MasterVolume = 96;
uint32_t GameFlags = 0;
uint32_t GameType = 0;
int32_t GameClass = 0;
// Every game class has its entry, Death Match (6) too: neither a team game nor timed.
const uint32_t GameClassFlags[MAIN_GAME_CLASSES] = {0, 1, 2, 2, 1, 1, 0};
uint32_t PlayerOptionFlags = 0;
uint32_t GameOptions = 0;
uint32_t DebugFlags = 0;
int32_t GameState = 0;
int32_t PrevGameState = 0;
int FullScreenFlag = 0;
int WindowedFlag = 0;
void* LocalPlayer = nullptr;
int32_t NetLocalClient = 1;
uint32_t NetClientCount = 0;
bool NetSessionOpen = false;
void* LoadedLevel = nullptr;
int32_t WindowReady = 1;
int32_t LevelStats[MAIN_STATS];
char* WeaponNames[10];
char* AmmoNames[10];
uintptr_t* ListedSounds = nullptr;
int32_t ListedSoundCount = 0;
uint32_t ShowdownId = 0;
uint32_t ShowdownResult = 0;
int32_t DisplayWidth = 640;
int32_t DisplayHeight = 480;
int32_t ViewRect[4];
int32_t ViewBoxSize = 14;
int32_t FullRedrawCount = 0;
uint32_t GameSettings = 0;
int32_t BadgeLevel = 1;
char VersionText[200];
char ProgramPath[260];
char ProgramDirectory[260];
uint32_t LoopFlags = 0;
int32_t CharacterId = 2;
int32_t Team = 0;
int32_t GameStats[MAIN_STATS];
char PushedLevelName[MAIN_NAME_FIELD];
void* SpawnClient = nullptr;
int32_t ModuleMode = RCP_MODULE_ALL;

// The position and size columns are fractions of the rectangle passed to Main_ScaleViewBox. The
// zero-width last row is the end mark for Main_GetViewBoxCount, so new rows belong before it.
const ViewBoxEntry ViewBoxTable[MAIN_VIEWBOX_ENTRIES] = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0},
    {0.28125f, 0.28125f, 0.4375f, 0.3541667f, 2},
    {0.25f, 0.25f, 0.5f, 0.4166667f, 2},
    {0.21875f, 0.21875f, 0.5625f, 0.4791667f, 2},
    {0.1875f, 0.1875f, 0.625f, 0.5416667f, 2},
    {0.15625f, 0.15625f, 0.6875f, 0.6041667f, 2},
    {0.125f, 0.125f, 0.75f, 0.6666667f, 2},
    {0.09375f, 0.09375f, 0.8125f, 0.7291667f, 2},
    {0.0625f, 0.0625f, 0.875f, 0.7916667f, 2},
    {0.03125f, 0.03125f, 0.9375f, 0.8541667f, 2},
    {0.0f, 0.1666667f, 1.0f, 0.5833333f, 2},
    {0.0f, 0.125f, 1.0f, 0.6666667f, 2},
    {0.0f, 0.0833333f, 1.0f, 0.75f, 2},
    {0.0f, 0.0416667f, 1.0f, 0.8333333f, 2},
    {0.0f, 0.0f, 1.0f, 0.9166667f, 2},
    {0.0f, 0.0f, 1.0f, 1.0f, 1},
    {0.0f, 0.0f, 1.0f, 1.0f, 0},
    {0.0f, 0.0f, 0.0f, 0.0f, 0},
};

namespace
{
// Stands in for an empty GetMessageText slot: the caller gets an empty string instead of old
// buffer contents. A null buffer or a zero size is accepted.
int shell_NoText(int32_t, char* buffer, uint32_t size)
{
    if (buffer && size) buffer[0] = 0;
    return 0;
}
// Empty until the wiring point fills it; the plain calls below do nothing for an empty slot
// (no window to pump, no load screen, no message table).
ShellLinks shell_links{};
} // namespace

// Hands out the live table, not a copy. The calls below test their slot each time, so a slot
// filled or emptied through this pointer counts from the next call on.
ShellLinks* Shell_GetLinks(void)
{
    return &shell_links;
}

// A test may empty a slot: an empty one does nothing, as the unconnected state.
void Shell_ModalService(void)
{
    if (shell_links.ModalService) shell_links.ModalService();
}

void Shell_ProcessMessages(void)
{
    if (shell_links.ProcessMessages) shell_links.ProcessMessages();
}

void Shell_UpdateLoadScreen(int32_t textId, int32_t low, int32_t high, int32_t current)
{
    if (shell_links.UpdateLoadScreen) shell_links.UpdateLoadScreen(textId, low, high, current);
}

int Shell_GetMessageText(int32_t id, char* buffer, uint32_t size)
{
    if (shell_links.GetMessageText) return shell_links.GetMessageText(id, buffer, size);
    return shell_NoText(id, buffer, size);
}

void Shell_PostInfo(int32_t id)
{
    if (shell_links.PostInfo) shell_links.PostInfo(id);
}

// Both bits must be set; wanted or active alone gives false.
bool Shell_3DInUse(void)
{
    return (GameFlags & (GAME_3D_WANTED | GAME_3D_ACTIVE)) == (GAME_3D_WANTED | GAME_3D_ACTIVE);
}

// The comparison is exact: 0x100000 is level 1 and 0x800000 level 4, while zero or several bits
// together fall back to 2.
int Shell_DifficultyLevel(void)
{
    for (int level = 1; level <= 4; ++level)
        if (Difficulty == (0x80000u << level)) return level;
    return 2;
}

// LevelStats is not cleared here, so a second call for the same level adds its numbers again.
void Shell_AccumulateLevelStats(void)
{
    for (int i = 0; i < MAIN_STATS; ++i) GameStats[i] += LevelStats[i];
}

// Works out to 25 * s[2] + 100 * s[12] - 5 * s[4] + s[14]. With s[2] = 10, s[12] = 1, s[4] = 20
// and s[14] = 3 the result is 253. The array must reach at least index 14.
int32_t Shell_ComputeRating(const int32_t* s)
{
    return ((s[2] + 4 * s[12]) * 5 - s[4]) * 5 + s[14];
}

void Shell_SetGameState(int32_t state)
{
    // The old state is saved before it is overwritten. One step is kept, so setting the same state
    // twice makes both values equal.
    PrevGameState = GameState;
    GameState = state;
}

int32_t Main_GetViewBoxCount(void)
{
    // Row 0 has zero width too but is counted, hence the n == 0 exception; the walk stops at the
    // next zero-width row, giving 17 for this table.
    int32_t n = 0;
    while (n < MAIN_VIEWBOX_ENTRIES && (n == 0 || ViewBoxTable[n].width > 0.0f)) ++n;
    return n;
}

// The offsets are taken from the full width and height, so these two must be scaled last. Size 2
// turns 640 x 480 at 0,0 into 320 x 200 at 160,120. A size outside the table leaves all four
// values unchanged.
void Main_ScaleViewBox(int32_t size, int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    if (size < 0 || size >= MAIN_VIEWBOX_ENTRIES) return;
    const ViewBoxEntry& e = ViewBoxTable[size];
    *x += int32_t(std::lround(float(*width) * e.left));
    *y += int32_t(std::lround(float(*height) * e.top));
    *width = int32_t(std::lround(float(*width) * e.width));
    *height = int32_t(std::lround(float(*height) * e.height));
}

// The setting is written for the current UserName and read back into the same buffer; the number
// parsed from there becomes MasterVolume and the return value, so callers should use the result
// rather than their argument. No range is applied here.
int32_t Main_SetMasterVolume(int32_t volume)
{
    char text[16];
    snprintf(text, sizeof(text), "%d", volume);
    const uintptr_t user = reinterpret_cast<uintptr_t>(UserName);
    Platform_SetRegValue(user, "SOUND", "Master Volume", text);
    Platform_GetRegValue(user, "SOUND", "Master Volume", text, sizeof(text));
    MasterVolume = atoi(text);
    return MasterVolume;
}

int32_t Rcp_GetModuleMode(void)
{
    return ModuleMode;
}

// The mode takes effect in memory first and is then stored as a machine-wide setting. The return
// value is 0 whatever the write does.
int Rcp_SetModuleMode(int32_t mode)
{
    ModuleMode = mode;
    char text[16];
    snprintf(text, sizeof(text), "%d", mode);
    Platform_SetRegValue(PLATFORM_REG_MACHINE, "RCP", "Module Mode", text);
    return 0;
}

int Platform_MakeSaveDir(char* buffer, uint32_t size)
{
    if (!buffer || size == 0) return 0;
    // Used as it stands, with "SAVE\" appended directly, so a directory set here must end in a
    // separator.
    std::string dir = ProgramDirectory;
    if (dir.empty())
    {
        std::string program = ProgramPath[0] ? std::string(ProgramPath) : Host_ProgramPath();
        // Keeps the last separator: "C:\G\a.exe" gives "C:\G\". With no separator, npos + 1 wraps
        // to 0 and the folder becomes relative to the current directory.
        dir = program.substr(0, program.find_last_of("/\\") + 1);
    }
    // A cut path names some other folder: make nothing and leave the caller an empty path.
    if (snprintf(buffer, size, "%sSAVE\\", dir.c_str()) >= static_cast<int>(size))
    {
        buffer[0] = 0;
        return 0;
    }
    Host_MakeDirectory(buffer); // already there is not an error
    return 1;
}

// Slot 7 gives "SAVE007.DSG" in the save folder, which is created on the way; slots above 999
// simply take more digits. The buffer needs room for at least one byte, because a failure is
// reported as an empty name.
void Main_MakeSlotName(uint32_t slot, char* buffer, uint32_t size)
{
    char dir[MAIN_NAME_FIELD];
    if (!Platform_MakeSaveDir(dir, sizeof(dir)))
    {
        buffer[0] = 0;
        return;
    }
    snprintf(buffer, size, "%sSAVE%03u.DSG", dir, slot);
}
