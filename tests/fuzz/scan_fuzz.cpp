// The formatted scanners, over a string and over a file: every conversion with destinations of
// exactly the size the bounds promise (on the heap, so one byte more is an overrun).
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "util/src/scan.h"

namespace
{
struct ScanTargets
{
    int32_t a = 0, b = 0, c = 0;
    char ch = 0;
    std::unique_ptr<char[]> wide{new char[SCAN_STRING_MAX + 1]};
    std::unique_ptr<char[]> eight{new char[9]};
};

// Each format with the destinations it takes.
int scan_All(bool file, SysFile f, const char* text, int which, ScanTargets& t)
{
    auto run = [&](const char* format, auto... args)
    { return file ? Scan_FScanf(f, format, args...) : Scan_SScanf(text, format, args...); };
    switch (which)
    {
        case 0:
            return run("%d,%d %x", &t.a, &t.b, &t.c);
        case 1:
            return run("NAME: %s ID: %X %c", t.wide.get(), &t.a, &t.ch);
        case 2:
            return run("%8s:%u %g %d", t.eight.get(), &t.a, &t.b);
        case 3:
            return run("%s %s", t.wide.get(), t.wide.get());
        case 4:
            return run("%c%c%8s%%%d", &t.ch, &t.ch, t.eight.get(), &t.a);
        default:
            return run("  POS %d %d %d\n", &t.a, &t.b, &t.c);
    }
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("numbers", std::string("12,-7 1fA\r\n"));
    seeds.Add("name", std::string("NAME: door ID: FF y\n"));
    seeds.Add("bounded", "abcdefghijklmnop:4000000000 1.5 -3\n");
    seeds.Add("long-string", std::string(700, 's') + " " + std::string(300, 't'));
    seeds.Add("pos", std::string("  POS 1 2 3\n  POS 4 5\nPOS -\n"));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_Services();
        Scan_SetServices(table);
        return table;
    }();
    std::string text(reinterpret_cast<const char*>(data), size);
    ScanTargets t;
    for (int which = 0; which < 6; ++which) scan_All(false, nullptr, text.c_str(), which, t);
    std::string path = Fuzz_WriteFile("scan.txt", data, size);
    SysFile f = s->FileOpen(path.c_str(), "rb");
    if (!f) return 0;
    // Scans until the file ends or a scan stops moving.
    for (int round = 0; round < 200 && !s->FileEof(f); ++round)
    {
        int32_t before = s->FileTell(f);
        scan_All(true, f, nullptr, round % 6, t);
        if (s->FileTell(f) == before)
        {
            char skip;
            if (s->FileRead(f, &skip, 1) != 1) break;
        }
    }
    s->FileClose(f);
    return 0;
}
