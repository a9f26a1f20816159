// vltpack: packs a folder or a list of files into a .vlt archive, and lists an archive.
//
//   vltpack [-V version] [-t EXT=TYPE]... -o out.vlt FOLDER
//   vltpack [-V version] [-t EXT=TYPE]... -o out.vlt @LISTFILE | FILE...
//   vltpack -l archive.vlt
//
// A folder is packed in case-insensitive name order; a list file (one path a line, '#'
// comments) and files on the command line keep their order. Members are named by their file
// names. -t gives a type code to every member with that extension (default type 0).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

#include "contracts/bytes.h"

namespace fs = std::filesystem;

namespace
{
// One file to be packed. path is where the bytes are read from, and name is the bare file name
// stored in the archive, so members from different folders can carry the same name.
struct Member
{
    std::string path;
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// Returns 2 so that callers can return it directly; failures to read or write return 1 instead.
int vltpack_Usage()
{
    fprintf(stderr, "usage: vltpack [-V version] [-t EXT=TYPE]... -o out.vlt FOLDER|@LIST|FILE...\n"
                    "       vltpack -l archive.vlt\n");
    return 2;
}

// Changes ASCII letters only, whatever the locale, and leaves other bytes as they are. Both the -t
// keys and the members' extensions go through it, which makes their match case-insensitive.
std::string vltpack_Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Replaces whatever out held. An empty file succeeds and leaves out empty.
bool vltpack_ReadFile(const std::string& path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int vltpack_List(const char* path)
{
    std::vector<uint8_t> file;
    if (!vltpack_ReadFile(path, file))
    {
        fprintf(stderr, "vltpack: cannot read %s\n", path);
        return 1;
    }
    // The size test must come first: it guarantees the 16 header bytes that the comparison and the
    // reads below rely on.
    if (file.size() < 16 || memcmp(file.data(), "VLTN", 4) != 0)
    {
        fprintf(stderr, "vltpack: %s is not an archive\n", path);
        return 1;
    }
    uint32_t version = Bytes_GetU32(&file[4]);
    // The counts are widened to 64 bits so that 16 + 16 * n + s cannot wrap for any 32-bit values
    // in the header. The test below then proves that the directory and the name block lie inside
    // the file.
    uint64_t n = Bytes_GetU32(&file[8]);
    uint64_t s = Bytes_GetU32(&file[12]);
    if (16 + 16 * n + s > file.size())
    {
        fprintf(stderr, "vltpack: %s has a damaged directory\n", path);
        return 1;
    }
    printf("%s: version 0x%X, %u members\n", path, version, unsigned(n));
    const uint8_t* names = &file[16 + 16 * n];
    for (uint64_t i = 0; i < n; ++i)
    {
        const uint8_t* e = &file[16 + 16 * i];
        uint32_t nameOff = Bytes_GetU32(e), offset = Bytes_GetU32(e + 4);
        uint32_t size = Bytes_GetU32(e + 8), type = Bytes_GetU32(e + 12);
        // A name offset outside the name block shows as "?". strnlen stops at the end of the
        // block, so a name without a terminator cannot run past it.
        std::string name =
            nameOff < s
                ? std::string(reinterpret_cast<const char*>(names) + nameOff,
                              strnlen(reinterpret_cast<const char*>(names) + nameOff, s - nameOff))
                : std::string("?");
        char code[5] = {0};
        for (int k = 0; k < 4; ++k)
        {
            // The highest byte prints first, so 0x41424344 shows as "ABCD". Unprintable bytes
            // become dots, and type 0 shows as "-".
            char c = char(type >> (24 - 8 * k));
            code[k] = (c >= 32 && c < 127) ? c : '.';
        }
        printf("%-20s %10u %10u  %s\n", name.c_str(), offset, size, type ? code : "-");
    }
    return 0;
}

// Splits at the first '=' and wants exactly four characters after it. ".tga=ABCD" and "TGA=ABCD"
// both give the key "TGA"; a repeated extension takes the last code given.
bool vltpack_ParseType(const char* arg, std::map<std::string, uint32_t>& types)
{
    const char* eq = strchr(arg, '=');
    if (!eq || strlen(eq + 1) != 4) return false;
    std::string ext = vltpack_Upper(std::string(arg, eq));
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    types[ext] = FourCC_Code(eq + 1);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    uint32_t version = 0x10000;
    std::map<std::string, uint32_t> types;
    std::string output;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        // Listing ends the run at once, whatever options came before it. An option that lacks its
        // value fails these tests and falls through to the usage message.
        if (a == "-l" && i + 1 < argc) return vltpack_List(argv[i + 1]);
        if (a == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (a == "-V" && i + 1 < argc)
            version = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 0));
        else if (a == "-t" && i + 1 < argc)
        {
            if (!vltpack_ParseType(argv[++i], types)) return vltpack_Usage();
        }
        else if (!a.empty() && a[0] == '-')
            return vltpack_Usage();
        else
            inputs.push_back(a);
    }
    if (output.empty() || inputs.empty()) return vltpack_Usage();

