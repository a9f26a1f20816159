/*
 * Keeps the process-wide show and hide count and, once SDL video is running, shows or hides the
 * real cursor by it.
 */
#include "host/host_cursor.h"

#include <atomic>

#ifdef DUSTREL_HAVE_SDL2
#include <SDL.h>
#endif

namespace
{
std::atomic<int> cursor_count{0};
}

int Host_ShowCursor(bool show)
{
    const int count = show ? ++cursor_count : --cursor_count;
#ifdef DUSTREL_HAVE_SDL2
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(count >= 0 ? SDL_ENABLE : SDL_DISABLE);
#endif
    return count;
}

int Host_CursorCount()
{
    return cursor_count;
}
