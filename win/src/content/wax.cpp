/*
 * Loads costume files into memory handles and plays their chors, lists of frame numbers and
 * opcodes, on instances kept on one linked list. wax_Load builds cells, then frames, then chors,
 * because each stage is checked against the one before. Wax_UpdateAll moves the instances on by
 * the clock through wax_NextFrame, and wax_Execute runs the opcodes met on the way, many of which
 * call the owner's logic. That logic may start chors or free instances in mid-advance, so a stack
 * of advancing instances puts such frees off. Wax_CalcFrame picks the frame for a view angle
 * without moving the animation.
 */
#include "win/src/content/wax.h"

#include "util/src/shellstate.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/standins.h"
#include "win/src/content/texture3d.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cmm/src/cmmeng.h"
#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/db.h"
#include "util/src/display3d.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "win/src/content/resfile.h"

namespace
{
ModuleLife wax_life{"Wax", "Wax"};
SystemServices* wax_services = nullptr;
// Divides elapsed ticks in wax_NextFrame, so it must not be zero; Wax_SysInitialize keeps 1000
// when the service reports a rate below one.
uint32_t wax_ticksPerSecond = 1000;
// Head of the list of live instances, newest first. Membership is what Wax_FreeInstance accepts as
// proof that a pointer is still alive.
WaxInstance* wax_list = nullptr;
// The instances being advanced, innermost last: a logic call may start a chor on another
// instance, whose logic may free the first.
constexpr int WAX_MAX_ADVANCING = 32;
// Wax_FreeInstance searches this stack: an instance found here is marked instead of freed, since a
// wax_NextFrame further up the call chain still uses it.
WaxInstance* wax_advancing[WAX_MAX_ADVANCING];
int wax_advancingCount = 0;
int wax_depth = 0; // chors started from inside an advance, nested
constexpr int WAX_MAX_DEPTH = 8;
// The name wax_Refuse prints. The resource handler sets it for the length of one load and then
// resets it.
const char* wax_loading = "";

// The pointer is good until the matching wax_Unlock, so each path out of a function has to give
// back the locks it took.
template <typename T> T* wax_Lock(MHANDLE h)
{
    return static_cast<T*>(wax_services->HandleLock(h));
}
void wax_Unlock(MHANDLE h)
{
    wax_services->HandleUnlock(h);
}

// A live instance holds its own address in ID, and the free clears it first. A null or mismatched
// pointer ends in Fatal, not in an error return.
void wax_Check(const WaxInstance* inst)
{
    if (!inst || inst != inst->ID)
        wax_services->Fatal("inst == (((WaxInstance*)inst)->ID)", "wax", __LINE__);
}

// ---- reading a costume file ----

struct WaxReader
{
    // Borrowed from the byte vector in wax_Load; whatever must outlive the load is copied out.
    const uint8_t* data;
    size_t size;
    size_t pos;
    // Stays false once a read or seek has failed. Later reads then give 0, so a caller can read a
    // whole record and test this once.
    bool ok;

    // The order matters: pos <= size is settled before the subtraction, which could otherwise wrap
    // to a huge remainder.
    bool Has(size_t n) const { return ok && pos <= size && size - pos >= n; }
    // A read that does not fit returns 0 and leaves the position where it was.
    uint32_t U32()
    {
        if (!Has(4))
        {
            ok = false;
            return 0;
        }
        const uint32_t v = Bytes_GetU32(data + pos);
        pos += 4;
        return v;
    }
    int32_t S32() { return int32_t(U32()); }
    // An offset equal to the size is accepted; the next read then fails. Seeking does not clear an
    // earlier failure.
    bool Seek(uint32_t offset)
    {
        if (offset > size) ok = false;
        if (ok) pos = offset;
        return ok;
    }
    // A table's head: its count (then a word not used), which the rest of the file must have
    // room for at `recordBytes` a record at least.
    bool TableHead(uint32_t recordBytes, uint32_t* count)
    {
        *count = U32();
        U32();
        // Dividing the remainder avoids a product that could overflow with a huge count. With 100
        // bytes left and 20 a record, a count of 5 passes and 6 fails.
        return ok && *count <= (size - pos) / recordBytes;
    }
};

// A zeroed table of `count` records (one at least), locked; nullptr, `failure` logged, when
// memory runs out.
template <typename T> T* wax_NewTable(MHANDLE* table, uint32_t count, const char* failure)
{
    // An empty table still gets room for one record, so a null handle can mean failure and nothing
    // else.
    const size_t bytes = (count ? count : 1) * sizeof(T);
    *table = wax_services->HandleAlloc(uint32_t(bytes));
    if (!*table)
    {
        wax_services->LogError("%s", failure);
        return nullptr;
    }
    T* records = wax_Lock<T>(*table);
    // The zeros let the free functions tell slots that were filled from those a failed load did
    // not reach.
    memset(records, 0, bytes);
    return records;
}

// A table whose head is cut short is a premature end of the file, as `who` tells it.
template <typename T>
T* wax_ReadTable(WaxReader& r, uint32_t recordBytes, const char* who, const char* name,
                 MHANDLE* table, uint32_t* count)
{
    // On success the table is returned locked and the caller unlocks it. The count is stored once
    // the table exists, so a failed call leaves the costume's count at zero.
    uint32_t n = 0;
    if (!r.TableHead(recordBytes, &n))
    {
        wax_services->LogError("%s: Premature end of file\n", who);
        return nullptr;
    }
    char failure[96];
    snprintf(failure, sizeof(failure), "%s: Memory allocation error for %s table\n", who, name);
    T* records = wax_NewTable<T>(table, n, failure);
    if (records) *count = n;
    return records;
}

// Logs why the costume being loaded is refused.
void wax_Refuse(const char* reason)
{
    wax_services->LogError("wax_LoadCostume: <%s> refused: %s\n", wax_loading, reason);
}

// Reads to the end in chunks; a short chunk marks the end. A file whose length is an exact
// multiple of 4096 takes one more read, which returns 0 bytes.
bool wax_ReadFile(SysFile file, std::vector<uint8_t>* out)
{
    uint8_t chunk[4096];
    for (;;)
    {
        const uint32_t got = wax_services->FileRead(file, chunk, sizeof(chunk));
        // A count above the buffer's size cannot be real data, and inserting it would read past
        // the chunk.
        if (got > sizeof(chunk)) return false;
        // Tested before the insert, so the vector does not grow past the limit.
        if (out->size() + got > WAX_MAX_FILE_BYTES) return false;
        out->insert(out->end(), chunk, chunk + got);
        if (got < sizeof(chunk)) return true;
    }
}

// True when the packed line at `offset` of the cell data unpacks to exactly `length` bytes
// without leaving the data.
bool wax_LineFits(const uint8_t* data, uint32_t size, uint32_t offset, uint32_t length)
{
    // Each packet starts with a control byte: its upper seven bits plus one give the pixel count,
    // 1 to 128. An odd byte is followed by one byte standing for all of them, an even one by that
    // many bytes. For a length of 5, the bytes 5, v, 2, a, b give three pixels from v and then two
    // from a and b.
    uint32_t p = offset, produced = 0;
    while (produced < length)
    {
        if (p >= size) return false;
        const uint8_t c = data[p++];
        const uint32_t count = uint32_t(c >> 1) + 1;
        // A packet that overshoots the line is refused, because an unpacker that trusts the length
        // would write past its buffer.
        if (produced + count > length) return false;
        if (c & 1)
        {
            if (p >= size) return false;
            ++p;
        }
        else
        {
            // Compared with the room left, not as p + count, so the sum cannot wrap. The earlier
            // tests keep p at or below size.
            if (count > size - p) return false;
            p += count;
        }
        produced += count;
    }
    return true;
}

// Works on a partly filled table too, as wax_Load calls it through wax_Free after a failure.
void wax_FreeCells(MHANDLE table, uint32_t count)
{
    if (!table) return;
    MHANDLE* cells = wax_Lock<MHANDLE>(table);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Cells after the one that failed to load were left zero.
        if (!cells[i]) continue;
        WaxCell* cell = wax_Lock<WaxCell>(cells[i]);
        // The texture is released through the cell's handle, so this has to come before the handle
        // is freed.
        if (cell->texture3D) Texture3D_FreeCelTexture(cells[i]);
        if (cell->data) wax_services->HandleFree(cell->data);
        wax_Unlock(cells[i]);
        wax_services->HandleFree(cells[i]);
    }
    wax_Unlock(table);
    wax_services->HandleFree(table);
}

