// The process entry: the registry patch list, the single-instance check, the key tables and the
// argument vector, then the game's main function.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "host/host_clock.h"
#include "host/host_file.h"
#include "host/host_instance.h"
#include "host/host_library.h"
#include "host/host_registry.h"
#include "win/src/shell/cmdline.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/wiring.h"

namespace
{
// Runs everything between the process start and the game's main function, then returns that
// function's result. Main_WinMain sets the order: link tables, program folder, registry patch,
// stored settings, instance check, key setup, argument vector. The patch path is a small pipeline
// in which one function cuts lines, one cuts quoted words and one writes the value, and bad lines
// are dropped without stopping the rest. The steps share ProgramPath, ProgramDirectory and
// AppName, which are filled before Main_Main runs.
constexpr size_t REGPATCH_LINE = 200; // longer lines are not the format and are skipped
constexpr size_t REGPATCH_WORD = 180;

// Reads the next line: printable characters ended by any character below 32. Control
// characters between lines are skipped; a last line that nothing ends is not a line. Returns
// false at the end; `usable` is false for a line too long to be the format.
bool regpatch_NextLine(FILE* file, std::string& line, bool& usable)
{
    line.clear();
    usable = true;
    int c;
    while ((c = fgetc(file)) != EOF)
    {
        if (c < 32)
        {
            if (line.empty() && usable) continue;
            return true;
        }
        if (line.size() < REGPATCH_LINE)
            line.push_back(static_cast<char>(c));
        else
        {
            // Only the flag is kept for an overlong line. Reading goes on to its end, so the tail
            // isn't taken for a new line: of 201 characters, the last one trips this branch.
            usable = false;
            line.clear();
        }
    }
    return false;
}

// Three words in single quotes; false when the line does not hold them.
bool regpatch_Words(const std::string& line, std::string words[3])
{
    // The index i stands just past the last closing quote. For 'U' 'a' 'b' the first word has i =
    // 0 and end = 2, so its length is 1 and the scan resumes at 3. A quote can't be escaped, words
    // may be empty, and text after the third word is ignored.
    size_t i = 0;
    for (int w = 0; w < 3; ++w)
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '\'') return false;
        size_t end = line.find('\'', i + 1);
        if (end == std::string::npos || end - i - 1 > REGPATCH_WORD) return false;
        words[w] = line.substr(i + 1, end - i - 1);
        i = end + 1;
    }
    return true;
}

void regpatch_Apply(const std::string& line)
{
    std::string words[3];
    if (!regpatch_Words(line, words) || words[0].empty()) return;
    static char defaultUser[1] = {0};
    uintptr_t selector;
    switch (words[0][0])
    {
        case '1':
            selector = PLATFORM_REG_V11;
            break;
        case 'A':
            selector = PLATFORM_REG_MACHINE;
            break;
        case 'U':
            selector = reinterpret_cast<uintptr_t>(defaultUser);
            break;
        default:
            return;
    }
    // The first character chose the root and the rest is the key path, so 'Aabc' writes under the
    // machine root with subkey abc.
    std::string subkey = words[0].substr(1);
    Platform_SetRegValue(selector, subkey.c_str(), words[1].c_str(), words[2].c_str());
}

// The hook library is outside the game; it is only ever taken from the program's own folder.
void winentry_HookOff()
{
    std::string path = std::string(ProgramDirectory) + "DUHOOK.DLL";
    if (!Host_FileExists(path.c_str())) return;
    HostLibrary* hook = Host_LoadLibrary(path.c_str(), nullptr);
    if (!hook) return;
    void* off = Host_GetLibraryEntry(hook, "HookOff");
    if (off) reinterpret_cast<void (*)(void)>(off)();
    Host_FreeLibrary(hook);
}

// One game per settings store: two stores are two installations, which may run side by side.
bool winentry_OtherInstance()
{
    // The prefix takes 8 characters and the hash 16 on a 64-bit build, so with the terminator 25
    // of the 40 bytes are used.
    char name[40];
    snprintf(name, sizeof(name), "dustrel-%016zx", std::hash<std::string>{}(Host_RegStorePath()));
    return Host_AcquireInstanceLock(name) == HostInstanceResult::Running;
}

int32_t winentry_ScanSetting(const char* name, const char* fallback)
{
    // Room for three digits and the terminator. The buffer starts as the fallback and is written
    // back after the read, so the setting is present in the store from the first run.
    char text[4];
    snprintf(text, sizeof(text), "%s", fallback);
    Platform_GetBaseValue(name, text, sizeof(text));
    Platform_SetBaseValue(name, text);
    return atoi(text);
}
} // namespace

