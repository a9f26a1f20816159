/*
 * Gives world objects their network ids and finds the objects again by them. Each client number
 * has its own table of entries, and a NID is the client shifted left by 11 bits with the entry's
 * number in the low 11. An id is first picked by `Dbm_NewObjectID`, then bound to an object
 * through `Dbm_SetObjectPtr`, and freeing it stamps the time so that it is reused late. Startup
 * and `Dbm_Reset` make the server's and the static table; other clients need `Dbm_AddClient`
 * before their ids resolve.
 */
#include "db/src/dbm.h"

#include "db/src/actor.h"
#include "db/src/db.h"
#include "host/host_clock.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"

namespace
{
struct DbmEntry
{
    void* object;       // 0 = free
    uint32_t timeFreed; // platform-clock ms of the last free; 0 = never used
};

ModuleLife dbm_life = {"Dbm", "Dbm"};
// Indexed by client number; null means that client has no table, and its ids cannot be looked up.
DbmEntry* dbm_tables[DBM_MAX_CLIENTS];
// The number each client was given last; the next search begins just after it.
uint32_t dbm_lastGiven[DBM_MAX_CLIENTS];
DigiSound* dbm_chatSound = nullptr;
void (*dbm_resetHook)(void) = nullptr;

SystemServices* dbm_Services()
{
    return dbm_life.services;
}

// The pointer is cleared after the free, so a second call does nothing and `Dbm_HasTable` turns
// false.
void dbm_FreeTable(uint32_t client)
{
    if (dbm_tables[client]) dbm_Services()->Free(dbm_tables[client]);
    dbm_tables[client] = nullptr;
}

void dbm_FreeTables()
{
    for (uint32_t c = 0; c < DBM_MAX_CLIENTS; c++) dbm_FreeTable(c);
}

void dbm_MakeFirstTables()
{
    dbm_NewClientNIDList(DBM_CLIENT_SERVER);
    dbm_NewClientNIDList(DBM_CLIENT_STATIC);
}

DbmEntry* dbm_Entry(uint32_t nid, const char* who)
{
    const uint32_t client = Dbm_ClientOf(nid);
    if (!dbm_tables[client])
    {
        // Lookups can come before the module has its services, so the log call is guarded.
        if (dbm_Services())
            dbm_Services()->LogError("%s: ClientID %d doesn't have a valid nid list.\n", who,
                                     static_cast<int>(client));
        return nullptr;
    }
    return &dbm_tables[client][Dbm_NumberOf(nid)];
}
} // namespace

MODULE_LIFE_INIT_TERM(Dbm, dbm_life, Dbm_SysStartup, Dbm_SysShutdown, Dbm_SysSave, Dbm_SysRestore,
                      Dbm_SysPause, Dbm_SysResume)

int Dbm_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(dbm_life)) return 1;
    for (uint32_t c = 0; c < DBM_MAX_CLIENTS; c++)
    {
        dbm_tables[c] = nullptr;
        dbm_lastGiven[c] = 0;
    }
    dbm_MakeFirstTables();
    // Runs after the first tables are made, so the hook can already bind objects in them.
    if (dbm_resetHook) dbm_resetHook();
    return ModuleLife_EndStartup(dbm_life, dbm_tables[1] && dbm_tables[2]);
}

void Dbm_SysShutdown(void)
{
    // The tables go back through the module's services, and only when the shutdown call reports
    // true.
    if (ModuleLife_Shutdown(dbm_life)) dbm_FreeTables();
}

int Dbm_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(dbm_life, write, "DbmB");
}

int Dbm_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(dbm_life, read, "DbmB");
}

int Dbm_SysPause(void)
{
    return 0;
}

void Dbm_SysResume(void) {}

// The cue played when a chat line arrives.
int Dbm_SysOpen(void)
{
    dbm_chatSound = Sound_RegisterDigi("riflout.wav", FourCC_Code("WAVD"), 107);
    return 0;
}