    std::vector<Member> members;
    auto add = [&](const std::string& path)
    {
        Member m;
        m.path = path;
        m.name = fs::path(path).filename().string();
        members.push_back(std::move(m));
    };
    if (inputs.size() == 1 && fs::is_directory(inputs[0]))
    {
        std::vector<std::string> paths;
        // Takes regular files directly in the folder and does not descend into subfolders.
        for (const auto& e : fs::directory_iterator(inputs[0]))
            if (e.is_regular_file()) paths.push_back(e.path().string());
        std::sort(paths.begin(), paths.end(),
                  [](const std::string& a, const std::string& b)
                  {
                      std::string x = fs::path(a).filename().string(),
                                  y = fs::path(b).filename().string();
                      // Directory iteration has no defined order, so sorting makes the archive
                      // repeatable. Names equal but for case fall back to a byte comparison:
                      // "A.txt" goes before "a.txt".
                      int c = strcasecmp(x.c_str(), y.c_str());
                      return c != 0 ? c < 0 : x < y;
                  });
        for (const auto& p : paths) add(p);
    }
    else
        for (const auto& in : inputs)
        {
            if (in[0] != '@')
            {
                add(in);
                continue;
            }
            std::ifstream list(in.substr(1));
            if (!list)
            {
                fprintf(stderr, "vltpack: cannot read %s\n", in.c_str() + 1);
                return 1;
            }
            // Relative lines are resolved against the list file's own folder, not the current one:
            // "a.bin" in data/files.txt becomes data/a.bin.
            fs::path base = fs::path(in.substr(1)).parent_path();
            std::string line;
            while (std::getline(list, line))
            {
                while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                    line.pop_back();
                if (line.empty() || line[0] == '#') continue;
                fs::path p(line);
                add((p.is_relative() ? base / p : p).string());
            }
        }

    uint64_t nameBytes = 0;
    for (auto& m : members)
    {
        if (!vltpack_ReadFile(m.path, m.data))
        {
            fprintf(stderr, "vltpack: cannot read %s\n", m.path.c_str());
            return 1;
        }
        // The extension starts after the first dot, so "a.tar.gz" looks up "TAR.GZ". A name
        // without a dot looks up the empty key, which "-t =ABCD" sets.
        size_t dot = m.name.find('.');
        auto t = types.find(dot == std::string::npos ? "" : vltpack_Upper(m.name.substr(dot + 1)));
        if (t != types.end()) m.type = t->second;
        nameBytes += m.name.size() + 1;
    }
    // Layout is a 16-byte header, 16 bytes per member, the null-terminated names, then the data.
    // Two members "a.bin" and "b.bin" give 16 + 32 + 12 = 60.
    uint64_t dataStart = 16 + 16 * uint64_t(members.size()) + nameBytes;
    uint64_t total = dataStart;
    for (auto& m : members) total += m.data.size();
    // This limit also keeps the 32-bit casts below from losing bits.
    if (total > 0x7FFFFFFF)
    {
        fprintf(stderr, "vltpack: archive would exceed 2 GB\n");
        return 1;
    }

    std::vector<uint8_t> out(static_cast<size_t>(total));
    memcpy(out.data(), "VLTN", 4);
    Bytes_PutU32(&out[4], version);
    Bytes_PutU32(&out[8], static_cast<uint32_t>(members.size()));
    Bytes_PutU32(&out[12], static_cast<uint32_t>(nameBytes));
    uint32_t nameOff = 0;
    uint64_t dataOff = dataStart;
    uint8_t* names = &out[16 + 16 * members.size()];
    // Name offsets count from the start of the name block, data offsets from the start of the
    // file. With the two members above and 10 bytes in the first, the entries hold 0 and 60, then
    // 6 and 70.
    for (size_t i = 0; i < members.size(); ++i)
    {
        const Member& m = members[i];
        uint8_t* e = &out[16 + 16 * i];
        Bytes_PutU32(e, nameOff);
        Bytes_PutU32(e + 4, static_cast<uint32_t>(dataOff));
        Bytes_PutU32(e + 8, static_cast<uint32_t>(m.data.size()));
        Bytes_PutU32(e + 12, m.type);
        memcpy(names + nameOff, m.name.c_str(), m.name.size() + 1);
        nameOff += static_cast<uint32_t>(m.name.size() + 1);
        // An empty member still gets an entry, but its data pointer may be null and its offset may
        // equal the archive's size, so nothing is copied.
        if (!m.data.empty()) memcpy(&out[dataOff], m.data.data(), m.data.size());
        dataOff += m.data.size();
    }
    // The output is opened only after every input has been read and the size checked, so an
    // earlier failure leaves an existing archive untouched.
    FILE* f = fopen(output.c_str(), "wb");
    if (!f || fwrite(out.data(), 1, out.size(), f) != out.size())
    {
        fprintf(stderr, "vltpack: cannot write %s\n", output.c_str());
        if (f) fclose(f);
        return 1;
    }
    fclose(f);
    printf("%s: %u members, %u bytes\n", output.c_str(), unsigned(members.size()), unsigned(total));
    return 0;
}