// The lists are plain allocations, not handles, hence Free for them and HandleFree for the table.
void wax_FreeChors(MHANDLE table, uint32_t count)
{
    if (!table) return;
    WaxChor* chors = wax_Lock<WaxChor>(table);
    for (uint32_t i = 0; i < count; ++i)
        if (chors[i].list) wax_services->Free(chors[i].list);
    wax_Unlock(table);
    wax_services->HandleFree(table);
}

// Takes its own lock, so the caller must have dropped its one. Tables that were not reached by a
// failed load are null and are skipped.
void wax_Free(MHANDLE handle)
{
    WaxCostume* c = wax_Lock<WaxCostume>(handle);
    wax_FreeChors(c->chors, c->chorCount);
    if (c->frames) wax_services->HandleFree(c->frames);
    wax_FreeCells(c->cells, c->cellCount);
    wax_Unlock(handle);
    wax_services->HandleFree(handle);
}

// Copies each cell's packed data into a block of its own, after checking that all its lines unpack
// inside that data. Drawers and the collision test can then follow the line offsets without checks
// of their own.
bool wax_LoadCells(WaxReader& r, WaxCostume* c)
{
    SystemServices* s = wax_services;
    uint32_t count = 0;
    // Each cell takes at least its five header words.
    if (!r.TableHead(20, &count))
    {
        wax_Refuse("the cell table is cut short");
        return false;
    }
    MHANDLE* cells = wax_NewTable<MHANDLE>(
        &c->cells, count, "wax_LoadCells: Memory allocation error for cell table\n");
    if (!cells) return false;
    // Set before the cells are read, so that a failure halfway still has the finished ones freed.
    c->cellCount = count;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i)
    {
        const uint32_t index = r.U32();
        const uint32_t size = r.U32();
        const int32_t width = r.S32();
        const int32_t height = r.S32();
        const uint32_t flags = r.U32();
        if (!r.ok)
        {
            wax_Refuse("a cell is cut short");
            ok = false;
            break;
        }
        // A wrong index is logged but not fatal: the cell goes into slot i, and frames refer to it
        // by that slot.
        if (index != i) s->LogError("wax_LoadCells: Synch error in the cell table\n");
        if (width < 1 || height < 1 || width > WAX_MAX_CELL_SIDE || height > WAX_MAX_CELL_SIDE)
        {
            wax_Refuse("a cell is larger than the drawers accept, or empty");
            ok = false;
            break;
        }
        // A line is a column or a row, depending on the flag. A cell 64 wide and 100 high stored
        // by columns has 64 lines of 100 pixels, and so a table of 64 offsets in 256 bytes.
        const uint32_t lines = (flags & WAX_CELL_COLUMNS) ? uint32_t(width) : uint32_t(height);
        const uint32_t length = (flags & WAX_CELL_COLUMNS) ? uint32_t(height) : uint32_t(width);
        if (size < 4 * lines || !r.Has(size))
        {
            wax_Refuse("a cell's data does not hold its line offsets");
            ok = false;
            break;
        }
        const uint8_t* data = r.data + r.pos;
        for (uint32_t l = 0; l < lines && ok; ++l)
        {
            const uint32_t offset = Bytes_GetU32(data + 4 * l);
            // Offsets count from the start of the cell's data, so one below the table's own size
            // would unpack the table as pixels. One past the end is caught by the first test in
            // wax_LineFits.
            if (offset < 4 * lines || !wax_LineFits(data, size, offset, length))
            {
                wax_Refuse("a cell line lies outside its data or does not unpack to its length");
                ok = false;
            }
        }
        if (!ok) break;
        MHANDLE record = s->HandleAlloc(sizeof(WaxCell));
        // A failed first allocation leaves this null as well, so one test below covers both.
        MHANDLE block = record ? s->HandleAlloc(size ? size : 1) : nullptr;
        if (!block)
        {
            if (record) s->HandleFree(record);
            s->LogError("wax_LoadCells: Memory allocation failure\n");
            ok = false;
            break;
        }
        // The file's bytes go away when wax_Load returns, so the costume needs its own copy.
        memcpy(wax_Lock<uint8_t>(block), data, size);
        wax_Unlock(block);
        WaxCell* cell = wax_Lock<WaxCell>(record);
        *cell = WaxCell{uint32_t(width), uint32_t(height), size, flags, block, nullptr, 0.0f, 0.0f};
        wax_Unlock(record);
        // From here the table owns the cell and wax_FreeCells releases it; until now the failure
        // path had to free the record itself.
        cells[i] = record;
        r.pos += size;
    }
    wax_Unlock(c->cells);
    return ok;
}

// Needs the cells loaded: each view's cell index is turned into that cell's handle, and its drawn
// size comes from the cell's width and height.
bool wax_LoadFramesFrom(WaxReader& r, WaxCostume* c)
{
    SystemServices* s = wax_services;
    WaxFrame* frames =
        wax_ReadTable<WaxFrame>(r, 24, "wax_LoadFrames", "Frame", &c->frames, &c->frameCount);
    if (!frames) return false;
    const uint32_t count = c->frameCount;
    MHANDLE* cells = c->cells ? wax_Lock<MHANDLE>(c->cells) : nullptr;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i)
    {
        WaxFrame& f = frames[i];
        // Testing r.ok keeps a cut-short file from being logged as a synch error as well.
        if (r.U32() != i && r.ok) s->LogError("wax_LoadFrames: Synch error in the Frame table\n");
        f.x = float(r.S32());
        f.y = float(r.S32());
        r.U32();
        r.U32();
        const uint32_t views = r.U32();
        // A view takes 16 bytes in the file. At least one is demanded because Wax_GetExtent reads
        // the first view of a frame without asking for the count.
        if (r.ok && (views == 0 || views > (r.size - r.pos) / 16))
        {
            wax_Refuse(views == 0 ? "a frame has no view" : "a frame's views are cut short");
            ok = false;
            break;
        }
        for (uint32_t v = 0; v < views && r.ok; ++v)
        {
            const int32_t cellIndex = r.S32();
            const int32_t x = r.S32();
            const int32_t y = r.S32();
            const uint32_t flags = r.U32();
            if (!r.ok) break;
            if (cellIndex < 0 || uint32_t(cellIndex) >= c->cellCount)
            {
                wax_Refuse("a frame names a cell the costume does not hold");
                ok = false;
                break;
            }
            // The four words still have to be read, or the next frame would start in the middle of
            // this one's views.
            if (v >= 2) continue; // views past the second are read and dropped
            WaxCell* cell = wax_Lock<WaxCell>(cells[cellIndex]);
            const float w = float(cell->width), h = float(cell->height);
            wax_Unlock(cells[cellIndex]);
            WaxView& view = f.views[v];
            view.cell = cells[cellIndex];
            view.x = x;
            view.y = y;
            // The scale applies to x and to the cell's size, not to y. With scale 2, x 7, y 14 and
            // a cell of 28 by 42, left is -1, top is (14 + 84) / 14 = 7, width is 4 and height is
            // 6.
            view.left = -float(x) * c->scale / 14.0f;
            view.top = (float(y) + h * c->scale) / 14.0f;
            view.width = w * c->scale / 14.0f;
            view.height = h * c->scale / 14.0f;
            view.flags = flags;
        }
        f.viewCount = views < 2 ? views : 2;
        // Reports a short file once; when ok is already false, the reason has been logged above.
        if (ok && !r.ok)
        {
            s->LogError("wax_LoadFrames: Premature end of file\n");
            ok = false;
        }
    }
    if (cells) wax_Unlock(c->cells);
    wax_Unlock(c->frames);
    return ok;
}

