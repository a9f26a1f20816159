/*
 * Takes the Cmm module through its life cycle and offers one call that checks a script statement.
 * Initialising, start-up, saving and restoring go to the lexer first and stop if it fails.
 * Start-up hands the new root symbol table to the engine; no pointer is kept here, so shutdown
 * asks the engine for the table and frees it.
 */
#include "cmm/src/cmm.h"

#include "cmm/src/cmmeng.h"
#include "cmm/src/cmmlex.h"
#include "cmm/src/cmmparse.h"
#include "cmm/src/symbol.h"
#include "util/src/module.h"

namespace
{
ModuleLife cmm_life = {"Cmm", "Cmm"};
} // namespace

int Cmm_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    if (CmmLex_SysInitialize(services, nullptr)) return 1;
    CmmEng_SetServices(services);
    const ModuleDesc entries{Cmm_SysInitialize, Cmm_SysTerminate, Cmm_SysStartup, Cmm_SysShutdown,
                             Cmm_Save,          Cmm_Restore,      Cmm_Pause,      Cmm_Resume};
    return ModuleLife_Initialize(cmm_life, services, desc, entries);
}

void Cmm_SysTerminate(void)
{
    // Read before ModuleLife_Terminate runs, so that the state on entry decides whether the lexer
    // is terminated too.
    bool wasInitialised = cmm_life.initialised;
    ModuleLife_Terminate(cmm_life);
    if (wasInitialised) CmmLex_SysTerminate();
}

int Cmm_SysStartup(void)
{
    if (CmmLex_SysStartup()) return 1;
    // Never initialised: there are no services to log through.
    if (!cmm_life.services || !ModuleLife_BeginStartup(cmm_life)) return 1;
    SymbolTable* root = Symbol_NewTable();
    if (!root) return ModuleLife_EndStartup(cmm_life, false);
    CmmEng_SetRootTable(root);
    return ModuleLife_EndStartup(cmm_life, true);
}

void Cmm_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(cmm_life)) return;
    CmmLex_SysShutdown();
    if (SymbolTable* root = CmmEng_GetRootTable()) Symbol_FreeTable(root);
}

int Cmm_Save(SysWriteFunc write)
{
    if (CmmLex_Save(write)) return 1;
    cmm_life.services->LogStatus("Saving: Cmm System (Success)\n");
    return 0;
}

int Cmm_Restore(SysReadFunc read)
{
    if (CmmLex_Restore(read)) return 1;
    cmm_life.services->LogStatus("Restoring: Cmm System (Success)\n");
    return 0;
}

int Cmm_Pause(void)
{
    CmmLex_Pause();
    return 0;
}

void Cmm_Resume(void)
{
    CmmLex_Resume();
}

int Cmm_Compile(SysFile source)
{
    SystemServices* s = cmm_life.services;
    if (s) s->LogDebug("Cmm_Compile: compiling...\n");
    // The abort flag outlasts a compile, and left set it would stop the expression loops at once.
    CmmEng_ResetErrors();
    CmmLex_Open(source);
    // Opening loads a character, not a token; the expression code looks at the current token
    // before reading another.
    CmmLex_NextToken();
    CmmParse_Statement();
    if (s) s->LogDebug("done!\n");
    return CmmEng_GetErrorCount();
}
