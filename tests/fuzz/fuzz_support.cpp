/*
 * Gives the fuzz targets their common ground: helpers that build seed bytes, a bounded input
 * stream, a private scratch folder and one shared service table. The folder and the environment
 * variables are set up during static initialisation, before main. The service table is filled at
 * the first request, with silent logs, a fake clock and a fatal stop that aborts; the handle heap
 * is added to it on demand. When a seed folder is named in the environment, LLVMFuzzerInitialize
 * writes the target's seeds there and ends the process.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/host_clock.h"
#include "host/host_fatal.h"
#include "util/src/memory.h"
#include "win/src/shell/services.h"

namespace
{
int fuzz_Quiet(const char*, ...)
{
    return 0;
}

// Aborting turns a fatal stop into a crash that the fuzzer records with its input. Null strings
// are replaced because printing null with %s is undefined.
[[noreturn]] void fuzz_Fatal(const char* message, const char* file, int line)
{
    fprintf(stderr, "fatal stop: %s (%s:%d)\n", message ? message : "", file ? file : "", line);
    abort();
}

void fuzz_FatalHook(const char* message, const char* file, int line)
{
    fuzz_Fatal(message, file, line);
}

struct FuzzScratch
{
    std::string path;
    // Remembered so that a forked child, which inherits this object, does not delete the parent's
    // folder when it exits.
    pid_t owner = getpid();
    FuzzScratch()
    {
        // Memory-backed when the machine has it: the store syncs every write, and every input
        // is written as a file first.
        const char* tmp = getenv("TMPDIR");
        std::error_code ignored;
        // A non-empty TMPDIR wins, then /dev/shm, then /tmp. Process 4321 might get
        // /dev/shm/dustrel-fuzz-4321/. A folder left under the same process number is removed
        // first.
        std::filesystem::path base = tmp && tmp[0] ? tmp
                                     : std::filesystem::is_directory("/dev/shm", ignored)
                                         ? "/dev/shm"
                                         : "/tmp";
        path = (base / ("dustrel-fuzz-" + std::to_string(owner))).string();
        std::filesystem::remove_all(path, ignored);
        std::filesystem::create_directories(path, ignored);
        path += "/";
        // No target may touch the settings of the machine, and none may wait on a box.
        setenv("DUSTREL_REGISTRY", (path + "registry.txt").c_str(), 1);
        setenv("DUSTREL_HEADLESS", "1", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    ~FuzzScratch()
    {
        if (getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

FuzzScratch& fuzz_Scratch()
{
    // A local static is made at its first use, so the folder exists even if another file's
    // initialiser asks for it before fuzz_early is set.
    static FuzzScratch scratch;
    return scratch;
}

// Made before any target code runs, so the environment holds from the start.
[[maybe_unused]] FuzzScratch& fuzz_early = fuzz_Scratch();
} // namespace

void Fuzz_PutU8(FuzzBytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
}
void Fuzz_PutU16(FuzzBytes& out, uint32_t value)
{
    // Low byte first whatever the machine: 0x1234 becomes 34 12. Bits above the sixteenth are
    // dropped.
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void Fuzz_PutU32(FuzzBytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void Fuzz_PutText(FuzzBytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}
void Fuzz_PutF32(FuzzBytes& out, float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    Fuzz_PutU32(out, bits);
}

namespace
{
const uint8_t* fuzz_streamData = nullptr;
size_t fuzz_streamSize = 0;
size_t fuzz_streamAt = 0;
} // namespace
void Fuzz_SetStream(const uint8_t* data, size_t size)
{
    // Only the pointer is kept, so the data must stay alive until the last Fuzz_StreamRead.
    fuzz_streamData = data;
    fuzz_streamSize = size;
    fuzz_streamAt = 0;
}
int Fuzz_StreamRead(void* out, uint32_t bytes)
{
    // Subtracting keeps the test from overflowing, as the position never passes the size. A read
    // is all or nothing: with 10 bytes and the position at 8, asking for 4 returns 1 and the
    // position stays at 8.
    if (bytes > fuzz_streamSize - fuzz_streamAt) return 1;
    if (bytes) memcpy(out, fuzz_streamData + fuzz_streamAt, bytes);
    fuzz_streamAt += bytes;
    return 0;
}
int Fuzz_Discard(void*, uint32_t)
{
    return 0;
}
int Fuzz_DiscardConst(const void*, uint32_t)
{
    return 0;
}

// Modules start in list order, each fully before the next, so a module must come after those it
// depends on. A null startup is skipped.
void Fuzz_StartModules(SystemServices* services, std::initializer_list<FuzzModule> modules)
{
    for (const FuzzModule& m : modules)
    {
        ModuleDesc desc{};
        m.initialize(services, &desc);
        if (m.startup) m.startup();
    }
}

const std::string& Fuzz_ScratchDir()
{
    return fuzz_Scratch().path;
}

std::string Fuzz_WriteFile(const char* name, const uint8_t* data, size_t size)
{
    std::string path = Fuzz_ScratchDir() + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) fuzz_Fatal("cannot write the scratch file", path.c_str(), 0);
    // An empty input still leaves an empty file, replacing what an earlier input wrote under that
    // name.
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    return path;
}

SystemServices* Fuzz_Services()
{
    static SystemServices table{};
    static bool made = false;
    if (!made)
    {
        made = true;
        // The clock starts at 0 and is not the machine's, so timing cannot make two runs of one
        // input differ.
        Host_UseFakeClock(true);
        Host_SetFakeTime(0);
        Services_FillTable(&table);
        table.LogStatus = fuzz_Quiet;
        table.LogMessage = fuzz_Quiet;
        table.LogWarning = fuzz_Quiet;
        table.LogError = fuzz_Quiet;
        table.LogDebug = fuzz_Quiet;
        table.Fatal = fuzz_Fatal;
        Host_SetFatalHook(fuzz_FatalHook);
    }
    return &table;
}

SystemServices* Fuzz_ServicesWithHeap(uint32_t kilobytes)
{
    SystemServices* s = Fuzz_Services();
    // Only the call that finds no heap makes one; the size given by later calls is ignored.
    if (!MainHandleHeap)
    {
        // The product is 32-bit: 8192 gives 8388608 bytes, while 4194304 kilobytes or more would
        // wrap.
        uint32_t bytes = kilobytes * 1024;
        void* block = s->Alloc(bytes);
        MainHandleHeap = Memory_CreateHeap(block, bytes, 4096);
        if (!MainHandleHeap) fuzz_Fatal("cannot make the handle heap", __FILE__, __LINE__);
    }
    return s;
}

// libFuzzer calls this first; with DUSTREL_FUZZ_SEEDS set the program writes its seed corpus
// into that folder and ends, so the clang build makes its corpus with the same code.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* dir = getenv("DUSTREL_FUZZ_SEEDS");
    if (!dir || !dir[0]) return 0;
    FuzzSeeds seeds;
    FuzzTarget_Seeds(seeds);
    std::filesystem::create_directories(dir);
    for (const auto& [name, bytes] : seeds.items)
    {
        std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    printf("%zu seeds written to %s\n", seeds.items.size(), dir);
    // Ends before any fuzzing starts. exit still runs the static destructors, so the scratch
    // folder is removed.
    exit(0);
}