// A direction's entry list as a chor plays it: every frame entry names a frame of the costume,
// every opcode's operands lie inside the list, and at least one frame is shown.
bool wax_ListIsSound(const int16_t* list, uint32_t entries, uint32_t frames)
{
    // Walks the list as the player does: a non-negative entry is a frame, a negative one an opcode
    // followed by its operand count and operands. With entries 0, 1, opcode, 0, the walk goes 0,
    // 1, 2 and ends at 4.
    bool frame = false;
    for (uint32_t i = 0; i < entries;)
    {
        const int16_t e = list[i];
        if (e >= 0)
        {
            if (uint32_t(e) >= frames) return false;
            frame = true;
            ++i;
            continue;
        }
        // The opcode's count word must itself lie in the list; this also keeps the subtraction two
        // lines down from wrapping.
        if (i + 1 >= entries) return false;
        const int16_t n = list[i + 1];
        if (n < 0 || uint32_t(n) > entries - i - 2) return false;
        i += 2 + uint32_t(n);
    }
    // A list of opcodes alone is refused, since it would leave nothing to draw.
    return frame;
}

// Runs after the frames are loaded, as the frame numbers in the lists are checked against
// frameCount.
bool wax_LoadChorsFrom(WaxReader& r, WaxCostume* c)
{
    SystemServices* s = wax_services;
    WaxChor* chors =
        wax_ReadTable<WaxChor>(r, 32, "wax_LoadChors", "chor", &c->chors, &c->chorCount);
    if (!chors) return false;
    const uint32_t count = c->chorCount;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i)
    {
        WaxChor& ch = chors[i];
        if (r.U32() != i && r.ok) s->LogError("wax_LoadChors: Synch error in the chor table\n");
        r.U32();
        ch.value0 = r.U32();
        ch.value1 = r.U32();
        ch.rate = r.U32();
        ch.value3 = r.U32();
        ch.directions = r.U32();
        ch.entries = r.U32();
        if (!r.ok)
        {
            s->LogError("wax_LoadChors: Premature end of file\n");
            ok = false;
            break;
        }
        if (ch.directions == 0 || ch.entries == 0)
        {
            wax_Refuse("a chor is empty");
            ok = false;
            break;
        }
        // Multiplied in 64 bits: two large 32-bit counts could wrap to a small product and pass
        // the size test.
        const uint64_t total = uint64_t(ch.directions) * ch.entries;
        if (total > uint64_t(WAX_MAX_CHOR_ENTRIES) || !r.Has(size_t(total) * 2))
        {
            s->LogError("wax_LoadChors: Premature end of file\n");
            ok = false;
            break;
        }
        // Stored in the table at once, so that wax_FreeChors releases it if one of the checks
        // below refuses the chor.
        ch.list = static_cast<int16_t*>(s->Alloc(uint32_t(total * 2)));
        if (!ch.list)
        {
            s->LogError("wax_LoadChors: Memory allocation failure\n");
            ok = false;
            break;
        }
        for (uint64_t e = 0; e < total; ++e)
            ch.list[e] = int16_t(Bytes_GetU16(r.data + r.pos + 2 * e));
        r.pos += size_t(total) * 2;
        // The directions' lists lie one after another, all of the same length. With 10 entries
        // each, direction 3 starts at entry 30.
        for (uint32_t d = 0; d < ch.directions && ok; ++d)
            if (!wax_ListIsSound(ch.list + size_t(d) * ch.entries, ch.entries, c->frameCount))
            {
                wax_Refuse("a chor names a frame the costume does not hold, shows no frame, or "
                           "its opcodes run past its list");
                ok = false;
            }
    }
    wax_Unlock(c->chors);
    return ok;
}

// On success the position is just past the tag, where the table's head begins. The length is
// tested before the compare, so a tag at the very end is not read past the data.
bool wax_ChunkAt(WaxReader& r, uint32_t offset, const char* tag)
{
    if (!r.Seek(offset) || !r.Has(4) || memcmp(r.data + r.pos, tag, 4) != 0) return false;
    r.pos += 4;
    return true;
}

// Returns an unlocked costume, or nullptr with everything taken so far released. The header's
// offsets may place the tables in any order; they are read as cells, frames, chors because of what
// each needs.
MHANDLE wax_Load(SysFile file)
{
    SystemServices* s = wax_services;
    std::vector<uint8_t> bytes;
    if (!wax_ReadFile(file, &bytes))
    {
        wax_Refuse("the file cannot be read or is too large");
        return nullptr;
    }
    WaxReader r{bytes.data(), bytes.size(), 0, true};
    if (!r.Has(4) || memcmp(bytes.data(), "WAXF", 4) != 0)
    {
        s->LogError("wax_LoadCostume: Invalid costume header.\n");
        return nullptr;
    }
    r.pos = 4;
    const int32_t major = r.S32();
    const int32_t minor = r.S32();
    if (!r.ok || major != 2 || minor != 1)
    {
        s->LogError("wax_LoadCostume: Invalid version number (%d.%d), supported: (%d.%d)\n", major,
                    minor, 2, 1);
        return nullptr;
    }
    MHANDLE handle = s->HandleAlloc(sizeof(WaxCostume));
    if (!handle) return nullptr;
    WaxCostume* c = wax_Lock<WaxCostume>(handle);
    *c = WaxCostume{};
    uint32_t scaleBits = r.U32();
    // Copies the bits, not the value: the word in the file is a float's own pattern.
    memcpy(&c->scale, &scaleBits, 4);
    c->spare = r.U32();
    const uint32_t cellsAt = r.U32();
    const uint32_t framesAt = r.U32();
    const uint32_t chorsAt = r.U32();
    bool ok = r.ok;
    if (!ok) wax_Refuse("the header is cut short");
    // A cell of the drawers' largest side at this scale still spans fewer world units than the
    // sprite pass's integer steps can carry.
    if (ok && !(std::isfinite(c->scale) && c->scale > 0.0f && c->scale <= WAX_MAX_SCALE))
    {
        wax_Refuse("the scale is not a usable number");
        ok = false;
    }
    if (ok && !wax_ChunkAt(r, cellsAt, "CELT"))
    {
        wax_Refuse("the cell table is not where the header says");
        ok = false;
    }
    // The ok && form makes the first failure skip all later stages, so one reason is logged and
    // the cleanup at the end is shared.
    ok = ok && wax_LoadCells(r, c);
    if (ok && !wax_ChunkAt(r, framesAt, "FRMT"))
    {
        wax_Refuse("the frame table is not where the header says");
        ok = false;
    }
    ok = ok && wax_LoadFramesFrom(r, c);
    if (ok && !wax_ChunkAt(r, chorsAt, "CHOT"))
    {
        wax_Refuse("the chor table is not where the header says");
        ok = false;
    }
    ok = ok && wax_LoadChorsFrom(r, c);
    // Unlocked before the failure test, because wax_Free takes the lock anew.
    wax_Unlock(handle);
    if (!ok)
    {
        wax_Free(handle);
        return nullptr;
    }
    return handle;
}

