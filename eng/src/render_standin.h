// Stand-ins of the engine's own modules that are not written yet, grouped by owner, under the
// names those modules will have. When an owner lands, its group is deleted here.
#pragma once

struct View;

// Render (frame set-up and the sector walk): the software frame starts as the walk will start
// it (frame counter, strip counts, root window, light directions) and draws nothing, since
// there is no walk yet.
void Render_DrawFrame(View* view);
// The triangle-path frame: counts the frame and queues nothing.
void Render_DrawFrame3D(View* view);
