/*
 * Turns item text files into a locked-memory block plus a linked list of key and value records,
 * and answers lookups in that list by key. A load request reaches item_LoadItemFile through the
 * resource system, which hands the open file to item_Load; that fills the block line by line and
 * adds records through item_Add. The getters share item_Find, which returns a record still locked,
 * so each getter unlocks it after copying the value. Item_SysInitialize must succeed first, since
 * it sets the services pointer used throughout, and Item_RegisterType must run before
 * Item_LoadItem can reach the handler.
 */
#include "win/src/content/item.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "util/src/memory.h"
#include "util/src/module.h"
#include "db/src/levelline.h"
#include "win/src/content/resfile.h"

namespace
{
ModuleLife item_life{"Item", "Item"};
SystemServices* item_services = nullptr;
// True while Item_ChecksumPreloadList runs, so that a nested call returns 0 at once instead of
// recursing.
bool item_checksumming = false;

// Tied to the %255s widths in the sscanf calls here: 255 characters plus the terminator fill a
// buffer exactly. Making it smaller without changing those widths would let sscanf write past the
// end.
constexpr int ITEM_LINE = 256;

void item_Upper(char* text)
{
    // The cast keeps bytes above 127 from reaching toupper as negative values, for which its
    // behaviour is undefined.
    for (; *text; ++text) *text = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
}

// Copies `text` into a name field, warning with `format` when it is longer than 31 characters.
void item_SetName(char* field, const char* text, const char* format, const char* file, bool upper)
{
    if (strlen(text) > ITEM_NAME_FIELD - 2)
        item_services->LogWarning(format, ITEM_NAME_FIELD - 1, file);
    snprintf(field, ITEM_NAME_FIELD, "%s", text);
    if (upper) item_Upper(field);
}

// Adds one record at the head of the list; `text` only for the string kind.
int item_Add(ItemBlock* block, const char* key, uint32_t kind, const char* text, int32_t i, float f,
             const char* failure)
{
    SystemServices* s = item_services;
    const size_t keyBytes = strlen(key) + 1;
    const size_t textBytes = text ? strlen(text) + 1 : 0;
    const size_t total = sizeof(ItemData) + keyBytes + textBytes;
    // Header, key and text together must stay below 65536 bytes; a larger record takes the same
    // failure path as a refused allocation, and the list is left as it was.
    MHANDLE record = total < 0x10000 ? s->HandleAlloc(uint32_t(total)) : nullptr;
    if (!record)
    {
        s->LogError(failure);
        return 1;
    }
    auto* d = static_cast<ItemData*>(s->HandleLock(record));
    // Offsets count from the start of the record, not from an address, so they stay valid whatever
    // address a later lock returns. With key "Ammo" (5 bytes with its terminator) and text "Red",
    // the key starts at sizeof(ItemData) and the text at sizeof(ItemData) + 5.
    d->keyOffset = sizeof(ItemData);
    d->kind = kind;
    d->stringOffset = text ? uint32_t(sizeof(ItemData) + keyBytes) : 0;
    d->intValue = kind == ITEM_KIND_INT ? i : 0;
    d->floatValue = kind == ITEM_KIND_FLOAT ? f : 0.0f;
    // New records go in front, so a repeated key hides the earlier one: after "INT HP 5" and "INT
    // HP 9", item_Find meets 9 first.
    d->next = block->data;
    char* bytes = reinterpret_cast<char*>(d);
    memcpy(bytes + d->keyOffset, key, keyBytes);
    item_Upper(bytes + d->keyOffset);
    if (text)
    {
        memcpy(bytes + d->stringOffset, text, textBytes);
        // String values are stored in upper case too, so Item_GetDataStr returns "RED" for a file
        // that says "Red".
        item_Upper(bytes + d->stringOffset);
    }
    s->HandleUnlock(record);
    block->data = record;
    return 0;
}

void item_FreeData(MHANDLE record)
{
    SystemServices* s = item_services;
    while (record)
    {
        auto* d = static_cast<ItemData*>(s->HandleLock(record));
        // The link lives inside the record, so it has to be read before the record is freed.
        MHANDLE next = d->next;
        s->HandleUnlock(record);
        s->HandleFree(record);
        record = next;
    }
}

// The record of `key` in the item's list, locked, or null (nothing locked).
ItemData* item_Find(MHANDLE item, const char* key, MHANDLE* found)
{
    SystemServices* s = item_services;
    auto* block = static_cast<ItemBlock*>(s->HandleLock(item));
    // item_Load stores the block's own handle in Id, which lets this catch a handle that does not
    // lead to an item block.
    SYS_ASSERT(s, item == block->Id);
    MHANDLE record = block->data;
    s->HandleUnlock(item);
    while (record)
    {
        auto* d = static_cast<ItemData*>(s->HandleLock(record));
        // Records of kind 0 are passed over even when the key matches. On a match the lock is
        // kept, and the caller must release it through *found.
        if (strcasecmp(reinterpret_cast<char*>(d) + d->keyOffset, key) == 0 && d->kind != 0)
        {
            *found = record;
            return d;
        }
        MHANDLE next = d->next;
        s->HandleUnlock(record);
        record = next;
    }
    return nullptr;
}

// Reads the DATA block's `count` value lines.
void item_ReadData(SysFile file, ItemBlock* block, int32_t count)
{
    SystemServices* s = item_services;
    char line[ITEM_LINE];
    char key[ITEM_LINE];
    char text[ITEM_LINE];
    while (count > 0)
    {
        if (!Level_ParseLine(file, line, sizeof(line), 0))
        {
            s->LogWarning("item_LoadItemFile: %d fields in item data field unfilled\n", count);
            return;
        }
        int32_t i = 0;
        float f = 0.0f;
        // Each pattern must convert both key and value, otherwise the next is tried. "INT HP 2.7"
        // still matches here and stores 2, because %d stops at the point.
        if (sscanf(line, " INT %255s %d", key, &i) == 2)
            item_AddDataInt(block, key, i);
        else if (sscanf(line, " FLOAT %255s %f", key, &f) == 2)
            item_AddDataFloat(block, key, f);
        else if (sscanf(line, " STR %255s %255s", key, text) == 2)
            item_AddDataStr(block, key, text);
        else
        {
            s->LogWarning("item_LoadItemFile: Unknown directive in Item Data field:\n");
            s->LogWarning("<%s>\n", line);
            // An unknown line does not use up the count, so "DATA 2" keeps reading until two
            // recognised lines have been seen or the file ends.
            continue;
        }
        --count;
    }
}

MHANDLE item_Load(SysFile file, const char* name)
{
    SystemServices* s = item_services;
    MHANDLE handle = nullptr;
    auto* block = ResFile_NewRecord<ItemBlock>(
        s, &handle, "item_LoadItemFile: Handle allocation failed, unable to load <%s>\n", name);
    if (!block) return nullptr;
    block->Id = handle;
    s->LogStatus("item_LoadItemFile: Loading <%s>...\n", name);
    char line[ITEM_LINE];
    char word[ITEM_LINE];
    // The version line has to be consumed before any directive. If it is refused, the loop is
    // skipped and the new block is released below.
    bool ok = Level_ReadVersion(s, file, line, sizeof(line), "ITEM", "Item_LoadItem") != 0;
    while (ok && Level_ParseLine(file, line, sizeof(line), 0))
    {
        int32_t count = 0;
        if (sscanf(line, " NAME %255s", word) == 1)
            item_SetName(block->name, word,
                         "Item_LoadItem: Name exceeds max size of %d in item %s, Name truncated.\n",
                         name, true);
        else if (sscanf(line, " FUNC %255s", word) == 1)
        {
            // The word NULL, in any case, means no function and leaves the field empty rather than
            // storing the text.
            if (strcasecmp(word, "NULL") == 0)
                block->function[0] = '\0';
            else
                item_SetName(
                    block->function, word,
                    "Item_LoadItem: Func name exceeds max size of %d in item %s, Name truncated.\n",
                    name, false);
        }
        else if (sscanf(line, " ANIM %255s", word) == 1)
        {
            if (strcasecmp(word, "NULL") == 0)
                block->animation[0] = '\0';
            else
                item_SetName(
                    block->animation, word,
                    "Item_LoadItem: Anim name exceeds max size of %d in item %s, Name truncated.\n",
                    name, true);
        }
        else if (sscanf(line, " PRELOAD: %255s", word) == 1)
            block->checksum = Item_ChecksumPreloadList(word);
        else if (sscanf(line, " DATA %d", &count) == 1)
            item_ReadData(file, block, count);
        else
        {
            // An unknown directive only warns; the rest of the file is still read and the item
            // still loads.
            s->LogWarning("item_LoadItemFile: Unknown directive in Item file:\n");
            s->LogWarning("<%s>\n", line);
        }
    }
    s->HandleUnlock(handle);
    if (!ok)
    {
        item_FreeData(block->data);
        s->HandleFree(handle);
        return nullptr;
    }
    return handle;
}

// Feeds the non-blank bytes of a file into the checksum.
uint32_t item_FeedFile(uint32_t checksum, const char* name)
{
    SystemServices* s = item_services;
    SysFile file = s->FileOpen(name, "rb");
    // A file that cannot be opened leaves the checksum as it came in, and the caller goes on with
    // its next entry.
    if (!file) return checksum;
    uint8_t chunk[512];
    for (;;)
    {
        const uint32_t got = s->FileRead(file, chunk, sizeof(chunk));
        for (uint32_t i = 0; i < got && i < sizeof(chunk); ++i)
        {
            const uint8_t b = chunk[i];
            // Blanks and line ends are left out, so changes in spacing or between LF and CRLF do
            // not alter the result.
            if (b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r') continue;
            // Rotates left by one bit, then mixes in the byte, which makes the order of bytes
            // count. From 0x80000001 the rotation gives 0x00000003, and the byte 0x41 turns that
            // into 0x42.
            checksum = ((checksum << 1) | (checksum >> 31)) ^ b;
        }
        // A short read marks the end. A file of exactly 512 bytes takes a second read, which
        // returns 0.
        if (got < sizeof(chunk)) break;
    }
    s->FileClose(file);
    return checksum;
}

} // namespace

int Item_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(item_life, write, "ItmB");
}
int Item_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(item_life, read, "ItmB");
}

