// The MuScript module: music cue scripts.
#include "win/src/frontend/muscript.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contracts/bytes.h"
#include "db/src/levelline.h"
#include "platform/src/platform_settings.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "win/src/content/level.h"

namespace
{
// Loads a text script of numbered cues into handle-based memory and plays it through the Music
// layer, one command at a time. The resource loader parses a file into a MusicScript block whose
// cues head linked lists of separately allocated commands. MuScript_Start enters a cue and plays
// its current command; after that Music_SysProcess moves the script on as messages arrive for the
// open piece. The module must be initialised before scripts can be loaded or locked, since each
// handle goes through the stored services. Volume is kept for the whole module and in the
// registry, while cue position and open piece belong to the script.
constexpr int MUSCRIPT_LINE = 256;
constexpr uint32_t MUSCRIPT_TAG = 0x4263734D; // "MscB"

SystemServices* mus_services = nullptr;
bool mus_initialised = false;
bool mus_started = false;
bool mus_open = false;
// Given to each piece before it plays, so a change made while nothing is open still reaches the
// next piece.
int32_t mus_volume = MUSCRIPT_DEFAULT_VOLUME;
ResHandle mus_restored = 0; // the level script the last restore brought back

SystemServices* S()
{
    return mus_services;
}

// A locked script and the handle it unlocks on leaving scope.
class ScriptLock
{
  public:
    // A null handle, or a call before the module has its services, gives an empty lock that tests
    // false. Callers test it before using the arrow, which does no check of its own.
    explicit ScriptLock(ResHandle handle)
        : handle_(reinterpret_cast<MHANDLE>(handle)),
          script_(handle_ && S() ? static_cast<MusicScript*>(S()->HandleLock(handle_)) : nullptr)
    {
    }
    ~ScriptLock()
    {
        if (script_) S()->HandleUnlock(handle_);
    }
    // A copy would unlock the same handle a second time when it left scope.
    ScriptLock(const ScriptLock&) = delete;
    ScriptLock& operator=(const ScriptLock&) = delete;
    MusicScript* operator->() const { return script_; }
    explicit operator bool() const { return script_ != nullptr; }
    MusicScript* get() const { return script_; }

