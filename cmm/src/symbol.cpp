/*
 * Keeps tables of named values and runs the life cycle of the module that owns them. Each new
 * table joins the head of one global chain, which shutdown walks to free the entries of every
 * table on it. Adding and fetching pick a bucket by the name's first letter and first check the
 * table's id word. Memory and logging both go through the services held in symbol_life, so the
 * module has to be initialised before tables can be made.
 */
#include "cmm/src/symbol.h"

#include <cstdlib>
#include <cstring>

#include "util/src/module.h"

namespace
{
ModuleLife symbol_life = {"Symbol", "Symbol"};
SymbolTable* symbol_chain = nullptr; // newest first

// A table whose id word is not its own address is a stray or freed pointer: stop at once,
// naming the failing check. A null table fails the same check rather than crashing.
#define SYMBOL_CHECK_ID(table, text)                                                               \
    do {                                                                                           \
        if (!(table) || (table)->id != reinterpret_cast<uintptr_t>(table))                         \
            symbol_Fatal(text, __LINE__);                                                          \
    } while (0)

[[noreturn]] void symbol_Fatal(const char* text, int line)
{
    if (symbol_life.services) symbol_life.services->Fatal(text, "c:\\proj\\cmm\\src\\symbol", line);
    // Keeps the promise not to return even when there are no services or Fatal comes back.
    abort();
}

// The bucket of a name, or -1 when its first character is not a letter.
int symbol_Bucket(const char* name)
{
    // Only ASCII letters are folded: "beta" and "Beta" both give 1, while "_x" and an empty name
    // give -1.
    unsigned char c = static_cast<unsigned char>(name[0]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return -1;
    return c - 'A';
}

void symbol_FreeEntries(SymbolTable* table)
{
    SystemServices* s = symbol_life.services;
    // The reference makes the loop advance the bucket head itself, so each bucket ends null and a
    // second call on the same table frees nothing twice.
    for (SymbolEntry*& head : table->buckets)
    {
        while (head)
        {
            SymbolEntry* next = head->next;
            s->Free(head->name);
            s->Free(head);
            head = next;
        }
    }
}
} // namespace

MODULE_LIFE_INITIALIZE(Symbol, symbol_life, Symbol_SysStartup, Symbol_SysShutdown, Symbol_Save,
                       Symbol_Restore, Symbol_Pause, Symbol_Resume)

void Symbol_SysTerminate(void)
{
    SystemServices* s = symbol_life.services;
    if (s)
    {
        s->LogStatus("Terminate: Symbol System.\n");
        if (!symbol_life.initialised)
            s->LogError(
                "Symbol_SysTerminate: Attempt to terminate non-initialized Symbol symbol\n");
    }
    symbol_life.initialised = false;
}

int Symbol_SysStartup(void)
{
    // Never initialised: there are no services to log through.
    if (!symbol_life.services || !ModuleLife_BeginStartup(symbol_life)) return 1;
    // The chain starts empty, so Symbol_SysShutdown reaches only tables made after this point.
    symbol_chain = nullptr;
    return ModuleLife_EndStartup(symbol_life, true);
}

void Symbol_SysShutdown(void)
{
    SystemServices* s = symbol_life.services;
    if (!s) return;
    s->LogStatus("Shutdown: Symbol System.\n");
    if (!symbol_life.started)
    {
        s->LogError("Symbol_SysShutdown: Attempt to shutdown stopped Symbol symbol\n");
        return;
    }
    while (symbol_chain)
    {
        SymbolTable* pTable = symbol_chain;
        symbol_chain = pTable->next;
        pTable->next = nullptr;
        SYMBOL_CHECK_ID(pTable,
                        "(SymbolTable*)pTable == (SymbolTable*)( ((SymbolTable*)pTable)->id )");
        symbol_FreeEntries(pTable);
    }
    symbol_life.started = false;
}

// Symbols are not part of the saved state: the writer is ignored and 0 reports success.
int Symbol_Save(SysWriteFunc)
{
    symbol_life.services->LogStatus("Saving: Symbol System (Success)\n");
    return 0;
}

int Symbol_Restore(SysReadFunc)
{
    symbol_life.services->LogStatus("Restoring: Symbol System (Success)\n");
    return 0;
}

int Symbol_Pause(void)
{
    return 0;
}
void Symbol_Resume(void) {}

SymbolTable* Symbol_NewTable(void)
{
    SystemServices* s = symbol_life.services;
    if (!s) return nullptr;
    auto* table = static_cast<SymbolTable*>(s->Alloc(sizeof(SymbolTable)));
    if (!table) return nullptr;
    // A table copied to another address fails the check, since its id still holds the first
    // address.
    table->id = reinterpret_cast<uintptr_t>(table);
    for (SymbolEntry*& head : table->buckets) head = nullptr;
    table->next = symbol_chain;
    symbol_chain = table;
    return table;
}

SymbolEntry* Symbol_AddSymbol(SymbolTable* which, const char* name)
{
    SYMBOL_CHECK_ID(which, "(SymbolTable*)which == (SymbolTable*)( ((SymbolTable*)which)->id )");
    SystemServices* s = symbol_life.services;
    // A null name becomes an empty one, which has no bucket and so ends in the error below.
    if (!name) name = "";
    int bucket = symbol_Bucket(name);
    if (bucket < 0)
    {
        s->LogError("Symbol_AddSymbol: %s is an invalid symbol\n", name);
        return nullptr;
    }
    size_t length = strlen(name) + 1;
    auto* entry = static_cast<SymbolEntry*>(s->Alloc(sizeof(SymbolEntry)));
    // The second allocation is tried only after the first succeeds, so a null copy covers both
    // failures and at most the entry has to be given back.
    char* copy = entry ? static_cast<char*>(s->Alloc(static_cast<uint32_t>(length))) : nullptr;
    if (!copy)
    {
        if (entry) s->Free(entry);
        s->LogError("Symbol_AddSymbol: memory allocation failure adding symbol %s\n", name);
        return nullptr;
    }
    memcpy(copy, name, length);
    entry->name = copy;
    entry->value = 0;
    entry->unused = 0;
    entry->type = 0;
    // Going in at the head makes a later entry hide an older one of the same name from
    // Symbol_Fetch.
    entry->next = which->buckets[bucket];
    which->buckets[bucket] = entry;
    return entry;
}

SymbolEntry* Symbol_Fetch(SymbolTable* which, const char* name)
{
    SYMBOL_CHECK_ID(which, "(SymbolTable*)which == (SymbolTable*)( ((SymbolTable*)which)->id )");
    // An empty or null name is simply not found; only a name with a wrong first character is
    // logged.
    if (!name || !name[0]) return nullptr;
    int bucket = symbol_Bucket(name);
    if (bucket < 0)
    {
        symbol_life.services->LogError("Symbol_Fetch: %s is an invalid symbol\n", name);
        return nullptr;
    }
    for (SymbolEntry* e = which->buckets[bucket]; e; e = e->next)
    {
        if (strcmp(e->name, name) == 0) return e;
    }
    return nullptr;
}

int Symbol_FreeTable(SymbolTable* tableID)
{
    SYMBOL_CHECK_ID(tableID,
                    "(SymbolTable*)tableID == (SymbolTable*)( ((SymbolTable*)tableID)->id )");
    // The buckets are left null, so the table can take new symbols afterwards.
    symbol_FreeEntries(tableID);
    return 0;
}

int Symbol_CheckTable(SymbolTable* tableID)
{
    // A bad table does not come back as an error code: the program stops in the check, so 0 is the
    // only result.
    SYMBOL_CHECK_ID(tableID,
                    "(SymbolTable*)tableID == (SymbolTable*)( ((SymbolTable*)tableID)->id )");
    return 0;
}
