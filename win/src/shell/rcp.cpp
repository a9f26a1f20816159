/*
 * Parses recipe text into a record that holds a linked list of story entries and a list of search
 * paths, then plays the story one entry per call. Rcp_ResourceHandler builds the record through
 * rcp_LoadRcpFile and registers it, and the same handle value then serves as the recipe argument
 * of the story functions. The record's `current` is the story position: stepping advances it, a
 * jump moves it to a named level, and a saved game stores it as a count from the first entry.
 * Records and entries are reached by lock and unlock, and their pointers are used only in between.
 * Calls to the shell pass through `rcp_calls`.
 */
#include "win/src/shell/rcp.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/src/memory.h"
#include "util/src/module.h"
#include "win/src/shell/standins.h"
#include "win/src/frontend/scroller.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/shell/platform.h"

namespace
{
ModuleLife rcp_life = {"Rcp", "Rcp"};
// One value for the whole module, not part of a recipe. It is set before the archives are opened,
// so it names the wanted disc even when opening them fails.
int32_t rcp_disc = -1;

// Filled by position, so the order here must follow the field order of RcpShellCalls.
const RcpShellCalls rcp_shellCalls = {Main_OpenArchives,     Main_StartLevel,    Main_UnloadLevel,
                                      Main_EndGame,          IFace_PopupMenu,    Movie_Play,
                                      Movie_PlayWithCredits, Misc_ShowTextScreen};
// The working copy that the story code calls through; Rcp_SetShellCalls replaces it whole, and the
// constant table above is what a null argument copies back.
RcpShellCalls rcp_calls = rcp_shellCalls;

// Can be null while the module has no services. Rcp_ResourceHandler and Rcp_GetRecipeInfo test for
// that; the other users here take it as set.
SystemServices* rcp_S()
{
    return rcp_life.services;
}

// The pointer is good only until the matching rcp_Unlock, because the blocks are movable. Copy out
// what is needed later, such as a `next` handle, before unlocking.
template <typename T> T* rcp_Lock(MHANDLE handle)
{
    return static_cast<T*>(rcp_S()->HandleLock(handle));
}

void rcp_Unlock(MHANDLE handle)
{
    rcp_S()->HandleUnlock(handle);
}

// Direct comparisons also work for a negative char, which isspace would not accept without a cast.
bool rcp_Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

const char* rcp_SkipBlanks(const char* p)
{
    while (*p && rcp_Blank(*p)) ++p;
    return p;
}

// The text after `keyword` when the line (after blanks) starts with it, else null.
const char* rcp_After(const char* line, const char* keyword)
{
    // This is a case-sensitive prefix test, so "ENDING" also matches "END" and the keyword needs
    // no blank after it. The returned pointer points into `line` and lasts only as long as that
    // buffer keeps its text.
    const char* p = rcp_SkipBlanks(line);
    size_t n = strlen(keyword);
    return strncmp(p, keyword, n) == 0 ? p + n : nullptr;
}

// Copies the next blank-delimited word into `word` (which holds a whole line); false when there
// is none.
bool rcp_Word(const char*& p, char (&word)[RCP_LINE_CHARS + 1])
{
    // `p` moves even when no word follows; it then stands at the terminator, so a further call
    // also returns false.
    p = rcp_SkipBlanks(p);
    size_t n = 0;
    while (p[n] && !rcp_Blank(p[n]) && n < RCP_LINE_CHARS) ++n;
    if (n == 0) return false;
    memcpy(word, p, n);
    word[n] = 0;
    p += n;
    return true;
}

// A decimal number as the conversions of a "%d" read it, held within 32 bits.
bool rcp_Number(const char*& p, int32_t* value)
{
    // On success `p` stops at the first character that is not part of the number: "1.0" yields 1
    // and leaves `p` at the dot, which the header check relies on. With no digits the function
    // returns false and `*value` keeps what the caller put there, so callers preset their default.
    p = rcp_SkipBlanks(p);
    char* end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (end == p) return false;
    // Where long has 64 bits, strtol can return more than an int32_t holds; 3000000000 becomes
    // 2147483647 here instead of wrapping to a negative number.
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *value = static_cast<int32_t>(v);
    p = end;
    return true;
}

// The next line that says something: at most 255 characters (the rest of a longer line is
// dropped), trailing blanks cut; empty lines, blank lines and "#" comments are skipped.
bool rcp_ReadLine(SysFile file, char (&line)[RCP_LINE_CHARS + 1])
{
    for (;;)
    {
        if (!rcp_S()->FileGets(file, line, sizeof(line))) return false;
        size_t n = strlen(line);
        // A full buffer without a newline means the line goes on. Its tail must be read away here,
        // or the next call would take it for a line of its own. A line of exactly 255 characters
        // leaves just its newline, which the first read of the loop below consumes.
        if (n > 0 && line[n - 1] != '\n' && n == RCP_LINE_CHARS)
        {
            char rest[RCP_LINE_CHARS + 1];
            for (;;)
            {
                if (!rcp_S()->FileGets(file, rest, sizeof(rest))) break;
                size_t m = strlen(rest);
                if (m == 0 || rest[m - 1] == '\n') break;
            }
        }
        while (n > 0 && rcp_Blank(line[n - 1])) line[--n] = 0;
        // Tested after the leading blanks, so an indented "#" is a comment too. The line itself is
        // returned with its indentation, which rcp_After skips.
        const char* p = rcp_SkipBlanks(line);
        if (*p == 0 || *p == '#') continue;
        return true;
    }
}

// A search place named by a recipe file may not reach outside the game's folders.
bool rcp_SafePath(const char* piece)
{
    // Refuses paths from a root and, on the next line, those with a drive letter such as "C:maps".
    if (piece[0] == '\\' || piece[0] == '/') return false;
    if (piece[0] && piece[1] == ':') return false;
    const char* p = piece;
    while (*p)
    {
        const char* end = p;
        while (*end && *end != '\\' && *end != '/') ++end;
        // Only a whole component of two dots is refused: "maps\..\x" fails, while "maps\a..b"
        // passes. Both slash kinds separate components.
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = *end ? end + 1 : end;
    }
    return true;
}

void rcp_FreePaths(RecipePath* path)
{
    while (path)
    {
        // `next` is read before the free, since the node is gone afterwards.
        RecipePath* next = path->next;
        rcp_S()->Free(path);
        path = next;
    }
}

void rcp_FreeEntries(MHANDLE entry)
{
    while (entry)
    {
        // The link lives inside the block being freed, so it is copied out under the lock first.
        MHANDLE next = rcp_Lock<StoryEntry>(entry)->next;
        rcp_Unlock(entry);
        rcp_S()->HandleFree(entry);
        entry = next;
    }
}

void rcp_FreeRecipe(MHANDLE recipe)
{
    // Needs a handle that is not null and that the caller has already unlocked. The lists are
    // detached from the record before anything is freed, so the record never points at freed
    // nodes.
    RecipeRecord* record = rcp_Lock<RecipeRecord>(recipe);
    RecipePath* paths = record->paths;
    MHANDLE first = record->first;
    record->paths = nullptr;
    record->first = record->current = nullptr;
    rcp_Unlock(recipe);
    rcp_FreePaths(paths);
    rcp_FreeEntries(first);
    rcp_S()->HandleFree(recipe);
}

// Matched in this order by rcp_StoryLine. A new kind needs a row here and a case in rcp_RunEntry,
// whose default does nothing and lets the story go on.
const struct
{
    const char* keyword;
    uint32_t kind;
} rcp_storyKeywords[] = {{"LEVEL:", RCP_STORY_LEVEL},
                         {"MOVIE:", RCP_STORY_MOVIE},
                         {"CREDITS:", RCP_STORY_CREDITS},
                         {"TEXT:", RCP_STORY_TEXT}};

// Reads one story line into a new entry behind `*last`; lines of another form are ignored.
void rcp_StoryLine(const char* line, RecipeRecord* record, MHANDLE* last)
{
    for (const auto& k : rcp_storyKeywords)
    {
        const char* p = rcp_After(line, k.keyword);
        if (!p) continue;
        char name[RCP_LINE_CHARS + 1];
        if (!rcp_Word(p, name)) return;
        // The disc number is optional and stays 0 when missing. Only its low byte is kept, so 257
        // is stored as 1.
        int32_t disc = 0;
        rcp_Number(p, &disc);
        size_t length = strlen(name);
        // Record and name share one block: the fields, then `length` characters, then the
        // terminator. StoryEntry_Name finds the name directly behind the fields.
        MHANDLE entry =
            rcp_S()->HandleAlloc(static_cast<uint32_t>(sizeof(StoryEntry) + length + 1));
        if (!entry)
        {
            rcp_S()->LogError("rcp_LoadRcpFile: Memory alloc failed in build story game\n");
            return;
        }
        StoryEntry* e = rcp_Lock<StoryEntry>(entry);
        e->kind = k.kind;
        e->disc = static_cast<uint8_t>(disc & 0xFF);
        e->next = nullptr;
        memcpy(StoryEntry_Name(e), name, length + 1);
        rcp_Unlock(entry);
        // The new entry is linked only after it is filled in. `*last` spares a walk from the start
        // and keeps the entries in file order; while it is null, the entry becomes the head of the
        // list.
        if (*last)
        {
            rcp_Lock<StoryEntry>(*last)->next = entry;
            rcp_Unlock(*last);
        }
        else
            record->first = entry;
        *last = entry;
        return;
    }
}

// The PATHS: line, when it is one: reads its block of n PATH lines.
void rcp_PathsLine(SysFile file, const char* line, RecipeRecord* record)
{
    const char* p = rcp_After(line, "PATHS:");
    if (!p) return;
    int32_t count = 0;
    if (!rcp_Number(p, &count)) return;
    char text[RCP_LINE_CHARS + 1];
    // Only lines with a PATH: word count towards the total, even if rcp_AddPath then refuses the
    // path. Other lines are logged and used up: with "PATHS: 3" and two PATH lines, a following
    // NAME: line is swallowed and never reaches the loader. A count of zero or less reads nothing.
    for (int32_t taken = 0; taken < count && rcp_ReadLine(file, text);)
    {
        const char* q = rcp_After(text, "PATH:");
        char word[RCP_LINE_CHARS + 1];
        if (!q || !rcp_Word(q, word))
        {
            rcp_S()->LogError("rcp_LoadRcpFile: Unknow directive in PATHS block <%s>\n", text);
            continue;
        }
        rcp_AddPath(word, &record->paths, "RCP");
        ++taken;
    }
}

void rcp_Popup(const char* title, const char* text)
{
    const char* texts[] = {title, text, nullptr};
    rcp_calls.PopupMenu(texts);
}

// Starts a level of the story; false (after the popup) when it did not start.
bool rcp_StartLevel(const char* name, int fresh, int32_t scenario)
{
    // Zero means the level started. The result -12345 has a popup of its own; every other value
    // shares the general one.
    int result = rcp_calls.StartLevel(name, fresh);
    if (result == 0)
    {
        Main_SetScenario(scenario);
        return true;
    }
    if (result == -12345)
        rcp_Popup("&6140", "&6141");
    else
        rcp_Popup("&6110", "&6111");
    return false;
}

// Runs one entry; false when the story must end.
bool rcp_RunEntry(const StoryEntry* entry, const char* name)
{
    // Module mode gates movies and credits for all game types, but gates levels only for types 1
    // to 3. Text screens are shown in every mode.
    const bool cinematics = ModuleMode == RCP_MODULE_ALL || ModuleMode == RCP_MODULE_CINEMATICS;
    switch (entry->kind)
    {
        case RCP_STORY_LEVEL:
            // The global name is set even when the game type or mode then starts no level. Such an
            // entry returns true, so the story is not ended and the following entry waits for the
            // next Rcp_StepStory call.
            snprintf(LevelName, sizeof(LevelName), "%s", name);
            if (GameType >= 1 && GameType <= 3)
            {
                if (ModuleMode == RCP_MODULE_ALL || ModuleMode == RCP_MODULE_LEVELS)
                    return rcp_StartLevel(LevelName, 1, 5);
            }
            else if (GameType == 4)
                return rcp_StartLevel(LevelName, 0, 7);
            else if (GameType == 5 || GameType == 6)
                return rcp_StartLevel(LevelName, 1, 7);
            return true;
        case RCP_STORY_MOVIE:
            if (cinematics)
            {
                snprintf(MovieName, sizeof(MovieName), "%s", name);
                rcp_calls.PlayMovie(MovieName, 1);
            }
            return true;
        case RCP_STORY_CREDITS:
            if (cinematics) rcp_calls.PlayMovieWithCredits(name, 1, "CREDITS.TXT", 80000);
            return true;
        case RCP_STORY_TEXT:
            snprintf(TextName, sizeof(TextName), "%s", name);
            rcp_calls.ShowTextScreen(TextName, "hintro.pcx");
            return true;
        default:
            return true;
    }
}
} // namespace

