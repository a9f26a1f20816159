// The Enemy module: the logic types that turn an item into an enemy, a lawman, a civilian or an
// animal. Each constructor, registered by name, creates, destroys, saves and restores its
// actor's logic record through the common handler and passes every other message to the logic
// layer's dispatch; the item's logic type chooses the descriptor and the name the actor is bound
// to. It also keeps the level's boss actor.
#pragma once
#include <cstdint>

#include "cmm/src/cmmeng.h"
#include "db/src/actor.h"
#include "util/src/sysserv.h"
#include "win/src/gameplay/logic.h"

int Enemy_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Enemy_SysTerminate(void);
int Enemy_SysStartup(void);
void Enemy_SysShutdown(void);
int Enemy_SysSave(SysWriteFunc write);
int Enemy_SysRestore(SysReadFunc read);
int Enemy_SysPause(void);
void Enemy_SysResume(void);
int Enemy_SysOpen(void);
int Enemy_SysClose(void);

// Create (101, data = the item), destroy (102), save (123) and restore (124, extra = the io).
CmmWord Enemy_Dispatch(int argc, CmmWord* argv);
// The constructor name an item's FUNC binds to and its descriptor (BGY_New and BGYStatic for
// any name not in the table).
void Enemy_FindStatic(MHANDLE item, const EnemyStatic** descriptor, const char** constructor);
const EnemyStatic* Enemy_FindStaticByName(const char* name);
Actor* Enemy_GetBoss(void);
void Enemy_SetBoss(Actor* actor); // only while none is set

// The constructors.
CmmWord BGY_New(int argc, CmmWord* argv);
CmmWord Chicken_New(int argc, CmmWord* argv);
CmmWord Marshal_New(int argc, CmmWord* argv);
CmmWord Civilian_New(int argc, CmmWord* argv);
CmmWord ShEbbe_New(int argc, CmmWord* argv);
CmmWord Generic_New(int argc, CmmWord* argv);
// The constructor registered under a logic type name; null for the kinds not built here.
CmmFunc Enemy_Constructor(const char* name);
