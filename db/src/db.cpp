/*
 * Hangs lists of logic records on walls and sectors and routes world events to them by NID. A post
 * looks up the target's NID, marks the event as forced when it repeats a recent one, and hands it
 * to the net link or, without one, straight to DB_ReceiveEvent. That resolves the NID again and
 * passes the event to the object's logics, an actor's logic function or the generator callback.
 * Records come from a pool that exists between DB_SysOpen and DB_SysClose, so nothing can be
 * attached outside that span. The force flag and the stack of running deliveries are shared by
 * nested posts and must be put back as each delivery ends.
 */
#include "db/src/db.h"

#include "db/src/actor.h"
#include "db/src/dbchanges.h"
#include "db/src/dbm.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/module.h"

namespace
{
// One recently posted event, remembered so that db_IsRepeat can recognise the same post coming
// again. All six fields before the time must match.
struct DbRepeat
{
    void* object;
    void* other;
    uint32_t type, a, b, c;
    // When the event was last posted; a repeat moves it forward.
    uint32_t time;
};

ModuleLife db_life = {"DB", "DB"};
bool db_open = false;
// Null while the database is closed, which makes DB_AttachLogic return null.
ItemPool* db_pool = nullptr;
ListId db_repeats = 0;
// While nonzero, db_IsRepeat reports every post as a repeat, so it goes out marked as forced.
int db_force = 0;
uint32_t db_stamp = 0;
DbNetLink db_net{};
// Callbacks to the level and to the owners of the logic records. Any slot may be null and is
// tested before use.
DbLevelLink db_level{};
DbGeneratorLink db_generators{};

// The deliveries under way, innermost last: a message that comes back to a logic still handling
// the same message (a trigger naming its own sector as client, two elevators' stops naming each
// other) would recurse without end, so it is stopped there, with one line per chain.
struct DbRunning
{
    const DbLogic* logic;
    uint32_t type;
    uint32_t code;
};
// Limit on nested deliveries. A chain through ever different logics would not be caught by
// comparing entries, so a full stack also counts as coming back.
constexpr int DB_CHAIN_DEPTH = 64;
DbRunning db_running[DB_CHAIN_DEPTH];
// Number of entries in use and also the nesting depth; back at 0, the chain is over and the next
// one may log again.
int db_runningCount = 0;
bool db_chainLogged = false;

SystemServices* db_Services();

// True when the delivery must be skipped. Logic, type and code must all match an entry, so a logic
// may still receive a different message while it handles the first.
bool db_ComesBack(const DbLogic* logic, uint32_t type, uint32_t code)
{
    bool back = db_runningCount == DB_CHAIN_DEPTH;
    for (int i = 0; i < db_runningCount && !back; ++i)
        back = db_running[i].logic == logic && db_running[i].type == type &&
               db_running[i].code == code;
    if (back && !db_chainLogged)
    {
        db_chainLogged = true;
        if (db_Services())
            db_Services()->LogWarning(
                "DB_DeliverEvent: message %u (code %08X) came back to a logic still handling it; "
                "the chain is stopped.\n",
                type, code);
    }
    return back;
}

// The owners' records go through one function both ways; these carry the block's writer and
// reader to them.
SysWriteFunc db_write = nullptr;
SysReadFunc db_read = nullptr;
int db_WriteIo(void* data, uint32_t bytes)
{
    return db_write(data, bytes);
}
int db_ReadIo(void* data, uint32_t bytes)
{
    return db_read(data, bytes);
}

} // namespace

// Keeps the writer in a static and returns an adapter with the signature shared by both
// directions. There is one slot, so a later call redirects adapters handed out earlier.
DbIoFunc DB_WriterIo(SysWriteFunc write)
{
    db_write = write;
    return db_WriteIo;
}

DbIoFunc DB_ReaderIo(SysReadFunc read)
{
    db_read = read;
    return db_ReadIo;
}