// ---- Lifecycle ----------------------------------------------------------------------------

MODULE_LIFE_INIT_TERM(Rcp, rcp_life, Rcp_SysStartup, Rcp_SysShutdown, Rcp_SysSave, Rcp_SysRestore,
                      nullptr, nullptr)

int Rcp_SysStartup(void)
{
    // A false return means there is nothing to start, and startup reports 1 without touching the
    // settings.
    if (!ModuleLife_BeginStartup(rcp_life)) return 1;
    char text[10];
    // The buffer starts with the current mode, so if the read leaves it alone, that mode is what
    // gets written back. A text without a number becomes 0 in atoi and then passes through the
    // range check like any other value.
    snprintf(text, sizeof(text), "%d", ModuleMode);
    Platform_GetRegValue(PLATFORM_REG_MACHINE, "RCP", "Module Mode", text, sizeof(text));
    text[sizeof(text) - 1] = 0;
    Platform_SetRegValue(PLATFORM_REG_MACHINE, "RCP", "Module Mode", text);
    // A stored value that names no mode plays every entry.
    int32_t mode = atoi(text);
    ModuleMode = mode >= RCP_MODULE_ALL && mode <= RCP_MODULE_LEVELS ? mode : RCP_MODULE_ALL;
    return ModuleLife_EndStartup(rcp_life, true);
}

