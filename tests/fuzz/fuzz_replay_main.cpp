// The replay main of the gcc builds: runs every seed of a target through its
// LLVMFuzzerTestOneInput, seconds and no fuzzing, so CI keeps each reader's corpus passing.
//   fuzz_<reader>                 replays the seeds made in memory
//   fuzz_<reader> --write DIR     writes them into DIR first and replays every file of DIR
//   fuzz_<reader> FILE|DIR ...    replays those files as well (a crash input found elsewhere)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace
{
size_t replay_count = 0;

void replay_Run(const std::string& name, const FuzzBytes& bytes)
{
    // A copy of exactly the input's size, so a read past its end is an overrun under ASan.
    std::vector<uint8_t> copy(bytes);
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
    ++replay_count;
    (void)name;
}

void replay_File(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    FuzzBytes bytes((std::istreambuf_iterator<char>(in)), {});
    replay_Run(path.string(), bytes);
}

void replay_Path(const std::filesystem::path& path)
{
    if (std::filesystem::is_directory(path))
    {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) replay_File(file);
    }
    else
        replay_File(path);
}
} // namespace

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    FuzzSeeds seeds;
    FuzzTarget_Seeds(seeds);
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--write") == 0 && i + 1 < argc)
        {
            std::filesystem::path dir = argv[++i];
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            for (const auto& [name, bytes] : seeds.items)
            {
                std::ofstream out(dir / name, std::ios::binary);
                out.write(reinterpret_cast<const char*>(bytes.data()),
                          std::streamsize(bytes.size()));
            }
            paths.push_back(dir);
        }
        else
            paths.push_back(argv[i]);
    }
    if (paths.empty())
        for (const auto& [name, bytes] : seeds.items) replay_Run(name, bytes);
    for (const auto& path : paths) replay_Path(path);
    printf("%zu inputs replayed\n", replay_count);
    return replay_count > 0 ? 0 : 1;
}