namespace
{
SystemServices* db_Services()
{
    return db_life.services;
}

// The logic-list head, NID and change word of a wall or sector; false for any other object.
struct DbObject
{
    // The pointers lead into the wall or sector itself, so callers change the object through them.
    // nidChanged is the bit to set in flags2 for that kind of object.
    DbLogic** list;
    uint32_t* nid;
    uint32_t* flags2;
    uint32_t nidChanged;
};
bool db_Object(void* object, DbObject* out)
{
    if (!object) return false;
    const uint32_t tag = DB_TagOf(object);
    if (tag == DB_TAG_SECTOR)
    {
        Sector* s = static_cast<Sector*>(object);
        *out = DbObject{&s->pLogic, &s->nid, &s->flags2, SECTOR_NID_CHANGED};
        return true;
    }
    if (tag == DB_TAG_WALL)
    {
        Wall* w = static_cast<Wall*>(object);
        *out = DbObject{&w->pLogic, &w->nid, &w->flags2, WALL_FLAG2_NID_CHANGED};
        return true;
    }
    return false;
}

// For callers that treat any other object as a programming error: they use the pointers without a
// test.
DbObject db_ObjectOrFatal(void* object, const char* file, int line)
{
    DbObject o{};
    if (!db_Object(object, &o)) db_Services()->Fatal("Not a wall or sector", file, line);
    return o;
}

// The NID a world event about the object is addressed to; 0 when none.
uint32_t db_NidOf(const void* object)
{
    if (!object) return 0;
    switch (DB_TagOf(object))
    {
        case DB_TAG_SECTOR:
            return static_cast<const Sector*>(object)->nid;
        case DB_TAG_WALL:
            return static_cast<const Wall*>(object)->nid;
        case DB_TAG_ACTOR:
            return static_cast<const Actor*>(object)->nid;
        case DB_TAG_GENERATOR:
            return db_generators.nid ? db_generators.nid(object) : 0;
        default:
            return 0;
    }
}

// The repeat rule: true when an identical event was posted within the last 250 ms.
bool db_IsRepeat(void* object, void* other, uint32_t type, uint32_t a, uint32_t b, uint32_t c)
{
    // A forced post returns before the list is touched, so it neither refreshes nor adds an entry.
    if (db_force) return true;
    if (!db_repeats) return false;
    const uint32_t now = db_Services()->Now();
    bool repeat = false;
    for (DbRepeat* e = static_cast<DbRepeat*>(List_First(db_repeats)); e;
         e = static_cast<DbRepeat*>(List_Next(db_repeats)))
    {
        // Old entries are dropped during the same walk that searches. One stamped 1000 still
        // counts at 1250 and goes at 1251.
        if (e->time + DB_REPEAT_MS < now)
        {
            List_RemoveItem(db_repeats, e);
            continue;
        }
        if (e->object == object && e->other == other && e->type == type && e->a == a && e->b == b &&
            e->c == c)
        {
            // Renewing the time keeps a steady stream suppressed: with posts at 0, 200 and 400 the
            // third is still a repeat, because the second moved the entry to 200.
            e->time = now;
            repeat = true;
        }
    }
    if (!repeat)
    {
        DbRepeat* e = static_cast<DbRepeat*>(List_AddItem(db_repeats));
        if (e) *e = DbRepeat{object, other, type, a, b, c, now};
    }
    return repeat;
}

// words[0] is the event's code and is not used here; words[1] selects flags when it is 1 and
// flags2 otherwise, and words[2] holds the bits. Type 2015 sets them, the other type clears them.
// For example, 2015 with 1 and 0x10 turns on 0x10 in flags and marks the flags as changed.
void db_SetOrClearBits(void* object, uint32_t type, const uint32_t* words)
{
    const bool set = type == 2015;
    uint32_t* target = nullptr;
    uint32_t mark = 0;
    if (DB_TagOf(object) == DB_TAG_SECTOR)
    {
        Sector* s = static_cast<Sector*>(object);
        target = words[1] == 1 ? &s->flags : &s->flags2;
        mark = words[1] == 1 ? SECTOR_FLAGS_CHANGED : 0;
        if (set)
            *target |= words[2];
        else
            *target &= ~words[2];
        // The change marks go in last, so clearing bits in flags2 cannot take them away again.
        s->flags2 |= mark | SECTOR_CHANGED;
        // Recorded once changed, so the record carries the new flags.
        DBChanges_RecordSectorFlags(s);
    }
    else
    {
        Wall* w = static_cast<Wall*>(object);
        target = words[1] == 1 ? &w->flags : &w->flags2;
        mark = words[1] == 1 ? WALL_FLAG2_FLAGS_CHANGED : 0;
        if (set)
            *target |= words[2];
        else
            *target &= ~words[2];
        w->flags2 |= mark | WALL_FLAG2_CHANGED;
        DBChanges_RecordWallFlags(w);
    }
}

// Types handed to the logics of a wall or sector. 2015 and 2016 are left out because they change
// the object's flag words directly; other types have no effect on walls and sectors.
bool db_IsDelivered(uint32_t type)
{
    return (type >= 2004 && type <= 2014) || type == 2017 || type == 2018 ||
           (type >= 2023 && type <= 2026);
}

// The "Db B" entries of one object's list, in list order.
int db_SaveList(SysWriteFunc write, DbLogic* logic, uint32_t key)
{
    int error = 0;
    for (; logic; logic = logic->next)
    {
        // Each entry is the key and type, then whatever the owner writes, then the two masks.
        // DB_SysRestore reads them back in this order.
        uint8_t words[8];
        Bytes_PutU32(words, key);
        Bytes_PutU32(words + 4, logic->type);
        error |= write(words, 8);
        const bool known = logic->type == DB_LOGIC_TRIGGER || logic->type == DB_LOGIC_ELEVATOR ||
                           logic->type == DB_LOGIC_ATX;
        if (!known || !db_level.saveOwner ||
            db_level.saveOwner(logic->type, db_WriteIo, logic) != 0)
        {
            if (!known) db_Services()->LogError("db_SaveOneLogic: Unknown logic type.\n");
        }
        // The masks are written for an unknown type too, since the restore reads them whether or
        // not an owner took part.
        Bytes_PutU32(words, logic->eventMask);
        Bytes_PutU32(words + 4, logic->classMask);
        error |= write(words, 8);
    }
    return error;
}

// Empties one list by asking each record's owner to free it. The loop ends because each pass
// removes the head, by the owner or by the detach below.
void db_FreeList(void* object, DbLogic** head)
{
    while (*head)
    {
        DbLogic* logic = *head;
        // Copied first, because the owner may free the record.
        const uint32_t type = logic->type;
        const bool known =
            type == DB_LOGIC_TRIGGER || type == DB_LOGIC_ELEVATOR || type == DB_LOGIC_ATX;
        if (!known) db_Services()->LogError("db_FreeOneLogic: Unknown logic type.\n");
        if (known && db_level.freeOwner) db_level.freeOwner(type, object, logic);
        // An owner that did not detach its record (or no owner at all) leaves it to us.
        if (*head == logic) DB_DetachLogic(object, logic);
    }
}

void db_FreeAllThroughOwners(Sector* sectors, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
    {
        Sector* s = &sectors[i];
        db_FreeList(s, &s->pLogic);
        for (int32_t w = 0; w < s->numWalls; w++)
            db_FreeList(&s->paWalls[w], &s->paWalls[w].pLogic);
    }
}

} // namespace