// ---- instances ----

void wax_Call(WaxInstance* inst, int32_t message, bool withValue, int32_t value)
{
    // An instance without a logic name plays silently. With one, the function gets the owner, the
    // message and, where there is one, a value; it may call back into this module, even for the
    // same instance.
    if (!inst->logicName[0]) return;
    CmmWord argv[3] = {CmmEng_Word(inst->owner), CmmWord(message), CmmWord(value)};
    CmmEng_CallFuncArgv(inst->logicName, withValue ? 3 : 2, argv);
}

// Walks the links rather than the records, so removing the head needs no special case.
void wax_Unlink(WaxInstance* inst)
{
    for (WaxInstance** p = &wax_list; *p; p = &(*p)->next)
        if (*p == inst)
        {
            *p = inst->next;
            return;
        }
}

// Compares addresses without reading through the pointer, so it can be asked about an instance
// that is already gone.
bool wax_OnList(const WaxInstance* inst)
{
    for (WaxInstance* p = wax_list; p; p = p->next)
        if (p == inst) return true;
    return false;
}

// The chor record an instance plays (the costume locked: unlock with wax_Release).
WaxChor* wax_Chor(WaxInstance* inst, WaxCostume** costume)
{
    *costume = wax_Lock<WaxCostume>(reinterpret_cast<MHANDLE>(inst->costume));
    // The costume stays locked even when nullptr is returned; wax_Release must be called either
    // way.
    if (inst->chor < 0 || uint32_t(inst->chor) >= (*costume)->chorCount) return nullptr;
    return wax_Lock<WaxChor>((*costume)->chors) + inst->chor;
}

void wax_Release(WaxInstance* inst, WaxCostume* costume, WaxChor* chor)
{
    // A null chor means the chor table was not locked, so there is nothing to give back for it.
    if (chor) wax_Unlock(costume->chors);
    wax_Unlock(reinterpret_cast<MHANDLE>(inst->costume));
}

// The owner's flag word that opcodes -10 and -11 change: an actor's (its identity word names
// it); owners of other kinds are left alone.
uint32_t* wax_OwnerFlags(void* owner)
{
    auto* actor = static_cast<Actor*>(owner);
    return actor->id == Actor_IdentityOf(actor) ? &actor->flags : nullptr;
}

// Runs one opcode whose `n` operands start at `ops`; true when the advance ends here.
bool wax_Execute(WaxInstance* inst, int16_t op, const int16_t* ops, int32_t n)
{
    // An opcode without operands is treated as if its first one were 0.
    const int32_t first = n > 0 ? ops[0] : 0;
    switch (op)
    {
        case WAX_OP_STOP:
            // Cleared before the call, so that a chor started by the logic, which sets the bit
            // again, keeps running.
            inst->flags &= ~WAX_RUNNING;
            wax_Call(inst, WAX_MSG_STOP, false, 0);
            return true;
        case WAX_OP_RESTART:
            // Set before the call and left alone by wax_NextFrame afterwards, which skips operands
            // for the other opcodes but not for the two jumps.
            inst->position = 0;
            wax_Call(inst, WAX_MSG_RESTART, false, 0);
            return false;
        case WAX_OP_MESSAGE:
            wax_Call(inst, WAX_MSG_MESSAGE, true, first);
            return false;
        case WAX_OP_CHOR:
            // The advance ends here because Wax_SetChor has reset the position and direction and,
            // unless nested too deep, has already played the new chor's first step.
            Wax_SetChor(inst, first);
            return true;
        case WAX_OP_CALL:
            if (inst->logicName[0] && n > 0)
            {
                // The operands follow the owner directly, so the first one stands where other
                // calls carry the message. At most five are passed: with seven operands the
                // function gets six arguments.
                CmmWord argv[6] = {CmmEng_Word(inst->owner)};
                const int32_t taken = n < 5 ? n : 5;
                for (int32_t i = 0; i < taken; ++i) argv[i + 1] = ops[i];
                CmmEng_CallFuncArgv(inst->logicName, taken + 1, argv);
            }
            return false;
        case WAX_OP_GOTO:
            // The target is not checked here. The loop in wax_NextFrame pulls a negative position
            // up to 0 and steps back from one past the end.
            inst->position = first;
            wax_Call(inst, WAX_MSG_RESTART, true, first);
            return false;
        case WAX_OP_EVENT:
            // While this bit is set wax_NextFrame does not move the instance; Wax_ClearEvent or a
            // new chor lets it go on.
            inst->flags |= WAX_EVENT;
            wax_Call(inst, WAX_MSG_EVENT, false, 0);
            return true;
        case WAX_OP_TERMINATE:
            wax_Call(inst, WAX_MSG_TERMINATE, false, 0);
            // The instance is on the advancing stack now, so a free made by the logic shows up as
            // this mark and not as a released record.
            if (!inst->freePending)
                wax_services->LogWarning("Wax terminated but logic did not free the instance!\n");
            return false;
        case WAX_OP_INFO:
            // The operand counts from one: 1 posts 0.
            Shell_PostInfo(first - 1);
            return false;
        case WAX_OP_OWNER_OFF:
        case WAX_OP_OWNER_ON:
            if (uint32_t* flags = inst->owner ? wax_OwnerFlags(inst->owner) : nullptr)
            {
                // Both opcodes set the top bit; they differ in bit 3, which the first clears and
                // the second sets.
                if (op == WAX_OP_OWNER_OFF)
                    *flags = (*flags & ~8u) | 0x80000000u;
                else
                    *flags |= 0x80000008u;
            }
            return false;
        default:
            // Printed as the unsigned 16-bit word, so -50 appears as 65486. The advance then goes
            // on past the opcode and its operands.
            wax_services->LogError("wax_NextFrame: Illegal opcode (%d)\n", int(uint16_t(op)));
            return false;
    }
}

// The direction whose list drives the opcodes, from the base angle.
int32_t wax_BaseDirection(int16_t baseAngle, uint32_t directions)
{
    // Angles are 14 bits to the full turn, and directions count down as the angle grows. With 8
    // directions, angle 0 gives 7, 4096 gives 8 - 2 - 1 = 5, and 16383 gives 0.
    const int32_t a = baseAngle & 0x3FFF;
    const int32_t d = int32_t(directions) - int32_t(int64_t(a) * directions / 16384) - 1;
    return int32_t(int16_t(d));
}
} // namespace