int Item_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    // The last two entries are null because Item supplies no function for them.
    const ModuleDesc entries{
        Item_SysInitialize, Item_SysTerminate, Item_SysStartup, Item_SysShutdown,
        Item_SysSave,       Item_SysRestore,   nullptr,         nullptr};
    const int result = ModuleLife_Initialize(item_life, services, desc, entries);
    if (result == 0)
    {
        // Set only on success, so the null tests on this pointer elsewhere also cover a module
        // that was never initialised.
        item_services = services;
        Level_BindLineServices(services);
    }
    return result;
}
MODULE_LIFE_TERMINATE(Item, item_life)
MODULE_LIFE_PLAIN_STARTUP(Item, item_life)

void Item_RegisterType(void)
{
    Res_RegisterType(ITEM_TYPE, item_LoadItemFile);
}

int32_t item_LoadItemFile(ResRequest* request)
{
    SystemServices* s = item_services;
    // Returns 0 for a request it refuses, including any before initialisation; a free or size
    // request that is carried out returns 1.
    if (!s || !request || request->type != ITEM_TYPE) return 0;
    MHANDLE handle = reinterpret_cast<MHANDLE>(request->handle);
    switch (request->op)
    {
        case RES_OP_LOAD:
            return ResFile_Load(s, request, "rt", nullptr,
                                [&](SysFile file) { return item_Load(file, request->name); });
        case RES_OP_FREE:
        {
            if (!handle) return 0;
            auto* block = static_cast<ItemBlock*>(s->HandleLock(handle));
            // The block holds the only link to the records, so they go first, while it is still
            // locked.
            item_FreeData(block->data);
            s->HandleUnlock(handle);
            s->HandleFree(handle);
            return 1;
        }
        case RES_OP_SIZE:
            if (!handle) return 0;
            // Measures the block alone; the data records have their own allocations and are not
            // included.
            request->result = Memory_GetHandleSize(handle);
            return 1;
        default:
            return 0;
    }
}

