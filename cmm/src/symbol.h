// The Symbol module: tables that map names to values, filed in 26 buckets by the name's first
// letter taken in upper case. Names compare exactly, so "Alpha" and "alpha" share a bucket but
// are different names.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

constexpr int SYMBOL_BUCKETS = 26;
constexpr uint32_t SYMBOL_TYPE_NATIVE = 128; // the value is a native function

// A symbol's value: a number, or an address (a native function, a sector).
typedef uintptr_t SymbolValue;

struct SymbolEntry
{
    char* name; // private copy
    SymbolValue value;
    uint32_t unused;
    uint32_t type;     // 0 as created
    SymbolEntry* next; // next of the same bucket, older
};

struct SymbolTable
{
    uintptr_t id; // the table's own address, checked on every operation
    SymbolEntry* buckets[SYMBOL_BUCKETS];
    SymbolTable* next; // global chain of all tables, newest first
};

int Symbol_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Symbol_SysTerminate(void);
int Symbol_SysStartup(void);
void Symbol_SysShutdown(void);
int Symbol_Save(SysWriteFunc write);
int Symbol_Restore(SysReadFunc read);
int Symbol_Pause(void);
void Symbol_Resume(void);

SymbolTable* Symbol_NewTable(void);
// A new entry of type 0 at the head of its bucket; duplicates are not checked.
SymbolEntry* Symbol_AddSymbol(SymbolTable* which, const char* name);
// The newest entry of exactly that name, or null.
SymbolEntry* Symbol_Fetch(SymbolTable* which, const char* name);
// Frees every entry; the table itself stays allocated and on the chain.
int Symbol_FreeTable(SymbolTable* tableID);
int Symbol_CheckTable(SymbolTable* tableID);
