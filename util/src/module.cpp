/*
 * Keeps a doubly linked list of module records and calls the entries of one module or of the whole
 * list, with a flag word in each record deciding which calls are due. Module_SysInitialize comes
 * first, because it stores the services used for logging, allocating and freeing. Start-up, pause,
 * save and restore walk from head to tail; shut-down, termination and resume walk back, so a later
 * module goes down before the ones it was registered after. The ModuleLife helpers do not touch
 * the list: they give a single module the same state checks and log lines around its own entries.
 */
#include "util/src/module.h"

#include <cstring>

#include "contracts/bytes.h"

namespace
{
// Independent bits of ModuleRecord::flags: a registered module that is started and paused holds
// 0x1 | 0x2 | 0x4 = 0x7, and resuming it leaves 0x3.
constexpr uint32_t MODULE_INITIALISED = 0x1;
constexpr uint32_t MODULE_STARTED = 0x2;
constexpr uint32_t MODULE_PAUSED = 0x4;

// The memory comes raw from the services' Alloc with no constructor run, so Module_Register has to
// assign each field; a field added here needs a line there.
struct ModuleRecord
{
    ModuleRecord* next;
    ModuleRecord* prev;
    ModuleId id;
    ModuleDesc desc;
    // STARTED and PAUSED are set only after the matching entry returned 0, so a failed call can be
    // tried again and its counterpart is not called for it.
    uint32_t flags;
};

// Null until Module_SysInitialize has run. Module_SysTerminate leaves it set, so later misuse can
// still be logged.
SystemServices* module_services = nullptr;
// Head and tail are both null when the list is empty and both set otherwise.
ModuleRecord* module_head = nullptr;
ModuleRecord* module_tail = nullptr;
bool module_initialised = false;
bool module_started = false;

// Compares ids as numbers and does not dereference the one passed in, so an id that matches no
// record gives null instead of a bad read.
ModuleRecord* module_Find(ModuleId id)
{
    for (ModuleRecord* r = module_head; r; r = r->next)
    {
        if (r->id == id) return r;
    }
    return nullptr;
}

// A failing start-up is reported for every module, not only the last one called.
void module_ReportStartup(ModuleRecord* r, int result)
{
    if (result && module_services)
        module_services->LogError("Module_Startup: Startup of module %p failed with %d\n",
                                  reinterpret_cast<void*>(r->id), result);
}

// Returns 0 for a successful start and also when there was nothing to do. A module with no Startup
// entry never gets the STARTED flag, so its Shutdown entry is not called either.
int module_StartOne(ModuleRecord* r)
{
    if ((r->flags & MODULE_STARTED) || !r->desc.Startup) return 0;
    int result = r->desc.Startup();
    if (result == 0)
        r->flags |= MODULE_STARTED;
    else
        module_ReportStartup(r, result);
    return result;
}
} // namespace

int Module_SysInitialize(SystemServices* services)
{
    module_services = services;
    services->LogStatus("Initialize: Module System ");
    if (module_initialised)
    {
        services->LogStatus("(Fail)\n");
        services->LogError("Module_SysInitialize: Attempt to reinitialize Module system\n");
        return 1;
    }
    module_initialised = true;
    services->LogStatus("(Success)\n");
    return 0;
}

// Only marks the registry itself as started; the modules' own Startup entries run through
// Module_Startup.
int Module_SysStartup(void)
{
    if (!module_services) return 1; // never initialised: there is no log to report to
    module_services->LogStatus("Startup: Module System ");
    if (!module_initialised)
    {
        module_services->LogError(
            "Module_SysStartup: Attempt to Startup a uninitialized module.\n");
        return 1;
    }
    if (module_started)
    {
        module_services->LogStatus("(Fail)\n");
        module_services->LogError("Module_SysStartup: Attempt to restart Module system\n");
        return 1;
    }
    module_started = true;
    module_services->LogStatus("(Success)\n");
    return 0;
}