DbGeneratorLink* DB_GetGeneratorLink(void)
{
    return &db_generators;
}

void DB_SetNetLink(const DbNetLink* link)
{
    db_net = link ? *link : DbNetLink{};
}

// Without a loaded level it returns false and leaves a null pointer with a count of 0, so a loop
// over the result runs zero times.
bool DB_GetLevelSectors(SectorArray* out)
{
    out->count = 0;
    out->sectors = db_level.sectors ? db_level.sectors(&out->count) : nullptr;
    if (!out->sectors) out->count = 0;
    return out->sectors != nullptr;
}

int32_t DB_GetLevelSectorIndex(const Sector* sector)
{
    SectorArray level{};
    if (!sector || !DB_GetLevelSectors(&level) || level.count <= 0) return -1;
    // By address: a difference of pointers into two objects is no index (its exact division
    // by the record's size can give any number, in the array's range too).
    const uintptr_t at = reinterpret_cast<uintptr_t>(sector);
    // With a record of 200 bytes, an offset of 600 gives index 3, while 650 is inside a record and
    // gives -1.
    const uintptr_t base = reinterpret_cast<uintptr_t>(level.sectors);
    if (at < base) return -1;
    const uintptr_t offset = at - base;
    if (offset % sizeof(Sector) != 0 || offset / sizeof(Sector) >= uintptr_t(level.count))
        return -1;
    return static_cast<int32_t>(offset / sizeof(Sector));
}

const DbNetLink* DB_GetNetLink(void)
{
    return &db_net;
}