int Dbm_SysClose(void)
{
    if (dbm_chatSound) Sound_UnregisterDigi(dbm_chatSound);
    dbm_chatSound = nullptr;
    return 0;
}

DigiSound* Dbm_GetChatSound(void)
{
    return dbm_chatSound;
}

// Before the module starts there are no tables to reset.
void Dbm_Reset(void)
{
    if (!dbm_life.started) return;
    // Drops the bindings of every client without deleting the objects. Tables of added clients do
    // not come back by themselves.
    dbm_FreeTables();
    dbm_MakeFirstTables();
    if (dbm_resetHook) dbm_resetHook();
}

bool Dbm_HasTable(uint32_t client)
{
    return client < DBM_MAX_CLIENTS && dbm_tables[client] != nullptr;
}

void Dbm_SetResetHook(void (*hook)(void))
{
    dbm_resetHook = hook;
}

SystemServices* Dbm_GetServices(void)
{
    return dbm_life.started ? dbm_life.services : nullptr;
}

void Dbm_FreeAll(void)
{
    if (!dbm_life.started) return;
    // Unlike `Dbm_Reset`, this leaves not even the server's table, so lookups return null until
    // tables are made again.
    dbm_FreeTables();
}

int Dbm_AddClient(uint32_t client)
{
    // The router adds its clients whether or not a world runs here: without one, no table.
    if (!dbm_life.started) return 1;
    if (client < DBM_MAX_CLIENTS && dbm_tables[client])
    {
        dbm_Services()->LogError("Dbm_AddClient: Client %d already exists.\n",
                                 static_cast<int>(client));
        return 1;
    }
    return dbm_NewClientNIDList(client);
}

int Dbm_RemoveClient(uint32_t client)
{
    if (!dbm_life.started || client >= DBM_MAX_CLIENTS) return 1;
    if (!dbm_tables[client])
    {
        dbm_Services()->LogError("Dbm_RemoveClient: Client %d doesn't exist.\n",
                                 static_cast<int>(client));
        return 1;
    }
    // The actors are deleted while the table still stands, and it is freed only after the loop.
    // The table pointer is tested anew on each pass because `Actor_Delete` runs other code in
    // between.
    for (uint32_t n = 0; n < DBM_ENTRIES; n++)
    {
        void* object = dbm_tables[client] ? dbm_tables[client][n].object : nullptr;
        // Only actors are deleted: walls and sectors bound here stay with the level.
        if (object && DB_TagOf(object) == DB_TAG_ACTOR) Actor_Delete(static_cast<Actor*>(object));
    }
    dbm_FreeTable(client);
    return 0;
}

int dbm_NewClientNIDList(uint32_t client)
{
    if (client >= DBM_MAX_CLIENTS) return 1;
    // An existing table is logged but kept and wiped below, so its bindings are lost without a new
    // allocation.
    if (dbm_tables[client])
        dbm_Services()->LogError(
            "dbm_NewClientNIDList: Reallocation of client id List client #%d\n",
            static_cast<int>(client));
    else
        dbm_tables[client] =
            static_cast<DbmEntry*>(dbm_Services()->Alloc(sizeof(DbmEntry) * DBM_ENTRIES));
    if (!dbm_tables[client]) return 1;
    for (uint32_t n = 0; n < DBM_ENTRIES; n++) dbm_tables[client][n] = DbmEntry{nullptr, 0};
    dbm_lastGiven[client] = 0;
    return 0;
}

