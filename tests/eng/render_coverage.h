// The coverage invariant's checks on a sentinel-filled 8-bit target: pixels of the view's
// window still holding the sentinel (not drawn), and pixels outside it that changed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "eng/src/eview.h"

namespace rendercheck
{
inline int HolesInWindow(const View* view, const std::vector<uint8_t>& pixels, int32_t width,
                         uint8_t sentinel)
{
    int n = 0;
    for (int32_t y = view->top; y <= view->bottom; ++y)
        for (int32_t x = view->left; x <= view->right; ++x)
            n += pixels[size_t(y) * size_t(width) + size_t(x)] == sentinel;
    return n;
}

inline int ChangedOutsideWindow(const View* view, const std::vector<uint8_t>& pixels, int32_t width,
                                uint8_t sentinel)
{
    const int32_t height = int32_t(pixels.size() / size_t(width));
    int n = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (x < view->left || x > view->right || y < view->top || y > view->bottom)
                n += pixels[size_t(y) * size_t(width) + size_t(x)] != sentinel;
    return n;
}
} // namespace rendercheck
