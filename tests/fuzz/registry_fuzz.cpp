// The settings store's text file: keys and values read back through the store's calls (a
// bounded walk, as every call reads the whole file again), then one value written; what was
// read before the write must read the same after it (the store never writes what it would
// refuse or change on the next read).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "host/host_registry.h"

namespace
{
// Maps "root|path|name" to the value's text, so two snapshots can be compared as a whole.
typedef std::map<std::string, std::string> RegSnapshot;

// Reads one key and then its children until depth reaches 0. With 8 children at most and a depth
// of 3, a root costs up to 1 + 8 + 64 + 512 = 585 keys.
void reg_Walk(HostRegRoot root, const std::string& path, int depth, RegSnapshot& out)
{
    HostRegKey* key = nullptr;
    if (Host_RegCreateKey(root, path.c_str(), nullptr, &key) != 0 || !key) return;
    std::string name;
    for (uint32_t i = 0; i < 12 && Host_RegEnumValue(key, i, &name); ++i)
    {
        char buffer[2048];
        uint32_t length = 0;
        std::string where = std::to_string(int(root)) + "|" + path + "|" + name;
        if (Host_RegQueryValue(key, name.c_str(), buffer, sizeof(buffer), &length) == 0)
            out[where] = buffer;
        else
            out[where] = "<unread " + std::to_string(length) + ">";
    }
    // The names are gathered first so that the key can be closed before going deeper; no more than
    // one key is open at a time.
    std::vector<std::string> children;
    for (uint32_t i = 0; i < 8 && Host_RegEnumKey(key, i, &name); ++i) children.push_back(name);
    Host_RegCloseKey(key);
    if (depth == 0) return;
    for (const std::string& child : children)
        reg_Walk(root, path.empty() ? child : path + "\\" + child, depth - 1, out);
}

RegSnapshot reg_Snapshot()
{
    RegSnapshot out;
    reg_Walk(HostRegRoot::LocalMachine, "", 3, out);
    reg_Walk(HostRegRoot::CurrentUser, "", 3, out);
    return out;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("store", std::string("; Dustrel settings store\n\n"
                                   "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0]\n"
                                   "\"Display Width\"=\"640\"\n\"Path\"=\"C:\\\\games\\\\du\"\n"
                                   "\"Quote\"=\"say \\\"hi\\\"\\n\\t\\r\\x7F\"\n\n"
                                   "[HKEY_CURRENT_USER\\Keys]\n\"Fire\"=\"Ctrl;Mouse1\"\n"));
    seeds.Add("damaged", std::string("[HKEY_LOCAL_MACHINE\\A\\\\B]\n\"a\"=\"1\"\n\"b\"=\"\\x00\"\n"
                                     "\"c\"=\"\\q\"\n\"d\"=\"open\n[HKEY_NOWHERE\\X]\n\"e\"=\"2\"\n"
                                     "[HKEY_CURRENT_USER]\n\"A\"=\"1\"\n\"a\"=\"2\"\n"
                                     "[HKEY_CURRENT_USER\\x\x01y]\n\"f\"=\"3\"\r\n"));
    // The explicit length carries the text past its zero byte. 33 counts up to the closing quote
    // and leaves out the final newline, so the last line is also unterminated.
    seeds.Add("raw-zero", std::string("[HKEY_CURRENT_USER\\Z]\n\"v\"=\"ab\0cd\"\n", 33));
    // 3000 characters are more than the 2048-byte buffer used by the walk.
    seeds.Add("long-value", "[HKEY_CURRENT_USER\\L]\n\"v\"=\"" + std::string(3000, 'v') + "\"\n");
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz_Services();
    Fuzz_WriteFile("registry.txt", data, size);
    // Must be taken before the write below, as it is the reference for what the store held.
    RegSnapshot before = reg_Snapshot();
    HostRegKey* key = nullptr;
    if (Host_RegCreateKey(HostRegRoot::CurrentUser, "Fuzz", nullptr, &key) == 0 && key)
    {
        Host_RegSetValue(key, "Mark", "1");
        Host_RegCloseKey(key);
        RegSnapshot after = reg_Snapshot();
        // The value just written is an expected difference, so it is taken out; the text must be
        // put together exactly as reg_Walk does it.
        after.erase(std::to_string(int(HostRegRoot::CurrentUser)) + "|Fuzz|Mark");
        // The comparison catches lost, changed and added entries, while the loop prints only those
        // that were there before.
        if (after != before)
        {
            for (const auto& [where, text] : before)
                if (!after.count(where) || after[where] != text)
                    fprintf(stderr, "changed by a rewrite: %s = %s\n", where.c_str(), text.c_str());
            // The fuzzer counts an abort as a crash and keeps the input that led to it.
            abort();
        }
    }
    return 0;
}