// Picks a number without binding it: the entry stays free until `Dbm_SetObjectPtr`. A never-used
// entry is taken at once; otherwise the one freed longest ago wins, which keeps late messages from
// hitting a new object. With 5 given last, 6 occupied, 7 freed at 900 and 8 at 400, an unused 9 is
// chosen; were no entry unused, 8 would be.
int32_t Dbm_NewObjectID(uint32_t client)
{
    int32_t found = -1;
    if (client >= DBM_MAX_CLIENTS || !dbm_tables[client])
    {
        dbm_Services()->LogError("Dbm_NewObjectID: Client ID %d is not a valid client.\n",
                                 static_cast<int>(client));
    }
    else
    {
        const DbmEntry* table = dbm_tables[client];
        uint32_t best = 0x7FFFFFFF;
        uint32_t n = dbm_lastGiven[client];
        for (uint32_t visited = 0; visited < DBM_ENTRIES - 2; visited++)
        {
            // Runs from 1 to DBM_ENTRIES - 2 and wraps to 1, so 0 is never given out and can mean
            // no object. The loop's count visits each of these numbers once.
            n = n >= DBM_ENTRIES - 2 ? 1 : n + 1;
            if (table[n].object) continue;
            if (table[n].timeFreed == 0)
            {
                found = static_cast<int32_t>(n);
                break;
            }
            // The first freed entry is accepted whatever its time, so one stamped above the
            // starting `best` still counts.
            if (found < 0 || table[n].timeFreed < best)
            {
                best = table[n].timeFreed;
                found = static_cast<int32_t>(n);
            }
        }
        if (found >= 0) dbm_lastGiven[client] = static_cast<uint32_t>(found);
    }
    SYS_ASSERT(dbm_Services(), found != -1);
    return found;
}

void Dbm_FreeObjectID(uint32_t client, int32_t number)
{
    if (number == -1)
    {
        dbm_Services()->LogError("Dbm_FreeObjectID: Invalid Object!.\n");
        return;
    }
    // Client 3 and number 5 make 3 * 2048 + 5 = 6149.
    Dbm_FreeNID(((client & 0xFF) << 11) | (static_cast<uint32_t>(number) & 0x7FF));
}

uint32_t Dbm_NewLocalNID(void* object)
{
    const uint32_t local = Dbm_LocalClient() & 0xFF;
    const int32_t number = Dbm_NewObjectID(local);
    const uint32_t nid = (local << 11) | (static_cast<uint32_t>(number) & 0x7FF);
    Dbm_SetObjectPtr(nid, object);
    return nid;
}

// Only unbinds the id; the object itself is not deleted.
void Dbm_FreeNID(uint32_t nid)
{
    DbmEntry* entry = dbm_Entry(nid, "Dbm_SetObjectPtr");
    if (!entry) return;
    entry->object = nullptr;
    entry->timeFreed = Host_GetTime();
}

void Dbm_SetObjectPtr(uint32_t nid, void* object)
{
    DbmEntry* entry = dbm_Entry(nid, "Dbm_SetObjectPtr");
    if (!entry) return;
    entry->object = object;
    // Binding null counts as a free. Without the stamp, an entry never freed before would still
    // read as never used and be given out again at once.
    if (!object) entry->timeFreed = Host_GetTime();
}

void* Dbm_GetObjectPtr(uint32_t client, int32_t number)
{
    if (number == -1) return nullptr;
    DbmEntry* entry = dbm_Entry(((client & 0xFF) << 11) | (static_cast<uint32_t>(number) & 0x7FF),
                                "Dbm_GetObjectPtr");
    return entry ? entry->object : nullptr;
}

void* Dbm_GetObjectByNID(uint32_t nid)
{
    // Number 0 is none for every client, so it returns null quietly, with no table needed and no
    // error logged.
    if (Dbm_NumberOf(nid) == 0) return nullptr;
    return Dbm_GetObjectPtr(Dbm_ClientOf(nid), static_cast<int32_t>(Dbm_NumberOf(nid)));
}

uint32_t Dbm_LocalClient(void)
{
    // While a join waits for its number this machine speaks as the host would alone.
    return NetLocalClient < 0 ? DBM_CLIENT_SERVER : static_cast<uint32_t>(NetLocalClient);
}
