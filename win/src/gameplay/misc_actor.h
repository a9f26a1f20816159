// The one place where game code turns a name into a live actor: from an item file (which names
// a costume or a logic type), from a loaded sprite costume or 3D object, or as a corpse. A
// network client never makes item actors itself: it asks the host, which makes them and
// announces them to every peer. Corpses are cheap sprite actors kept in a ring of slots, so
// their number stays bounded.
#pragma once
#include <cstdint>

#include "cmm/src/cmmeng.h"
#include "db/src/actor.h"
#include "db/src/sector.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

// Creation kinds of the by-name entries.
constexpr int MISC_KIND_SPRITE = 0;
constexpr int MISC_KIND_3D = 1;
// The NID that makes a sprite actor without a network id.
constexpr uint32_t MISC_NO_NID = 0xFFFFFFFFu;
// Run-time actors without an item count their object ids up from here.
constexpr uint32_t MISC_FIRST_SYNTHETIC_ID = 0x87654321u;
constexpr int MISC_CORPSE_SLOTS = 30;
constexpr int MISC_CORPSE_SLOTS_NET = 15;
constexpr int MISC_CORPSE_NAME = 32; // a corpse costume's name, at most
constexpr const char* MISC_CORPSE_LOGIC = "misc_CorpseDispatch";

// What creation needs of the multiplayer protocol, filled by the wiring; the client count and
// this machine's client number come through the module's other table (MiscLinks). Null slots
// read as a single-player game.
struct MiscActorLinks
{
    // HaveServerCreateObject to the host's request server.
    void (*RequestServerCreate)(const char* name, uint16_t sector, const float point[3],
                                uint32_t kind);
    // ActorCreateNew for a local actor to every peer.
    void (*AnnounceActor)(Actor* actor);
};
MiscActorLinks* Misc_GetActorLinks(void);
// Binds the services creation logs through and registers the corpse logic by name (done by
// the Misc module's start-up).
void Misc_ActorStartup(SystemServices* services);

Actor* Misc_CreateActorByName(const char* name, Sector* sector, float x, float y, float z, int kind,
                              uint32_t acadId);
// NID 0 makes a new local object id; any other NID is taken (creation for a peer).
Actor* Misc_CreateActorFromItem(const char* name, Sector* sector, const float position[3], int kind,
                                uint32_t nid, uint32_t acadId);
Actor* Misc_CreateWaxActorWithNID(ResHandle costume, Sector* sector, const float position[3],
                                  uint32_t nid);
Actor* Misc_CreateWaxActorScaled(ResHandle costume, Sector* sector, const float position[3],
                                 float scale);
Actor* Misc_CreateWaxActor(ResHandle costume, Sector* sector, const float position[3]);
Actor* Misc_Create3DActorWithNID(ResHandle model, Sector* sector, const float position[3],
                                 uint32_t nid);
Actor* Misc_Create3DActor(ResHandle model, Sector* sector, const float position[3]);
// The InstantActor costumes the Misc module preloads ("tntboom.nwx", "dust.nwx", "blood.nwx");
// 0 for an index outside them or a costume that did not load.
ResHandle Misc_GetCostume(uint32_t index);

void Misc_CreateCorpse(const char* costume, uint32_t chor, Sector* sector, const float position[3]);
void Misc_CreateCorpseFromActor(Actor* actor);
// The slot of the next corpse, -1 when every slot holds a corpse the player can see.
int Misc_NextCorpseSlot(void);
CmmWord misc_CorpseDispatch(int argc, CmmWord* argv);
// The actor in a corpse slot (tests and the debug dump); null when empty or outside.
Actor* Misc_GetCorpse(int slot);

// The sector's floor sound played at the actor on this machine only; always 0.
int Misc_PlayStepSound(Sector* sector, Actor* actor, int volume);
