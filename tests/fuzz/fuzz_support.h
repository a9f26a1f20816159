// What every fuzz target shares: its seeds, a scratch folder of its own process, and a quiet
// services table. A target file defines LLVMFuzzerTestOneInput and FuzzTarget_Seeds; the same
// file links with libFuzzer (./build.sh fuzz) or with the replay main (a ctest in every build).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "util/src/sysserv.h"

typedef std::vector<uint8_t> FuzzBytes;

// The seed corpus of a target, made by code: named inputs.
struct FuzzSeeds
{
    std::vector<std::pair<std::string, FuzzBytes>> items;
    void Add(const std::string& name, const FuzzBytes& bytes) { items.emplace_back(name, bytes); }
    void Add(const std::string& name, const std::string& text)
    {
        items.emplace_back(name, FuzzBytes(text.begin(), text.end()));
    }
};

// Defined by each target: fills `seeds` with small valid inputs, near-misses and every input
// that once made the target fail.
void FuzzTarget_Seeds(FuzzSeeds& seeds);

// A module a target starts: initialised over the target's services, then started (no startup
// for the modules that only initialise).
struct FuzzModule
{
    ModuleInitFunc initialize;
    int (*startup)(void);
};
#define FUZZ_MODULE(prefix)                                                                        \
    FuzzModule                                                                                     \
    {                                                                                              \
        prefix##_SysInitialize, prefix##_SysStartup                                                \
    }
// Starts the modules in the order given; what a failed start leaves is the target's to meet.
void Fuzz_StartModules(SystemServices* services, std::initializer_list<FuzzModule> modules);

// Little-endian writers for building seeds.
void Fuzz_PutU8(FuzzBytes& out, uint32_t value);
void Fuzz_PutU16(FuzzBytes& out, uint32_t value);
void Fuzz_PutU32(FuzzBytes& out, uint32_t value);
void Fuzz_PutText(FuzzBytes& out, const std::string& text); // without a terminator
void Fuzz_PutF32(FuzzBytes& out, float value);

// The input read in turn as a saved stream: a read past its end fails as a short file does.
void Fuzz_SetStream(const uint8_t* data, size_t size);
int Fuzz_StreamRead(void* out, uint32_t bytes);
// Write sinks that keep nothing, for saving again what was read (both slot shapes).
int Fuzz_Discard(void* data, uint32_t bytes);
int Fuzz_DiscardConst(const void* data, uint32_t bytes);

// A folder of this process, removed when it ends (the settings store lives in it too).
const std::string& Fuzz_ScratchDir();
// Writes the input as the file `name` of the scratch folder; its path.
std::string Fuzz_WriteFile(const char* name, const uint8_t* data, size_t size);

// The shell's services table with silent log slots and a fatal slot that aborts (a fatal stop
// on outside input is a finding). The table is the shared one (pServices).
SystemServices* Fuzz_Services();
// The same, with a main handle heap of `kilobytes` KB made once.
SystemServices* Fuzz_ServicesWithHeap(uint32_t kilobytes);