int Wax_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    const ModuleDesc entries{Wax_SysInitialize, Wax_SysTerminate, Wax_SysStartup, Wax_SysShutdown,
                             Wax_SysSave,       Wax_SysRestore,   nullptr,        nullptr};
    const int result = ModuleLife_Initialize(wax_life, services, desc, entries);
    // The services stay null after a failed start, which is what the entry points that test
    // wax_services rely on.
    if (result == 0)
    {
        wax_services = services;
        // Tested as a float before the cut to an integer: a rate of 0.5 would become a divisor of
        // 0.
        wax_ticksPerSecond = services->tickRate >= 1.0f ? uint32_t(services->tickRate) : 1000;
    }
    return result;
}
MODULE_LIFE_TERMINATE(Wax, wax_life)

int Wax_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(wax_life)) return 1;
    return ModuleLife_EndStartup(wax_life, true);
}

void Wax_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(wax_life)) return;
    // The following record is read first, as this one is gone after Free.
    while (wax_list)
    {
        WaxInstance* next = wax_list->next;
        wax_list->ID = nullptr;
        wax_services->Free(wax_list);
        wax_list = next;
    }
}

// The module block is empty: instances are written with their owners, through Wax_SaveInstance.
int Wax_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(wax_life, write, "WaxB");
}
int Wax_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(wax_life, read, "WaxB");
}

void Wax_RegisterType(void)
{
    Res_RegisterType(WAX_TYPE, Wax_ResHandler);
}

// Loads without the resource cache. The caller owns the handle and gives it back through
// wax_FreeCostume.
MHANDLE wax_LoadCostume(SysFile file)
{
    return wax_services ? wax_Load(file) : nullptr;
}

int32_t Wax_ResHandler(ResRequest* request)
{
    SystemServices* s = wax_services;
    if (!s || !request || request->type != WAX_TYPE) return 0;
    MHANDLE handle = reinterpret_cast<MHANDLE>(request->handle);
    switch (request->op)
    {
        case RES_OP_LOAD:
            return ResFile_Load(s, request, "rb", "Wax_ResHandler: Unable to load costume <%s>\n",
                                [&](SysFile file)
                                {
                                    wax_loading = request->name;
                                    MHANDLE loaded = wax_Load(file);
                                    wax_loading = "";
                                    return loaded;
                                });
        case RES_OP_FREE:
            if (!handle) return 0;
            wax_Free(handle);
            return 1;
        case RES_OP_SIZE:
        {
            if (!handle) return 0;
            WaxCostume* c = wax_Lock<WaxCostume>(handle);
            // Adds up the three tables and, in the loop, two blocks for each cell: its record and
            // its packed data.
            uint32_t bytes = Memory_GetHandleSize(c->frames) + Memory_GetHandleSize(c->chors) +
                             Memory_GetHandleSize(c->cells);
            MHANDLE* cells = wax_Lock<MHANDLE>(c->cells);
            for (uint32_t i = 0; i < c->cellCount; ++i)
            {
                WaxCell* cell = wax_Lock<WaxCell>(cells[i]);
                bytes += Memory_GetHandleSize(cells[i]) + Memory_GetHandleSize(cell->data);
                wax_Unlock(cells[i]);
            }
            wax_Unlock(c->cells);
            wax_Unlock(handle);
            request->result = bytes;
            return 1;
        }
        default:
            return 0;
    }
}

// Takes its own reference on the costume, so the caller may drop the one it holds. nullptr when
// the reference or the memory cannot be had.
WaxInstance* Wax_CreateInstance(ResHandle costume)
{
    SystemServices* s = wax_services;
    if (!s || !Res_AddRef(WAX_TYPE, costume)) return nullptr;
    auto* inst = static_cast<WaxInstance*>(s->Alloc(sizeof(WaxInstance)));
    if (!inst)
    {
        // The reference taken above would otherwise keep the costume loaded with no instance to
        // release it.
        Res_Free(costume);
        return nullptr;
    }
    *inst = WaxInstance{};
    inst->ID = inst;
    inst->costume = costume;
    inst->lastTick = s->Now();
    inst->flags = WAX_RUNNING;
    // New instances go in at the head, so one created by a logic call during Wax_UpdateAll lies
    // behind the walk and is not advanced in that pass.
    inst->next = wax_list;
    wax_list = inst;
    return inst;
}

void Wax_FreeInstance(WaxInstance* inst)
{
    // Null and already freed pointers are ignored; the list is asked before anything is read
    // through the pointer.
    if (!inst || !wax_OnList(inst)) return;
    wax_Check(inst);
    for (int i = 0; i < wax_advancingCount; ++i)
        if (wax_advancing[i] == inst)
        {
            // Still linked and readable after this. Wax_UpdateAll releases it, at the end of the
            // instance's own advance or when its next pass reaches it.
            inst->freePending = 1;
            return;
        }
    wax_Unlink(inst);
    Res_Free(inst->costume);
    inst->ID = nullptr;
    wax_services->Free(inst);
}

// A longer name is cut to the field. A null name turns the calls off, while the owner is still
// replaced.
int Wax_SetLogic(WaxInstance* inst, void* owner, const char* name)
{
    wax_Check(inst);
    inst->owner = owner;
    snprintf(inst->logicName, sizeof(inst->logicName), "%s", name ? name : "");
    return 0;
}

// Replaces the owner and keeps the function's name, as needed after a restore: the name comes from
// the saved record but the owner does not.
int Wax_SetLogicFunc(WaxInstance* inst, void* owner)
{
    wax_Check(inst);
    inst->owner = owner;
    return 0;
}

// Returns 1 and leaves the instance as it was when the costume has no such chor. Otherwise it
// resets the play state, tells the logic, and plays one step so that opening opcodes run and a
// frame is set at once.
int Wax_SetChor(WaxInstance* inst, int32_t chor)
{
    wax_Check(inst);
    WaxCostume* costume = wax_Lock<WaxCostume>(reinterpret_cast<MHANDLE>(inst->costume));
    const uint32_t count = costume->chorCount;
    uint32_t directions = 1;
    if (chor >= 0 && uint32_t(chor) < count)
    {
        directions = wax_Lock<WaxChor>(costume->chors)[chor].directions;
        wax_Unlock(costume->chors);
    }
    wax_Unlock(reinterpret_cast<MHANDLE>(inst->costume));
    if (chor < 0 || uint32_t(chor) >= count) return 1;
    const uint32_t now = wax_services->Now();
    inst->lastTick = now;
    inst->chor = chor;
    inst->position = 0;
    inst->currentFrame = 0;
    inst->direction = wax_BaseDirection(inst->baseAngle, directions);
    // The restart bit tells a wax_NextFrame already running on this instance that its list is out
    // of date. Dropping the event bit lets the new chor play even if the old one was waiting.
    inst->flags = (inst->flags | WAX_RUNNING | WAX_RESTARTED) & ~WAX_EVENT;
    wax_Call(inst, WAX_MSG_CHOR, true, chor);
    // A chor that starts a chor at once: the nesting ends somewhere, the last one started plays.
    if (wax_depth < WAX_MAX_DEPTH && !inst->freePending)
    {
        ++wax_depth;
        wax_NextFrame(inst, 1, now);
        --wax_depth;
    }
    return 0;
}

