// The window state of the GDI stand-in that every copy of it in the process shares (the game's
// and each driver library's): one instance, in the shared library dustrel_gdishared.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

struct HostWindow;

struct HostGdiWindowState
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t clientWidth = 640;
    int32_t clientHeight = 480;
    std::vector<uint32_t> picture; // the client area, 0x00RRGGBB
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    uint32_t presents = 0;
};

// A window that one copy of the host layer made, drawable by the others: its SDL window and
// that window's id, so a window destroyed since is never drawn into.
struct HostGdiNative
{
    void* window = nullptr;
    uint32_t id = 0;
};

struct HostGdiShared
{
    std::mutex lock;
    std::map<HostWindow*, HostGdiWindowState> windows;
    std::map<HostWindow*, HostGdiNative> natives;
    int32_t frameLeft = 4, frameTop = 23, frameRight = 4, frameBottom = 4;
    int failBlits = 0;
    uint32_t failError = 0;
    uint32_t lastError = 0;
};

__attribute__((visibility("default"))) HostGdiShared& Host_GdiSharedState();
