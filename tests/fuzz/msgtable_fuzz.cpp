// The message table: lines read and kept or refused, then every kept text formatted with
// arguments of both kinds, fewer than it asks for and more.
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "win/src/frontend/info.h"

// Each input is read as a message file, then scanned again as plain text for the ids at its line
// starts, so that only ids the input itself names are looked up. Every text found is formatted
// with zero to five arguments, into a roomy buffer and a tiny one. The table is cleared before and
// after, so no message passes from one input to another.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("good", std::string("# comment\n6030 0: \"Quit?\"\n673 1: \"Secrets: %d of %d\"\n"
                                  "810 0: \"%-8s is it\"\n801 0: \"%s %s\"\r\n"));
    seeds.Add("bad", std::string("4242 0: \"unknown\"\n673 0: \"%s %n %f\"\n810 0: \"%*s\"\n"
                                 "810 0: \"%99999s\"\n6031 0: \"" +
                                 std::string(400, 'x') + "\"\n6040 \"one\"\n6041 0: \"open\n"));
    seeds.Add("long-line", "6030 0: \"" + std::string(3000, '%') + "\"\n");
    seeds.Add("percent", std::string("673 0: \"%d%%%d%\"\n810 0: \"%.3s%\"\n801 0: \"%s\"\n"));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    [[maybe_unused]] static SystemServices* s = []
    {
        SystemServices* table = Fuzz_ServicesWithHeap(2048);
        Fuzz_StartModules(table, {FUZZ_MODULE(Memory), FUZZ_MODULE(List)});
        ModuleDesc desc{};
        Info_SysInitialize(table, &desc);
        return table;
    }();
    const std::string path = Fuzz_WriteFile("LOCAL.MSG", data, size);
    Info_ClearTable();
    Info_ReadTable(path.c_str());
    const std::string text(reinterpret_cast<const char*>(data), size);
    const InfoArgKind kinds[5] = {InfoArgKind::Number, InfoArgKind::Text, InfoArgKind::Number,
                                  InfoArgKind::Text, InfoArgKind::Number};
    const int32_t numbers[5] = {-2147483647 - 1, 0, 7, -1, 2147483647};
    // The null entries stand at the places whose kind is Number, where a text must not be read.
    const char* texts[5] = {nullptr, "name", nullptr, "", nullptr};
    for (size_t at = 0; at < text.size();)
    {
        int id = 0;
        // The scan skips leading white space, line ends included, so a blank line can yield the id
        // of the line after it. A line without a number is passed over.
        if (sscanf(text.c_str() + at, "%d", &id) == 1)
        {
            char found[300];
            if (Info_GetText(id, found, sizeof(found)))
                for (int count = 0; count <= 5; ++count)
                {
                    char out[256];
                    Info_Format(found, kinds, numbers, texts, count, out, sizeof(out));
                    // Shifted by one, the arguments begin with a text instead of a number. Four
                    // remain after the shift, hence the limit, and seven bytes of room force
                    // longer results to be cut.
                    Info_Format(found, kinds + 1, numbers + 1, texts + 1, count > 4 ? 4 : count,
                                out, 7);
                }
        }
        const size_t next = text.find('\n', at);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    Info_ClearTable();
    return 0;
}
