/*
 * Keeps named, typed resources in memory and serves their bytes from the directories and archives
 * of one search list. A load runs from Res_Alloc through res_LoadResource to the type's loader,
 * which registers a handle; a file lookup on the way leaves its entry in a small ring, so the new
 * record can borrow that entry's name and remember its archive. Records form one list with the
 * last used at the head, and purges walk it from the tail, passing over those in use.
 * Res_SysInitialize and then Res_SysStartup must run first, since registering needs the pools.
 */
#include "util/src/res.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "host/host_file.h"
#include "contracts/bytes.h"
#include "util/src/memory.h"
#include "util/src/module.h"

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

namespace
{
// The last Res_Free pages such an object out or releases it at once, instead of leaving it cached.
constexpr uint16_t RES_DISCARD = 1;
// Res_RegisterHandle and the first search of res_LoadResource pass over a hidden record, so its
// name can be registered a second time.
constexpr uint16_t RES_HIDDEN = 2;
// The name is the record's own heap copy and is freed with it. Without this bit the name is
// borrowed and must not be freed.
constexpr uint16_t RES_OWNNAME = 4;
// The loader has the object paged out: its size counts as 0 and a purge passes it by.
constexpr uint16_t RES_PAGED = 8;

constexpr uint32_t RES_FLAG_DIRECTORY = 1;
constexpr uint32_t RES_FLAG_ARCHIVE = 2;

// Each open archive keeps one of these slots for itself, beside the slots of the members read from
// it.
constexpr int RES_SLOTS = 32;
constexpr uint32_t RES_BUFFER = 4096;
constexpr int RES_RING = 16;
constexpr uint32_t RES_VERSION_MAX = 0x10000;
} // namespace

struct ResType
{
    ResType* next;
    ResType* prev;
    uint32_t type;
    ResLoader loader;
};

// One archive or directory entry. Directories use hash, name and the index words only.
struct ResEntry
{
    uint32_t hash;
    char* name;
    uint32_t type;
    uint32_t dataOffset;
    uint32_t dataSize;
    uint32_t bucketNext; // index + 1 of the next entry in the same hash bucket
    uint32_t spread;     // a second hash of the name that picks its bucket
};

// A new file is zeroed and linked into the search list before its contents are read, so a lookup
// can meet one whose buckets are still null.
struct ResFile
{
    ResFile* next;
    ResFile* prev;
    char name[260];
    SysFile file;
    int32_t fileSize;
    uint32_t flags;
    ResEntry* entries; // count + 1, the last all zero
    uint32_t count;
    char* names;
    uint32_t* buckets;    // index + 1 of the first entry of each bucket
    uint32_t bucketShift; // bucket = mixed hash >> shift
};

// One loaded object. Its name either points into the names block of the file in archive or is
// owned, as RES_OWNNAME tells, and res_FileClose must settle which before that block goes.
struct ResRecord
{
    ResRecord* next;
    ResRecord* prev;
    char* name;
    uint32_t hash;
    uint32_t type;
    ResHandle handle;
    uint16_t flags;
    // 0 means cached and open to purging. Counting up stops at 0xFFFF, so the value cannot wrap to
    // 0 while the object is held.
    uint16_t useCount;
    ResFile* archive;
};

struct ResTrack
{
    ResTrack* next;
    char name[32];
    uint32_t type;
};

// For a member, buffer[bufPos] is the byte at position and buffered bytes lie unread from there,
// so the buffer covers the member from position - bufPos to position + buffered. Reads and seeks
// must keep this true. A plain slot hands each call to its stream and does not use these fields.
struct ResFileSlot
{
    uintptr_t file; // a plain stream, or the archive's own slot handle for a member
    int32_t position;
    uint32_t bufPos;
    uint32_t buffered;
    uint32_t size;
    uint32_t dataOffset;
    int eof;
    int plain;
    int detached; // the member's archive was closed under it
    uint32_t bufSize;
    char mode[8];
    uint8_t buffer[RES_BUFFER];
};

// A walk over the entry names of the whole search list. It keeps a bare pointer to the file it
// stands in, so resource files must stay open while a walk is in use.
struct ResFindWalk
{
    // 2 yields no names, 3 filters by extension, and other values yield each name once.
    int mode;
    int done;
    ResFile* file;
    uint32_t index;
    char pattern[260];
};

