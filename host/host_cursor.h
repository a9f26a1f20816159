// The mouse cursor's display counter: stands in for ShowCursor. Each hide counts down, each
// show up; the cursor shows while the count is 0 or more.
#pragma once

// Returns the new count.
int Host_ShowCursor(bool show);
// The count now, for tests; 0 at the start of the process.
int Host_CursorCount();