// Unlike its neighbours, it accepts null, with -1 as the answer.
int32_t Wax_GetChor(WaxInstance* inst)
{
    if (!inst) return -1;
    wax_Check(inst);
    return inst->chor;
}

uint32_t Wax_HasEvent(WaxInstance* inst)
{
    wax_Check(inst);
    return inst->flags & WAX_EVENT;
}

// Returns 1 when no event was waiting.
int Wax_ClearEvent(WaxInstance* inst)
{
    wax_Check(inst);
    if (!(inst->flags & WAX_EVENT)) return 1;
    inst->flags &= ~WAX_EVENT;
    return 0;
}

// Moves the instance by a given number of steps, or by elapsed time when steps is 0. A frame entry
// uses one step and opcodes use none. The result tells whether a free was asked for; the caller
// that walks the list then has to do it.
uint8_t wax_NextFrame(WaxInstance* inst, uint32_t steps, uint32_t now)
{
    wax_Check(inst);
    if (inst->freePending || wax_advancingCount == WAX_MAX_ADVANCING) return inst->freePending;
    // Kept and put back at the end. An advance nested inside Wax_SetChor thereby hands the mark on
    // to the outer advance, which must see it to abandon the old list.
    const uint32_t restarted = inst->flags & WAX_RESTARTED;
    wax_advancing[wax_advancingCount++] = inst;
    // A stopped or waiting instance still has its tick moved up, so the time it stood still is not
    // played back at once when it resumes.
    if ((inst->flags & WAX_RUNNING) && !(inst->flags & WAX_EVENT))
    {
        WaxCostume* costume = nullptr;
        WaxChor* chor = wax_Chor(inst, &costume);
        bool timed = false;
        if (chor && steps == 0)
        {
            // A tick from a saved game can lie ahead of the clock; the unsigned difference would
            // then be enormous.
            if (inst->lastTick > now) inst->lastTick = now;
            // Steps due are rate times elapsed ticks over ticks a second: rate 10 and 250 ticks at
            // 1000 a second make 2, with the half dropped. The product is taken in 64 bits so a
            // long wait cannot wrap it.
            const uint64_t wanted =
                uint64_t(chor->rate) * (now - inst->lastTick) / wax_ticksPerSecond;
            steps = wanted < WAX_MAX_STEPS ? uint32_t(wanted) : WAX_MAX_STEPS;
            timed = true;
        }
        // Frames shorter than one step of the chor add up until a step is due.
        if (timed && steps == 0)
        {
            // Leaves without touching lastTick, which is how the time adds up. The lock, the
            // restart bit and the stack entry have to be put right here, as the common end is
            // skipped.
            wax_Release(inst, costume, chor);
            inst->flags = (inst->flags & ~WAX_RESTARTED) | restarted;
            --wax_advancingCount;
            return inst->freePending;
        }
        if (steps > WAX_MAX_STEPS) steps = WAX_MAX_STEPS;
        // Opcodes use no step: a list that only jumps ends the advance after one full pass.
        uint32_t opcodesInARow = 0;
        // A free asked for by the logic stops the loop even when steps remain.
        while (chor && steps > 0 && !inst->freePending)
        {
            const int32_t entries = int32_t(chor->entries);
            // A direction the chor does not have falls back to its last one, so the list pointer
            // stays inside the table.
            const int32_t direction =
                (inst->direction >= 0 && uint32_t(inst->direction) < chor->directions)
                    ? inst->direction
                    : int32_t(chor->directions) - 1;
            const int16_t* list = chor->list + size_t(direction) * chor->entries;
            if (inst->position < 0) inst->position = 0;
            // Stepping back costs a step, so the loop ends even with no closing opcode. A list of
            // 4 that ends in a frame goes from position 4 to 3, shows that frame again and returns
            // to 4.
            if (inst->position >= entries)
            {
                --inst->position;
                --steps;
                continue;
            }
            const int16_t e = list[inst->position];
            if (e >= 0)
            {
                opcodesInARow = 0;
                // Holds the place in the list, not the frame's number, so that wax_FrameAt can
                // look up the same place in another direction's list.
                if (uint32_t(e) < costume->frameCount) inst->currentFrame = inst->position;
                ++inst->position;
                --steps;
                continue;
            }
            // Take the list GOTO, 1, 0, 5: it jumps to its own start and would spin here for good.
            // With 4 entries, the fifth opcode in a row ends the advance.
            if (++opcodesInARow > uint32_t(entries)) break;
            const int32_t at = inst->position;
            // Clamped again although the load checked the lists: that check walks from entry 0,
            // while a GOTO may land on any word. With 6 entries, an opcode at 3 and a count of 4,
            // one operand is left to pass.
            const int32_t count = at + 1 < entries ? list[at + 1] : 0;
            const int32_t operands = at + 2 <= entries ? entries - (at + 2) : 0;
            const int32_t n = count < 0 ? 0 : (count < operands ? count : operands);
            // Set before the opcode runs, so the two jumps can overwrite it. STOP and EVENT end
            // the advance with the position left here, past the opcode and its count.
            inst->position = at + 2;
            // Cleared before each opcode, so that finding it set afterwards means this very opcode
            // started a chor.
            inst->flags &= ~WAX_RESTARTED;
            const bool ends = wax_Execute(inst, e, list + at + 2, n);
            // The logic may have started another chor or freed the instance meanwhile.
            if (inst->flags & WAX_RESTARTED) break;
            if (ends) break;
            // Operands are skipped for opcodes that do not jump; for the jumps this would undo the
            // position they have just set.
            if (e != WAX_OP_GOTO && e != WAX_OP_RESTART) inst->position = at + 2 + n;
        }
        inst->lastTick = now;
        // The frame shown is always a frame entry of the list that drives the chor.
        wax_Release(inst, costume, chor);
    }
    else
        inst->lastTick = now;
    // Gives the caller back the restart mark as it was on entry, whatever was set or cleared
    // inside.
    inst->flags = (inst->flags & ~WAX_RESTARTED) | restarted;
    --wax_advancingCount;
    return inst->freePending;
}

void Wax_UpdateAll(void)
{
    // Read once, so all instances of a pass are measured against the same moment.
    const uint32_t now = wax_services->Now();
    for (WaxInstance* inst = wax_list; inst;)
    {
        // Taken after the advance: a logic call may free the instance that follows.
        const uint8_t freed = wax_NextFrame(inst, 0, now);
        WaxInstance* next = inst->next;
        if (freed)
        {
            // The instance has left the advancing stack by now and its successor has been read, so
            // the record can go.
            wax_Unlink(inst);
            Res_Free(inst->costume);
            inst->ID = nullptr;
            wax_services->Free(inst);
        }
        inst = next;
    }
}