namespace
{
struct RingSlot
{
    ResEntry* entry;
    ResFile* file;
};

ModuleLife res_life{"Res", "Resource"};
SystemServices* res_services = nullptr;

ItemPool* res_typePool = nullptr;
ItemPool* res_filePool = nullptr;
ItemPool* res_recordPool = nullptr;
ResType* res_types = nullptr;
ResRecord* res_head = nullptr; // most recently used
ResRecord* res_tail = nullptr;
ResFile* res_files = nullptr; // search list, searched from the head
ResLoader res_defaultLoader = res_DefaultLoader;
// Non-null while loads and frees are being logged.
SysFile res_loadLog = nullptr;
// Non-null while tracking is on; this pointer is the switch that res_LoadResource tests.
ItemPool* res_trackPool = nullptr;
ResTrack* res_tracked = nullptr;

// The last 16 successful lookups. Loaders pass only a name to Res_RegisterHandle, and this is how
// the record still learns which entry and file the bytes came from.
RingSlot res_ring[RES_RING];
int res_ringPos = 0;

SystemServices res_plain{}; // the plain file functions, taken before the slots are replaced
bool res_plainSet = false;
ResFileSlot res_slots[RES_SLOTS];

inline char res_Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

void res_UpperCopy(char* out, const char* in)
{
    while (*in) *out++ = res_Upper(*in++);
    *out = 0;
}

// An upper-cased entry name against a name in any case.
bool res_SameName(const char* upper, const char* name)
{
    // Only the second name is folded, so the first must already be upper case, as entry and record
    // names are.
    while (*upper && *upper == res_Upper(*name))
    {
        ++upper;
        ++name;
    }
    // Both names must end together: "ABC" against "abcd" stops at the end of the first with 'd'
    // left over, and is no match.
    return *upper == 0 && *name == 0;
}

void* res_Alloc(uint32_t bytes)
{
    return res_services ? res_services->Alloc(bytes) : nullptr;
}
void res_Free(void* data)
{
    if (data && res_services) res_services->Free(data);
}

char* res_DupUpper(const char* name)
{
    size_t len = strlen(name);
    // Keeps the length plus its terminator well inside the 32-bit size of res_Alloc.
    if (len > 0xFFFFFF) return nullptr;
    auto* copy = static_cast<char*>(res_Alloc(static_cast<uint32_t>(len + 1)));
    if (copy) res_UpperCopy(copy, name);
    return copy;
}

// --- record list ---

void res_Unlink(ResRecord* r)
{
    // A record with no prev is the head and one with no next is the tail, so the list ends are
    // moved along with the neighbours' links.
    if (r->prev)
        r->prev->next = r->next;
    else
        res_head = r->next;
    if (r->next)
        r->next->prev = r->prev;
    else
        res_tail = r->prev;
    r->next = r->prev = nullptr;
}

void res_PushHead(ResRecord* r)
{
    r->prev = nullptr;
    r->next = res_head;
    if (res_head) res_head->prev = r;
    res_head = r;
    // The first record pushed into an empty list is its tail as well, which is where a purge
    // starts.
    if (!res_tail) res_tail = r;
}

void res_MoveToHead(ResRecord* r)
{
    if (r == res_head) return;
    res_Unlink(r);
    res_PushHead(r);
}

void res_DeleteRecord(ResRecord* r)
{
    res_Unlink(r);
    // The name has to go before the record that holds the pointer to it.
    if (r->flags & RES_OWNNAME) res_Free(r->name);
    Memory_FreeItem(r);
}

ResType* res_FindType(uint32_t type)
{
    for (ResType* t = res_types; t; t = t->next)
        if (t->type == type) return t;
    return nullptr;
}

// Types without a loader of their own are served by the default loader for every op, so the
// blocks it made are also freed by it.
ResLoader res_LoaderOf(uint32_t type)
{
    // A type may be registered with a null loader, and it then falls back on the default one just
    // like an unknown type.
    ResType* t = res_FindType(type);
    return (t && t->loader) ? t->loader : res_defaultLoader;
}

int32_t res_Send(ResLoader loader, int32_t op, ResRecord* r, const char* name = nullptr)
{
    // The request carries the record's present handle, and its last field starts at 0 so that a
    // loader that ignores a size query reports no bytes.
    ResRequest request{op, name ? name : r->name, r->type, r->handle, 0};
    int32_t status = loader(&request);
    // Paging may move the object to another handle, so the record takes the new one, but only when
    // the loader reports success with 1.
    if ((op == RES_OP_PAGEOUT || op == RES_OP_PAGEIN) && status == 1) r->handle = request.handle;
    // A size query answers with the result field; the loader's status is dropped here.
    if (op == RES_OP_SIZE) return static_cast<int32_t>(request.result);
    return status;
}

uint32_t res_SizeOf(ResRecord* r)
{
    ResLoader loader = res_LoaderOf(r->type);
    // A paged-out object takes no memory that a purge could win back, so its loader isn't asked.
    if (!loader || (r->flags & RES_PAGED)) return 0;
    return static_cast<uint32_t>(res_Send(loader, RES_OP_SIZE, r));
}

// Releases an object through its loader (op 6 when paged out) and deletes its record.
void res_Release(ResRecord* r)
{
    // The loader is sent its request while the record still holds the name and handle, because the
    // request is built from them.
    ResLoader loader = res_LoaderOf(r->type);
    if (loader) res_Send(loader, (r->flags & RES_PAGED) ? RES_OP_FREEVIRTUAL : RES_OP_FREE, r);
    res_DeleteRecord(r);
}

ResRecord* res_FindByName(uint32_t type, uint32_t hash, const char* name, bool skipHidden)
{
    // The two integer compares come first, so the names are compared only when type and hash
    // agree. The list runs from the most recent record, so a newer record wins over an older one
    // of the same name.
    for (ResRecord* r = res_head; r; r = r->next)
        if (r->type == type && r->hash == hash && !(skipHidden && (r->flags & RES_HIDDEN)) &&
            res_SameName(r->name, name))
            return r;
    return nullptr;
}

ResRecord* res_FindByHandle(ResHandle handle)
{
    for (ResRecord* r = res_head; r; r = r->next)
        if (r->handle == handle) return r;
    return nullptr;
}

void res_RingWrite(ResEntry* entry, ResFile* file)
{
    // Overwrites the oldest slot once the ring is full; the position wraps from 15 back to 0.
    res_ring[res_ringPos] = {entry, file};
    res_ringPos = (res_ringPos + 1) % RES_RING;
}

void res_RingClear()
{
    // Must follow whenever entries may have been freed, since the ring holds plain pointers to
    // them.
    memset(res_ring, 0, sizeof(res_ring));
}

// A new record of the type, tied to the ring's entry of the name when one is there.
ResRecord* res_NewRecord(uint32_t type, const char* name, uint32_t hash, ResHandle handle)
{
    auto* r = static_cast<ResRecord*>(Memory_AllocItem(res_recordPool));
    if (!r) return nullptr;
    memset(r, 0, sizeof(*r));
    r->type = type;
    r->handle = handle;
    for (int i = 1; i <= RES_RING; ++i)
    {
        // Goes backwards from the newest lookup. With res_ringPos at 3, i = 1 reads slot 2, i = 3
        // slot 0 and i = 4 slot 15; adding RES_RING keeps the index from turning negative.
        const RingSlot& slot = res_ring[(res_ringPos - i + RES_RING) % RES_RING];
        if (slot.entry && res_SameName(slot.entry->name, name))
        {
            // The name is shared with the entry, not copied. That is why archive is set with it:
            // closing that file has to find this record.
            r->name = slot.entry->name;
            r->hash = slot.entry->hash;
            r->archive = slot.file;
            break;
        }
    }
    // No recent lookup produced this name, for instance when the object was made in memory, so the
    // record needs a copy of its own and belongs to no archive.
    if (!r->name)
    {
        r->name = res_DupUpper(name);
        if (!r->name)
        {
            Memory_FreeItem(r);
            return nullptr;
        }
        r->hash = hash;
        r->flags = RES_OWNNAME;
    }
    // The record starts with a use count of 0, so until Res_Alloc counts it a purge may take it.
    res_PushHead(r);
    return r;
}

void res_Track(uint32_t type, const char* name)
{
    // The comparison below works on the shortened name as well, so two long names that agree in
    // their first 31 bytes are tracked as one.
    char cut[32];
    snprintf(cut, sizeof(cut), "%s", name); // longer names are kept to their first 31 bytes
    for (ResTrack* t = res_tracked; t; t = t->next)
        if (t->type == type && strcasecmp(t->name, cut) == 0) return;
    auto* t = static_cast<ResTrack*>(Memory_AllocItem(res_trackPool));
    // Tracking is only a report, so running out of items drops the name and lets the load go on.
    if (!t) return;
    memcpy(t->name, cut, sizeof(cut));
    t->type = type;
    t->next = res_tracked;
    res_tracked = t;
}

// Finds or loads the object without counting a use. The status is 5 for a refused name, 4 when it
// was in memory already, 1 when it was loaded or paged in, 0 when paging in failed, and otherwise
// what the loader returned.
ResRecord* res_LoadResource(uint32_t type, const char* name, int32_t* status)
{
    if (!res_CheckISO(name))
    {
        *status = 5;
        return nullptr;
    }
    // Names are tracked before the search, so requests served from memory are listed as well as
    // real loads.
    if (res_trackPool) res_Track(type, name);
    uint32_t hash = Res_HashName(name);
    ResRecord* r = res_FindByName(type, hash, name, true);
    if (r)
    {
        if (!(r->flags & RES_PAGED))
        {
            *status = 4;
            return r;
        }
        // Paging in may allocate and so purge from inside; paged-out and in-use records are
        // never touched by a purge, so this record is safe.
        ResLoader loader = res_LoaderOf(type);
        // The loader gets the handle of the paged-out object, and res_Send stores the one it gives
        // back.
        if (loader && res_Send(loader, RES_OP_PAGEIN, r) == 1)
        {
            r->flags &= ~RES_PAGED;
            *status = 1;
            return r;
        }
        *status = 0;
        return nullptr;
    }
    ResLoader loader = res_LoaderOf(type);
    // There is no record yet, so the request is built by hand with handle 0; the loader itself
    // must register what it loads.
    ResRequest request{RES_OP_LOAD, name, type, 0, 0};
    *status = loader(&request);
    if (*status == 1)
    {
        // Hidden records count here, because the default loader accepts an existing hidden record
        // of the same name instead of adding another.
        r = res_FindByName(type, hash, name, false);
        if (!r)
            res_services->LogWarning("Warning: resource <%s> did not register a handle!\n", name);
        return r;
    }
    res_services->LogWarning("Error loading resource <%s>\n", name);
    return nullptr;
}

// One purge walk from the tail; returns whether anything was paged out or deleted.
bool res_PurgeWalk(uint64_t wanted, uint64_t* released)
{
    // Told apart from the byte count because an object whose size is reported as 0 may still be
    // released.
    bool any = false;
    ResRecord* r = res_tail;
    while (r && *released < wanted)
    {
        // Taken before the record is touched, since res_Release deletes it.
        ResRecord* prev = r->prev;
        // Objects in use keep their handles valid for their holders, and paged-out ones have
        // nothing left to give.
        if (r->useCount == 0 && !(r->flags & RES_PAGED))
        {
            // The size is asked for before paging out, while the handle still refers to the object
            // in memory.
            ResLoader loader = res_LoaderOf(r->type);
            *released += loader ? static_cast<uint32_t>(res_Send(loader, RES_OP_SIZE, r)) : 0;
            // A loader that can page out keeps its record for a later page-in. The default loader
            // answers 0 here, so its objects are released and must be read again.
            if (loader && res_Send(loader, RES_OP_PAGEOUT, r) == 1)
                r->flags |= RES_PAGED;
            else
                res_Release(r);
            any = true;
        }
        r = prev;
    }
    return any;
}
} // namespace

