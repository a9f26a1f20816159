// The seam between the 3D card service (host_card.cpp: state, texture memory, counters) and a
// backend that draws. Internal to the host layer.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "host/host_card.h"

// Everything a triangle or a clear depends on.
struct HostCardState
{
    HostCardBuffer renderBuffer = HostCardBuffer::Back;
    int clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
    bool colorMask = true;
    bool depthMask = true;
    bool depthBuffer = true;
    bool depthLess = true;
    bool blend = false;
    HostCardAlphaSource alphaSource = HostCardAlphaSource::TextureTimesVertex;
    bool alphaTest = false;
    bool bilinearMinify = false;
    bool bilinearMagnify = false;
    bool clamp = false;
    bool chroma = false;
    uint32_t chromaKey = 0;
    HostCardTexture texture{};
    bool textureValid = false;
    uint32_t palette[256] = {};
};

class HostCardBackend
{
  public:
    virtual ~HostCardBackend() = default;
    virtual bool Open(int width, int height, int buffers) = 0;
    virtual void Close() = 0;
    virtual void Clear(const HostCardState& state, uint32_t color, uint16_t depth) = 0;
    // Returns the pixels written. `texels` is texture memory.
    virtual uint32_t Draw(const HostCardState& state, const std::vector<uint8_t>& texels,
                          const HostCardVertex* v[3]) = 0;
    // Hands the back buffer's frame to the drawing before a swap, so that it is drawn while the
    // front's picture is read out (a backend that draws at once has nothing to do).
    virtual void Submit() {}
    // Swaps the buffers; the new front is read only when its picture is asked for.
    virtual void Swap() = 0;
    // The front buffer as 5-6-5 rows (width x height, top down), waiting for its drawing.
    virtual void ReadFront(std::vector<uint16_t>* picture) = 0;
    // The front buffer's drawing is done, so reading it would not wait.
    virtual bool FrontDrawn() { return true; }
    virtual uint16_t* ColorBuffer(HostCardBuffer buffer) = 0;
    virtual uint16_t* DepthBuffer() = 0;
    // Linear frame-buffer access begins and ends (a backend whose buffers are not in memory
    // copies them out and back); texture memory was written; the texture palette changed.
    virtual void LfbBegin() {}
    virtual void LfbEnd() {}
    virtual void Downloaded(uint32_t, uint32_t) {}
    virtual void PaletteChanged() {}
};

std::unique_ptr<HostCardBackend> HostCard_MakeSoftware();
// Null when the build has no OpenGL (no SDL2).
std::unique_ptr<HostCardBackend> HostCard_MakeOpenGL();
