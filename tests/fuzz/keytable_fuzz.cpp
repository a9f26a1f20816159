// The key-name table "keytable.lst": every line read into the name table, then names looked up.
#include <cstdio>

#include "fuzz_support.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "win/src/shell/control.h"
#include "win/src/shell/main_options.h"

// Reads a key-name table through the real loader, which takes no argument and finds its file by
// itself. So the program directory is pointed at the scratch folder once, and each input replaces
// the file there before the load. Names are then looked up, present or not. The seeds try overlong
// names and lines, too many entries and bad numbers.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("keys", std::string("Esc, 1\n1, 2\nEnter, 28\n  Left Shift ,42\r\nKp 5, 0x4C\n"
                                  "\nUp, 72\nDown, 80\n"));
    seeds.Add("name-of-79", "Up, 72\n" + std::string(79, 'N') + ", 5\nDown, 80\n");
    seeds.Add("name-of-100", "Up, 72\n" + std::string(100, 'N') + ", 5\nDown, 80\n");
    seeds.Add("line-of-300", "Up, 72\n" + std::string(300, 'x') + "\nDown, 80\n");
    std::string many;
    // 210 short entries, K0 to K209, each with its own number as code.
    for (int i = 0; i < 210; ++i) many += "K" + std::to_string(i) + ", " + std::to_string(i) + "\n";
    seeds.Add("too-many", many);
    seeds.Add("bad-lines", std::string("NoComma 5\n, 7\nX, \nY, -3\nZ, 99999999999\n"));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_ServicesWithHeap(2048);
        snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s", Fuzz_ScratchDir().c_str());
        // An empty table is in place before the modules start, so their startup does not depend on
        // the first input.
        Fuzz_WriteFile("keytable.lst", nullptr, 0);
        ModuleDesc desc{};
        List_SysInitialize(table, &desc);
        List_SysStartup();
        Kbd_SysInitialize(table, &desc);
        Kbd_SysStartup();
        Control_SysInitialize(table, &desc);
        Control_SysStartup();
        return table;
    }();
    (void)s;
    Fuzz_WriteFile("keytable.lst", data, size);
    Control_LoadKeyTable();
    Control_GetKeyNameCount();
    // The empty name is asked for on purpose, and the others may be missing, depending on the
    // input.
    for (const char* name : {"Esc", "Up", "Down", "", "Left Shift"}) Control_FindKey(name);
    return 0;
}