namespace
{
// The frame seen at `diff`, the view angle less the base angle.
int wax_FrameAt(WaxInstance* inst, int32_t diff, WaxFrame* out)
{
    // Copies the frame out, so the caller holds no lock. The instance's state is not changed, and
    // one instance can be asked for several view angles.
    WaxCostume* costume = nullptr;
    WaxChor* chor = wax_Chor(inst, &costume);
    *out = WaxFrame{};
    // Without a chor or frames the result is the cleared frame, which has no views.
    if (!chor || costume->frameCount == 0)
    {
        wax_Release(inst, costume, chor);
        return 0;
    }
    const int32_t D = int32_t(chor->directions);
    // The same mapping as in wax_BaseDirection: with 8 directions, a difference of 4096 gives 5.
    int32_t d = D - int32_t(int64_t(diff) * D / 16384) - 1;
    if (Shell_3DInUse() && Display3D_Options.word[DISPLAY3D_OPT_SPRITE_DIRECTIONS])
    {
        // Folds the directions into four. With 16, q is 4 and e is 1: 3 and 4 become 4, 5 to 10
        // become 8, 11 and 12 become 12, and the rest become 0.
        const int32_t q = D / 4, e = D / 16;
        d = d < q - e ? 0 : d < q + e ? q : d < 3 * q - e ? 2 * q : d < 3 * q + e ? 3 * q : 0;
    }
    // Differences are not wrapped into one turn: a view angle below the base angle ends up here
    // and shows the last direction.
    if (diff < 0 || d < 0 || d >= D)
    {
        wax_services->LogError("Wax_CalcFrame: error in calculation, value exceeds ndirs\n");
        d = D - 1;
    }
    const int32_t position =
        (inst->currentFrame >= 0 && uint32_t(inst->currentFrame) < chor->entries)
            ? inst->currentFrame
            : 0;
    int16_t frameIndex = chor->list[size_t(d) * chor->entries + size_t(position)];
    // Another direction's list may hold an opcode where the driving list shows a frame.
    if (frameIndex < 0 || uint32_t(frameIndex) >= costume->frameCount)
    {
        // First fallback is the list that drives the chor, then frame 0, which exists because an
        // empty frame table was turned away above.
        const int32_t drive =
            (inst->direction >= 0 && inst->direction < D) ? inst->direction : D - 1;
        frameIndex = chor->list[size_t(drive) * chor->entries + size_t(position)];
        if (frameIndex < 0 || uint32_t(frameIndex) >= costume->frameCount) frameIndex = 0;
    }
    *out = wax_Lock<WaxFrame>(costume->frames)[frameIndex];
    wax_Unlock(costume->frames);
    wax_Release(inst, costume, chor);
    return 0;
}
} // namespace

int Wax_CalcFrame(WaxInstance* inst, int16_t viewAngle, WaxFrame* out)
{
    wax_Check(inst);
    // Widened before the subtraction, so two 16-bit angles cannot wrap. The view angle has to
    // include the base angle.
    return wax_FrameAt(inst, int32_t(viewAngle) - int32_t(inst->baseAngle), out);
}

// Finds the place in the first direction's list of the n-th frame entry, counted from 0, or -1. In
// 3, opcode, 1, 9, 5 the operand 9 does not count, so n = 1 gives place 4.
int32_t Wax_FindChorFrame(ResHandle handle, int32_t chorIndex, int32_t n)
{
    if (!wax_services || !handle) return -1;
    auto* costume = wax_Lock<WaxCostume>(reinterpret_cast<MHANDLE>(handle));
    int32_t result = -1;
    if (chorIndex >= 0 && uint32_t(chorIndex) < costume->chorCount && n >= 0)
    {
        const WaxChor& chor = wax_Lock<WaxChor>(costume->chors)[chorIndex];
        int32_t seen = 0;
        for (uint32_t i = 0; i < chor.entries;)
        {
            const int16_t e = chor.list[i];
            if (e >= 0)
            {
                if (seen++ == n)
                {
                    result = int32_t(i);
                    break;
                }
                ++i;
                continue;
            }
            const int16_t count = i + 1 < chor.entries ? chor.list[i + 1] : 0;
            i += 2 + uint32_t(count < 0 ? 0 : count);
        }
        wax_Unlock(costume->chors);
    }
    wax_Unlock(reinterpret_cast<MHANDLE>(handle));
    return result;
}

// Measures the first view of the first frame, whatever chor or direction is playing, so the extent
// stays the same through an animation. Both values are zero for a costume without frames.
int Wax_GetExtent(WaxInstance* inst, float* halfWidth, float* height)
{
    wax_Check(inst);
    *halfWidth = 0.0f;
    *height = 0.0f;
    auto* costume = wax_Lock<WaxCostume>(reinterpret_cast<MHANDLE>(inst->costume));
    if (costume->frameCount > 0)
    {
        const WaxView& v = wax_Lock<WaxFrame>(costume->frames)[0].views[0];
        *halfWidth = v.width * 0.5f;
        *height = v.height;
        wax_Unlock(costume->frames);
    }
    wax_Unlock(reinterpret_cast<MHANDLE>(inst->costume));
    return 0;
}

// The word is not part of the saved record, so it has to be set again after a restore.
void Wax_SetUserData(WaxInstance* inst, uintptr_t value)
{
    wax_Check(inst);
    inst->userWord = value;
}

uintptr_t Wax_GetUserData(WaxInstance* inst)
{
    wax_Check(inst);
    return inst->userWord;
}

namespace
{
// Serves saving and loading alike: the value is packed, the stream function either writes the
// bytes or replaces them, and the result is unpacked. When saving, the value comes back unchanged.
int wax_IoU32(WaxIoFunc io, uint32_t* v)
{
    uint8_t b[4];
    Bytes_PutU32(b, *v);
    const int r = io(b, 4);
    *v = Bytes_GetU32(b);
    return r;
}
int wax_IoName(WaxIoFunc io, char* name, size_t size)
{
    // Written as one length byte and the characters, without the terminator. When loading, this
    // length is replaced by the stored one.
    uint8_t length = uint8_t(strnlen(name, size - 1) > 255 ? 255 : strnlen(name, size - 1));
    if (io(&length, 1)) return 1;
    // A stored length may exceed the buffer it is read into; the room for the terminator counts
    // too.
    if (length >= size) return 1;
    if (length && io(name, length)) return 1;
    name[length] = '\0';
    return 0;
}
} // namespace

// The order of the fields is the record's format and must match Wax_RestoreInstance step by step.
// A missing instance is a single zero byte.
int Wax_SaveInstance(WaxIoFunc io, WaxInstance* inst)
{
    uint8_t present = inst ? 1 : 0;
    if (io(&present, 1) || !inst) return 0;
    wax_Check(inst);
    char name[260] = "";
    // The costume is stored by name, as a handle means nothing in a later run.
    Res_GetName(inst->costume, name, sizeof(name));
    uint16_t base = uint16_t(inst->baseAngle);
    uint8_t b2[2];
    Bytes_PutU16(b2, base);
    uint32_t words[5] = {uint32_t(inst->direction), uint32_t(inst->chor), uint32_t(inst->position),
                         uint32_t(inst->currentFrame), inst->flags};
    uint32_t tick = inst->lastTick;
    uint8_t pending = inst->freePending ? 1 : 0;
    char logic[WAX_LOGIC_NAME + 1];
    // Copied because the stream helpers write back through what they are given; the live instance
    // stays untouched.
    snprintf(logic, sizeof(logic), "%s", inst->logicName);
    int r = wax_IoName(io, name, sizeof(name));
    r |= wax_IoU32(io, &tick);
    r |= io(b2, 2);
    for (uint32_t& w : words) r |= wax_IoU32(io, &w);
    r |= io(&pending, 1);
    r |= wax_IoName(io, logic, sizeof(logic));
    return r ? 1 : 0;
}