// The first line is the list's version, and a list whose version matches the stored one is not
// applied again. The caller keeps ownership of the file and closes it.
void Main_ApplyRegPatch(FILE* file)
{
    if (!file) return;
    std::string version;
    bool usable;
    if (!regpatch_NextLine(file, version, usable) || !usable || version.size() > REGPATCH_WORD)
        return;
    char stored[REGPATCH_WORD + 2] = "";
    if (Platform_GetBaseValue("RegPatchVersion", stored, sizeof(stored)) == 0 && version == stored)
        return;
    Platform_SetBaseValue("RegPatchVersion", version.c_str());
    std::string line;
    while (regpatch_NextLine(file, line, usable))
        if (usable) regpatch_Apply(line);
}

int Main_SplitCommandLine(const char* programPath, const char* commandLine, char* storage,
                          uint32_t storageSize, char** argv, int maxArgs)
{
    if (!storage || storageSize == 0 || maxArgs < 1) return 0;
    snprintf(storage, storageSize, "%s", programPath ? programPath : "");
    size_t used = strlen(storage) + 1;
    int argc = 0;
    argv[argc++] = storage;
    const char* p = commandLine ? commandLine : "";
    while (*p && argc < maxArgs)
    {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
        size_t length = static_cast<size_t>(p - start);
        // An argument that doesn't fit whole ends the list; it is never cut short. With a
        // 7-character program path used starts at 8, so "-x  foo" puts -x at 8 and foo at 11,
        // leaving used at 15 and argc at 3. Quotes have no meaning here, so a quoted phrase splits
        // at its blanks.
        if (used + length + 1 > storageSize) break;
        memcpy(storage + used, start, length);
        storage[used + length] = 0;
        argv[argc++] = storage + used;
        used += length + 1;
    }
    return argc;
}

int Main_WinMain(const char* programPath, const char* commandLine)
{
    Main_WireLinks();
    snprintf(ProgramPath, sizeof(ProgramPath), "%s", programPath ? programPath : "");
    std::string directory = programPath ? programPath : "";
    size_t cut = directory.find_last_of("\\/");
    // The separator stays, so file names can be appended directly: /opt/game/run gives /opt/game/.
    // Without a separator the folder is empty.
    directory = cut == std::string::npos ? std::string() : directory.substr(0, cut + 1);
    snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s", directory.c_str());

    FILE* patch = Host_FileOpen((directory + "regpatch.lst").c_str(), "rt");
    if (patch)
    {
        Main_ApplyRegPatch(patch);
        fclose(patch);
    }

    Platform_SetStartTime(Host_GetTime());
    if (Platform_LoadString(1000, AppName, sizeof(AppName)) == 0)
        snprintf(AppName, sizeof(AppName), "Dustrel");

    std::string line = commandLine ? commandLine : "";
    std::string masked(line.size() + 64, '\0');
    main_MaskCommandLine(line.c_str(), masked.data(), static_cast<uint32_t>(masked.size()));
    // The store gets the masked copy, while the argument vector below is built from the unmasked
    // line.
    Platform_SetBaseValue("Last Command Line", masked.c_str());
    Platform_SetRegValue(PLATFORM_REG_V11, nullptr, "Dustrel", "v1.1");

    char multiple[8] = "N";
    Platform_GetBaseValue("Multiple Windows", multiple, sizeof(multiple));
    Platform_SetBaseValue("Multiple Windows", multiple);
    // A second copy leaves here with 0, before the key tables and Main_Main, but the values above
    // are already written.
    if (multiple[0] != 'Y' && multiple[0] != 'y' && winentry_OtherInstance()) return 0;

    PlusScanCode = winentry_ScanSetting("Plus Scan Code", "13");
    MinusScanCode = winentry_ScanSetting("Minus Scan Code", "12");

    Platform_ResetKeyTable();
    Platform_LoadKeyMap();

    // The argv entries point into this buffer, so it has to outlive Main_Main. The terminators
    // replace the blanks between arguments, and the extra 600 bytes are for the program's file
    // name and the remaining terminators.
    std::string storage(line.size() + directory.size() + 600, '\0');
    static char* argv[256];
    int argc = Main_SplitCommandLine(programPath, line.c_str(), storage.data(),
                                     static_cast<uint32_t>(storage.size()), argv, 256);
    int result = Main_Main(argc, argv);

    winentry_HookOff();
    return result;
}
