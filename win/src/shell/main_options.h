// The shell's globals that the command line and the start-up settings choose.
#pragma once
#include <cstdint>

#include "util/src/shellstate.h"

extern char LogFileName[MAIN_NAME_FIELD];
extern char MovieName[MAIN_NAME_FIELD];
extern char TextName[MAIN_NAME_FIELD];   // the story text screen shown last
extern char RecipeName[MAIN_NAME_FIELD]; // the recipe ("rcp"); the "batch" file is AutoplayName
extern char TokenizeName[MAIN_NAME_FIELD];
extern char PlayerName[80];
extern char HostAddress[80];

// Shell state the window and pump read and write.
extern int Display3DFailed; // 3D was wanted but could not be used; the core loop says so once
extern int GameRunning;     // set while Main_RunGame runs

// Puts the globals above back to their start-up values (frees the heart-beat address text).
void Main_ResetCommandLineGlobals(void);