MHANDLE Item_LoadItem(const char* name)
{
    return reinterpret_cast<MHANDLE>(Res_Alloc(ITEM_TYPE, name));
}

// Returns 1 only when the key is missing. A key of another kind gives 0 with an empty string, and
// text longer than the buffer is cut to size - 1 characters.
int Item_GetDataStr(MHANDLE item, const char* key, char* out, int size)
{
    if (out && size > 0) out[0] = '\0';
    MHANDLE record = nullptr;
    ItemData* d = item_Find(item, key, &record);
    if (!d) return 1;
    if (d->kind == ITEM_KIND_STRING && out && size > 0)
        snprintf(out, size_t(size), "%s", reinterpret_cast<char*>(d) + d->stringOffset);
    item_services->HandleUnlock(record);
    return 0;
}

// Does not convert between kinds: item_Add stores 0 as the integer of a FLOAT or STR record, so
// asking for such a key returns success with 0.
int Item_GetDataInt(MHANDLE item, const char* key, int32_t* out)
{
    *out = 0;
    MHANDLE record = nullptr;
    ItemData* d = item_Find(item, key, &record);
    if (!d) return 1;
    *out = d->intValue;
    item_services->HandleUnlock(record);
    return 0;
}

int Item_GetDataFloat(MHANDLE item, const char* key, float* out)
{
    *out = 0.0f;
    MHANDLE record = nullptr;
    ItemData* d = item_Find(item, key, &record);
    if (!d) return 1;
    *out = d->floatValue;
    item_services->HandleUnlock(record);
    return 0;
}