void Module_SysShutdown(void)
{
    if (!module_services) return; // never initialised: nothing was started
    module_services->LogStatus("Shutdown: Module System.\n");
    if (module_started)
    {
        // Modules already stopped through Module_Shutdown have lost the flag and are skipped.
        for (ModuleRecord* r = module_tail; r; r = r->prev)
        {
            if ((r->flags & MODULE_STARTED) && r->desc.Shutdown) r->desc.Shutdown();
        }
    }
    else
        module_services->LogError(
            "Module_SysShutdown: Attempt to shutdown stopped Module module\n");
    module_started = false;
}

// Calls the Terminate entries still due and frees the records, so ids handed out earlier are dead
// afterwards. No Shutdown entry runs here, so Module_SysShutdown belongs before it.
void Module_SysTerminate(void)
{
    if (!module_services) return;
    module_services->LogStatus("Terminate: Module System.\n");
    if (module_initialised)
    {
        for (ModuleRecord* r = module_tail; r;)
        {
            // Read before Free, since the links of r go with it.
            ModuleRecord* prev = r->prev;
            if ((r->flags & MODULE_INITIALISED) && r->desc.Terminate) r->desc.Terminate();
            module_services->Free(r);
            r = prev;
        }
        module_head = module_tail = nullptr;
    }
    else
        module_services->LogError(
            "Module_SysTerminate: Attempt to terminate non-initialized Module module\n");
    module_initialised = false;
}

// Null entries are skipped by the registry, so a caller clears the description and then fills in
// only the functions its module has.
void Module_ClearDesc(ModuleDesc* desc)
{
    memset(desc, 0, sizeof(*desc));
}

// Needs Module_SysInitialize first, since the services are used unchecked. The description is
// copied, so the caller's may be temporary. Duplicates are not looked for: registering one
// description twice gives two records with two ids. A result of 0 means the allocation failed.
ModuleId Module_Register(const ModuleDesc* desc)
{
    auto* r = static_cast<ModuleRecord*>(module_services->Alloc(sizeof(ModuleRecord)));
    if (!r) return 0;
    r->next = nullptr;
    r->prev = module_tail;
    r->id = reinterpret_cast<ModuleId>(r);
    r->desc = *desc;
    // Registration counts as initialised: the registry does not call the Initialize entry itself,
    // and this flag is what makes Terminate due later.
    r->flags = MODULE_INITIALISED;
    if (module_tail)
        module_tail->next = r;
    else
        module_head = r;
    module_tail = r;
    return r->id;
}

// Unlinks and frees the record without calling the module's entries, so a running module has to go
// through Module_Shutdown and Module_Terminate first.
int Module_Unregister(ModuleId id)
{
    ModuleRecord* r = module_Find(id);
    if (!r) return 1;
    // With A, B, C in the list, removing B joins A and C, and removing A makes B the head.
    // Removing a sole record sets head and tail to null.
    if (r->prev)
        r->prev->next = r->next;
    else
        module_head = r->next;
    if (r->next)
        r->next->prev = r->prev;
    else
        module_tail = r->prev;
    module_services->Free(r);
    return 0;
}

int Module_Startup(ModuleId id)
{
    if (id)
    {
        ModuleRecord* r = module_Find(id);
        return r ? module_StartOne(r) : 0;
    }
    int result = 0;
    for (ModuleRecord* r = module_head; r; r = r->next)
    {
        if ((r->flags & MODULE_STARTED) || !r->desc.Startup) continue;
        // The first failure is kept, so a failed module is not hidden by the ones after it.
        int one = module_StartOne(r);
        // With results 0, 3, 0, 5 from four modules, 3 is returned.
        if (!result) result = one;
    }
    return result;
}

// A single id gives 1 when it is unknown, not started or without a Shutdown entry; the walk over
// the whole list skips such modules and returns 0.
int Module_Shutdown(ModuleId id)
{
    if (id)
    {
        ModuleRecord* r = module_Find(id);
        if (!r || !(r->flags & MODULE_STARTED) || !r->desc.Shutdown) return 1;
        r->desc.Shutdown();
        r->flags &= ~MODULE_STARTED;
        return 0;
    }
    for (ModuleRecord* r = module_tail; r; r = r->prev)
    {
        if ((r->flags & MODULE_STARTED) && r->desc.Shutdown)
        {
            r->desc.Shutdown();
            r->flags &= ~MODULE_STARTED;
        }
    }
    return 0;
}

