// The player in a saved game: the module's block (the power-up timers) and the player record's
// stream, written right after the eye actor's record and read back there, where the local
// player is rebuilt from its character descriptor and attached to the restored actor.
#pragma once
#include <cstdint>

#include "db/src/actor.h"
#include "db/src/db.h"
#include "util/src/sysserv.h"

struct PlayerRecord;

int Player_SysSave(SysWriteFunc write);
int Player_SysRestore(SysReadFunc read);
// The record stream through the one stream function of a save (it writes when saving, reads
// when restoring); 0 when every transfer was complete.
int Player_SavePlayer(DbIoFunc io, PlayerRecord* record);
int Player_RestorePlayer(DbIoFunc io, Actor* actor, PlayerRecord** out);
// The same for the eye actor's record as the actor module's save block writes and reads it.
int Player_SaveEyeActor(Actor* actor, SysWriteFunc write);
int Player_RestoreEyeActor(Actor* actor, SysReadFunc read);
