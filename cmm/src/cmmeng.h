// The registry of named native functions on the root symbol table, calls by name, and the
// compile-error reporter of the script front end.
#pragma once
#include <cstdint>
#include <type_traits>

#include "cmm/src/symbol.h"
#include "util/src/sysserv.h"

// One argument word of a native call. Words carry numbers and addresses alike (actors,
// records, messages, the save writer), so they are pointer-sized.
typedef intptr_t CmmWord;

// A native function: argc words at argv. The result is a word too, since some callers keep it
// as a handle.
typedef CmmWord (*CmmFunc)(int argc, CmmWord* argv);

// CmmEng_CallFunc copies its arguments into an array of this many words.
constexpr int CMMENG_MAX_ARGS = 10;
// Compile errors beyond this many abort the compile.
constexpr int CMMENG_MAX_ERRORS = 10;

// Turns a call argument into a word: integers and enumerations by value, pointers (function
// pointers included) by address.
template <typename T> inline CmmWord CmmEng_Word(T value)
{
    if constexpr (std::is_null_pointer_v<T>)
        return 0;
    else if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<CmmWord>(value);
    else
    {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>,
                      "native call arguments are integers or pointers");
        return static_cast<CmmWord>(value);
    }
}

// The reverse for the callee: an argument word as the pointer it carries.
template <typename T> inline T* CmmEng_Ptr(CmmWord word)
{
    return reinterpret_cast<T*>(word);
}

// Used by the Cmm module: the services the engine file logs through.
void CmmEng_SetServices(SystemServices* services);
SystemServices* CmmEng_GetServices(void);

int CmmEng_SetRootTable(SymbolTable* table);
SymbolTable* CmmEng_GetRootTable(void);
SymbolEntry* CmmEng_FindSymbol(const char* name);

// 0 when registered; 1 without a root table, on a name conflict (the first registration
// stays) or when the symbol cannot be added. `unused` is not read.
int CmmEng_AddFunc(const char* name, CmmFunc function, CmmWord unused);

// Calls `name` with the first argc of `words` (of which `supplied` are given), copied into a
// local array of CMMENG_MAX_ARGS words. Returns the function's result, or 0 after logging when
// there is no root table, the name is unknown or not a function, or argc is outside
// 0..CMMENG_MAX_ARGS or beyond the words supplied.
CmmWord CmmEng_CallFuncWords(const char* name, int argc, const CmmWord* words, int supplied);

// CmmEng_CallFunc(name, argc, arg...): each argument becomes one word (see CmmEng_Word).
template <typename... Args> inline CmmWord CmmEng_CallFunc(const char* name, int argc, Args... args)
{
    const CmmWord words[sizeof...(Args) + 1] = {CmmEng_Word(args)..., 0};
    return CmmEng_CallFuncWords(name, argc, words, static_cast<int>(sizeof...(Args)));
}

// The same checks, then calls with the caller's own vector (no copy, no limit).
CmmWord CmmEng_CallFuncArgv(const char* name, int argc, CmmWord* argv);

// Counts a compile error and logs it with the lexer's current line; past CMMENG_MAX_ERRORS
// it raises the abort flag.
void CmmEng_Error(int type, const char* text);
// A compile starts with no errors and the abort flag clear.
void CmmEng_ResetErrors(void);
int CmmEng_GetErrorCount(void);
int CmmEng_GetAbort(void);
