// The Rcp module: recipe files (".RCP" campaigns, ".RCM" multiplayer games) loaded as 'RCPB'
// resources, the story they describe stepped one entry at a time, the module mode that limits a
// story to its levels or its cinematics, and the extra resource search paths a recipe names.
#pragma once
#include <cstdint>

#include "contracts/bytes.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sysserv.h"

constexpr uint32_t RCP_RESOURCE_TYPE = FourCC_Code("RCPB");
constexpr int RCP_NAME_CHARS = 32; // 31 characters and the terminator
constexpr int RCP_PATH_CHARS = 64; // 63 characters and the terminator
constexpr int RCP_LINE_CHARS = 255;

// The MODES: letters, and the mark of a story that has ended.
constexpr uint32_t RCP_MODE_C = 0x01;
constexpr uint32_t RCP_MODE_T = 0x02;
constexpr uint32_t RCP_MODE_K = 0x04;
constexpr uint32_t RCP_MODE_S = 0x08;
constexpr uint32_t RCP_MODE_M = 0x10;
constexpr uint32_t RCP_MODE_D = 0x20;
constexpr uint32_t RCP_STORY_ENDED = 0x40;

enum RcpStoryKind : uint32_t
{
    RCP_STORY_LEVEL = 1,
    RCP_STORY_MOVIE = 2,
    RCP_STORY_CREDITS = 3,
    RCP_STORY_TEXT = 4,
};

// The module modes and their reading and setting are the shell's state (util/src/shellstate.h).

struct RecipePath
{
    char path[RCP_PATH_CHARS];
    RecipePath* next;
};

// One movable block per loaded recipe; its handle is the resource handle.
struct RecipeRecord
{
    char name[RCP_NAME_CHARS];
    uint32_t flags;
    MHANDLE current; // the entry run last, or null
    MHANDLE first;
    RecipePath* paths;
};

// One movable block per story entry; the zero-terminated name follows the fields.
struct StoryEntry
{
    uint32_t kind;
    uint8_t disc;
    MHANDLE next;
};
inline char* StoryEntry_Name(StoryEntry* entry)
{
    return reinterpret_cast<char*>(entry + 1);
}

int Rcp_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Rcp_SysTerminate(void);
int Rcp_SysStartup(void);
void Rcp_SysShutdown(void);
int Rcp_SysSave(SysWriteFunc write);
int Rcp_SysRestore(SysReadFunc read);

// The 'RCPB' loader: load, free and size; other requests are refused with 0.
int32_t Rcp_ResourceHandler(ResRequest* request);
// Reads a recipe from an opened text stream of the services' file slots; 0 when refused.
MHANDLE rcp_LoadRcpFile(SysFile file, const char* name);

// Runs the next story entry (ending the game after the last); always 1.
int Rcp_StepStory(MHANDLE recipe);
// Starts the first LEVEL entry named exactly `levelName`; 0 when a level was started.
int Rcp_JumpToLevel(MHANDLE recipe, const char* levelName);

// A recipe resource's MODES word (-1 when it does not load) and its name text in `title`.
int32_t Rcp_GetRecipeInfo(const char* resource, char* title, uint32_t size);
// The disc of the entry run last; -1 before any step.
int32_t Rcp_GetCurrentDisc(void);

// The recipe's part of a saved game: the current disc, the recipe's resource name and the
// story position (1 = the first entry).
int Rcp_SaveRecipe(SysWriteFunc write, MHANDLE recipe);
// Loads the recipe named in the saved game (one use counted) and sets its story position.
// 0, or 1 when the record was incomplete.
int Rcp_RestoreRecipe(SysReadFunc read, MHANDLE* recipeOut);

// Adds the machine settings "DuPath" and "DuDebugPath" to the recipe's path list.
int Rcp_AddRegistryPaths(MHANDLE recipe);
// Opens or closes every path of a list as a resource search place.
int Rcp_OpenPaths(RecipePath* first);
int Rcp_ClosePaths(RecipePath* first);
// Splits a ";"-separated path text and puts each piece at the front of the list.
int rcp_AddPath(const char* text, RecipePath** list, const char* setName);

// What a story step calls of the shell and the front end. Tests put their own in place; null
// puts the shell's own back.
struct RcpShellCalls
{
    int (*OpenArchives)(int disc);
    int (*StartLevel)(const char* name, int fresh);
    void (*UnloadLevel)(void);
    void (*EndGame)(void);
    int (*PopupMenu)(const char* const* texts);
    int (*PlayMovie)(const char* name, uint32_t flags);
    int (*PlayMovieWithCredits)(const char* name, uint32_t flags, const char* credits,
                                uint32_t time);
    void (*ShowTextScreen)(const char* text, const char* picture);
};
void Rcp_SetShellCalls(const RcpShellCalls* calls);
