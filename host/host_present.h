// Showing a finished picture in a window, for the full-screen services (the 3D card and the
// flipping surfaces). The picture is 0x00RRGGBB per pixel, rows top down; it is stretched over
// the window surface when the window has one, and nothing happens when it has none (headless
// runs keep their own copy of what they presented).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct HostWindow;

void Host_PresentPicture(HostWindow* window, const uint32_t* pixels, int32_t width, int32_t height,
                         int32_t pitch);

// The same for a picture of 5-6-5 pixels (rows top down, `pitch` pixels a row), widened straight
// into the window's pixels. Unlike Host_PresentPicture it does not count a present for the
// frame-stepped clock: the 3D card counts its swaps when they happen, whenever their pictures
// reach the window.
void Host_PresentPicture565(HostWindow* window, const uint16_t* pixels, int32_t width,
                            int32_t height, int32_t pitch);

// Waits until every picture handed to the window's presentation thread is in the window (a
// window on an X server on this machine shows the card's pictures through a thread of its own).
void Host_PresentSettle(HostWindow* window);
// The window is going: its presentation thread ends.
void Host_PresentWindowClosing(HostWindow* window);

// 5-6-5 pixels as 0x00RRGGBB, each channel's bits repeated into its low bits.
void Host_PresentWiden565(const uint16_t* in, uint32_t* out, size_t count);

// What the window shows, as 0x00RRGGBB rows (its surface read back); false when it has none.
bool Host_PresentReadWindow(HostWindow* window, int32_t* width, int32_t* height,
                            std::vector<uint32_t>* pixels);

// Full screen with the input grabbed where a display exists, or back to a window of the
// given client size. False when the window could not go full screen.
bool Host_PresentFullScreen(HostWindow* window, bool fullScreen, int32_t width, int32_t height);
