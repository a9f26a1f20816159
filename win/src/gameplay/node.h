// The Node module: AI nodes, the invisible points level designers place for the enemy logic
// (HIDE nodes to take cover at, NAV nodes to walk by). Each is made from a level object whose
// logic type is Node_New; the object goes and only the node stays. Once a level's objects are
// made every node learns which nodes it can see. Logic records keep nodes by a compact
// reference and copies of nodes in a saved form.
#pragma once
#include <cstdint>

#include "cmm/src/cmmeng.h"
#include "db/src/sector.h"
#include "util/src/list.h"
#include "util/src/sysserv.h"

constexpr uint32_t NODE_TYPE_NONE = 0;
constexpr uint32_t NODE_TYPE_HIDE = 2;
constexpr uint32_t NODE_TYPE_NAV = 3;

constexpr uint32_t NODE_PERM_LIST = 0;
constexpr uint32_t NODE_TEMP_LIST = 1;
constexpr uint32_t NODE_PERM_BLOCK = 50; // nodes per pool block
constexpr uint32_t NODE_TEMP_BLOCK = 10;
constexpr uint32_t NODE_TEMP_LIFETIME = 120000; // ms of services time
constexpr float NODE_SIGHT_HEIGHT = 3.0f;       // sight lines run this far above the nodes

struct AINode
{
    uint32_t type; // NODE_TYPE_*
    Sector* sector;
    float x, y, z;
    uint32_t expiry;   // 0 for a permanent node
    ListId visible;    // AINode* items, or 0
    uint32_t refCount; // a node is not deleted while held
    uint32_t listIndex;
    uint32_t timeStamp; // a logic-clock time kept for the logic layer
};

int Node_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Node_SysTerminate(void);
int Node_SysStartup(void);
void Node_SysShutdown(void);
int Node_SysSave(SysWriteFunc write);
int Node_SysRestore(SysReadFunc read);
int Node_SysPause(void);
void Node_SysResume(void);
int Node_SysOpen(void);
int Node_SysClose(void);

// The logic type of node objects: 101 (data = the item) makes a node at the actor.
CmmWord Node_New(int argc, CmmWord* argv);
// Gives every node the list of nodes it can see (after a level file's objects are made).
void Node_LinkVisible(void);

// The nodes as one sequence: the permanent list, then the temporary one.
AINode* Node_First(void);
AINode* Node_Next(AINode* node);
// (list index << 16) + the 1-based position in the list; 0 for none.
uint32_t Node_GetRef(const AINode* node);
// Only permanent-list references name a node; any other gives none.
AINode* Node_FromRef(uint32_t reference);

// One node in its saved form through a save/restore callback (returns 0 when it succeeded).
// The restored copy has no visible list.
typedef int (*NodeIoFunc)(void* data, uint32_t bytes);
int Node_SaveRecord(NodeIoFunc io, AINode* node);
int Node_RestoreRecord(NodeIoFunc io, AINode* node);

AINode* Node_AddPermanent(Sector* sector, float x, float y, float z);
AINode* Node_AddTemporary(Sector* sector, float x, float y, float z);
// Refused (fatal) while the node is held.
void Node_Delete(AINode* node);
void Node_AddRef(AINode* node);
void Node_Release(AINode* node);
void Node_SetTime(AINode* node, uint32_t time);