void Rcp_SysShutdown(void)
{
    ModuleLife_Shutdown(rcp_life);
}

int Rcp_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(rcp_life, write, "RcpB");
}

int Rcp_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(rcp_life, read, "RcpB");
}

// ---- Loading --------------------------------------------------------------------------------

int32_t Rcp_ResourceHandler(ResRequest* request)
{
    SystemServices* s = rcp_S();
    if (!s || !request) return 0;
    switch (request->op)
    {
        case RES_OP_LOAD:
        {
            // The file is closed on both outcomes below. The result is 1 only when the recipe was
            // both read and registered; an unregistered recipe has no other owner and is freed
            // here.
            SysFile file = s->FileOpen(request->name, "rt");
            if (!file) return 0;
            MHANDLE recipe = rcp_LoadRcpFile(file, request->name);
            int32_t result = 0;
            if (recipe)
            {
                const ResHandle handle = reinterpret_cast<ResHandle>(recipe);
                if (Res_RegisterHandle(request->type, request->name, handle) == 1)
                {
                    Res_SetDiscard(handle, 1);
                    result = 1;
                }
                else
                    rcp_FreeRecipe(recipe);
            }
            s->FileClose(file);
            return result;
        }
        case RES_OP_FREE:
            // The story entries go with the record: nothing else holds them.
            if (request->handle) rcp_FreeRecipe(reinterpret_cast<MHANDLE>(request->handle));
            return 1;
        case RES_OP_SIZE:
            // This is the size of the record block alone; story entries and path nodes are
            // separate allocations and are not included.
            request->result = Memory_GetHandleSize(reinterpret_cast<MHANDLE>(request->handle));
            return 1;
        default:
            return 0;
    }
}

