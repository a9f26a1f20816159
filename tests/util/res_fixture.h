// Shared set-up of the resource tests: a started Res module over a TestServices table with its
// file slots taken over, a temporary folder, and the archive packer.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_services.h"
#include "util/src/res.h"

namespace restest
{
namespace fs = std::filesystem;

inline std::string DataDir()
{
    return std::string(DUSTREL_TEST_DATA) + "/res/";
}

inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ResTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/restestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp = pattern;
        // The default loader keeps its blocks in the main heap, as in the game.
        ts.EnableHandleHeap(1024);
        ModuleDesc desc{};
        ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        Res_InstallFileServices(ts);
        ts.ClearLog();
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }

    // Runs the packer; returns its exit status.
    int Pack(const std::string& args)
    {
        std::string cmd = std::string(DUSTREL_BIN_DIR) + "/vltpack " + args + " >/dev/null";
        return std::system(cmd.c_str());
    }
    std::string PackFolder(const std::string& folder, const std::string& out,
                           const std::string& extra = "")
    {
        std::string path = (tmp / out).string();
        EXPECT_EQ(Pack(extra + " -o " + path + " " + folder), 0);
        return path;
    }

    std::string ReadAll(SysFile f)
    {
        std::string out;
        char buf[257];
        uint32_t n;
        while ((n = ts->FileRead(f, buf, 256)) > 0) out.append(buf, n);
        return out;
    }
    std::string ReadNamed(const char* name)
    {
        SysFile f = ts->FileOpen(name, "rb");
        if (!f) return "<none>";
        std::string s = ReadAll(f);
        ts->FileClose(f);
        return s;
    }

    TestServices ts;
    fs::path tmp;
};
} // namespace restest