void DB_SetLevelLink(const DbLevelLink* link)
{
    db_level = link ? *link : DbLevelLink{};
}

const DbLevelLink* DB_GetLevelLink(void)
{
    return &db_level;
}

// The sub-modules get no descriptor of their own; DB's entry points pass each later call on to
// them. The first failure ends the chain and returns 1.
int DB_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    if (Wall_SysInitialize(services, nullptr) || Sector_SysInitialize(services, nullptr) ||
        Actor_SysInitialize(services, nullptr) || Dbm_SysInitialize(services, nullptr))
        return 1;
    const ModuleDesc entries{DB_SysInitialize, DB_SysTerminate, DB_SysStartup, DB_SysShutdown,
                             DB_SysSave,       DB_SysRestore,   DB_SysPause,   DB_SysResume};
    return ModuleLife_Initialize(db_life, services, desc, entries);
}

void DB_SysTerminate(void)
{
    ModuleLife_Terminate(db_life);
    Actor_SysTerminate();
    Sector_SysTerminate();
    Wall_SysTerminate();
}

int DB_SysStartup(void)
{
    if (Wall_SysStartup() || Sector_SysStartup() || Actor_SysStartup() || Dbm_SysStartup())
        return 1;
    if (!ModuleLife_BeginStartup(db_life)) return 1;
    db_open = false;
    db_stamp = 0;
    return ModuleLife_EndStartup(db_life, true);
}

// Takes the sub-modules down in the reverse of their startup order, with DB's own life cycle last.
void DB_SysShutdown(void)
{
    DBChanges_Release();
    Dbm_SysShutdown();
    Actor_SysShutdown();
    Sector_SysShutdown();
    Wall_SysShutdown();
    ModuleLife_Shutdown(db_life);
}

int DB_SysPause(void)
{
    Wall_SysPause();
    Sector_SysPause();
    Actor_SysPause();
    Dbm_SysPause();
    return 0;
}

// Wakes the sub-modules in the reverse of the order in which DB_SysPause stopped them.
void DB_SysResume(void)
{
    Dbm_SysResume();
    Actor_SysResume();
    Sector_SysResume();
    Wall_SysResume();
}

// The sub-modules write their blocks first, and DB_SysRestore must read them in the same order.
// After that a write error is only gathered, and the result is reported at the end.
int DB_SysSave(SysWriteFunc write)
{
    if (Wall_SysSave(write) || Sector_SysSave(write) || Actor_SysSave(write) || Dbm_SysSave(write))
        return 1;
    db_Services()->LogStatus("Saving: Db System");
    uint8_t head[12];
    Bytes_PutU32(head, FourCC_Tag("Db B"));
    Bytes_PutU32(head + 4, 1);
    Bytes_PutU32(head + 8, 0);
    int error = write(head, 12);
    // Set before any list is saved, because owners write through db_WriteIo, which uses it.
    db_write = write;
    int32_t count = 0;
    Sector* sectors = db_level.sectors ? db_level.sectors(&count) : nullptr;
    for (int32_t i = 0; sectors && i < count; i++)
    {
        Sector* s = &sectors[i];
        // Sector index in the high half, wall index in the low half, with 0xFFFF for the sector
        // itself. Wall 5 of sector 3 is 0x00030005 and sector 3 is 0x0003FFFF.
        const uint32_t key = static_cast<uint32_t>(i) << 16;
        error |= db_SaveList(write, s->pLogic, key | 0xFFFF);
        for (int32_t w = 0; w < s->numWalls; w++)
            error |= db_SaveList(write, s->paWalls[w].pLogic, key | static_cast<uint32_t>(w));
    }
    // The end mark takes the place of a key; without it the restore would not know where the
    // entries stop.
    uint8_t end[4];
    Bytes_PutU32(end, 0xFFFFFFFFu);
    error |= write(end, 4);
    db_Services()->LogStatus(error ? "(Fail)\n" : "(Success)\n");
    return error ? 1 : 0;
}