// The text must not be null, since item_Add would then store no string and an offset of 0 under
// the string kind.
int item_AddDataStr(ItemBlock* block, const char* key, const char* text)
{
    return item_Add(block, key, ITEM_KIND_STRING, text, 0, 0.0f,
                    "item_AddDataStr: Memory allocation failure\n");
}

int item_AddDataInt(ItemBlock* block, const char* key, int32_t value)
{
    return item_Add(block, key, ITEM_KIND_INT, nullptr, value, 0.0f,
                    "item_AddDataInt: Memory allocation failure\n");
}

int item_AddDataFloat(ItemBlock* block, const char* key, float value)
{
    return item_Add(block, key, ITEM_KIND_FLOAT, nullptr, 0, value,
                    "item_AddDataInt: Memory allocation failure\n");
}

uint32_t Item_ChecksumPreloadList(const char* listName)
{
    SystemServices* s = item_services;
    // Without services, or when called from within itself, the result is 0; a list that cannot be
    // opened gives ITEM_CHECKSUM_SEED instead.
    if (item_checksumming || !s) return 0;
    item_checksumming = true;
    uint32_t checksum = ITEM_CHECKSUM_SEED;
    SysFile list = s->FileOpen(listName, "r");
    if (list)
    {
        char line[ITEM_LINE];
        char name[ITEM_LINE];
        while (Level_ParseLine(list, line, sizeof(line), 0))
        {
            int type = 0;
            // Lines without both a number and a name are skipped and leave the checksum alone.
            if (sscanf(line, "%d %255s", &type, name) != 2) continue;
            const uint32_t code = uint32_t(type);
            if (code == ITEM_TYPE_WAVD)
                Res_GetHandle(ITEM_TYPE_WAVD, name);
            else if (code == ITEM_TYPE || code == ITEM_TYPE_PHYS)
                checksum = item_FeedFile(checksum, name);
        }
        s->FileClose(list);
    }
    item_checksumming = false;
    return checksum;
}

// Loads from a file the caller has already opened, bypassing the resource system. item_Load does
// not close the file, so that stays with the caller.
MHANDLE item_LoadFile(SysFile file, const char* name)
{
    return item_services && file ? item_Load(file, name ? name : "") : nullptr;
}

// Releases what item_LoadFile returned, in the same order as the RES_OP_FREE case; a null item is
// ignored.
void item_FreeLoaded(MHANDLE item)
{
    if (!item_services || !item) return;
    auto* block = static_cast<ItemBlock*>(item_services->HandleLock(item));
    item_FreeData(block->data);
    item_services->HandleUnlock(item);
    item_services->HandleFree(item);
}