  private:
    // Must stay declared before script_: members are initialised in declaration order, and script_
    // is locked through handle_.
    MHANDLE handle_;
    MusicScript* script_;
};

uintptr_t mus_User(void)
{
    return reinterpret_cast<uintptr_t>(UserName);
}

// The range check before cues[] is indexed. Cue numbers come from script files and saved games, so
// -1 (from a START_CUE of 0) and numbers past the end do turn up.
bool mus_InCues(const MusicScript* script, int32_t cue)
{
    return cue >= 0 && cue < script->cueCount;
}

// Clearing openPiece makes a second call do nothing, so stopping, replacing and freeing a script
// can each call this without knowing whether the others did.
void mus_ClosePiece(MusicScript* script)
{
    if (!script->openPiece) return;
    Music_StopPiece(script->openPiece);
    Music_ClosePiece(script->openPiece);
    script->openPiece = 0;
}

// Enters cue `cue` at its first command.
void mus_EnterCue(MusicScript* script, int32_t cue)
{
    script->currentCue = cue;
    script->cues[cue].current = script->cues[cue].first;
}

// Plays the piece of a play command: 0 when it plays, 1 when no driver took it or it failed.
int mus_PlayPiece(MusicScript* script, const MusicCommand& command)
{
    mus_ClosePiece(script);
    const MusicPiece piece = Music_OpenPiece(0, command.name, command.number, 0);
    if (!piece) return 1;
    const float volume = static_cast<float>(mus_volume);
    // Set before playing, so the piece starts at the current volume.
    Music_SetParam(piece, MUSIC_PARAM_VOLUME, 1, &volume);
    const int result = Music_PlayPiece(piece);
    if (result == 0)
        script->openPiece = piece;
    else
        Music_ClosePiece(piece);
    return result;
}

// Carries out the current command of the current cue. Jumps are followed in a loop, at most
// once per cue and once more, so a chain of jumps that comes back to itself ends silent
// instead of going round for ever.
int muScript_PlayCommand(MusicScript* script)
{
    for (int32_t hops = 0; hops <= script->cueCount; ++hops)
    {
        if (!mus_InCues(script, script->currentCue)) return 1;
        const MHANDLE handle = script->cues[script->currentCue].current;
        if (!handle) return 1;
        // Copied out under the lock, because the command is still needed after its handle is
        // unlocked and the pointer must not be used then.
        const MusicCommand command = *static_cast<MusicCommand*>(S()->HandleLock(handle));
        S()->HandleUnlock(handle);
        if (command.kind == MUSCRIPT_PLAY) return mus_PlayPiece(script, command);
        if (command.kind != MUSCRIPT_GOTO) return 1;
        // The target is an unsigned byte, so just the upper bound needs a test. A jump out of
        // range ends the script: with 5 cues, "GOTO_CUE 6" is stored as 5 and stops it.
        if (command.number >= script->cueCount)
        {
            script->flags &= ~MUSCRIPT_RUNNING;
            return 1;
        }
        mus_EnterCue(script, command.number);
    }
    S()->LogError("muScript_PlayCommand: GOTO_CUE loop without a piece, script stopped\n");
    script->flags &= ~MUSCRIPT_RUNNING;
    return 1;
}

// Steps to the next command of the cue or, after its last one, to the first command of the
// following cue, then plays it. After the last cue RUNNING is cleared and 1 returned; the piece
// stays open until a stop, a later play or the freeing of the script closes it.
int muScript_NextCommand(MusicScript* script)
{
    if (!mus_InCues(script, script->currentCue))
    {
        script->flags &= ~MUSCRIPT_RUNNING;
        return 1;
    }
    MusicCue& cue = script->cues[script->currentCue];
    MHANDLE next = nullptr;
    // A cue whose current command is null counts as finished, so the step goes on to the following
    // cue.
    if (cue.current)
    {
        next = static_cast<MusicCommand*>(S()->HandleLock(cue.current))->next;
        S()->HandleUnlock(cue.current);
    }
    if (!next)
    {
        if (script->currentCue + 1 >= script->cueCount)
            script->flags &= ~MUSCRIPT_RUNNING;
        else
        {
            mus_EnterCue(script, script->currentCue + 1);
            next = script->cues[script->currentCue].first;
        }
    }
    // RUNNING may have been cleared just above, at the end of the script. An empty following cue
    // also ends here, with currentCue already moved onto it.
    if (!(script->flags & MUSCRIPT_RUNNING) || !next) return 1;
    script->cues[script->currentCue].current = next;
    return muScript_PlayCommand(script);
}

void mus_FreeCommands(MHANDLE command)
{
    while (command)
    {
        // The link is read before the command is freed, since it is stored inside the command.
        const MHANDLE next = static_cast<MusicCommand*>(S()->HandleLock(command))->next;
        S()->HandleUnlock(command);
        S()->HandleFree(command);
        command = next;
    }
}

// Commands are allocations of their own, so freeing the script block alone would leak them. The
// piece is closed first, while openPiece can still be read.
void mus_FreeScript(MHANDLE handle)
{
    auto* script = static_cast<MusicScript*>(S()->HandleLock(handle));
    mus_ClosePiece(script);
    for (int32_t i = 0; i < script->cueCount; ++i)
    {
        mus_FreeCommands(script->cues[i].first);
        script->cues[i] = MusicCue{};
    }
    S()->HandleUnlock(handle);
    S()->HandleFree(handle);
}

// Reads one header line "<format>" into `value`; a line that does not match is kept for the
// next header with the two warnings.
bool mus_Header(SysFile file, char* line, bool& have, const char* format, const char* expect,
                void* value)
{
    // A line that failed an earlier header is tried again here. If the FLAGS line is missing, the
    // START_CUE line fails the first header but still satisfies the second, so the warning names
    // the header that is really absent.
    if (!have) have = Level_ParseLine(file, line, MUSCRIPT_LINE, 0) != 0;
    if (have && sscanf(line, format, value) == 1)
    {
        have = false;
        return true;
    }
    S()->LogWarning("%s", expect);
    S()->LogWarning("got <%s>\n", have ? line : "");
    return false;
}

// Skips leading blanks and ignores case, comparing no further than the length of the word: "  end"
// and "Ending" both match "END".
bool mus_StartsWith(const char* line, const char* word)
{
    while (*line == ' ' || *line == '\t') ++line;
    return strncasecmp(line, word, strlen(word)) == 0;
}

// The name is cut to 16 characters. The command starts with a null next, which is what ends the
// list built by mus_ReadBlock. Returns null when the allocation fails.
MHANDLE mus_NewCommand(uint32_t kind, const char* name, uint8_t number)
{
    const MHANDLE handle = S()->HandleAlloc(sizeof(MusicCommand));
    if (!handle) return nullptr;
    auto* command = static_cast<MusicCommand*>(S()->HandleLock(handle));
    *command = MusicCommand{};
    command->kind = kind;
    snprintf(command->name, sizeof(command->name), "%s", name);
    command->number = number;
    S()->HandleUnlock(handle);
    return handle;
}

void mus_SetNext(MHANDLE command, MHANDLE next)
{
    static_cast<MusicCommand*>(S()->HandleLock(command))->next = next;
    S()->HandleUnlock(command);
}

// The commands of one BEGIN ... END block, in file order; false at the end of the file.
bool mus_ReadBlock(SysFile file, char* line, MHANDLE* first, MHANDLE* last)
{
    *first = *last = nullptr;
    for (;;)
    {
        if (!Level_ParseLine(file, line, MUSCRIPT_LINE, 0)) return false;
        if (mus_StartsWith(line, "END")) return true;
        char words[4][MUSCRIPT_NAME] = {};
        MHANDLE command = nullptr;
        // Both a name and a number are required; further words are read but not used. Unlike BEGIN
        // and END, the keyword must match in case, since sscanf compares literal text exactly.
        // Track 300 is stored as 44, that is 300 modulo 256.
        if (sscanf(line, " CD_TRACK %16s %16s %16s %16s", words[0], words[1], words[2], words[3]) >=
            2)
            command = mus_NewCommand(MUSCRIPT_PLAY, words[0], static_cast<uint8_t>(atoi(words[1])));
        else if (sscanf(line, " GOTO_CUE %16s %16s %16s %16s", words[0], words[1], words[2],
                        words[3]) >= 1)
            command = mus_NewCommand(MUSCRIPT_GOTO, "", static_cast<uint8_t>(atoi(words[0]) - 1));
        else
        {
            S()->LogError("muScript_Load: Unrecognized command: <%s>\n", line);
            continue;
        }
        if (!command) continue;
        if (*last)
            mus_SetNext(*last, command);
        else
            *first = command;
        *last = command;
    }
}

// Reads CUE, BEGIN and command blocks until the file ends. A bad cue is logged and reading
// continues with the next line, so one mistake does not reject the script.
void mus_ReadCues(SysFile file, MusicScript* script)
{
    char line[MUSCRIPT_LINE];
    while (Level_ParseLine(file, line, MUSCRIPT_LINE, 0))
    {
        int32_t number = 0;
        if (sscanf(line, " CUE %d", &number) != 1)
        {
            S()->LogError("muScript_LoadMuScriptFile: Expecting CUE #, got <%s>\n", line);
            continue;
        }
        const int32_t index = number - 1;
        if (!mus_InCues(script, index))
        {
            S()->LogError("muScript_LoadMuScriptFile: Cue index %d out of range.\n", index);
            continue;
        }
        if (!Level_ParseLine(file, line, MUSCRIPT_LINE, 0)) return;
        if (!mus_StartsWith(line, "BEGIN"))
        {
            S()->LogError("muScript_LoadMuScriptFile: Expecting BEGIN, got <%s>\n", line);
            continue;
        }
        MHANDLE first = nullptr, last = nullptr;
        const bool more = mus_ReadBlock(file, line, &first, &last);
        // A cue given twice plays the later block first.
        if (first)
        {
            // The older commands are hung behind the new block. If a cue was first given as A, B
            // and later as C, its list becomes C, A, B. When first is set, last is set too, so the
            // link has a command to go on.
            mus_SetNext(last, script->cues[index].first);
            script->cues[index].first = first;
        }
        if (!more) return;
    }
}
} // namespace