MHANDLE rcp_LoadRcpFile(SysFile file, const char* name)
{
    SystemServices* s = rcp_S();
    MHANDLE recipe = s->HandleAlloc(sizeof(RecipeRecord));
    if (!recipe)
    {
        s->LogError("rcp_LoadRcpFile: Handle Allocation failure, unable to load <%s>\n", name);
        return nullptr;
    }
    RecipeRecord* record = rcp_Lock<RecipeRecord>(recipe);
    // Every field is set before the header is read, because a refused header hands this record to
    // rcp_FreeRecipe, which walks both lists.
    memset(record->name, 0, sizeof(record->name));
    record->flags = 0;
    record->current = record->first = nullptr;
    record->paths = nullptr;

    char line[RCP_LINE_CHARS + 1] = "";
    bool header = rcp_ReadLine(file, line);
    int32_t major = 0, minor = 0;
    const char* p = header ? rcp_After(line, "RCP") : nullptr;
    // For "RCP 1.0" the first number gives 1 and stops at the dot, and the second gives 0. "RCP 1"
    // fails for want of a dot. Short-circuit evaluation keeps a null `p` from being read.
    bool form = p && rcp_Number(p, &major) && *p == '.';
    if (form)
    {
        ++p;
        form = rcp_Number(p, &minor);
    }
    if (!form)
    {
        s->LogWarning("rcp_LoadRcpFile: Expecting 'RCP (major#).(minor#)'\n");
        s->LogWarning("got <%s>\n", header ? line : "");
    }
    else if (major != 1 || minor != 0)
        s->LogWarning("rcp_LoadRcpFile: Invalid version# <%d,%d> supported version is: <%d.%d>\n",
                      major, minor, 1, 0);
    // Both a malformed header and another version refuse the file. The unlock comes first because
    // rcp_FreeRecipe takes its own lock.
    if (!form || major != 1 || minor != 0)
    {
        rcp_Unlock(recipe);
        rcp_FreeRecipe(recipe);
        return nullptr;
    }

    // Kept outside the loop so that a second STORY: block appends to the first instead of
    // replacing it.
    MHANDLE last = nullptr;
    while (rcp_ReadLine(file, line))
    {
        if ((p = rcp_After(line, "NAME:")) != nullptr)
        {
            // Takes the rest of the line, inner blanks included, and cuts it to 31 characters. An
            // empty NAME: leaves the earlier name in place.
            p = rcp_SkipBlanks(p);
            if (*p) snprintf(record->name, sizeof(record->name), "%s", p);
            continue;
        }
        if ((p = rcp_After(line, "MODES:")) != nullptr)
        {
            char word[RCP_LINE_CHARS + 1];
            if (!rcp_Word(p, word)) continue;
            static const char letters[] = "CTKSMD";
            for (const char* c = word; *c; ++c)
            {
                const char* at = strchr(letters, *c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
                // The letter's position is its bit number, so the string must stay in step with
                // the RCP_MODE_ constants: "ck" sets bits 0 and 2, giving 0x05. Unknown letters
                // are ignored, and several MODES: lines add up.
                if (at && *at) record->flags |= 1u << (at - letters);
            }
            continue;
        }
        if (rcp_After(line, "STORY:"))
        {
            if (!rcp_ReadLine(file, line)) break;
            // The line after STORY: has already been consumed. If it is not BEGIN, it gets one
            // chance as a PATHS: line and is otherwise dropped.
            if (!rcp_After(line, "BEGIN"))
            {
                s->LogError("rcp_LoadRcpFile: Expecting BEGIN, got <%s>\n", line);
                rcp_PathsLine(file, line, record);
                continue;
            }
            bool ended = false;
            while (rcp_ReadLine(file, line))
            {
                // Tested before the story keywords. Without an END the block runs to the end of
                // the file, and the entries read so far are kept.
                if (rcp_After(line, "END"))
                {
                    ended = true;
                    break;
                }
                rcp_StoryLine(line, record, &last);
            }
            if (!ended) s->LogWarning("rcp_LoadRcpFile: STORY block of <%s> has no END\n", name);
            continue;
        }
        rcp_PathsLine(file, line, record);
    }
    rcp_Unlock(recipe);
    return recipe;
}

// ---- Paths ----------------------------------------------------------------------------------

int rcp_AddPath(const char* text, RecipePath** list, const char* setName)
{
    SystemServices* s = rcp_S();
    // Pieces go to the front of the list, so the last one named comes first: adding "a;b" to an
    // empty list gives b, then a. Empty pieces are skipped, and the result is 0 even if pieces
    // were left out.
    const char* p = text;
    while (*p)
    {
        const char* end = strchr(p, ';');
        size_t length = end ? static_cast<size_t>(end - p) : strlen(p);
        // A piece needs room for its terminator: 63 characters fit, 64 are skipped with a warning.
        // The remaining pieces are still added.
        if (length >= static_cast<size_t>(RCP_PATH_CHARS))
            s->LogWarning("rcp_LoadRcpFile: max path exceeded by path: <%s>\n", text);
        else if (length > 0)
        {
            char piece[RCP_PATH_CHARS];
            memcpy(piece, p, length);
            piece[length] = 0;
            // The set name decides whether the path check applies. Pieces from recipe files pass
            // "RCP" and are checked; those from the machine settings use other names and may be
            // absolute.
            if (strcmp(setName, "RCP") == 0 && !rcp_SafePath(piece))
                s->LogWarning("rcp_LoadRcpFile: path <%s> leaves the game folders, skipped\n",
                              piece);
            else
            {
                RecipePath* path = static_cast<RecipePath*>(s->Alloc(sizeof(RecipePath)));
                if (path)
                {
                    memcpy(path->path, piece, length + 1);
                    path->next = *list;
                    *list = path;
                    s->LogStatus("Adding <%s> to %s path\n", piece, setName);
                }
            }
        }
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

int Rcp_AddRegistryPaths(MHANDLE recipe)
{
    if (!recipe) return 1;
    // The order matters because each path is put in front. With "a;b" in the first setting and "c"
    // in the second, the list reads c, b, a and then the recipe's own paths.
    const struct
    {
        const char* value;
        const char* set;
    } values[] = {{"DuPath", "DUSTREL"}, {"DuDebugPath", "DUSTREL DEBUG"}};
    for (const auto& v : values)
    {
        char text[255] = "";
        // A result other than 0 skips this setting, and the other one is still tried.
        if (Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, v.value, text, sizeof(text)) != 0)
            continue;
        text[sizeof(text) - 1] = 0;
        if (!text[0]) continue;
        RecipeRecord* record = rcp_Lock<RecipeRecord>(recipe);
        rcp_AddPath(text, &record->paths, v.set);
        rcp_Unlock(recipe);
    }
    return 1;
}

int Rcp_OpenPaths(RecipePath* first)
{
    for (RecipePath* p = first; p; p = p->next) res_FileOpen(p->path);
    return 1;
}

// Closing goes by path text, so the list must hold the same paths as when it was opened.
int Rcp_ClosePaths(RecipePath* first)
{
    for (RecipePath* p = first; p; p = p->next) res_FileClose(p->path);
    return 1;
}

// ---- The story ------------------------------------------------------------------------------

int Rcp_StepStory(MHANDLE recipe)
{
    if (!recipe) return 1;
    RecipeRecord* record = rcp_Lock<RecipeRecord>(recipe);
    MHANDLE entry = nullptr;
    // A null `current` stands for both a story not yet begun and one that ran out; the ended flag
    // tells them apart. With two entries, calls one and two run them, call three finds no next
    // entry, sets the flag and ends the game, and call four ends it again rather than starting
    // over at the first entry.
    if (!record->current)
        entry = (record->flags & RCP_STORY_ENDED) ? nullptr : record->first;
    else
    {
        entry = rcp_Lock<StoryEntry>(record->current)->next;
        rcp_Unlock(record->current);
    }
    // The position moves before the entry runs, so a game saved from inside that entry already
    // records it.
    record->current = entry;
    bool ended = entry == nullptr;
    if (entry)
    {
        StoryEntry* e = rcp_Lock<StoryEntry>(entry);
        char name[RCP_LINE_CHARS + 1];
        snprintf(name, sizeof(name), "%s", StoryEntry_Name(e));
        rcp_disc = e->disc;
        // Zero means the disc's archives could not be opened, which ends the story without running
        // the entry.
        if (rcp_calls.OpenArchives(rcp_disc) == 0)
            ended = true;
        else
            ended = !rcp_RunEntry(e, name);
        rcp_Unlock(entry);
    }
    if (ended) record->flags |= RCP_STORY_ENDED;
    rcp_Unlock(recipe);
    // Called after the record is unlocked, and the recipe is not touched again afterwards.
    if (ended) rcp_calls.EndGame();
    return 1;
}

int Rcp_JumpToLevel(MHANDLE recipe, const char* levelName)
{
    if (!recipe || !levelName) return 1;
    RecipeRecord* record = rcp_Lock<RecipeRecord>(recipe);
    if (!record->current) record->current = record->first;
    MHANDLE found = nullptr;
    char name[RCP_LINE_CHARS + 1] = "";
    uint8_t disc = 0;
    // The comparison is exact, including case, and the first match wins when a level appears
    // twice. `next` is saved before the unlock; the disc and name are copied out for use after it.
    for (MHANDLE h = record->first; h && !found;)
    {
        StoryEntry* e = rcp_Lock<StoryEntry>(h);
        MHANDLE next = e->next;
        if (e->kind == RCP_STORY_LEVEL && strcmp(StoryEntry_Name(e), levelName) == 0)
        {
            found = h;
            disc = e->disc;
            snprintf(name, sizeof(name), "%s", StoryEntry_Name(e));
        }
        rcp_Unlock(h);
        h = next;
    }
    if (!found)
    {
        rcp_Unlock(recipe);
        return 1;
    }
    // Stepping later continues with the entry behind this level, not with the place the story had
    // reached before the jump.
    record->current = found;
    rcp_disc = disc;
    if (rcp_calls.OpenArchives(rcp_disc) == 0)
    {
        rcp_Unlock(recipe);
        rcp_calls.EndGame();
        return 1;
    }
    snprintf(LevelName, sizeof(LevelName), "%s", name);
    // Starts as a failure, so a game type that the next condition does not list counts as a level
    // that did not start.
    int result = 1;
    if ((GameType >= 1 && GameType <= 3) || GameType == 5 || GameType == 6)
    {
        rcp_calls.UnloadLevel();
        result = rcp_calls.StartLevel(LevelName, 1);
        if (result == -12345) rcp_Popup("&6140", "&6141");
    }
    if (result == 0)
        Main_SetScenario(5);
    else
    {
        rcp_Popup("&6110", "&6111");
        rcp_calls.EndGame();
    }
    rcp_Unlock(recipe);
    return result;
}

int32_t Rcp_GetCurrentDisc(void)
{
    return rcp_disc;
}

void Rcp_SetShellCalls(const RcpShellCalls* calls)
{
    rcp_calls = calls ? *calls : rcp_shellCalls;
}

// ---- Saved games ----------------------------------------------------------------------------

int Rcp_SaveRecipe(SysWriteFunc write, MHANDLE recipe)
{
    SystemServices* s = rcp_S();
    char name[256] = "";
    // Position 0 is written when there is no recipe or its story is empty.
    uint32_t position = 0;
    if (recipe)
    {
        Res_GetName(reinterpret_cast<ResHandle>(recipe), name, sizeof(name));
        RecipeRecord* record = rcp_Lock<RecipeRecord>(recipe);
        uint32_t count = 0;
        for (MHANDLE h = record->first; h;)
        {
            ++count;
            if (h == record->current) position = count;
            MHANDLE next = rcp_Lock<StoryEntry>(h)->next;
            rcp_Unlock(h);
            h = next;
        }
        // Without a current entry the count of all entries is stored. For a story that ran out
        // this restores to the last entry, and the next step ends the game again; the ended flag
        // itself is not saved.
        if (!record->current) position = count;
        rcp_Unlock(recipe);
    }
    uint8_t word[4];
    // The order is four bytes of disc, one length byte, the name, then four bytes of position.
    // Rcp_RestoreRecipe must read exactly this sequence, since data of other modules follows in
    // the same stream.
    Bytes_PutU32(word, static_cast<uint32_t>(rcp_disc));
    write(word, 4);
    uint8_t length = static_cast<uint8_t>(strnlen(name, 255));
    if (write(&length, 1) == 0 && length) write(name, length);
    Bytes_PutU32(word, position);
    write(word, 4);
    s->LogStatus("Saving: Rcp file %s", name);
    s->LogStatus(" (Success)\n");
    return 0;
}

int Rcp_RestoreRecipe(SysReadFunc read, MHANDLE* recipeOut)
{
    SystemServices* s = rcp_S();
    uint8_t word[4] = {};
    // Failures are gathered rather than returned at once, so the position is still read and the
    // outcome is logged in one place.
    int failed = read(word, 4);
    rcp_disc = Bytes_GetS32(word);
    uint8_t length = 0;
    char name[256] = "";
    failed |= read(&length, 1);
    if (!failed && length) failed |= read(name, length);
    // After a failed read the name becomes empty, so a partly read name cannot load some other
    // recipe.
    name[failed ? 0 : length] = 0;
    s->LogStatus("Restoring: Rcp file %s", name);
    // A record that broke off names no recipe: nothing is loaded from it.
    MHANDLE recipe = failed || !name[0]
                         ? nullptr
                         : reinterpret_cast<MHANDLE>(Res_Alloc(RCP_RESOURCE_TYPE, name));
    // Handed out even when the function later returns 1 because the position could not be read, so
    // the caller must take the handle and release it in that case too.
    if (recipeOut) *recipeOut = recipe;
    // Clears the disc bytes, which would otherwise pass for a position if the next read delivered
    // nothing.
    memset(word, 0, sizeof(word));
    failed |= read(word, 4);
    uint32_t position = Bytes_GetU32(word);
    if (recipe)
    {
        RecipeRecord* record = rcp_Lock<RecipeRecord>(recipe);
        MHANDLE h = record->first;
        // Position 3 takes two steps from the first entry. Positions 0 and 1 both give the first
        // entry, and one beyond the end stops at the last.
        for (uint32_t i = 1; i < position && h; ++i)
        {
            MHANDLE next = rcp_Lock<StoryEntry>(h)->next;
            rcp_Unlock(h);
            if (!next) break;
            h = next;
        }
        record->current = h;
        rcp_Unlock(recipe);
    }
    s->LogStatus(failed ? "(Fail)\n" : "(Success)\n");
    return failed ? 1 : 0;
}

int32_t Rcp_GetRecipeInfo(const char* resource, char* title, uint32_t size)
{
    // Cleared first, so a caller sees an empty title whenever the result is -1.
    if (title && size) title[0] = 0;
    SystemServices* s = rcp_S();
    const ResHandle loaded = s ? Res_Alloc(RCP_RESOURCE_TYPE, resource) : 0;
    if (!loaded) return -1;
    const MHANDLE handle = reinterpret_cast<MHANDLE>(loaded);
    const auto* record = static_cast<const RecipeRecord*>(s->HandleLock(handle));
    // The mask keeps the six mode bits and drops the ended mark, which shares the same word. A
    // recipe without MODES: gives 0, distinct from -1.
    const int32_t modes = record ? int32_t(record->flags & 0x3Fu) : -1;
    if (record && title && size) snprintf(title, size, "%s", record->name);
    s->HandleUnlock(handle);
    // Gives back the use taken by Res_Alloc above; the title has been copied by then.
    Res_Free(loaded);
    return modes;
}