// Replaces the logics of the loaded level with the saved ones. It succeeds only on reaching the
// end mark: every break leads to the failure at the bottom, and entries restored until then stay
// attached.
int DB_SysRestore(SysReadFunc read)
{
    if (Wall_SysRestore(read) || Sector_SysRestore(read) || Actor_SysRestore(read) ||
        Dbm_SysRestore(read))
        return 1;
    db_Services()->LogStatus("Restoring: Db System ");
    uint8_t head[12];
    if (read(head, 12) || Bytes_GetU32(head) != FourCC_Tag("Db B") || Bytes_GetU32(head + 4) != 1 ||
        Bytes_GetU32(head + 8) != 0)
    {
        db_Services()->LogStatus("(Fail)\n");
        return 1;
    }
    db_read = read;
    int32_t count = 0;
    Sector* sectors = db_level.sectors ? db_level.sectors(&count) : nullptr;
    // Existing logics go first, through their owners, or the restored ones would be added to them.
    if (sectors) db_FreeAllThroughOwners(sectors, count);
    for (;;)
    {
        uint8_t word[4];
        if (read(word, 4)) break;
        const uint32_t key = Bytes_GetU32(word);
        if (key == 0xFFFFFFFFu)
        {
            db_Services()->LogStatus("(Success)\n");
            return 0;
        }
        // Every index read is checked against the loaded level.
        const uint32_t si = key >> 16;
        const uint32_t wi = key & 0xFFFF;
        void* object = nullptr;
        if (sectors && si < static_cast<uint32_t>(count))
        {
            if (wi == 0xFFFF)
                object = &sectors[si];
            else if (wi < static_cast<uint32_t>(sectors[si].numWalls))
                object = &sectors[si].paWalls[wi];
        }
        // A key outside the level ends the restore, because the length of the owner's data is
        // unknown and the entry cannot be skipped. With no level loaded, only an empty block
        // passes.
        if (!object || read(word, 4)) break;
        const uint32_t type = Bytes_GetU32(word);
        DbObject o{};
        db_Object(object, &o);
        // Compared with the head afterwards to tell whether the owner really attached a record.
        DbLogic* before = *o.list;
        const bool known =
            type == DB_LOGIC_TRIGGER || type == DB_LOGIC_ELEVATOR || type == DB_LOGIC_ATX;
        if (!known)
            db_Services()->LogError("db_RestoreOneLogic: Unknown logic type.\n");
        else if (!db_level.restoreOwner || db_level.restoreOwner(type, db_ReadIo, object) != 0)
            break;
        // Read even when no record was attached, to keep the stream in step with the next key.
        uint8_t masks[8];
        if (read(masks, 8)) break;
        DbLogic* logic = *o.list;
        // Attaching gave the record masks of all ones; the saved masks replace them only when a
        // new record is at the head.
        if (known && logic && logic != before)
        {
            logic->eventMask = Bytes_GetU32(masks);
            logic->classMask = Bytes_GetU32(masks + 4);
            // Attached at the front, so move it behind the records restored before it: the list
            // comes back in its saved order.
            if (logic->next)
            {
                *o.list = logic->next;
                // With A and B restored and C just attached the list is C, A, B; the head moves to
                // A and C is hung behind B.
                DbLogic* tail = *o.list;
                while (tail->next) tail = tail->next;
                tail->next = logic;
                logic->next = nullptr;
            }
        }
    }
    db_Services()->LogStatus("(Fail)\n");
    return 1;
}

// A module that has not started (a shell without the world database) has no level to open.
int DB_SysOpen(void)
{
    if (!db_life.started) return 0;
    db_Services()->LogStatus("Open: Db System ");
    if (db_open)
    {
        db_Services()->LogStatus("(FAIL)\n");
        return 1;
    }
    db_pool = Memory_CreatePool(sizeof(DbLogic), 100, 100);
    db_repeats = List_Create(sizeof(DbRepeat), 10);
    Dbm_SysOpen();
    db_Services()->LogStatus("(SUCCESS)\n");
    db_open = true;
    return 0;
}

// Drops all records at once without calling their owners, so no DbLogic pointer may be used after
// this. Closing twice returns 1.
int DB_SysClose(void)
{
    if (!db_life.started) return 0;
    db_Services()->LogStatus("Close: Db System ");
    if (!db_open)
    {
        db_Services()->LogStatus("(FAIL)\n");
        return 1;
    }
    // The records go with the pool: a level that stays loaded keeps no pointer into it.
    int32_t count = 0;
    Sector* sectors = db_level.sectors ? db_level.sectors(&count) : nullptr;
    for (int32_t i = 0; sectors && i < count; i++)
    {
        sectors[i].pLogic = nullptr;
        for (int32_t w = 0; w < sectors[i].numWalls; w++) sectors[i].paWalls[w].pLogic = nullptr;
    }
    if (db_pool) Memory_DestroyPool(db_pool);
    db_pool = nullptr;
    if (db_repeats) List_Destroy(db_repeats);
    db_repeats = 0;
    Dbm_SysClose();
    db_Services()->LogStatus("(SUCCESS)\n");
    db_open = false;
    return 0;
}

