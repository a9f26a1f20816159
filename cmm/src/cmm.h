// The Cmm module: owns the root table of named native functions from start-up to shut-down,
// and hosts the script front end (lexer and syntax checker).
#pragma once

#include "util/src/sysserv.h"

int Cmm_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Cmm_SysTerminate(void);
int Cmm_SysStartup(void);
void Cmm_SysShutdown(void);
int Cmm_Save(SysWriteFunc write);
int Cmm_Restore(SysReadFunc read);
int Cmm_Pause(void);
void Cmm_Resume(void);

// Checks the syntax of one script statement read from `source` (owned by the caller);
// returns the number of compile errors reported.
int Cmm_Compile(SysFile source);