uint32_t Res_HashName(const char* name)
{
    // The length is copied into each byte of the start value, then every character is folded to
    // upper case and mixed in after a rotation by one bit. For "a" the start is 0x01010101, the
    // rotation gives 0x02020202, and 0x41 makes it 0x02020243, the same as for "A".
    uint32_t len = static_cast<uint32_t>(strlen(name));
    uint32_t hash = len | (len << 8) | (len << 16) | (len << 24);
    for (const char* p = name; *p; ++p)
        hash = ((hash << 1) | (hash >> 31)) ^ static_cast<uint8_t>(res_Upper(*p));
    return hash;
}

// Returns 1 for an acceptable name. Separators aren't among the allowed characters, so a name that
// passes is a bare one and Res_FOpen will look it up in the search list.
int res_CheckISO(const char* name)
{
    static const char allowed[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
    const char* period = nullptr;
    for (const char* p = name; *p; ++p)
    {
        if (*p == '.')
        {
            if (period)
            {
                res_services->LogError(
                    "res_CheckISO: non-ISO resource name <%s> (too many periods)\n", name);
                return 0;
            }
            // Here p - name is the number of characters before the period: "TEXTURE1.PCX" gives 8
            // and passes, "TEXTURES1.PCX" gives 9 and fails.
            if (p - name > 8)
            {
                res_services->LogError(
                    "res_CheckISO: non-ISO resource name <%s> (name >8 characters)\n", name);
                return 0;
            }
            period = p;
        }
        else if (!strchr(allowed, *p))
        {
            res_services->LogError("res_CheckISO: non-ISO resource name <%s> (invalid char '%c')\n",
                                   name, *p);
            return 0;
        }
    }
    // Measured after the loop, when it is certain that no second period follows.
    if (period && strlen(period + 1) > 3)
    {
        res_services->LogError(
            "res_CheckISO: non-ISO resource name <%s> (extension >3 characters)\n", name);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------------------------

int Res_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    ModuleDesc entries{};
    entries.Initialize = Res_SysInitialize;
    entries.Terminate = Res_SysTerminate;
    entries.Startup = Res_SysStartup;
    entries.Shutdown = Res_SysShutdown;
    res_life.name = "Resource";
    if (ModuleLife_Initialize(res_life, services, desc, entries) != 0) return 1;
    res_services = services;
    res_types = nullptr;
    res_head = res_tail = nullptr;
    res_files = nullptr;
    // Entries seen before this start must not lend their names to new records.
    res_RingClear();
    // Once Res_InstallFileServices has run, the table may already hold this module's own
    // functions. Copying them here would make each plain open call itself.
    if (!res_plainSet) res_plain = *services;
    return 0;
}

void Res_SysTerminate(void)
{
    res_life.name = "Resource";
    ModuleLife_Terminate(res_life);
}

int Res_SysStartup(void)
{
    if (!res_life.services) return 1; // never initialised: no table to report through
    res_life.name = "Res";
    if (!ModuleLife_BeginStartup(res_life)) return 1;
    res_typePool = Memory_CreatePool(sizeof(ResType), 32, 8);
    res_filePool = Memory_CreatePool(sizeof(ResFile), 32, 8);
    res_recordPool = Memory_CreatePool(sizeof(ResRecord), 512, 512);
    // Startup succeeds only when all three pools exist, as types, files and records are each drawn
    // from their own.
    return ModuleLife_EndStartup(res_life, res_typePool && res_filePool && res_recordPool);
}

void Res_SysShutdown(void)
{
    res_life.name = "Res";
    ModuleLife_Shutdown(res_life);
}

// ---------------------------------------------------------------------------------------------
// Manager
// ---------------------------------------------------------------------------------------------

int Res_RegisterType(uint32_t type, ResLoader loader)
{
    if (type == RES_TYPE_DEFAULT)
    {
        // The default type isn't put in the list; it replaces the loader that res_LoaderOf falls
        // back on. Null brings the built-in one back.
        res_defaultLoader = loader ? loader : res_DefaultLoader;
        return 1;
    }
    if (res_FindType(type)) return 2;
    auto* t = static_cast<ResType*>(res_typePool ? Memory_AllocItem(res_typePool) : nullptr);
    if (!t) return 3;
    t->type = type;
    t->loader = loader;
    t->prev = nullptr;
    t->next = res_types;
    if (res_types) res_types->prev = t;
    res_types = t;
    return 1;
}

int Res_RegisterHandle(uint32_t type, const char* name, ResHandle handle)
{
    uint32_t hash = Res_HashName(name);
    // A visible record of the same type and name stays untouched, and the new handle remains the
    // caller's to free.
    if (res_FindByName(type, hash, name, true)) return 4;
    if (!res_recordPool) return 0;
    return res_NewRecord(type, name, hash, handle) ? 1 : 0;
}

ResHandle Res_Alloc(uint32_t type, const char* name)
{
    int32_t status = 0;
    ResRecord* r = res_LoadResource(type, name, &status);
    if (!r)
    {
        res_services->LogWarning("Res_Alloc: unable to open resource <%s>\n", name);
        return 0;
    }
    // Counting comes before anything else is done with the record, since an object with a count of
    // 0 may be purged.
    if (r->useCount < 0xFFFF) ++r->useCount;
    res_MoveToHead(r);
    // A count of 1 means the object has just come into use, so a cached object taken up again is
    // logged like a fresh load.
    if (res_loadLog && r->useCount == 1)
        res_services->FilePrintf(res_loadLog, "Resource <%-12s> loaded: %8ld bytes\n", name,
                                 static_cast<long>(res_SizeOf(r)));
    return r->handle;
}

ResHandle Res_AddRef(uint32_t, ResHandle handle)
{
    ResRecord* r = res_FindByHandle(handle);
    // A reference can be added only to an object somebody already holds; a cached one must be
    // fetched again with Res_Alloc.
    if (!r || r->useCount == 0) return 0;
    if (r->useCount < 0xFFFF) ++r->useCount;
    res_MoveToHead(r);
    return handle;
}

int Res_Free(ResHandle handle)
{
    ResRecord* r = res_FindByHandle(handle);
    if (!r) return 0;
    // A resource already out of use stays cached as it is: the count never wraps.
    if (r->useCount == 0) return 1;
    --r->useCount;
    // Other holders remain, so nothing is released.
    if (r->useCount) return 1;
    if (res_loadLog) res_services->FilePrintf(res_loadLog, "Resource <%-12s> freed\n", r->name);
    // Without the discard bit the object stays in memory with a count of 0, and the next Res_Alloc
    // of its name finds it without reading.
    if (r->flags & RES_DISCARD)
    {
        ResLoader loader = res_LoaderOf(r->type);
        if (loader && !(r->flags & RES_PAGED) && res_Send(loader, RES_OP_PAGEOUT, r) == 1)
            r->flags |= RES_PAGED;
        else
            res_Release(r);
    }
    return 1;
}

// Loads the object if needed but counts no use and doesn't move it in the list, so the handle
// holds only until the next purge.
ResHandle Res_GetHandle(uint32_t type, const char* name)
{
    int32_t status = 0;
    ResRecord* r = res_LoadResource(type, name, &status);
    return r ? r->handle : 0;
}

int Res_SetDiscard(ResHandle handle, int on)
{
    ResRecord* r = res_FindByHandle(handle);
    if (!r) return 0;
    // The earlier setting is returned so that a caller can put it back; an unknown handle also
    // gives 0.
    int old = (r->flags & RES_DISCARD) ? 1 : 0;
    if (on)
        r->flags |= RES_DISCARD;
    else
        r->flags &= ~RES_DISCARD;
    return old;
}

int Res_SetHidden(ResHandle handle, int on)
{
    ResRecord* r = res_FindByHandle(handle);
    if (!r) return 0;
    int old = (r->flags & RES_HIDDEN) ? 1 : 0;
    if (on)
        r->flags |= RES_HIDDEN;
    else
        r->flags &= ~RES_HIDDEN;
    return old;
}

int Res_IsHidden(ResHandle handle)
{
    ResRecord* r = res_FindByHandle(handle);
    return (r && (r->flags & RES_HIDDEN)) ? 1 : 0;
}

char* Res_GetName(ResHandle handle, char* buffer, uint32_t size)
{
    if (!buffer || size == 0) return buffer;
    ResRecord* r = res_FindByHandle(handle);
    // An unknown handle gives an empty string, and a name too long for the buffer is cut and still
    // terminated.
    snprintf(buffer, size, "%s", r ? r->name : "");
    return buffer;
}

int Res_Purge(uint32_t bytesWanted, uint32_t* released)
{
    uint64_t total = 0;
    bool any = res_PurgeWalk(bytesWanted, &total);
    // The sum is kept in 64 bits and held at the largest 32-bit value, so a huge total isn't
    // reported as a small one.
    if (released) *released = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
    // Succeeds when enough was released or when anything at all was, so a caller can retry its
    // allocation. Asking for 0 bytes touches nothing and succeeds.
    return (total >= bytesWanted || any) ? 1 : 0;
}

int Res_PurgeAll(void)
{
    uint64_t total = 0;
    for (;;)
    {
        // Each pass leaves fewer objects that can be purged, because those it took are deleted or
        // marked paged out. The loop ends with the first pass that wins no bytes.
        uint64_t pass = 0;
        res_PurgeWalk(0x7FFFFFFFu, &pass);
        total += pass;
        if (pass == 0) break;
    }
    return total > 0 ? 1 : 0;
}

void Res_FreeVirtual(void)
{
    ResRecord* r = res_tail;
    while (r)
    {
        ResRecord* prev = r->prev;
        // res_Release sees the paged bit and sends the request meant for paged-out objects.
        if (r->flags & RES_PAGED) res_Release(r);
        r = prev;
    }
}

void Res_GetTypeStats(uint32_t type, uint32_t* zero1, uint32_t* zero2, uint32_t* count,
                      uint32_t* bytes)
{
    uint32_t n = 0, size = 0;
    for (ResRecord* r = res_head; r; r = r->next)
        if (r->type == type)
        {
            ++n;
            // Paged-out objects are counted above but add 0 here.
            size += res_SizeOf(r);
        }
    if (zero1) *zero1 = 0;
    if (zero2) *zero2 = 0;
    if (count) *count = n;
    if (bytes) *bytes = size;
}

void Res_Dump(const char* fileName, uint32_t type)
{
    SysFile f = res_services->FileOpen(fileName, "w");
    if (!f) return;
    // Two walks put the objects in use first and the merely cached ones after a blank line. Type 0
    // lists all types; otherwise the four bytes of the type are printed as letters from the
    // highest down, so 0x52455346 shows as RESF.
    for (ResRecord* r = res_head; r; r = r->next)
        if (r->useCount && (!type || r->type == type))
            res_services->FilePrintf(
                f, "Resource %-12s, Type: %c%c%c%c, size = %7ld, useCount = %4d\n", r->name,
                char(r->type >> 24), char(r->type >> 16), char(r->type >> 8), char(r->type),
                static_cast<long>(res_SizeOf(r)), int(r->useCount));
    res_services->FilePrintf(f, "\n");
    for (ResRecord* r = res_head; r; r = r->next)
        if (!r->useCount && (!type || r->type == type))
            res_services->FilePrintf(f, "Resource %-12s, size = %7ld, useCount = %4d\n", r->name,
                                     static_cast<long>(res_SizeOf(r)), int(r->useCount));
    res_services->FileClose(f);
}

void Res_SetLoadLog(const char* fileName)
{
    // The old log is closed even when null is passed, which is how logging is turned off.
    if (res_loadLog) res_services->FileClose(res_loadLog);
    res_loadLog = fileName ? res_services->FileOpen(fileName, "w") : nullptr;
}

void Res_StartTracking(void)
{
    if (res_trackPool)
    {
        res_services->LogError("Tracking already turned on!\n");
        return;
    }
    res_trackPool = Memory_CreatePool(sizeof(ResTrack), 100, 100);
    res_tracked = nullptr;
    if (!res_trackPool) res_services->Fatal("pResTrackingPool", __FILE__, __LINE__);
}

void Res_StopTracking(const char* fileName)
{
    if (!res_trackPool)
    {
        res_services->LogError("Tracking not enabled!\n");
        return;
    }
    SysFile f = res_services->FileOpen(fileName, "wt");
    if (f)
    {
        for (ResTrack* t = res_tracked; t; t = t->next)
            res_services->FilePrintf(f, "%d %s\n", static_cast<int>(t->type), t->name);
        res_services->FileClose(f);
    }
    // Destroying the pool releases the tracked items together, so both pointers must be cleared
    // before the next load tests them.
    Memory_DestroyPool(res_trackPool);
    res_trackPool = nullptr;
    res_tracked = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Search list
// ---------------------------------------------------------------------------------------------

namespace
{
// Which files a lookup searches.
enum class ResSearch
{
    All,
    Directories
};

// The name hash gives the same value to many names that differ only in digits (a few hundred
// values for a directory of numbered files), so the buckets of the index use a second hash.
uint32_t res_Spread(const char* name)
{
    // This is the FNV-1a hash over the upper-cased name, so names that differ only in case share a
    // bucket.
    uint32_t h = 2166136261u;
    for (const char* p = name; *p; ++p) h = (h ^ static_cast<uint8_t>(res_Upper(*p))) * 16777619u;
    return h;
}

uint32_t res_Bucket(const ResFile* f, uint32_t spread)
{
    // The multiplication spreads the bits and the top ones pick the bucket: with 8 buckets the
    // shift is 29 and leaves 0 to 7. A file with a single bucket has a shift of 32, which a 32-bit
    // value doesn't allow, hence the test.
    return f->bucketShift >= 32 ? 0 : (spread * 0x9E3779B1u) >> f->bucketShift;
}

ResEntry* res_LookupIn(ResFile* f, const char* name, uint32_t hash, uint32_t spread,
                       uint32_t typeFilter)
{
    // A file that is still being opened has no index yet and simply holds no names.
    if (!f->buckets) return nullptr;
    // Chain links are stored as index + 1, so 0 can mark the end.
    for (uint32_t i = f->buckets[res_Bucket(f, spread)]; i; i = f->entries[i - 1].bucketNext)
    {
        ResEntry* e = &f->entries[i - 1];
        if (e->spread != spread || e->hash != hash || !res_SameName(e->name, name)) continue;
        // The filter applies only to archives and only when both sides name a type; an entry of
        // type 0 fits any filter.
        if ((f->flags & RES_FLAG_ARCHIVE) && typeFilter && e->type && e->type != typeFilter)
            continue;
        return e;
    }
    return nullptr;
}

// Searches from the head of the list, so the first file that has the name hides it in later ones,
// and Res_RaiseFile can change which that is.
ResEntry* res_Lookup(const char* name, uint32_t typeFilter, ResSearch search, ResFile** found)
{
    uint32_t hash = Res_HashName(name);
    uint32_t spread = res_Spread(name);
    for (ResFile* f = res_files; f; f = f->next)
    {
        if (search == ResSearch::Directories && !(f->flags & RES_FLAG_DIRECTORY)) continue;
        if (ResEntry* e = res_LookupIn(f, name, hash, spread, typeFilter))
        {
            // Noted for res_NewRecord, which may be called with this name shortly after.
            res_RingWrite(e, f);
            *found = f;
            return e;
        }
    }
    return nullptr;
}

// Entry names are upper-cased in place and indexed by hash; chains keep the table's order so
// the first entry of a name wins within a file.
bool res_IndexEntries(ResFile* f)
{
    // Rounds the entry count up to a power of two: 5 entries give 8 buckets, 3 bits and a shift of
    // 29, and 0 or 1 entries give one bucket and a shift of 32.
    uint32_t buckets = 1, bits = 0;
    while (buckets < f->count && buckets < 0x40000000u)
    {
        buckets <<= 1;
        ++bits;
    }
    f->bucketShift = 32 - bits;
    f->buckets = static_cast<uint32_t*>(res_Alloc(buckets * 4));
    if (!f->buckets) return false;
    memset(f->buckets, 0, buckets * 4);
    // Runs from the last entry to the first and puts each at the front of its chain, so the lowest
    // index comes out first.
    for (uint32_t i = f->count; i-- > 0;)
    {
        ResEntry* e = &f->entries[i];
        // Folding must precede res_SameName's first use on this entry, as that function expects an
        // upper-case name.
        for (char* p = e->name; *p; ++p) *p = res_Upper(*p);
        e->hash = Res_HashName(e->name);
        e->spread = res_Spread(e->name);
        uint32_t& head = f->buckets[res_Bucket(f, e->spread)];
        e->bucketNext = head;
        head = i + 1;
    }
    return true;
}

// Also cleans up a file whose opening failed halfway: the record was zeroed, so blocks never
// allocated are null and are skipped. The stream isn't closed here; that is left to the callers.
void res_FreeFile(ResFile* f)
{
    res_Free(f->entries);
    res_Free(f->names);
    res_Free(f->buckets);
    if (f->prev)
        f->prev->next = f->next;
    else if (res_files == f)
        res_files = f->next;
    if (f->next) f->next->prev = f->prev;
    Memory_FreeItem(f);
}

ResFile* res_NewFile(const char* name, uint32_t flags)
{
    auto* f = static_cast<ResFile*>(res_filePool ? Memory_AllocItem(res_filePool) : nullptr);
    if (!f) return nullptr;
    memset(f, 0, sizeof(*f));
    snprintf(f->name, sizeof(f->name), "%s", name);
    f->flags = flags;
    // New files go to the head of the search list, so the one opened last is searched first.
    f->next = res_files;
    if (res_files) res_files->prev = f;
    res_files = f;
    return f;
}

// Returns false so that a check can report and fail in one statement. What was allocated so far
// stays with the file until res_FileOpen frees it.
bool res_Refuse(ResFile* f, const char* why)
{
    res_services->LogError("res_FileOpen: Res file <%s> refused (%s).\n", f->name, why);
    return false;
}

// Reads a 16-byte header with tag, version, entry count and name table size, then 16 bytes for
// each entry, then the names. Two entries with 20 bytes of names thus need a file of at least 16 +
// 32 + 20 = 68 bytes.
bool res_ReadDirectory(ResFile* f)
{
    uint8_t header[16];
    if (Res_FRead(f->file, header, 16) != 16) return res_Refuse(f, "short header");
    if (memcmp(header, "VLTN", 4) != 0) return res_Refuse(f, "not an archive");
    if (Bytes_GetU32(header + 4) > RES_VERSION_MAX) return res_Refuse(f, "version");
    uint32_t n = Bytes_GetU32(header + 8);
    uint32_t s = Bytes_GetU32(header + 12);
    // A failed size query counts as 0, which the next test refuses because the header alone takes
    // 16 bytes.
    uint64_t fileSize = f->fileSize < 0 ? 0 : static_cast<uint64_t>(f->fileSize);
    // Bounds every allocation below by the file's real size.
    if (16 + 16 * uint64_t(n) + s > fileSize) return res_Refuse(f, "entry count");
    // An entry in memory is larger than its 16 bytes on disk, so the file size alone doesn't keep
    // this product within 32 bits.
    if ((uint64_t(n) + 1) * sizeof(ResEntry) > 0xFFFFFFFFu) return res_Refuse(f, "entry count");
    f->count = n;
    f->entries =
        static_cast<ResEntry*>(res_Alloc(static_cast<uint32_t>((n + 1) * sizeof(ResEntry))));
    // At least one byte is asked for, so that an archive without names doesn't look like one that
    // ran out of memory.
    f->names = static_cast<char*>(res_Alloc(s ? s : 1));
    if (!f->entries || !f->names) return res_Refuse(f, "no memory");
    memset(f->entries, 0, (n + 1) * sizeof(ResEntry));
    for (uint32_t i = 0; i < n; ++i)
    {
        uint8_t raw[16];
        if (Res_FRead(f->file, raw, 16) != 16) return res_Refuse(f, "short directory");
        ResEntry& e = f->entries[i];
        uint32_t nameOffset = Bytes_GetU32(raw);
        e.dataOffset = Bytes_GetU32(raw + 4);
        e.dataSize = Bytes_GetU32(raw + 8);
        e.type = Bytes_GetU32(raw + 12);
        if (nameOffset >= s) return res_Refuse(f, "name offset");
        // Added in 64 bits, so an offset near the 32-bit limit can't wrap round and pass.
        if (uint64_t(e.dataOffset) + e.dataSize > fileSize) return res_Refuse(f, "data offset");
        // Only the pointer is set here; the name bytes themselves follow the whole entry table and
        // are read after the loop.
        e.name = f->names + nameOffset;
    }
    if (s && Res_FRead(f->file, f->names, s) != s) return res_Refuse(f, "short name table");
    for (uint32_t i = 0; i < n; ++i)
    {
        // Each name must have its zero inside the table. With 20 bytes and a name at offset 15
        // there are 5 to search. Indexing runs over the names to their terminators, so this check
        // has to come before it.
        size_t room = s - static_cast<size_t>(f->entries[i].name - f->names);
        if (!memchr(f->entries[i].name, 0, room)) return res_Refuse(f, "name termination");
    }
    return res_IndexEntries(f) || res_Refuse(f, "no memory");
}

bool res_IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Walks the directory twice, first to size the two blocks and then to fill them.
bool res_ListDirectory(ResFile* f)
{
    FileUtilWalk* walk = FileUtil_FindOpen(f->name, 0, "");
    if (!walk) return false;
    FindRecord rec;
    uint64_t files = 0, bytes = 0;
    while (FileUtil_FindNext(walk, &rec))
        if (!rec.subdirectory)
        {
            ++files;
            bytes += strlen(rec.name) + 1;
        }
    // A directory without files is refused like one that can't be opened, and the sizes must fit
    // the 32-bit allocation call.
    if (files == 0 || bytes > 0xFFFFFFFFu || (files + 1) * sizeof(ResEntry) > 0xFFFFFFFFu)
    {
        FileUtil_FindClose(walk);
        return false;
    }
    f->entries =
        static_cast<ResEntry*>(res_Alloc(static_cast<uint32_t>((files + 1) * sizeof(ResEntry))));
    f->names = static_cast<char*>(res_Alloc(static_cast<uint32_t>(bytes)));
    if (!f->entries || !f->names)
    {
        FileUtil_FindClose(walk);
        return false;
    }
    memset(f->entries, 0, (files + 1) * sizeof(ResEntry));
    FileUtil_FindRewind(walk);
    char* name = f->names;
    uint32_t i = 0;
    // The bound on i keeps files that appeared since the first pass from running past the entries.
    while (i < files && FileUtil_FindNext(walk, &rec))
    {
        if (rec.subdirectory) continue;
        size_t len = strlen(rec.name) + 1;
        memcpy(name, rec.name, len);
        f->entries[i++].name = name;
        name += len;
    }
    FileUtil_FindClose(walk);
    // The count is what the second pass found, which may be less than the first pass promised.
    f->count = i;
    return res_IndexEntries(f);
}

ResFileSlot* res_Slot(SysFile file, const char* misuse)
{
    // A handle is the slot's index plus one, so null is never a valid handle and the range is 1 to
    // 32.
    uintptr_t h = reinterpret_cast<uintptr_t>(file);
    if (h < 1 || h > RES_SLOTS) res_services->Fatal(misuse, __FILE__, __LINE__);
    return &res_slots[h - 1];
}

FILE* res_Stream(ResFileSlot* s)
{
    // The same word is read as a stream for plain slots and as the archive's slot handle for
    // members, so the plain flag decides which of these two helpers may be used.
    return reinterpret_cast<FILE*>(s->file);
}
SysFile res_Parent(ResFileSlot* s)
{
    return reinterpret_cast<SysFile>(s->file);
}

// Reads member bytes at a member position straight from the archive.
uint32_t res_ReadAt(ResFileSlot* s, uint32_t position, void* buffer, uint32_t count)
{
    if (s->detached || count == 0) return 0;
    // Members of one archive share its stream and each moves it, so the position must be set again
    // before every read.
    if (Res_FSeek(res_Parent(s), static_cast<int32_t>(s->dataOffset + position), 0) != 0) return 0;
    return Res_FRead(res_Parent(s), buffer, count);
}

// Moves the unread bytes to the front and fills the space behind them. For a member of 5000 bytes
// at position 4000 with 96 bytes buffered, reading goes on at 4096; there is room for 4000 but
// only 904 are left, so 1000 end up buffered.
void res_Refill(ResFileSlot* s)
{
    if (s->buffered && s->bufPos) memmove(s->buffer, s->buffer + s->bufPos, s->buffered);
    s->bufPos = 0;
    // The archive is read from behind the bytes already buffered, not from the caller's position.
    uint32_t next = static_cast<uint32_t>(s->position) + s->buffered;
    uint32_t room = s->bufSize - s->buffered;
    uint32_t left = s->size > next ? s->size - next : 0;
    uint32_t want = room < left ? room : left;
    s->buffered += res_ReadAt(s, next, s->buffer + s->buffered, want);
}
} // namespace

// Opens a directory when the name is empty or ends in a separator, and an archive otherwise.
// Nothing stays in the search list when it fails.
ResFile* res_FileOpen(const char* name)
{
    size_t len = strlen(name);
    if (len == 0 || res_IsSeparator(name[len - 1]))
    {
        ResFile* f = res_NewFile(name, RES_FLAG_DIRECTORY);
        if (!f) return nullptr;
        if (!res_ListDirectory(f))
        {
            res_FreeFile(f);
            return nullptr;
        }
        return f;
    }
    // The archive goes through Res_FOpen too, so it gets a slot of its own and its members read
    // through that slot.
    SysFile file = Res_FOpen(name, "rb");
    if (!file)
    {
        res_services->LogWarning("res_FileOpen: Unable to open Res file <%s>.\n", name);
        return nullptr;
    }
    ResFile* f = res_NewFile(name, RES_FLAG_ARCHIVE);
    if (!f)
    {
        Res_FClose(file);
        return nullptr;
    }
    f->file = file;
    f->fileSize = Res_FSize(name);
    if (!res_ReadDirectory(f))
    {
        Res_FClose(file);
        res_FreeFile(f);
        return nullptr;
    }
    return f;
}

int res_FileClose(const char* name)
{
    // Names are compared exactly here, upper and lower case apart, so a file must be closed under
    // the name it was opened with.
    ResFile* f = res_files;
    while (f && strcmp(f->name, name) != 0) f = f->next;
    if (!f)
    {
        res_services->LogDebug("res_FileClose: Attempt to close unopen file <%s>\n", name);
        res_RingClear();
        return 1;
    }
    // Records that borrowed names from this file are settled first, while those names still exist.
    ResRecord* r = res_head;
    while (r)
    {
        ResRecord* next = r->next;
        if (r->archive == f)
        {
            if (r->useCount == 0)
                res_Release(r);
            else
            {
                // Keeps the resource alive under a name of its own.
                char* copy = res_DupUpper(r->name);
                if (copy)
                {
                    r->name = copy;
                    r->flags |= RES_OWNNAME;
                    r->archive = nullptr;
                }
                else
                {
                    r->flags |= RES_HIDDEN; // cannot be found by a dangling name again
                    // This empty name is not on the heap, and as RES_OWNNAME stays unset it is
                    // never passed to res_Free.
                    r->name = const_cast<char*>("");
                    r->archive = nullptr;
                }
            }
        }
        r = next;
    }
    if (f->file)
    {
        uintptr_t own = reinterpret_cast<uintptr_t>(f->file);
        // Members still open are cut off before the archive's slot is given up. The slot may be
        // taken by another file later, and their reads would then fetch its bytes.
        for (ResFileSlot& s : res_slots)
            if (s.file == own && !s.plain) s.detached = 1;
        Res_FClose(f->file);
    }
    res_FreeFile(f);
    // The ring may still point to entries that have just been freed.
    res_RingClear();
    return 1;
}

int Res_RaiseFile(const char* name)
{
    ResFile* f = res_files;
    while (f && strcmp(f->name, name) != 0) f = f->next;
    if (!f) return 0;
    if (f != res_files)
    {
        // The file isn't the head, so it has a prev and the list has a head to put it before.
        f->prev->next = f->next;
        if (f->next) f->next->prev = f->prev;
        f->prev = nullptr;
        f->next = res_files;
        res_files->prev = f;
        res_files = f;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// File services
// ---------------------------------------------------------------------------------------------

void Res_InstallFileServices(SystemServices* services)
{
    // A second install must not take our own functions as the plain ones.
    if (services->FileOpen != Res_FOpen)
    {
        res_plain = *services;
        res_plainSet = true;
    }
    services->FileOpen = Res_FOpen;
    services->FileClose = Res_FClose;
    services->FileRead = Res_FRead;
    services->FileGets = Res_FGets;
    services->FileWrite = Res_FWrite;
    services->FileEof = Res_FEof;
    services->FileTell = Res_FTell;
    services->FileSeek = Res_FSeek;
    services->FileSize = Res_FSize;
    services->FilePrintf = Res_FPrintf;
}

// Bare names opened for reading go through the search list first; names with a path and other
// modes go straight to the plain functions.
SysFile Res_FOpen(const char* name, const char* mode)
{
    int index = 0;
    while (index < RES_SLOTS && res_slots[index].file) ++index;
    if (index == RES_SLOTS || !name || !mode) return nullptr;
    ResFileSlot* s = &res_slots[index];
    // Stops short of the buffer itself, whose old bytes can't be read while buffered is 0.
    memset(s, 0, offsetof(ResFileSlot, buffer));
    s->bufSize = RES_BUFFER;
    snprintf(s->mode, sizeof(s->mode), "%s", mode);
    bool reading = mode[0] == 'r' || mode[0] == 'R';
    bool bare = !strchr(name, '\\') && !strchr(name, '/');
    if (reading && bare)
    {
        ResFile* f = nullptr;
        if (ResEntry* e = res_Lookup(name, 0, ResSearch::All, &f))
        {
            if (f->flags & RES_FLAG_ARCHIVE)
            {
                // The member borrows the archive's slot handle and opens no stream of its own.
                s->file = reinterpret_cast<uintptr_t>(f->file);
                s->plain = 0;
                s->dataOffset = e->dataOffset;
                s->size = e->dataSize;
                return reinterpret_cast<SysFile>(uintptr_t(index + 1));
            }
            char path[600];
            // A directory's name is empty or ends in a separator, so the two parts join without
            // one between them.
            snprintf(path, sizeof(path), "%s%s", f->name, e->name);
            s->file = reinterpret_cast<uintptr_t>(res_plain.FileOpen(path, mode));
            s->plain = 1;
            // When the plain open failed, file is 0 and the slot counts as free again without
            // further work.
            return s->file ? reinterpret_cast<SysFile>(uintptr_t(index + 1)) : nullptr;
        }
    }
    s->file = reinterpret_cast<uintptr_t>(res_plain.FileOpen(name, mode));
    s->plain = 1;
    return s->file ? reinterpret_cast<SysFile>(uintptr_t(index + 1)) : nullptr;
}

int Res_FClose(SysFile file)
{
    ResFileSlot* s = res_Slot(file, "Attempted to close an invalid file");
    if (!s->file) return 1;
    // Closing a member leaves the archive open, since other members may be using it.
    int result = s->plain ? res_plain.FileClose(res_Stream(s)) : 0;
    s->file = 0;
    return result;
}

uint32_t Res_FRead(SysFile file, void* buffer, uint32_t count)
{
    ResFileSlot* s = res_Slot(file, "Attempted to read from an invalid file");
    if (!s->file) return 0;
    if (s->plain) return res_plain.FileRead(res_Stream(s), buffer, count);
    // Set from the position before the read, so a read that takes exactly the last bytes doesn't
    // report the end; the next one does.
    s->eof = static_cast<uint32_t>(s->position) >= s->size;
    // Small reads go through the buffer, while those of 4096 bytes or more take what is buffered
    // and fetch the rest straight into the caller's memory.
    if (count < s->bufSize && count > s->buffered) res_Refill(s);
    auto* out = static_cast<uint8_t*>(buffer);
    if (count <= s->buffered)
    {
        memcpy(out, s->buffer + s->bufPos, count);
        s->position += static_cast<int32_t>(count);
        s->bufPos += count;
        s->buffered -= count;
        return count;
    }
    // Reached by large reads and by small ones near the end. At position 4990 of 5000 a read of 20
    // finds 10 bytes buffered, copies them, finds 0 left and returns 10.
    uint32_t done = s->buffered;
    memcpy(out, s->buffer + s->bufPos, done);
    s->position += static_cast<int32_t>(done);
    s->bufPos = 0;
    s->buffered = 0;
    // The position never exceeds the size, as seeks are held inside the member, so this can't
    // wrap.
    uint32_t left = s->size - static_cast<uint32_t>(s->position);
    uint32_t want = count - done < left ? count - done : left;
    uint32_t got = res_ReadAt(s, static_cast<uint32_t>(s->position), out + done, want);
    s->position += static_cast<int32_t>(got);
    return done + got;
}

// Reads one line of a member and turns CR, LF or CR LF into a single '\n'. A line longer than the
// caller's or the slot's buffer comes in pieces.
char* Res_FGets(SysFile file, char* buffer, int count)
{
    ResFileSlot* s = res_Slot(file, "Attempted to read from an invalid file");
    if (!s->file) return nullptr;
    if (s->plain) return res_plain.FileGets(res_Stream(s), buffer, count);
    if (count <= 0) return nullptr;
    if (s->buffered < static_cast<uint32_t>(count)) res_Refill(s);
    // One byte is kept back for the terminator.
    uint32_t limit = static_cast<uint32_t>(count - 1);
    if (limit > s->buffered) limit = s->buffered;
    uint32_t taken = 0, consumed = 0;
    while (taken < limit)
    {
        uint8_t c = s->buffer[s->bufPos + consumed++];
        if (c == 10 || c == 13)
        {
            buffer[taken++] = '\n';
            if (c == 13)
            {
                if (consumed < s->buffered)
                {
                    // The LF is used up but not stored, so it doesn't show as an empty line on the
                    // next call.
                    if (s->buffer[s->bufPos + consumed] == 10) ++consumed;
                }
                else
                {
                    // A CR at the buffer's end: its LF may be the next unbuffered byte.
                    uint8_t next = 0;
                    uint32_t at = static_cast<uint32_t>(s->position) + consumed;
                    if (at < s->size && res_ReadAt(s, at, &next, 1) == 1 && next == 10)
                    {
                        s->position += 1; // the buffer is emptied below, so this stays consistent
                    }
                }
            }
            break;
        }
        buffer[taken++] = static_cast<char>(c);
    }
    buffer[taken] = 0;
    s->position += static_cast<int32_t>(consumed);
    s->bufPos += consumed;
    s->buffered -= consumed;
    if (s->buffered == 0) s->bufPos = 0;
    // An empty line still stores its '\n', so taken at 0 with the position at the end really means
    // that nothing was left.
    if (taken == 0 && static_cast<uint32_t>(s->position) >= s->size)
    {
        s->eof = 1;
        return nullptr;
    }
    s->eof = 0;
    return buffer;
}

uint32_t Res_FWrite(SysFile file, const void* buffer, uint32_t count)
{
    ResFileSlot* s = res_Slot(file, "Attempted to write to an invalid file");
    // Archive members can only be read.
    if (!s->file || !s->plain) return 0;
    return res_plain.FileWrite(res_Stream(s), buffer, count);
}

int Res_FEof(SysFile file)
{
    ResFileSlot* s = res_Slot(file, "Attempted to access an invalid file");
    if (!s->file) return 1;
    if (s->plain) return res_plain.FileEof(res_Stream(s));
    return s->eof;
}

int32_t Res_FTell(SysFile file)
{
    ResFileSlot* s = res_Slot(file, "Attempted to access an invalid file");
    if (!s->file) return -1;
    if (s->plain) return res_plain.FileTell(res_Stream(s));
    return s->position;
}

int Res_FSeek(SysFile file, int32_t offset, int origin)
{
    ResFileSlot* s = res_Slot(file, "Attempted to access an invalid file");
    if (!s->file) return 1;
    if (s->plain) return res_plain.FileSeek(res_Stream(s), offset, origin);
    int64_t base;
    switch (origin)
    {
        case 0:
            base = 0;
            break;
        case 1:
            base = s->position;
            break;
        case 2:
            base = s->size;
            break;
        default:
            return 1;
    }
    int64_t target = base + offset;
    // Held inside the member, so no read reaches a neighbour's bytes.
    if (target < 0) return 1;
    if (target > s->size) target = s->size;
    int64_t windowStart = int64_t(s->position) - s->bufPos;
    int64_t windowEnd = int64_t(s->position) + s->buffered;
    // A target inside the buffered window needs no new read. At position 4000 with bufPos 4000 and
    // 96 bytes unread, the window is 0 to 4096, and a seek to 100 gives bufPos 100 with 3996
    // unread.
    if (target >= windowStart && target <= windowEnd && (s->bufPos + s->buffered) > 0)
    {
        s->bufPos = static_cast<uint32_t>(target - windowStart);
        s->buffered = static_cast<uint32_t>(windowEnd - target);
    }
    else
    {
        // Outside the window the buffer is only marked empty; the archive itself isn't moved until
        // bytes are wanted.
        s->bufPos = 0;
        s->buffered = 0;
    }
    s->position = static_cast<int32_t>(target);
    return 0;
}

// Takes a name, not an open file, and looks it up as an open for reading would, so both answer for
// the same entry.
int32_t Res_FSize(const char* name)
{
    ResFile* f = nullptr;
    if (ResEntry* e = res_Lookup(name, 0, ResSearch::All, &f))
    {
        if (f->flags & RES_FLAG_ARCHIVE) return static_cast<int32_t>(e->dataSize);
        char path[600];
        snprintf(path, sizeof(path), "%s%s", f->name, e->name);
        return res_plain.FileSize(path);
    }
    return res_plain.FileSize(name);
}

int Res_FPrintf(SysFile file, const char* format, ...)
{
    ResFileSlot* s = res_Slot(file, "Attempted to write to an invalid file");
    if (!s->file || !s->plain) return 0;
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0) return n;
    size_t len = strlen(text);
    // The text is formatted here and sent on as bytes, because variable arguments can't be passed
    // on to another such function. The return value is the formatted length, even where the text
    // was cut to fit.
    if (len) res_plain.FileWrite(res_Stream(s), text, static_cast<uint32_t>(len));
    return n;
}

int Res_FindFilePath(const char* name, char* out, uint32_t size)
{
    ResFile* f = nullptr;
    // Archives are left out because their members have no path that a caller could open.
    ResEntry* e = res_Lookup(name, 0, ResSearch::Directories, &f);
    if (!e || !out || size == 0) return 0;
    // Entry names are kept upper-cased; the caller opens the path itself, so it gets the
    // name the file has on disk.
    std::string path = std::string(f->name) + e->name;
    snprintf(out, size, "%s", Host_ResolvePath(path.c_str()).c_str());
    return 1;
}

ResFindWalk* Res_FindOpen(int mode, const char* pattern)
{
    auto* walk = static_cast<ResFindWalk*>(res_Alloc(sizeof(ResFindWalk)));
    if (!walk) return nullptr;
    memset(walk, 0, sizeof(*walk));
    walk->mode = mode;
    snprintf(walk->pattern, sizeof(walk->pattern), "%s", pattern ? pattern : "");
    walk->file = res_files;
    return walk;
}

int Res_FindNext(ResFindWalk* walk, FindRecord* out)
{
    if (!walk || walk->done) return 0;
    while (walk->file)
    {
        ResFile* f = walk->file;
        if (walk->index >= f->count)
        {
            walk->file = f->next;
            walk->index = 0;
            continue;
        }
        ResEntry* e = &f->entries[walk->index++];
        // Runs through the remaining entries without yielding one, so the walk simply ends.
        if (walk->mode == 2) continue;
        if (walk->mode == 3)
        {
            // The extension starts after the first dot and is compared without regard to case. A
            // name without a dot matches only an empty pattern.
            const char* dot = strchr(e->name, '.');
            if (dot ? strcasecmp(dot + 1, walk->pattern) != 0 : walk->pattern[0] != 0) continue;
        }
        // A name was handed out before when it comes earlier in the walk: in an earlier file
        // or earlier in this one. The filter above depends on the name alone, so that earlier
        // entry passed it too. Each test is an index lookup, so the walk stays linear.
        ResEntry* first = res_LookupIn(f, e->name, e->hash, e->spread, 0);
        // The index returns the lowest entry of a name, so any other result than this entry means
        // that an earlier one exists.
        bool seen = first && first != e;
        // Only files ahead of this one are asked: "A.PCX" in two archives is reported from the
        // first and skipped in the second.
        for (ResFile* g = res_files; g && g != f && !seen; g = g->next)
            seen = res_LookupIn(g, e->name, e->hash, e->spread, 0) != nullptr;
        if (seen) continue;
        memset(out, 0, sizeof(*out));
        snprintf(out->name, sizeof(out->name), "%s", e->name);
        return 1;
    }
    walk->done = 1;
    return 0;
}

void Res_FindRewind(ResFindWalk* walk)
{
    if (!walk) return;
    walk->done = 0;
    walk->file = res_files;
    walk->index = 0;
}

void Res_FindClose(ResFindWalk* walk)
{
    res_Free(walk);
}

// For a single match; the walk is closed before returning, so no later match can be asked for.
int Res_FindFirst(int mode, const char* pattern, FindRecord* out)
{
    ResFindWalk* walk = Res_FindOpen(mode, pattern);
    if (!walk) return 0;
    int found = Res_FindNext(walk, out);
    Res_FindClose(walk);
    return found;
}

// ---------------------------------------------------------------------------------------------
// Default loader
// ---------------------------------------------------------------------------------------------

int32_t res_DefaultLoader(ResRequest* request)
{
    SystemServices* sv = res_services;
    if (request->op == RES_OP_FREE)
    {
        if (sv->HandleFree && request->handle)
            sv->HandleFree(reinterpret_cast<MHANDLE>(request->handle));
        return 0;
    }
    // The size lets a purge count what freeing the block gives back; a purge that is told 0
    // would take the heap for full.
    if (request->op == RES_OP_SIZE)
    {
        request->result =
            request->handle ? Memory_GetHandleSize(reinterpret_cast<MHANDLE>(request->handle)) : 0;
        return 1;
    }
    if (request->op != RES_OP_LOAD) return 0;
    if (request->type == 0x52455346) return 0; // 'RESF'
    SysFile file = Res_FOpen(request->name, "rb");
    if (!file) return 4;
    int32_t size = Res_FSize(request->name);
    // An empty file has nothing to hold; a zero-byte block is refused by the heap.
    if (size <= 0 || !sv->HandleAlloc)
    {
        Res_FClose(file);
        return 4;
    }
    MHANDLE block = sv->HandleAlloc(static_cast<uint32_t>(size));
    if (!block)
    {
        Res_FClose(file);
        return 0;
    }
    // The block is locked only while the bytes are read in, so the heap is free to move it
    // afterwards.
    void* data = sv->HandleLock(block);
    uint32_t got = Res_FRead(file, data, static_cast<uint32_t>(size));
    sv->HandleUnlock(block);
    // A partly filled block is never registered; it is freed and the load fails.
    if (got != static_cast<uint32_t>(size))
    {
        sv->HandleFree(block);
        Res_FClose(file);
        return 4;
    }
    // Opening and measuring the file has put its entry in the ring, which res_NewRecord now uses
    // for the record's name and archive.
    uint32_t hash = Res_HashName(request->name);
    ResHandle handle = reinterpret_cast<ResHandle>(block);
    if (res_FindByName(request->type, hash, request->name, false) ||
        !res_NewRecord(request->type, request->name, hash, handle))
        sv->HandleFree(block); // a record exists already (or none could be had): no leak
    Res_FClose(file);
    return 1;
}
