// Shared set-up of the level-content tests: a started resource manager over a TestServices
// table whose file slots it has taken over, and a temporary search folder that files are
// written into by name.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_fixture.h"
#include "test_services.h"
#include "tools/mkdemo/demo_formats.h"
#include "util/src/memory.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "db/src/levelline.h"
#include "win/src/content/texture.h"

namespace contenttest
{
namespace fs = std::filesystem;
using demofmt::Bytes;

class ContentTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(2048, 4096);
        ASSERT_NO_FATAL_FAILURE(demotest::StartResources(ts));
        dir = fs::path(::testing::TempDir()) / ("content_" + std::to_string(getpid()));
        fs::create_directories(dir);
        Level_BindLineServices(ts);
        demotest::StartTextures(ts);
        ts.ClearLog();
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(dir / name, std::ios::binary)
            .write(text.data(), std::streamsize(text.size()));
        Rescan();
    }
    void Write(const std::string& name, const Bytes& bytes)
    {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        Rescan();
    }
    // A search folder lists its files when it opens: it opens again after each new file.
    void Rescan()
    {
        const std::string folder = dir.string() + "/";
        res_FileClose(folder.c_str());
        ASSERT_NE(res_FileOpen(folder.c_str()), nullptr);
    }
    // A picture of `width` x `height` filled by `colour(x, y)` (y = 0 the top row).
    template <typename F> Bytes Picture(int width, int height, F colour)
    {
        demofmt::Picture p;
        p.width = width;
        p.height = height;
        p.pixels.resize(size_t(width * height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) p.pixels[size_t(y * width + x)] = uint8_t(colour(x, y));
        for (int i = 0; i < 256; ++i)
        {
            p.palette[i * 3] = uint8_t(i);
            p.palette[i * 3 + 1] = uint8_t(255 - i);
            p.palette[i * 3 + 2] = uint8_t(i / 2);
        }
        return demofmt::Pcx(p);
    }
    template <typename T> T* Lock(uintptr_t handle)
    {
        return static_cast<T*>(ts->HandleLock(reinterpret_cast<MHANDLE>(handle)));
    }
    void Unlock(uintptr_t handle) { ts->HandleUnlock(reinterpret_cast<MHANDLE>(handle)); }
    bool Logged(LogChannel channel, const std::string& text)
    {
        return ts.Log(channel).find(text) != std::string::npos;
    }

    TestServices ts;
    fs::path dir;
};
} // namespace contenttest
