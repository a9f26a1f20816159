// Showing a finished picture in a window, for the full-screen services (the 3D card and the
// flipping surfaces). The picture is 0x00RRGGBB per pixel, rows top down; it is stretched over
// the window surface when the window has one, and nothing happens when it has none (headless
// runs keep their own copy of what they presented).
#pragma once
#include <cstdint>

struct HostWindow;

void Host_PresentPicture(HostWindow* window, const uint32_t* pixels, int32_t width, int32_t height,
                         int32_t pitch);

// Full screen with the input grabbed where a display exists, or back to a window of the
// given client size. False when the window could not go full screen.
bool Host_PresentFullScreen(HostWindow* window, bool fullScreen, int32_t width, int32_t height);
