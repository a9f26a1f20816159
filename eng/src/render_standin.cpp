/*
 * Starts a frame on a view, software or triangle-path, without drawing; with no eye sector both
 * return first, so even the frame counter stands still.
 */
#include "eng/src/render_standin.h"

#include "eng/src/eclip.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"

// ---- Render ----
void Render_DrawFrame(View* view)
{
    if (!view->eyeSector) return;
    ++view->frameCounter;
    World_UpdateLightDirections(view, World_GetWorld());
    Render_ResetStrips(view);
    Render_ResetWindows(view, view->eyeSector, 31);
}

void Render_DrawFrame3D(View* view)
{
    if (!view->eyeSector) return;
    ++view->frameCounter;
    World_UpdateLightDirections(view, World_GetWorld());
}
