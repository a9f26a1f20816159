// The play frame: the simulation tick, the picture composed from the engine's view and the
// status screen's overlays, the page flip; the view box that frames the view, the switches
// between the play and the front-end display, the screen fades, the master volume and the
// shell's own keys.
#pragma once
#include <cstdint>

#include "contracts/dialog_abi.h"
#include "util/src/shellstate.h"

// The view-box table, its count and scaling, and the master volume's store are the shell's
// state (util/src/shellstate.h).
// ViewRect and FullRedrawCount (set to 3 when the status screen is invalidated; the border is
// redrawn while it is non-zero) are the shell's state (util/src/shellstate.h).
// The frame-rate statistics (kept while DebugFlags 0x4 or 0x40 is set).
constexpr int MAIN_FRAME_RING = 10;
extern double FrameTimes[MAIN_FRAME_RING];
extern double AverageFrameTime;
extern double FramesPerSecond;
extern int32_t FadeLevel;
extern int32_t DeathFade;

void Main_DrawFrame(void);
void Main_DrawFrame3D(void);
void Main_SetViewBox(int32_t size);
void Main_RestoreGameDisplay(void);
void Main_ResetDisplay(void);
void Main_PlayMovieInGame(const char* movie, uint32_t flags);
// A level trigger's movie: played in the game with its subtitles' flag.
void Main_PlayLevelMovie(const char* movie);
void Main_StartFade(void);
uint32_t Main_FadeTask(uintptr_t data);
// The fade task, made suspended by the run and deleted after it (null outside a run).
void Main_SetFadeTask(void* task);
// 1 while the entry fade runs with its level already below 1 (a new one is not started then).
int Main_EntryFadeDone(void);
// Destroys the level's key context of the cheat entry, when one exists.
void Main_DestroyLevelKeys(void);
void Main_HandleKeys(void);
// Opens a dialog without pictures over the game, updated by each frame until it ends.
DialogState* Main_OpenDialog(DialogProc dialogProc, DialogControl* controls);
void Main_CloseAllDialogs(void);

// The simulation tick: steps 1 and 2 (textures, sprites, actors, sounds, projectiles, weapons),
// and step 3 (frame counter, timed tasks, point sounds).
void Main_TickWorld(void);
// One frame's duration into the ring (the clock now minus the last reading), and the average
// and frames per second of the ten kept.
void Main_MeasureFrameRate(void);
void Main_TickTasks(void);
