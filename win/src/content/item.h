// Item files ('ITEM', ".itm"): one kind of game object or a set of settings, with a name, a
// logic function, a costume, a preload list and typed, named values; and the data checksum over
// the item and physics files of a preload list, which clients compare with the host's.
#pragma once
#include <cstdint>

#include "contracts/bytes.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

constexpr uint32_t ITEM_TYPE = FourCC_Code("ITEM");
constexpr uint32_t ITEM_TYPE_PHYS = FourCC_Code("PHYS");
constexpr uint32_t ITEM_TYPE_WAVD = FourCC_Code("WAVD");
constexpr int ITEM_NAME_FIELD = 33; // 32 characters and the terminator
// Every checksum starts here, the same in every copy of the program.
constexpr uint32_t ITEM_CHECKSUM_SEED = 0x44555354;

enum ItemKind : uint32_t
{
    ITEM_KIND_STRING = 1,
    ITEM_KIND_FLOAT = 2,
    ITEM_KIND_INT = 4,
};

struct ItemBlock
{
    MHANDLE Id;
    uint32_t checksum;
    char name[ITEM_NAME_FIELD];
    char function[ITEM_NAME_FIELD];
    char animation[ITEM_NAME_FIELD];
    MHANDLE data; // the latest value first
};

// One value: the header, then the key and (string kind) the value, both terminated.
struct ItemData
{
    uint32_t keyOffset; // from the record's start
    uint32_t kind;
    uint32_t stringOffset;
    int32_t intValue;
    float floatValue;
    MHANDLE next;
};

int Item_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Item_SysTerminate(void);
int Item_SysStartup(void);
void Item_SysShutdown(void);
int Item_SysSave(SysWriteFunc write);
int Item_SysRestore(SysReadFunc read);

// The 'ITEM' resource loader (load, free, size).
int32_t item_LoadItemFile(ResRequest* request);
// The handler's load and free on an open file, without the resource manager.
MHANDLE item_LoadFile(SysFile file, const char* name);
void item_FreeLoaded(MHANDLE item);
void Item_RegisterType(void);
// An item file's handle, loaded on first use and counted as one use (0 when it cannot load).
MHANDLE Item_LoadItem(const char* name);

// 0 when found, 1 when not. The text is always terminated within `size`.
int Item_GetDataStr(MHANDLE item, const char* key, char* out, int size);
int Item_GetDataInt(MHANDLE item, const char* key, int32_t* out);
int Item_GetDataFloat(MHANDLE item, const char* key, float* out);

int item_AddDataStr(ItemBlock* block, const char* key, const char* text);
int item_AddDataInt(ItemBlock* block, const char* key, int32_t value);
int item_AddDataFloat(ItemBlock* block, const char* key, float value);

uint32_t Item_ChecksumPreloadList(const char* listName);