// Refuses a second call, leaving the services from the first in place. They are stored before
// success is reported, because the other calls test mus_services to see whether they may log.
int MuScript_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    services->LogStatus("Initialize: MuScript System ");
    if (mus_initialised)
    {
        services->LogStatus("(Fail)\n");
        services->LogError("MuScript_SysInitialize: Attempt to reinitialize MuScript system\n");
        return 1;
    }
    mus_services = services;
    Level_BindLineServices(services);
    // The last two entries take pause and resume functions; this module has none.
    if (desc)
        *desc = ModuleDesc{MuScript_SysInitialize,
                           MuScript_SysTerminate,
                           MuScript_SysStartup,
                           MuScript_SysShutdown,
                           MuScript_SysSave,
                           MuScript_SysRestore,
                           nullptr,
                           nullptr};
    mus_initialised = true;
    services->LogStatus("(Success)\n");
    return 0;
}

void MuScript_SysTerminate(void)
{
    if (!mus_services) return;
    S()->LogStatus("Terminate: MuScript System.\n");
    if (!mus_initialised)
        S()->LogError("MuScript_SysTerminate: Attempt to terminate non-initialized MuScript "
                      "module\n");
    mus_initialised = false;
}

int MuScript_SysStartup(void)
{
    if (!mus_services) return 1;
    S()->LogStatus("Startup: MuScript System ");
    if (!mus_initialised || mus_started)
    {
        S()->LogStatus("(Fail)\n");
        S()->LogError(mus_started ? "MuScript_SysStartup: Attempt to restart MuScript system\n"
                                  : "MuScript_SysStartup: Attempt to Start uninitialized "
                                    "MuScript system\n");
        return 1;
    }
    mus_started = true;
    mus_open = false;
    char text[20];
    // The buffer goes into the registry read holding the default, "26". Whatever it holds
    // afterwards is parsed and written back, so the value is present in the registry from then on.
    snprintf(text, sizeof(text), "%d", MUSCRIPT_DEFAULT_VOLUME);
    Platform_GetRegValue(mus_User(), "Music", "Volume", text, sizeof(text));
    // Forces a terminator, so atoi cannot run past the buffer whatever the read left in it.
    text[sizeof(text) - 1] = 0;
    mus_volume = atoi(text);
    Platform_SetRegValue(mus_User(), "Music", "Volume", text);
    S()->LogStatus("(Success)\n");
    return 0;
}