// Puts a new record at the front of the object's list. Both masks start as all ones, so it hears
// every code and every sender class until they are narrowed. Returns null for anything but a wall
// or sector, while the database is closed, or when the pool gives no item.
DbLogic* DB_AttachLogic(void* object, void* parameter, uint32_t type, DbLogicFunc function)
{
    DbObject o{};
    if (!db_Object(object, &o) || !db_pool) return nullptr;
    DbLogic* logic = static_cast<DbLogic*>(Memory_AllocItem(db_pool));
    if (!logic) return nullptr;
    *logic = DbLogic{type, function, parameter, 0xFFFFFFFFu, 0xFFFFFFFFu, *o.list};
    *o.list = logic;
    *o.flags2 |= 1;
    // Events are addressed by NID and a post to an object without one is dropped, so the first
    // logic gives its object a NID.
    if (*o.nid == 0)
    {
        *o.nid = Dbm_NewLocalNID(object);
        *o.flags2 |= o.nidChanged;
    }
    return logic;
}

// Unlinks the record and returns it to the pool; the pointer is dead afterwards.
void DB_DetachLogic(void* object, DbLogic* logic)
{
    DbObject o = db_ObjectOrFatal(object, __FILE__, __LINE__);
    DbLogic** link = o.list;
    while (*link && *link != logic) link = &(*link)->next;
    // The walk stops at null if the record is not in this list. It must be attached to exactly
    // this object.
    SYS_ASSERT(db_Services(), *link == logic);
    *link = logic->next;
    // The NID is given back with the last logic; posts to the object are dropped from then on.
    if (!*o.list && *o.nid)
    {
        Dbm_FreeNID(*o.nid);
        *o.nid = 0;
        *o.flags2 |= o.nidChanged;
    }
    Memory_FreeItem(logic);
}

// Frees the records of one type, or all of them for type 0, straight to the pool without going
// through their owners.
void db_FreeLogics(void* object, uint32_t type)
{
    DbObject o = db_ObjectOrFatal(object, __FILE__, __LINE__);
    DbLogic** link = o.list;
    while (*link)
    {
        DbLogic* logic = *link;
        if (type != 0 && logic->type != type)
        {
            link = &logic->next;
            continue;
        }
        // After a removal link stays where it is, since it already points at the successor.
        if (link == o.list) *o.flags2 |= 1;
        *link = logic->next;
        Memory_FreeItem(logic);
    }
}

// Calls each logic whose masks accept the event. A code of 0 passes any eventMask; otherwise one
// shared bit is enough, so code 0x4 reaches a mask of 0x6 but not 0x3. The class mask must share a
// bit with senderClass in either case.
void DB_DeliverEvent(void* object, uint32_t type, uint32_t* args, uint32_t code,
                     uint32_t senderClass)
{
    DbObject o{};
    if (!db_Object(object, &o)) return;
    for (DbLogic* logic = *o.list; logic;)
    {
        // A handler may detach itself: its successor is taken first.
        DbLogic* next = logic->next;
        if (logic->function && (code == 0 || (code & logic->eventMask)) &&
            (senderClass & logic->classMask) && !db_ComesBack(logic, type, code))
        {
            // Pushed before the call and popped after it, so a post made inside the handler sees
            // this delivery as still running.
            db_running[db_runningCount++] = DbRunning{logic, type, code};
            logic->function(logic->parameter, type, args);
            if (--db_runningCount == 0) db_chainLogged = false;
        }
        logic = next;
    }
}