int Module_Terminate(ModuleId id)
{
    if (id)
    {
        ModuleRecord* r = module_Find(id);
        if (!r || !(r->flags & MODULE_INITIALISED) || !r->desc.Terminate) return 1;
        r->desc.Terminate();
        // The record stays in the list; the cleared flag keeps Module_SysTerminate from calling
        // Terminate a second time.
        r->flags &= ~MODULE_INITIALISED;
        return 0;
    }
    for (ModuleRecord* r = module_tail; r; r = r->prev)
    {
        if ((r->flags & MODULE_INITIALISED) && r->desc.Terminate)
        {
            r->desc.Terminate();
            r->flags &= ~MODULE_INITIALISED;
        }
    }
    return 0;
}

// Adds nothing of its own between the blocks, so modules must be registered in the same order when
// Module_Restore reads them back. A failing Save does not stop the later ones.
int Module_Save(ModuleId id, SysWriteFunc write)
{
    if (id)
    {
        ModuleRecord* r = module_Find(id);
        return (r && r->desc.Save) ? r->desc.Save(write) : 0;
    }
    int result = 0;
    for (ModuleRecord* r = module_head; r; r = r->next)
    {
        if (!r->desc.Save) continue;
        int one = r->desc.Save(write);
        if (!result) result = one;
    }
    return result;
}

int Module_Restore(ModuleId id, SysReadFunc read)
{
    // Only modules that write a block read one, so the blocks are read in the order written.
    if (id)
    {
        ModuleRecord* r = module_Find(id);
        return (r && r->desc.Save && r->desc.Restore) ? r->desc.Restore(read) : 0;
    }
    int result = 0;
    for (ModuleRecord* r = module_head; r; r = r->next)
    {
        if (!r->desc.Save || !r->desc.Restore) continue;
        int one = r->desc.Restore(read);
        if (!result) result = one; // a bad block anywhere fails the whole restore
    }
    return result;
}

int Module_Pause(ModuleId id)
{
    // Pauses do not nest here: a module already paused gives 0 without a second call, so one
    // Module_Resume undoes them.
    auto pauseOne = [](ModuleRecord* r)
    {
        if ((r->flags & MODULE_PAUSED) || !r->desc.Pause) return 0;
        int result = r->desc.Pause();
        if (result == 0) r->flags |= MODULE_PAUSED;
        return result;
    };
    if (id)
    {
        ModuleRecord* r = module_Find(id);
        return r ? pauseOne(r) : 0;
    }
    int result = 0;
    for (ModuleRecord* r = module_head; r; r = r->next)
    {
        if (!(r->flags & MODULE_PAUSED) && r->desc.Pause) result = pauseOne(r);
    }
    return result;
}

int Module_Resume(ModuleId id)
{
    if (id)
    {
        ModuleRecord* r = module_Find(id);
        if (!r || !(r->flags & MODULE_PAUSED) || !r->desc.Resume) return 1;
        r->desc.Resume();
        r->flags &= ~MODULE_PAUSED;
        return 0;
    }
    for (ModuleRecord* r = module_tail; r; r = r->prev)
    {
        if ((r->flags & MODULE_PAUSED) && r->desc.Resume)
        {
            r->desc.Resume();
            r->flags &= ~MODULE_PAUSED;
        }
    }
    return 0;
}

// The Initialize pointer serves as the module's identity. If it was registered more than once, the
// oldest record's id is returned; 0 means none.
ModuleId Module_FindByInit(ModuleInitFunc initialize)
{
    for (ModuleRecord* r = module_head; r; r = r->next)
    {
        if (r->desc.Initialize == initialize) return r->id;
    }
    return 0;
}

