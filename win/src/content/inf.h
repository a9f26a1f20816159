// The Inf module: the level script (INF) reader. Read once after the level file and its objects,
// it turns the level's named sectors and walls into elevators and triggers. Nothing of the file
// stays in memory: the resource registers a dummy handle.
#pragma once
#include <cstdint>

#include "db/src/sector.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

struct SymbolTable;

// The level a script is read against: its sectors and its table of sector names (each entry's
// value is the Sector), and the load screen.
struct InfLevel
{
    SectorArray sectors;
    SymbolTable* names;
    void (*addLoadProgress)(int32_t steps);
    void (*updateLoadScreen)(int32_t textId, int32_t low, int32_t high, int32_t current);
};
// The level the resource handler reads against (the loaded level; null: none).
void Inf_SetLevel(const InfLevel* level);

int Inf_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Inf_SysTerminate(void);
int Inf_SysStartup(void);
void Inf_SysShutdown(void);
int Inf_SysSave(SysWriteFunc write);
int Inf_SysRestore(SysReadFunc read);
int Inf_SysPause(void);
void Inf_SysResume(void);

// The 'INFF' resource type: load (op 1) reads the named file, empties the level's table of
// sector names and registers handle 1; free (op 2) succeeds.
int32_t Inf_ResHandler(ResRequest* request);
// 0 when the script was read, 1 when it failed (no file, wrong version, a fatal name).
int Inf_Load(SysFile file, const InfLevel* level);

// Words of a script line are at most this long; longer ones are cut.
constexpr int INF_WORD_MAX = 255;
constexpr int32_t INF_MAX_ITEMS = 512;
constexpr int32_t INF_LOAD_TEXT = 904;
