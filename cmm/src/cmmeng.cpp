/*
 * Keeps named native functions on one root symbol table, calls them by name, and counts compile
 * errors. Both call forms go through cmmEng_Resolve, which logs a failure and returns null; they
 * then return 0, so a caller cannot tell a failed call from a function that returned 0. The table
 * must be set before functions are added or called. Logging is skipped while no services are set.
 */
#include "cmm/src/cmmeng.h"

#include "cmm/src/cmmlex.h"

namespace
{
SystemServices* cmmEng_services = nullptr;
SymbolTable* cmmEng_rootTable = nullptr;
int cmmEng_errorCount = 0;
int cmmEng_maxErrors = CMMENG_MAX_ERRORS;
int cmmEng_abort = 0;

void cmmEng_LogError(const char* format, const char* name, int number = 0)
{
    if (cmmEng_services) cmmEng_services->LogError(format, name, number);
}

// The checks shared by both call forms: the native function of `name`, or null after logging.
CmmFunc cmmEng_Resolve(const char* name)
{
    if (!cmmEng_rootTable)
    {
        if (cmmEng_services)
            cmmEng_services->LogError("CmmEng_CallFunc: No root symbol table set\n");
        return nullptr;
    }
    if (!name) name = "";
    SymbolEntry* entry = Symbol_Fetch(cmmEng_rootTable, name);
    if (!entry)
    {
        cmmEng_LogError("CmmEng_CallFunc: Function %s, symbol not found\n", name);
        return nullptr;
    }
    // The value is read as a function address only past this check.
    if (entry->type != SYMBOL_TYPE_NATIVE)
    {
        cmmEng_LogError("CmmEng_CallFunc: Symbol %s is not a function\n", name);
        return nullptr;
    }
    return reinterpret_cast<CmmFunc>(entry->value);
}
} // namespace

void CmmEng_SetServices(SystemServices* services)
{
    cmmEng_services = services;
}
SystemServices* CmmEng_GetServices(void)
{
    return cmmEng_services;
}

int CmmEng_SetRootTable(SymbolTable* table)
{
    cmmEng_rootTable = table;
    return 0;
}

SymbolTable* CmmEng_GetRootTable(void)
{
    return cmmEng_rootTable;
}

SymbolEntry* CmmEng_FindSymbol(const char* name)
{
    if (!cmmEng_rootTable) return nullptr;
    return Symbol_Fetch(cmmEng_rootTable, name);
}

int CmmEng_AddFunc(const char* name, CmmFunc function, CmmWord)
{
    if (!cmmEng_rootTable) return 1;
    if (!name) name = "";
    if (Symbol_Fetch(cmmEng_rootTable, name))
    {
        cmmEng_LogError("CmmEng_AddFunc: Can't add func %s, symbol conflict\n", name);
        return 1;
    }
    SymbolEntry* entry = Symbol_AddSymbol(cmmEng_rootTable, name);
    if (!entry) return 1;
    entry->value = reinterpret_cast<SymbolValue>(function);
    entry->type = SYMBOL_TYPE_NATIVE;
    return 0;
}

CmmWord CmmEng_CallFuncWords(const char* name, int argc, const CmmWord* words, int supplied)
{
    CmmFunc function = cmmEng_Resolve(name);
    if (!function) return 0;
    // The copy is bounded: a count beyond the array or beyond what the caller gave is refused
    // rather than read past either end.
    if (argc < 0 || argc > CMMENG_MAX_ARGS || argc > supplied)
    {
        cmmEng_LogError("CmmEng_CallFunc: Function %s, bad argument count %d\n", name, argc);
        return 0;
    }
    // Unused slots are zero, so with argc 2 the function finds 0 in argv[2] to argv[9].
    CmmWord argv[CMMENG_MAX_ARGS] = {};
    for (int i = 0; i < argc; ++i) argv[i] = words[i];
    return function(argc, argv);
}

CmmWord CmmEng_CallFuncArgv(const char* name, int argc, CmmWord* argv)
{
    CmmFunc function = cmmEng_Resolve(name);
    if (!function) return 0;
    // The function works on the caller's own array, so whatever it writes there is visible to the
    // caller.
    return function(argc, argv);
}

void CmmEng_Error(int type, const char* text)
{
    ++cmmEng_errorCount;
    if (cmmEng_services)
    {
        cmmEng_services->LogError("CmmEng_Error: Type %d occured: '%s'.\n", type, text);
        cmmEng_services->LogError("\t line: %d - '%s'\n", CmmLex_GetLineCount(),
                                  CmmLex_GetLineText());
    }
    // With the limit at 10, the eleventh error raises the flag. Nothing is stopped here: the
    // parsing loops have to poll the flag, and later errors are still counted and logged.
    if (cmmEng_errorCount > cmmEng_maxErrors)
    {
        if (cmmEng_services)
            cmmEng_services->LogError(
                "CmmEng_Error: Max error count exceeded... Compile Aborted.\n");
        cmmEng_abort = 1;
    }
}

void CmmEng_ResetErrors(void)
{
    cmmEng_errorCount = 0;
    cmmEng_abort = 0;
}

int CmmEng_GetErrorCount(void)
{
    return cmmEng_errorCount;
}
int CmmEng_GetAbort(void)
{
    return cmmEng_abort;
}
