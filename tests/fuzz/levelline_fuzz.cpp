// The level files' line reader: the first byte picks the buffer size and the upper-case flag,
// the rest is the file; every line is read and matched against a keyword.
#include <cstring>

#include "fuzz_support.h"
#include "db/src/levelline.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("item", std::string("\x80# comment\n ITEM 1.0\nNAME x\n\n\t\nDATA 1\nINT A 1\n"));
    seeds.Add("long", std::string("\x08") + std::string(300, 'L') + "\nnext\r\nlast");
    seeds.Add("exact", std::string("\x05") + "abcd\nabcde\n");
    seeds.Add("upper", std::string("\xff") + "texture swoff.pcx\n");
    seeds.Add("comments-only", std::string("\x20#a\n   #b\n\r\n"));
    seeds.Add("tiny-buffer", std::string("\x01") + "x\n");
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_Services();
        Level_BindLineServices(t);
        return t;
    }();
    if (size == 0) return 0;
    const int bufferSize = data[0] & 0x7F;
    const int upper = data[0] >> 7;
    std::string path = Fuzz_WriteFile("in.txt", data + 1, size - 1);
    SysFile f = s->FileOpen(path.c_str(), "rb");
    if (!f) return 0;
    std::vector<char> line(size_t(bufferSize > 0 ? bufferSize : 1));
    int lines = 0;
    while (lines < 100000 && Level_ParseLine(f, line.data(), bufferSize, upper))
    {
        if (strlen(line.data()) >= line.size()) abort(); // always terminated within the buffer
        lines += Level_MatchKeyword(line.data(), "TEXTURE") + 1;
    }
    s->FileClose(f);
    return 0;
}
