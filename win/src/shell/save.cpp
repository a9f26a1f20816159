// Saved games: an uncoded head (the front end's slot list reads its first fields directly),
// then every registered module's block, the spawn client and the statistics, run-length coded
// in blocks of 1024 bytes. Slot saves carry a description, a thumbnail and a copy of the pushed
// game; the pushed game is the same format without them.
#include <cstdio>
#include <cstring>

#include "contracts/driver_abi.h"
#include "host/host_file.h"
#include "contracts/bytes.h"
#include "db/src/db.h"
#include "util/src/graph.h"
#include "util/src/module.h"
#include "util/src/path.h"
#include "util/src/res.h"
#include "win/src/content/level.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/shell/standins.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/mainframe.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/frontend/muscript.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/rcp.h"
#include "win/src/shell/services.h"

char PreviousLevelName[MAIN_NAME_FIELD];
uint32_t LastDifficulty = 0;

namespace
{
constexpr uint32_t SAVE_VERSION = 1;
constexpr uint32_t SAVE_REVISION = 2;
constexpr uint32_t SAVE_DESCRIPTION = 15;
constexpr uint32_t SAVE_PIECE = 512;
constexpr uint8_t SAVE_SCRAMBLE = 0x5A; // literal bytes only; runs stay readable
constexpr char SAVE_PUSHED_FILE[] = "dustrel.psh";
constexpr int SAVE_STAT_ORDER[MAIN_STATS] = {14, 12, 13, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr int SAVE_GLOBALS = 10;

struct SaveStream
{
    SysFile file;
    uint8_t block[MAIN_SAVE_BLOCK];
    int32_t fill;
    int32_t readState; // 0 control byte next, 1 inside a run, 2 inside a literal stretch
    int32_t remaining;
    int32_t coded;
    int32_t failed;
    uint32_t crc;  // of every byte written so far, for the seal at the end
    int64_t limit; // where the saved bytes end (the seal follows), -1 when not known
};
SaveStream save_stream;

void save_Reset(SysFile file)
{
    memset(&save_stream, 0, sizeof(save_stream));
    save_stream.file = file;
    save_stream.limit = -1;
}

// Every byte of a save reaches the file here, so the seal covers all of them.
void save_RawWrite(const void* data, uint32_t bytes)
{
    if (!bytes) return;
    save_stream.crc = Bytes_Crc32(data, bytes, save_stream.crc);
    if (pServices->FileWrite(save_stream.file, data, bytes) != bytes) save_stream.failed = 1;
}

// A save ends with the CRC-32 of all bytes before it; a file whose bytes do not match it is
// damaged and refused before anything of the running game is replaced. On success the file
// stands at its start again and `save_stream.limit` holds the length before the seal.
bool save_CheckSeal(SysFile file)
{
    if (pServices->FileSeek(file, 0, 2) != 0) return false;
    int32_t size = pServices->FileTell(file);
    if (size < 4 || pServices->FileSeek(file, 0, 0) != 0) return false;
    uint32_t crc = 0;
    uint8_t piece[SAVE_PIECE];
    for (int32_t left = size - 4; left > 0;)
    {
        uint32_t n =
            left < static_cast<int32_t>(SAVE_PIECE) ? static_cast<uint32_t>(left) : SAVE_PIECE;
        if (pServices->FileRead(file, piece, n) != n) return false;
        crc = Bytes_Crc32(piece, n, crc);
        left -= static_cast<int32_t>(n);
    }
    uint8_t seal[4];
    if (pServices->FileRead(file, seal, 4) != 4 || Bytes_GetU32(seal) != crc) return false;
    if (pServices->FileSeek(file, 0, 0) != 0) return false;
    save_stream.limit = size - 4;
    return true;
}

void save_PutU32(uint32_t value)
{
    uint8_t bytes[4];
    Bytes_PutU32(bytes, value);
    Main_WriteSaveData(bytes, 4);
}

void save_PutU8(uint8_t value)
{
    Main_WriteSaveData(&value, 1);
}

// One length byte and the characters; a longer text keeps its first 255.
void save_PutString(const char* text)
{
    size_t length = strlen(text);
    if (length > 255) length = 255;
    save_PutU8(static_cast<uint8_t>(length));
    Main_WriteSaveData(text, static_cast<uint32_t>(length));
}

uint32_t save_GetU32()
{
    uint8_t bytes[4];
    Main_ReadSaveData(bytes, 4);
    return Bytes_GetU32(bytes);
}

uint8_t save_GetU8()
{
    uint8_t value = 0;
    Main_ReadSaveData(&value, 1);
    return value;
}

// `buffer` holds at least 256 bytes, so no length byte can overrun it.
void save_GetString(char* buffer)
{
    uint8_t length = 0;
    buffer[0] = 0;
    if (Main_ReadSaveData(&length, 1)) return;
    Main_ReadSaveData(buffer, length);
    buffer[length] = 0;
}

// Bytes from the current position to the end of the file, or -1 when the file cannot tell.
int64_t save_Remaining()
{
    SysFile file = save_stream.file;
    int32_t here = pServices->FileTell(file);
    if (here < 0 || pServices->FileSeek(file, 0, 2) != 0) return -1;
    int32_t end = pServices->FileTell(file);
    if (save_stream.limit >= 0 && end > save_stream.limit)
        end = static_cast<int32_t>(save_stream.limit);
    if (pServices->FileSeek(file, here, 0) != 0 || end < here) return -1;
    return static_cast<int64_t>(end) - here;
}

bool save_Skip(uint64_t bytes)
{
    int64_t left = save_Remaining();
    if (left < 0 || bytes > static_cast<uint64_t>(left)) return false;
    return bytes == 0 || pServices->FileSeek(save_stream.file, static_cast<int32_t>(bytes), 1) == 0;
}

// The loaded level's resource name without its extension (cut at the file-name part's first
// dot that has a character behind it); the level name when the level content cannot say.
void save_LevelBaseName(char* buffer, uint32_t size)
{
    buffer[0] = 0;
    // The loaded level's resource name (with its extension), else the level name.
    if (!(LoadedLevel && Res_GetName(reinterpret_cast<ResHandle>(LoadedLevel), buffer, size) &&
          buffer[0]))
        snprintf(buffer, size, "%s", LevelName);
    int ext = Path_FindExtension(buffer);
    if (ext > 0) buffer[ext - 1] = 0;
}

// Archives are opened by plain names only: a name from a file must not reach another folder.
bool save_PlainName(const char* name)
{
    if (!name[0]) return false;
    for (const char* p = name; *p; ++p)
    {
        char c = *p;
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

void save_OpenArchiveOf(const char* name)
{
    char base[300];
    snprintf(base, sizeof(base), "%s", name);
    int ext = Path_FindExtension(base);
    if (ext > 0) base[ext - 1] = 0;
    if (!save_PlainName(base))
    {
        pServices->LogError("Main_Restore: Archive name <%s> refused.\n", base);
        return;
    }
    char archive[310];
    snprintf(archive, sizeof(archive), "%s.vlt", base);
    res_FileOpen(archive);
}

// Slot saves carry the pushed game. Its size stands before its bytes, so a file that cannot be
// read is stored as size 0 rather than a size that no bytes follow.
void save_EmbedPushedGame()
{
    char path[MAIN_NAME_FIELD];
    Main_MakeSavePath(SAVE_PUSHED_FILE, path, sizeof(path));
    int32_t size = pServices->FileSize(path);
    SysFile pushed = size > 0 ? pServices->FileOpen(path, "rb") : nullptr;
    if (!pushed) size = 0;
    save_PutU32(static_cast<uint32_t>(size));
    uint8_t piece[SAVE_PIECE];
    uint32_t left = static_cast<uint32_t>(size);
    while (left)
    {
        uint32_t n = left < SAVE_PIECE ? left : SAVE_PIECE;
        uint32_t got = pServices->FileRead(pushed, piece, n);
        if (got != n)
        {
            // Keep the stream aligned with the size already written; the save is spoilt.
            memset(piece + got, 0, n - got);
            save_stream.failed = 1;
        }
        Main_WriteSaveData(piece, n);
        left -= n;
    }
    if (pushed) pServices->FileClose(pushed);
}

// A slot file's pushed game goes back to its own file. The bytes are consumed even when that
// file cannot be written, so the stream stays aligned.
bool save_ExtractPushedGame()
{
    uint32_t size = save_GetU32();
    if (save_stream.failed) return false;
    int64_t left = save_Remaining();
    if (left < 0 || size > left) return false;
    if (size == 0) return true;
    char path[MAIN_NAME_FIELD];
    Main_MakeSavePath(SAVE_PUSHED_FILE, path, sizeof(path));
    SysFile pushed = pServices->FileOpen(path, "wb");
    bool written = pushed != nullptr;
    uint8_t piece[SAVE_PIECE];
    while (size && !save_stream.failed)
    {
        uint32_t n = size < SAVE_PIECE ? size : SAVE_PIECE;
        Main_ReadSaveData(piece, n);
        if (pushed && pServices->FileWrite(pushed, piece, n) != n) written = false;
        size -= n;
    }
    if (pushed) pServices->FileClose(pushed);
    if (written && !save_stream.failed)
        GameFlags |= GAME_PUSHED;
    else if (pushed)
        Host_RemoveFile(path); // a partial pushed game would only fail later, at the pop
    return !save_stream.failed;
}

void save_PutRecord(const int32_t* stats)
{
    for (int i : SAVE_STAT_ORDER) save_PutU32(static_cast<uint32_t>(stats[i]));
}

void save_GetRecord(int32_t* stats)
{
    for (int i : SAVE_STAT_ORDER) stats[i] = static_cast<int32_t>(save_GetU32());
}

uint32_t* const save_Globals[SAVE_GLOBALS] = {
    &LastDifficulty,
    &Difficulty,
    reinterpret_cast<uint32_t*>(&BadgeLevel),
    &ShowdownResult,
    &ShowdownId,
    &GameType,
    reinterpret_cast<uint32_t*>(&GameState),
    reinterpret_cast<uint32_t*>(&PrevGameState),
    reinterpret_cast<uint32_t*>(&ScenarioState),
    reinterpret_cast<uint32_t*>(&PrevScenarioState),
};

struct SaveHead
{
    uint32_t disc;
    char baseName[256];
    uint32_t globals[SAVE_GLOBALS];
    uint32_t clock;
    uint32_t palette;
    char levelName[256];
};

int save_Fail()
{
    pServices->LogStatus("(Fail)\n");
    return 1;
}

// Steps 2 to 12 of a restore; the caller closes the load screen and the clock in every case.
int save_RestoreBody(int noThumbnail, uint32_t* palette)
{
    uint32_t magic = save_GetU32();
    uint32_t version = save_GetU32();
    uint32_t revision = save_GetU32();
    if (save_stream.failed || magic != FourCC_Tag("DUSB") || version != SAVE_VERSION ||
        revision != SAVE_REVISION)
        return save_Fail();
    if (!noThumbnail)
    {
        if (!save_Skip(SAVE_DESCRIPTION)) return save_Fail();
        uint32_t width = save_GetU32();
        uint32_t height = save_GetU32();
        if (save_stream.failed || !save_Skip(static_cast<uint64_t>(width) * height))
            return save_Fail();
    }

    // The head is read whole before anything of the running game is replaced.
    static SaveHead head;
    memset(&head, 0, sizeof(head));
    head.disc = save_GetU32();
    save_GetString(head.baseName);
    for (uint32_t& word : head.globals) word = save_GetU32();
    head.clock = save_GetU32();
    head.palette = save_GetU32();
    save_GetString(head.levelName);
    if (save_stream.failed || !save_PlainName(head.baseName)) return save_Fail();
    if (Main_OpenArchives(static_cast<int32_t>(head.disc)) == 0) return save_Fail();
    for (int i = 0; i < SAVE_GLOBALS; ++i) *save_Globals[i] = head.globals[i];
    snprintf(LevelName, sizeof(LevelName), "%s", head.levelName);
    Services_SetClock(head.clock);
    *palette = head.palette;

    if (!noThumbnail && save_GetU8() == 1 && !save_ExtractPushedGame()) return 1;
    // The restored game holds the saved recipe or none, never the one that ran before.
    uint8_t recipeFlag = save_GetU8();
    if (save_stream.failed || recipeFlag > 1) return 1;
    Main_ReleaseRecipe();
    if (recipeFlag == 1)
    {
        MHANDLE recipe = nullptr;
        Rcp_RestoreRecipe(Main_ReadSaveData, &recipe);
        LoadedRecipe = recipe;
        if (recipe)
        {
            char name[256] = "";
            Res_GetName(reinterpret_cast<ResHandle>(recipe), name, sizeof(name));
            save_OpenArchiveOf(name);
        }
    }
    if (save_stream.failed) return 1;
    save_OpenArchiveOf(head.baseName);

    pServices->LogStatus("(Success)\n");
    Main_RunLevelList(SysOpenList);

    save_stream.coded = 1;
    int result = Module_Restore(0, Main_ReadSaveData);
    // The modules' blocks rebuild the level; without one there is no game to continue.
    if (result || save_stream.failed || !LoadedLevel) return 1;
    // The level's music goes on from the cue it was saved at, once the restore's last step
    // starts it (a second start would begin the script again).
    Main_SetLevelMusicScript(MuScript_TakeRestored());

    SpawnClient = nullptr;
    uint32_t type = save_GetU32();
    uint32_t reference[2] = {0, 0};
    if (type == MAIN_SPAWN_WALL)
    {
        reference[0] = save_GetU32();
        reference[1] = save_GetU32();
    }
    else if (type == MAIN_SPAWN_SECTOR || type == MAIN_SPAWN_ACTOR)
        reference[0] = save_GetU32();
    else if (type != 0)
        pServices->LogError("Main_Restore: Unknown SpawnClient type in restore.\n");
    bool known = type == MAIN_SPAWN_WALL || type == MAIN_SPAWN_SECTOR || type == MAIN_SPAWN_ACTOR;
    if (known && !save_stream.failed)
        SpawnClient = Level_FindSpawnClient(LoadedLevel, type, reference);

    int32_t totals[MAIN_STATS];
    int32_t level[MAIN_STATS];
    bool haveTotals = save_GetU32() == 1;
    if (haveTotals) save_GetRecord(totals);
    save_GetRecord(level);
    if (save_stream.failed) return 1;
    if (haveTotals) memcpy(GameStats, totals, sizeof(totals));
    memcpy(LevelStats, level, sizeof(level));
    Screen_Invalidate();
    GameFlags |= GAME_WORLD_LOADED;
    return 0;
}

void save_EndGame()
{
    // Push and pop run only for games of types 1 to 3, so no session waits for the end-level
    // message.
    Main_EndGame();
}

void save_Popup(const char* title, const char* text)
{
    const char* texts[] = {title, text, nullptr};
    IFace_PopupMenu(texts);
}
} // namespace

int Main_WriteSaveData(const void* data, uint32_t bytes)
{
    if (!save_stream.file)
    {
        save_stream.failed = 1;
        return 1;
    }
    const uint8_t* from = static_cast<const uint8_t*>(data);
    if (!save_stream.coded)
    {
        save_RawWrite(from, bytes);
        return save_stream.failed;
    }
    while (bytes)
    {
        uint32_t room = MAIN_SAVE_BLOCK - static_cast<uint32_t>(save_stream.fill);
        uint32_t n = bytes < room ? bytes : room;
        memcpy(save_stream.block + save_stream.fill, from, n);
        save_stream.fill += static_cast<int32_t>(n);
        from += n;
        bytes -= n;
        if (save_stream.fill == static_cast<int32_t>(MAIN_SAVE_BLOCK)) main_FlushSaveBuffer();
    }
    return save_stream.failed;
}

void main_FlushSaveBuffer(void)
{
    const uint8_t* block = save_stream.block;
    const int32_t fill = save_stream.fill;
    // Coded in one pass into one write: a literal item costs one control byte per 128 bytes and
    // a run never grows, so twice the block always holds it.
    uint8_t out[MAIN_SAVE_BLOCK * 2];
    uint32_t used = 0;
    auto literal = [&](int32_t start, int32_t end)
    {
        while (start < end)
        {
            int32_t n = end - start < 128 ? end - start : 128;
            out[used++] = static_cast<uint8_t>(n - 1);
            for (int32_t i = 0; i < n; ++i) out[used++] = block[start + i] ^ SAVE_SCRAMBLE;
            start += n;
        }
    };
    int32_t pos = 0;
    int32_t stretch = 0;
    while (pos < fill)
    {
        int32_t run = 1;
        while (pos + run < fill && block[pos + run] == block[pos]) ++run;
        if (run < 3)
        {
            ++pos;
            continue;
        }
        literal(stretch, pos);
        for (int32_t left = run; left > 0;)
        {
            int32_t n = left < 128 ? left : 128;
            out[used++] = static_cast<uint8_t>((n - 1) | 0x80);
            out[used++] = block[pos];
            left -= n;
        }
        pos += run;
        stretch = pos;
    }
    literal(stretch, fill);
    save_RawWrite(out, used);
    save_stream.fill = 0;
}

namespace
{
// A read of the saved bytes that stops at the seal: a cut body never lends the seal's bytes to
// its last record.
uint32_t save_ReadBody(void* data, uint32_t bytes)
{
    if (save_stream.limit >= 0)
    {
        const int32_t at = pServices->FileTell(save_stream.file);
        if (at < 0 || at >= save_stream.limit) return 0;
        if (static_cast<int64_t>(at) + bytes > save_stream.limit)
            bytes = static_cast<uint32_t>(save_stream.limit - at);
    }
    return bytes ? pServices->FileRead(save_stream.file, data, bytes) : 0;
}
} // namespace

uint32_t main_FillSaveBuffer(void* data, uint32_t bytes)
{
    uint8_t* to = static_cast<uint8_t*>(data);
    uint32_t done = 0;
    while (done < bytes && !save_stream.failed)
    {
        if (save_stream.readState == 0)
        {
            uint8_t control = 0;
            if (save_ReadBody(&control, 1) != 1)
            {
                save_stream.failed = 1;
                break;
            }
            save_stream.remaining = (control & 0x7F) + 1;
            if (control & 0x80)
            {
                if (save_ReadBody(save_stream.block, 1) != 1)
                {
                    save_stream.failed = 1;
                    break;
                }
                save_stream.readState = 1;
            }
            else
                save_stream.readState = 2;
        }
        uint32_t want = bytes - done;
        uint32_t n = static_cast<uint32_t>(save_stream.remaining) < want
                         ? static_cast<uint32_t>(save_stream.remaining)
                         : want;
        if (save_stream.readState == 1)
            memset(to + done, save_stream.block[0], n);
        else
        {
            uint32_t got = save_ReadBody(to + done, n);
            if (got > n) got = 0;
            for (uint32_t i = 0; i < got; ++i) to[done + i] ^= SAVE_SCRAMBLE;
            if (got != n)
            {
                save_stream.failed = 1;
                n = got;
            }
        }
        done += n;
        save_stream.remaining -= static_cast<int32_t>(n);
        if (save_stream.remaining == 0) save_stream.readState = 0;
    }
    // Whatever a broken file could not supply reads as zeros, never as stale memory.
    if (done < bytes) memset(to + done, 0, bytes - done);
    return done;
}

int Main_ReadSaveData(void* data, uint32_t bytes)
{
    if (!save_stream.file)
    {
        if (bytes) memset(data, 0, bytes);
        save_stream.failed = 1;
        return 1;
    }
    if (save_stream.coded)
    {
        main_FillSaveBuffer(data, bytes);
        return save_stream.failed;
    }
    uint32_t got = save_ReadBody(data, bytes);
    if (got > bytes) got = 0;
    if (got < bytes)
    {
        memset(static_cast<uint8_t*>(data) + got, 0, bytes - got);
        save_stream.failed = 1;
    }
    return save_stream.failed;
}

void Main_BeginSaveStream(SysFile file)
{
    save_Reset(file);
    save_stream.coded = 1;
}

int Main_EndSaveStream(void)
{
    if (save_stream.file) main_FlushSaveBuffer();
    save_stream.file = nullptr;
    return save_stream.failed;
}

void Main_MakeSavePath(const char* file, char* buffer, uint32_t size)
{
    char dir[MAIN_NAME_FIELD];
    if (!Platform_MakeSaveDir(dir, sizeof(dir)))
    {
        buffer[0] = 0; // no save folder: a file of that name elsewhere would be wrong
        return;
    }
    snprintf(buffer, size, "%s%s", dir, file);
}

namespace
{
// The whole save with its seal, without the result line: whether it succeeded is known only
// when the file has been closed.
int save_Write(SysFile file, const char* description, const GraphBitmap* thumbnail)
{
    Services_PauseClock(1);
    save_Reset(file);
    save_PutU32(FourCC_Tag("DUSB"));
    save_PutU32(SAVE_VERSION);
    save_PutU32(SAVE_REVISION);
    if (thumbnail)
    {
        char text[512] = {};
        if (description) strncpy(text, description, sizeof(text) - 1);
        Main_WriteSaveData(text, SAVE_DESCRIPTION);
        bool pixels = thumbnail->pixels && thumbnail->width > 0 && thumbnail->height > 0;
        uint32_t width = pixels ? static_cast<uint32_t>(thumbnail->width) : 0;
        uint32_t height = pixels ? static_cast<uint32_t>(thumbnail->height) : 0;
        save_PutU32(width);
        save_PutU32(height);
        if (pixels) Main_WriteSaveData(thumbnail->pixels, width * height);
    }
    char base[MAIN_NAME_FIELD];
    save_LevelBaseName(base, sizeof(base));
    save_PutU32(static_cast<uint32_t>(Disc));
    save_PutString(base);
    for (uint32_t* global : save_Globals) save_PutU32(*global);
    save_PutU32(pServices->Now());
    save_PutU32(LoadedLevel ? Level_GetPalette(LoadedLevel) & 0xFF : 0);
    save_PutString(LevelName);
    if (thumbnail)
    {
        bool pushed = (GameFlags & GAME_PUSHED) != 0;
        save_PutU8(pushed ? 1 : 0);
        if (pushed) save_EmbedPushedGame();
    }
    MHANDLE recipe = static_cast<MHANDLE>(LoadedRecipe);
    save_PutU8(recipe ? 1 : 0);
    if (recipe) Rcp_SaveRecipe(Main_WriteSaveData, recipe);

    save_stream.coded = 1;
    int result = Module_Save(0, Main_WriteSaveData);

    uint32_t type = 0;
    uint32_t reference[2] = {0, 0};
    if (!thumbnail && SpawnClient)
    {
        type = Level_DescribeSpawnClient(LoadedLevel, SpawnClient, reference);
        if (type != MAIN_SPAWN_WALL && type != MAIN_SPAWN_SECTOR && type != MAIN_SPAWN_ACTOR)
        {
            pServices->LogError("Main_Save: Unknown spawnclient type in save.\n");
            type = 0;
        }
    }
    save_PutU32(type);
    if (type == MAIN_SPAWN_WALL)
    {
        save_PutU32(reference[0]);
        save_PutU32(reference[1]);
    }
    else if (type != 0)
        save_PutU32(reference[0]);
    save_PutU32(thumbnail ? 1 : 0);
    if (thumbnail) save_PutRecord(GameStats);
    save_PutRecord(LevelStats);

    main_FlushSaveBuffer();
    save_stream.coded = 0;
    uint8_t seal[4];
    Bytes_PutU32(seal, save_stream.crc);
    save_RawWrite(seal, 4);
    save_stream.file = nullptr;
    if (save_stream.failed) result = 1;
    Services_PauseClock(0);
    return result;
}

void save_LogResult(int result)
{
    pServices->LogStatus(result ? "Save Game Failed:" : "Save Game Succeded:");
}

// A save goes to a file of its own beside the target, is closed, flushed to the disk and only
// then renamed over the target, so a save that fails at any step leaves the earlier good file
// as it was.
int save_WriteFileSafely(const char* name, const char* description, const GraphBitmap* thumbnail)
{
    char temporary[MAIN_NAME_FIELD + 8];
    snprintf(temporary, sizeof(temporary), "%s.tmp", name);
    SysFile file = pServices->FileOpen(temporary, "wb");
    if (!file) return -1;
    int result = save_Write(file, description, thumbnail);
    if (pServices->FileClose(file) != 0) result = 1;
    if (result == 0 && Host_SyncFile(temporary) != 0) result = 1;
    if (result == 0 && Host_RenameFile(temporary, name) != 0) result = 1;
    if (result == 0)
        Host_SyncFile(name); // the folder's new entry
    else
        Host_RemoveFile(temporary);
    return result;
}
} // namespace

int Main_Save(SysFile file, const char* description, const GraphBitmap* thumbnail)
{
    int result = save_Write(file, description, thumbnail);
    save_LogResult(result);
    return result;
}

int Main_Restore(SysFile file, int noThumbnail)
{
    GameFlags &= ~GAME_WORLD_LOADED;
    Services_PauseClock(1);
    Main_BeginLoadScreen(100);
    if (strcmp(LevelName, PreviousLevelName) != 0)
    {
        snprintf(PreviousLevelName, sizeof(PreviousLevelName), "%s", LevelName);
        Res_FreeVirtual();
    }
    save_Reset(file);
    uint32_t palette = 0;
    int result = 1;
    if (!save_CheckSeal(file))
        pServices->LogError("Main_Restore: Saved game refused: it is damaged (its checksum does "
                            "not match).\n");
    else
        result = save_RestoreBody(noThumbnail, &palette);

    Main_UpdateLoadScreen(0, 0, 100, 100);
    IFDialog_Backdrop(6, 1, 0);
    Main_EndLoadScreen();
    Main_RestoreGameDisplay();
    Services_PauseClock(0);
    Main_StartLevelMusic();
    Main_StartFade();
    if (result == 0)
    {
        pServices->LogStatus("Restore/Pop Game Succeded:");
        Level_ChangePalette(reinterpret_cast<ResHandle>(LoadedLevel), static_cast<int>(palette), 1);
    }
    else
        pServices->LogStatus("Restore/Pop Game Failed:");
    save_stream.file = nullptr;
    Main_ResetPlayerOptions();
    return result;
}

int Main_SaveGame(const char* name, const char* description, GraphBitmap* thumbnail)
{
    int result = save_WriteFileSafely(name, description, thumbnail);
    if (result < 0)
    {
        pServices->LogError("Main_SaveGame: Unable to create save game file %s!", name);
        result = 1;
    }
    else
    {
        save_LogResult(result);
        if (result) save_Popup("&6150", "&6151");
    }
    if (thumbnail) Graph_FreeBitmap(thumbnail);
    return result;
}

int Main_RequestRestore(const char* name)
{
    snprintf(RestoreFileName, sizeof(RestoreFileName), "%s", name);
    Shell_SetGameState(7);
    return 0;
}

int Main_PushGame(void)
{
    if (GameFlags & GAME_PUSHED) return 1; // pushes do not nest
    char path[MAIN_NAME_FIELD];
    Main_MakeSavePath(SAVE_PUSHED_FILE, path, sizeof(path));
    int result = save_WriteFileSafely(path, SAVE_PUSHED_FILE, nullptr);
    if (result < 0) return 1;
    save_LogResult(result);
    if (result == 0) return 0;
    save_Popup("&6150", "&6151");
    save_EndGame();
    return result;
}

int Main_PopGame(void)
{
    if (!(GameFlags & GAME_PUSHED)) return 1;
    char path[MAIN_NAME_FIELD];
    Main_MakeSavePath(SAVE_PUSHED_FILE, path, sizeof(path));
    SysFile file = pServices->FileOpen(path, "rb");
    bool restored = false;
    if (file)
    {
        uint32_t showdown = ShowdownResult; // what the level that just ended left behind
        restored = Main_Restore(file, 1) == 0;
        if (restored)
        {
            static const uint32_t events[3] = {0x10000, 0x20000, 0x40000};
            if (SpawnClient && showdown < 3)
                DB_PostEvent(SpawnClient, nullptr, 2006, events[showdown], 0, 0);
            struct Badge
            {
                int32_t rating;
                int32_t level;
                const char* item;
            };
            static const Badge badges[] = {
                {9300, 2, "idep"}, {12400, 3, "isher"}, {15500, 4, "imarsh"}};
            int32_t rating = Shell_ComputeRating(GameStats);
            for (const Badge& badge : badges)
            {
                if (rating < badge.rating) continue;
                BadgeLevel = badge.level;
                // The player keeps a badge it already holds.
                auto* player = static_cast<PlayerRecord*>(LocalPlayer);
                if (player && Player_FindItem(player, badge.item) == 0)
                    Player_PickupItem(player, badge.item, 0);
            }
        }
        pServices->FileClose(file);
    }
    Shell_SetGameState(1);
    if (!restored)
    {
        save_Popup("&6112", "&6113");
        save_EndGame();
    }
    GameFlags &= ~GAME_PUSHED;
    return 1;
}