// Repeats are not dropped: they travel marked as forced and through the plain post route instead
// of the mirrored one. Returns 0 in every case, also when the target has no NID and nothing is
// sent.
int DB_PostEvent(void* object, void* other, uint32_t type, uint32_t a, uint32_t b, uint32_t c)
{
    const bool repeat = db_IsRepeat(object, other, type, a, b, c);
    const uint32_t target = db_NidOf(object);
    if (!target) return 0;
    const uint32_t source = db_NidOf(other);
    // A sender without a NID is replaced by the local client's number shifted up by 11 bits:
    // client 3 gives 6144.
    WorldEvent event{0, source ? source : (Dbm_LocalClient() & 0xFF) << 11, target, type, a, b, c};
    if (!repeat)
    {
        if (db_net.postAndMirror)
            db_net.postAndMirror(&event);
        else
            DB_ReceiveEvent(&event);
    }
    else
    {
        event.type |= DB_EVENT_FORCED;
        if (db_net.post)
            db_net.post(&event);
        else
            DB_ReceiveEvent(&event);
    }
    return 0;
}

// Works for a wall as well, since the target is found by its tag. With a code of 0 the message
// passes every logic's event mask.
void DB_PostSectorEvent(void* sector, void* actor, uint32_t code)
{
    DB_PostEvent(sector, actor, DB_EVENT_MESSAGE, code, 0, 0);
}

// The receiving end, called directly when no net link is set. Here event->origin names the object
// addressed and event->source the sender. An event whose target no longer resolves is ignored.
void DB_ReceiveEvent(const WorldEvent* event)
{
    void* object = Dbm_GetObjectByNID(event->origin);
    if (!object) return;
    uint32_t type = event->type;
    const bool forced = (type & DB_EVENT_FORCED) != 0;
    // The mark must come off before the type is compared with the known ranges.
    type &= ~DB_EVENT_FORCED;
    // A forced event raises the force flag while it is handled, so posts made by its handlers are
    // forced as well and the whole chain avoids the mirrored route. The earlier value is kept
    // because deliveries nest.
    const int previous = forced ? DB_SetEventForce(1) : db_force;
    uint32_t words[3] = {event->code, event->b, event->c};
    const uint32_t tag = DB_TagOf(object);
    if (tag == DB_TAG_SECTOR || tag == DB_TAG_WALL)
    {
        // Only an actor has a class to filter by. Any other sender, or one that does not resolve,
        // counts as all ones and passes every class mask that is not 0.
        void* sender = Dbm_GetObjectByNID(event->source);
        const uint32_t senderClass = sender && DB_TagOf(sender) == DB_TAG_ACTOR
                                         ? static_cast<Actor*>(sender)->logicClass
                                         : 0xFFFFFFFFu;
        if (db_IsDelivered(type))
            DB_DeliverEvent(object, type, words, words[0], senderClass);
        else if (type == 2015 || type == 2016)
            db_SetOrClearBits(object, type, words);
    }
    else if (tag == DB_TAG_ACTOR)
    {
        Actor* actor = static_cast<Actor*>(object);
        // An actor gets the whole event, with the forced mark still in its type, and only while
        // its logic is on and a function is named.
        if ((actor->flags & ACTOR_LOGIC_ON) && actor->logicFunc[0])
            CmmEng_CallFunc(actor->logicFunc, 3, actor, ACTOR_MSG_NETWORK, event);
    }
    else if (tag == DB_TAG_GENERATOR && db_generators.message)
        db_generators.message(object, type);
    if (forced) DB_SetEventForce(previous);
}

// Goes out by sector and wall index instead of NID, so the wall needs no logic attached. Nothing
// is sent while events are forced, without a net link, or for a wall that has no sector.
void DB_PostWallShatter(Wall* wall)
{
    if (db_force || !db_net.postShatterWall || !wall || !wall->pSector) return;
    db_net.postShatterWall(wall->pSector->index, wall->index);
}

// Returns the old value so that a caller can restore it afterwards, as DB_ReceiveEvent does.
int DB_SetEventForce(int value)
{
    const int previous = db_force;
    db_force = value;
    return previous;
}

int DB_GetEventForce(void)
{
    return db_force;
}

uint32_t DB_GetObjectNID(const void* object)
{
    return db_NidOf(object);
}

// Counts before returning, so the first stamp after a startup or reset is 1, while DB_GetStamp
// gives 0 until then.
uint32_t DB_NextStamp(void)
{
    return ++db_stamp;
}

uint32_t DB_GetStamp(void)
{
    return db_stamp;
}

void DB_ResetStamp(void)
{
    db_stamp = 0;
}