int ModuleLife_Initialize(ModuleLife& life, SystemServices* services, ModuleDesc* desc,
                          const ModuleDesc& entries)
{
    life.services = services;
    services->LogStatus("Initialize: %s System ", life.name);
    if (life.initialised)
    {
        services->LogStatus("(Fail)\n");
        services->LogError("%s_SysInitialize: Attempt to reinitialize %s system\n", life.prefix,
                           life.name);
        return 1;
    }
    life.initialised = true;
    // Not reached on a refused call, so the caller must look at the result before using desc.
    if (desc) *desc = entries;
    services->LogStatus("(Success)\n");
    return 0;
}

// Changes no state: after a true result the module creates what it needs and then calls
// ModuleLife_EndStartup, which sets started.
bool ModuleLife_BeginStartup(ModuleLife& life)
{
    SystemServices* s = life.services;
    if (!s) return false; // never initialised: there is no log to report to
    s->LogStatus("Startup: %s System ", life.name);
    if (!life.initialised)
    {
        s->LogStatus("(Fail)\n");
        s->LogError("%s_SysStartup: Attempt to Start uninitialized %s system\n", life.prefix,
                    life.name);
        return false;
    }
    if (life.started)
    {
        s->LogStatus("(Fail)\n");
        s->LogError("%s_SysStartup: Attempt to restart %s system\n", life.prefix, life.name);
        return false;
    }
    return true;
}

// Uses the services unchecked, relying on ModuleLife_BeginStartup having returned true. A failed
// start leaves started false, so another attempt is accepted.
int ModuleLife_EndStartup(ModuleLife& life, bool ok)
{
    life.started = ok;
    life.services->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

// The earlier state is returned so that a module releases its run-time state once: a second
// shut-down gets false, and so does one after a failed start-up.
bool ModuleLife_Shutdown(ModuleLife& life)
{
    SystemServices* s = life.services;
    bool was = life.started;
    if (s)
    {
        s->LogStatus("Shutdown: %s System.\n", life.name);
        if (!was)
            s->LogError("%s_SysShutdown: Attempt to shutdown stopped %s module\n", life.prefix,
                        life.name);
    }
    life.started = false;
    return was;
}

void ModuleLife_Terminate(ModuleLife& life)
{
    SystemServices* s = life.services;
    if (s)
    {
        s->LogStatus("Terminate: %s System.\n", life.name);
        if (!life.initialised)
            s->LogError("%s_SysTerminate: Attempt to terminate non-initialized %s module\n",
                        life.prefix, life.name);
    }
    life.initialised = false;
}

// The tag fills bytes 0 to 3, the version 4 to 7 and the length 8 to 11. The tag must have at
// least four bytes; a terminator is not written.
int ModuleLife_WriteEmptyBlock(SysWriteFunc write, const char* tag)
{
    uint8_t block[12];
    memcpy(block, tag, 4);
    Bytes_PutU32(block + 4, 1);
    Bytes_PutU32(block + 8, 0);
    return write(block, sizeof(block));
}

bool ModuleLife_ReadEmptyBlock(SysReadFunc read, const char* tag)
{
    uint8_t block[12];
    // All 12 bytes are taken before the comparison, so a block that does not match is used up as
    // well.
    if (read(block, sizeof(block)) != 0) return false;
    return memcmp(block, tag, 4) == 0 && Bytes_GetU32(block + 4) == 1 &&
           Bytes_GetU32(block + 8) == 0;
}

int ModuleLife_SaveEmpty(ModuleLife& life, SysWriteFunc write, const char* tag)
{
    life.services->LogStatus("Saving: %s System ", life.name);
    ModuleLife_WriteEmptyBlock(write, tag);
    life.services->LogStatus("(Success)\n");
    return 0;
}

// Needs ModuleLife_Initialize first for the services. A failed read and a block that does not
// match both give 1.
int ModuleLife_RestoreEmpty(ModuleLife& life, SysReadFunc read, const char* tag)
{
    life.services->LogStatus("Restoring: %s System ", life.name);
    bool ok = ModuleLife_ReadEmptyBlock(read, tag);
    life.services->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}