int Wax_RestoreInstance(WaxIoFunc io, WaxInstance** out)
{
    *out = nullptr;
    uint8_t present = 0;
    if (io(&present, 1)) return 1;
    // An absent instance is a success that leaves the result null.
    if (!present) return 0;
    char name[260] = "";
    uint32_t tick = 0;
    uint8_t b2[2] = {};
    uint32_t words[5] = {};
    uint8_t pending = 0;
    char logic[WAX_LOGIC_NAME + 1] = "";
    int r = wax_IoName(io, name, sizeof(name));
    r |= wax_IoU32(io, &tick);
    r |= io(b2, 2);
    for (uint32_t& w : words) r |= wax_IoU32(io, &w);
    r |= io(&pending, 1);
    r |= wax_IoName(io, logic, sizeof(logic));
    if (r) return 1;
    ResHandle costume = Res_Alloc(WAX_TYPE, name);
    // A costume that cannot be loaded is not a failure: the record has been read in full, so the
    // stream stands at the next one and the restore can go on without this instance.
    if (!costume) return 0;
    WaxInstance* inst = Wax_CreateInstance(costume);
    // The instance holds its own reference by now, so this one is dropped; if creation failed,
    // nothing of the costume is kept.
    Res_Free(costume);
    if (!inst) return 0;
    // A stored chor or position the costume does not have would index outside its lists. What
    // the game itself saves always fits: a costume without chors keeps the chor its instance
    // had (every reader checks it against the count), and an opcode at the list's end leaves
    // the position one past the entries, which the next advance steps back from.
    auto* c = wax_Lock<WaxCostume>(reinterpret_cast<MHANDLE>(costume));
    // Compared unsigned, so a negative chor number turns huge and is refused as well.
    bool fits = c->chorCount == 0 || words[1] < c->chorCount;
    if (fits && c->chorCount != 0)
    {
        const WaxChor& chor = wax_Lock<WaxChor>(c->chors)[words[1]];
        // With 10 entries, positions up to 11 pass: an opcode in the last entry leaves its place
        // plus two. The frame's place must be a true entry, 0 to 9.
        fits = int32_t(words[0]) >= 0 && words[0] < chor.directions &&
               words[2] <= chor.entries + 1 && words[3] < chor.entries;
        wax_Unlock(c->chors);
    }
    wax_Unlock(reinterpret_cast<MHANDLE>(costume));
    if (!fits)
    {
        wax_services->LogError("Wax_RestoreInstance: <%s> saved with a chor it does not hold\n",
                               name);
        Wax_FreeInstance(inst);
        return 1;
    }
    inst->lastTick = tick;
    inst->baseAngle = int16_t(Bytes_GetU16(b2));
    inst->direction = int32_t(words[0]);
    inst->chor = int32_t(words[1]);
    inst->position = int32_t(words[2]);
    inst->currentFrame = int32_t(words[3]);
    inst->flags = words[4];
    // An instance saved while its free was pending keeps the mark, so the next Wax_UpdateAll
    // releases it.
    inst->freePending = pending ? 1 : 0;
    snprintf(inst->logicName, sizeof(inst->logicName), "%s", logic);
    *out = inst;
    return 0;
}

void wax_FreeCostume(MHANDLE costume)
{
    if (wax_services && costume) wax_Free(costume);
}

// The collision test locks a cell handle as its own cel record: the two agree field by field.
static_assert(offsetof(WaxCell, width) == offsetof(CollideCel, width) &&
                  offsetof(WaxCell, height) == offsetof(CollideCel, height) &&
                  offsetof(WaxCell, dataSize) == offsetof(CollideCel, dataSize) &&
                  offsetof(WaxCell, flags) == offsetof(CollideCel, flags) &&
                  offsetof(WaxCell, data) == offsetof(CollideCel, pixels),
              "the collision test reads costume cells as its cel records");
static_assert(WAX_CELL_COLUMNS == COLLIDE_CEL_RLE && WAX_VIEW_MIRROR == COLLIDE_CEL_MIRRORED,
              "cell and view flags read the same");

// Answers the collision test with the view rectangles that drawing uses. Returns 1 with a cleared
// frame when there is no instance.
int Wax_CalcFrame(void* instance, uint32_t viewAngle, CollideFrame* out)
{
    *out = CollideFrame{};
    if (!instance) return 1;
    auto* inst = static_cast<WaxInstance*>(instance);
    // The angle relative to the actor's yaw is the view angle the costume's base angle measures.
    WaxFrame frame{};
    // Adds the base angle because the call subtracts it again: 5000 with a base of 3000 goes in as
    // 8000 and is looked up as 5000. With both parts below 16384 the sum fits the signed 16 bits.
    Wax_CalcFrame(inst, int16_t((viewAngle & 0x3FFF) + uint32_t(uint16_t(inst->baseAngle))),
                  &frame);
    out->offsetX = frame.x;
    out->offsetY = frame.y;
    out->celCount = int32_t(frame.viewCount < 2 ? frame.viewCount : 2);
    for (int32_t i = 0; i < out->celCount; ++i)
        out->cels[i] = CollideCelRef{frame.views[i].cell, frame.views[i].left, frame.views[i].top,
                                     frame.views[i].flags};
    return 0;
}

// The kind alone decides how the untyped pointer is read, so it must be the kind the instance was
// made with.
void Wax_FreeActorInstance(uint32_t kind, void* instance)
{
    if (kind == ACTOR_REP_3DO)
        Obj3DO_FreeInstance(static_cast<Obj3DOInstance*>(instance));
    else
        Wax_FreeInstance(static_cast<WaxInstance*>(instance));
}

int Wax_SaveActorInstance(uint32_t kind, void* instance, SysWriteFunc write)
{
    // The costumes' and 3D objects' records take one function both ways.
    const DbIoFunc io = DB_WriterIo(write);
    return kind == ACTOR_REP_3DO ? Obj3DO_SaveInstance(io, static_cast<Obj3DOInstance*>(instance))
                                 : Wax_SaveInstance(io, static_cast<WaxInstance*>(instance));
}

void* Wax_RestoreActorInstance(uint32_t kind, uintptr_t, Actor* owner, SysReadFunc read)
{
    const DbIoFunc io = DB_ReaderIo(read);
    if (kind == ACTOR_REP_3DO)
    {
        Obj3DOInstance* instance = nullptr;
        Obj3DO_RestoreInstance(io, &instance);
        return instance;
    }
    WaxInstance* instance = nullptr;
    // The record holds the logic's name but no owner, so the actor is attached here, and just when
    // an instance came back.
    if (Wax_RestoreInstance(io, &instance) == 0 && instance) Wax_SetLogicFunc(instance, owner);
    return instance;
}

// For callers that hold the instance untyped; the view angle has to include the base angle, as in
// Wax_CalcFrame.
int Wax_CalcSpriteFrame(void* instance, int16_t viewAngle, WaxFrame* out)
{
    return Wax_CalcFrame(static_cast<WaxInstance*>(instance), viewAngle, out);
}

uintptr_t Wax_GetSpriteUser(void* instance)
{
    return Wax_GetUserData(static_cast<WaxInstance*>(instance));
}

void Wax_SetSpriteUser(void* instance, uint32_t value)
{
    Wax_SetUserData(static_cast<WaxInstance*>(instance), value);
}