void MuScript_SysShutdown(void)
{
    if (!mus_services) return;
    S()->LogStatus("Shutdown: MuScript System.\n");
    if (!mus_started)
        S()->LogError("MuScript_SysShutdown: Attempt to shutdown stopped MuScript module\n");
    mus_started = false;
}

// The block carries no script state; the name and cue of the level's script are written by
// MuScript_SaveFile.
int MuScript_SysSave(SysWriteFunc write)
{
    if (!mus_initialised) return 1;
    S()->LogStatus("Saving: MuScript System ");
    const int result = ModuleLife_WriteEmptyBlock(write, "MscB");
    S()->LogStatus(result == 0 ? "(Success)\n" : "(Fail)\n");
    return result;
}

int MuScript_SysRestore(SysReadFunc read)
{
    if (!mus_initialised) return 1;
    // Forgets a handle from an earlier restore, so MuScript_TakeRestored cannot hand out a script
    // of the previous game.
    mus_restored = 0;
    S()->LogStatus("Restoring: MuScript System ");
    const bool ok = ModuleLife_ReadEmptyBlock(read, "MscB");
    S()->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

// Succeeds without doing anything when the module was never initialised, so opening a level does
// not fail for lack of music. A second open without a close returns 1.
int MuScript_SysOpen(void)
{
    if (!mus_services) return 0;
    S()->LogStatus("Open: MuScript System ");
    if (mus_open)
    {
        S()->LogStatus("(Fail)\n");
        S()->LogError("MuScript_SysOpen: Attempt to reopen MuScript system\n");
        return 1;
    }
    mus_open = true;
    S()->LogStatus("(Success)\n");
    return 0;
}

int MuScript_SysClose(void)
{
    if (!mus_services) return 0;
    S()->LogStatus("Close: MuScript System ");
    if (!mus_open)
    {
        S()->LogStatus("(Fail)\n");
        return 1;
    }
    mus_open = false;
    S()->LogStatus("(Success)\n");
    return 0;
}

// Returns 1 when the request was carried out, else 0. A load parses the file, closes it whatever
// the outcome and registers the new handle; a script that cannot be registered is freed here, as
// nothing else would know it.
int32_t MuScript_LoadResource(ResRequest* request)
{
    if (!request || request->type != MUSCRIPT_TYPE || !S()) return 0;
    switch (request->op)
    {
        case RES_OP_LOAD:
        {
            SysFile file = S()->FileOpen(request->name, "rt");
            if (!file) return 0;
            const MHANDLE script = muScript_LoadMuScriptFile(file);
            S()->FileClose(file);
            if (!script) return 0;
            const ResHandle handle = reinterpret_cast<ResHandle>(script);
            if (Res_RegisterHandle(request->type, request->name, handle) != 1)
            {
                mus_FreeScript(script);
                return 0;
            }
            Res_SetDiscard(handle, 1);
            return 1;
        }
        case RES_OP_FREE:
            if (request->handle) mus_FreeScript(reinterpret_cast<MHANDLE>(request->handle));
            return 1;
        case RES_OP_SIZE:
            // This is the size of the script block alone; the commands are separate handles and
            // are not counted.
            request->result = Memory_GetHandleSize(reinterpret_cast<MHANDLE>(request->handle));
            return 1;
        default:
            return 0;
    }
}

void MuScript_RegisterType(void)
{
    Res_RegisterType(MUSCRIPT_TYPE, MuScript_LoadResource);
}

// All headers are checked even after one has failed, so a single attempt logs each problem before
// the file is refused. Bad cue lines are treated more mildly: they are logged and the script still
// loads.
MHANDLE muScript_LoadMuScriptFile(SysFile file)
{
    if (!S() || !file) return nullptr;
    char line[MUSCRIPT_LINE] = "";
    bool bad = false;
    const bool first = Level_ParseLine(file, line, MUSCRIPT_LINE, 0) != 0;
    int32_t major = 0, minor = 0;
    if (!first || sscanf(line, "MSC %d.%d", &major, &minor) != 2)
    {
        S()->LogWarning("muScript_Load: Expecting 'MSC (major#).(minor#)'\n");
        S()->LogWarning("got <%s>\n", first ? line : "");
        bad = true;
    }
    else if (major != 1 || minor != 0)
    {
        S()->LogWarning("muScript_Load: Invalid version # <%d,%d> supported version is: "
                        "<%d.%d>\n",
                        major, minor, 1, 0);
        bad = true;
    }
    bool have = false; // a header line read but not yet taken
    uint32_t flags = 0;
    int32_t start = 0, cues = 0;
    bad |= !mus_Header(file, line, have, "FLAGS: %u", "muScript_Load: Expecting 'FLAGS: FLAGS'\n",
                       &flags);
    bad |= !mus_Header(file, line, have, "START_CUE: %d",
                       "muScript_Load: Expecting 'START_CUE: CUE#'\n", &start);
    bad |= !mus_Header(file, line, have, "CUES: %d", "muScript_Load: Expecting 'CUES: CUE_COUNT'\n",
                       &cues);
    if (bad) return nullptr;
    // The cue count comes from the file: a negative one, or one beyond any script, is refused
    // before it sizes the block.
    constexpr int32_t kMostCues = 4096;
    MHANDLE handle = nullptr;
    // MusicScript already contains one cue, so the block has room for one more than the file asked
    // for: 3 cues get space for 4. cueCount, not the space, limits what is used.
    if (cues >= 0 && cues <= kMostCues)
        handle = S()->HandleAlloc(
            static_cast<uint32_t>(sizeof(MusicScript) + sizeof(MusicCue) * size_t(cues)));
    if (!handle)
    {
        S()->LogError("muScript_LoadMuScriptFile: Memory handle Allocation failure\n");
        return nullptr;
    }
    auto* script = static_cast<MusicScript*>(S()->HandleLock(handle));
    memset(script, 0, sizeof(MusicScript) + sizeof(MusicCue) * size_t(cues));
    // RUNNING and RESTORED are run-time state sharing the word with the flags of the file, so a
    // file cannot set them.
    script->flags = flags & ~(MUSCRIPT_RUNNING | MUSCRIPT_RESTORED);
    script->cueCount = cues;
    script->startCue = start - 1;
    mus_ReadCues(file, script);
    S()->HandleUnlock(handle);
    return handle;
}

// A fresh script begins at startCue. One marked RESTORED keeps the cue that MuScript_RestoreFile
// entered, and the mark is removed so the next start is an ordinary one. A start cue out of range
// leaves the script stopped. Returns 0 in each case.
int MuScript_Start(ResHandle handle)
{
    ScriptLock script(handle);
    if (!script) return 0;
    script->flags |= MUSCRIPT_RUNNING;
    if (!(script->flags & MUSCRIPT_RESTORED))
    {
        if (mus_InCues(script.get(), script->startCue))
            mus_EnterCue(script.get(), script->startCue);
        else
            script->flags &= ~MUSCRIPT_RUNNING;
    }
    else
        script->flags &= ~MUSCRIPT_RESTORED;
    if (mus_InCues(script.get(), script->currentCue) && (script->flags & MUSCRIPT_RUNNING))
        muScript_PlayCommand(script.get());
    return 0;
}

// Returning the handle clears it, so a second call gives 0 until another restore.
ResHandle MuScript_TakeRestored(void)
{
    const ResHandle script = mus_restored;
    mus_restored = 0;
    return script;
}

// currentCue is left as it was, but an ordinary start afterwards goes back to startCue.
int MuScript_Stop(ResHandle handle)
{
    ScriptLock script(handle);
    if (!script) return 0;
    mus_ClosePiece(script.get());
    script->flags &= ~MUSCRIPT_RUNNING;
    return 0;
}

int Music_SysProcess(ResHandle handle)
{
    ScriptLock script(handle);
    int result = 1;
    for (;;)
    {
        MusicPiece piece = 0;
        int32_t kind = 0, extra = 0;
        if (Music_GetMessage(&piece, &kind, &extra) != 0) break;
        // Without a script the messages are still read and dropped, so they do not pile up for the
        // next one.
        if (!script) continue;
        // An advance made earlier in this loop may have replaced openPiece. Messages still queued
        // for the old piece end here instead of moving the script on again.
        if (piece != script->openPiece)
        {
            S()->LogError("Music_SysProcess: Unrecognized music piece id <%d>.\n",
                          static_cast<int>(piece));
            continue;
        }
        switch (kind)
        {
            case 1:
            case 2:
                result = muScript_NextCommand(script.get());
                break;
            case 3:
                break;
            case 4:
                // Plays the current command again without stepping, which closes the piece and
                // opens it afresh.
                if (mus_InCues(script.get(), script->currentCue) &&
                    (script->flags & MUSCRIPT_RUNNING))
                    result = muScript_PlayCommand(script.get());
                break;
            default:
                S()->LogError("Music_SysProcess: Unrecognized music message from the dll <%d>.\n",
                              kind);
                break;
        }
    }
    return result;
}

int32_t MuScript_GetVolume(void)
{
    return mus_volume;
}

// The value is stored and written to the registry first, so it is kept even with no level loaded.
// After that the piece of the loaded level's script, if one is open, is changed while it plays.
void MuScript_SetVolume(int32_t volume)
{
    mus_volume = volume;
    char text[20];
    snprintf(text, sizeof(text), "%d", volume);
    Platform_SetRegValue(mus_User(), "Music", "Volume", text);
    const MHANDLE levelHandle = static_cast<MHANDLE>(LoadedLevel);
    if (!levelHandle || !S()) return;
    const ResHandle levelScript = static_cast<Level*>(S()->HandleLock(levelHandle))->musicScript;
    S()->HandleUnlock(levelHandle);
    ScriptLock script(levelScript);
    if (!script || !script->openPiece) return;
    const float value = static_cast<float>(volume);
    Music_SetParam(script->openPiece, MUSIC_PARAM_VOLUME, 1, &value);
}

// Writes a length byte, the name without terminator and the cue in four bytes: "a.msc" takes 1 + 5
// + 4 = 10 bytes. The position inside the cue is not written, so a restored cue begins at its
// first command. After one failed write the rest are skipped.
int MuScript_SaveFile(SysWriteFunc write, ResHandle handle)
{
    char name[256] = "";
    Res_GetName(handle, name, sizeof(name));
    S()->LogStatus("Saving: MuScript file %s", name);
    const size_t length = strlen(name);
    const uint8_t count = static_cast<uint8_t>(length > 255 ? 255 : length);
    int failed = write(&count, 1);
    if (!failed) failed = write(name, count);
    uint32_t cue = 0;
    {
        ScriptLock script(handle);
        if (script) cue = static_cast<uint32_t>(script->currentCue);
    }
    uint8_t bytes[4];
    Bytes_PutU32(bytes, cue);
    if (!failed) failed = write(bytes, 4);
    S()->LogStatus("(Success)\n");
    return failed ? 1 : 0;
}

int MuScript_RestoreFile(SysReadFunc read, ResHandle* slot)
{
    uint8_t length = 0;
    char name[256] = "";
    int failed = read(&length, 1);
    if (!failed) failed = read(name, length);
    // A length byte is at most 255, so the terminator fits into the 256 bytes. After a failed read
    // the name becomes empty and no script is looked up.
    name[failed ? 0 : length] = 0;
    S()->LogStatus("Restoring: MuScript file %s", name);
    // The name comes from the file: only a plain file name is looked up, never a path.
    bool plain = name[0] != 0;
    for (const char* p = name; *p; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        plain = plain && (isalnum(c) || c == '_' || c == '-' || c == '.');
    }
    const ResHandle script = !failed && plain ? Res_Alloc(MUSCRIPT_TYPE, name) : 0;
    if (slot) *slot = script;
    // One allocation feeds both the slot and mus_restored, so they name the same reference and it
    // must not be released twice.
    mus_restored = script;
    uint8_t bytes[4] = {};
    // Read even when the name was refused, so that the next block of the saved game begins at the
    // right byte.
    if (!failed) failed = read(bytes, 4);
    const int32_t cue = static_cast<int32_t>(Bytes_GetU32(bytes));
    if (script)
    {
        ScriptLock lock(script);
        // Tells MuScript_Start to stay on the cue entered below instead of going to startCue.
        lock->flags |= MUSCRIPT_RESTORED;
        if (!failed && mus_InCues(lock.get(), cue))
            mus_EnterCue(lock.get(), cue);
        else
            lock->flags &= ~MUSCRIPT_RUNNING;
    }
    S()->LogStatus("(Success)\n");
    return failed ? 1 : 0;
}
