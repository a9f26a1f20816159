// The keyboard driver's reading of the key-name table and its key-string edits: every code's
// name looked up, and the names found used to edit a key string.
#include <cstring>

#include "drivers/input/keynames.h"
#include "fuzz_support.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("keys",
              std::string("Esc, 1\n1, 2\nEnter, 28\n  Left Shift ,42\r\nUp, 72\n\nDown, 80\n"));
    seeds.Add("name-of-27", "Up, 72\n" + std::string(27, 'N') + ", 5\nDown, 80\n");
    seeds.Add("name-of-28", "Up, 72\n" + std::string(28, 'N') + ", 5\nDown, 80\n");
    seeds.Add("big-codes", std::string("A, 127\nB, 128\nC, 4294967295\nD, 4294967296\n"));
    seeds.Add("bad-lines", std::string("NoComma 5\n, 7\nX, \nY, -3\n"));
    seeds.Add("no-newline", std::string("Tab, 15"));
    seeds.Add("nul-bytes", std::string("Q, 16\n\0W, 17\n", 14));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static KeyNameTable table;
    KeyNames_Parse(reinterpret_cast<const char*>(data), size, &table);
    // The input's own text as a key string, edited with every name the table gave.
    std::string keys(reinterpret_cast<const char*>(data), size < 300 ? size : 300);
    keys = keys.c_str();
    char out[200];
    for (uint32_t code = 0; code < 130; ++code)
        if (const char* name = KeyNames_NameOf(&table, code))
        {
            if (strlen(name) >= KEYNAMES_NAME_BYTES) __builtin_trap();
            KeyNames_SetFirst(keys.c_str(), name, out, sizeof(out));
            if (strlen(out) >= sizeof(out)) __builtin_trap();
            KeyNames_Remove(keys.c_str(), name, out, sizeof(out));
        }
    return 0;
}
