// The Node module (see node.h): the two node lists, the node objects' logic type, the visibility
// lists and the nodes' saved form.
#include "win/src/gameplay/node.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/db.h"
#include "util/src/module.h"
#include "win/src/content/item.h"
#include "win/src/gameplay/logic.h"

namespace
{
// Keeps AI nodes in a permanent and a temporary list that are walked as one sequence. Node_New
// turns a node object into a permanent node and leaves its actor to be deleted; Node_LinkVisible
// then records which nodes have a line of sight to each other. The lists appear on first use and
// are freed, with the visibility lists, when the module closes. Walks share the lists' cursors, so
// the order of nested walks matters. Single nodes can also be written and read as fixed records,
// and permanent ones found again by number.
ModuleLife node_life{"Node", "Node"};
// Zero means not created yet or already freed, so users test the handle first.
ListId node_lists[2] = {0, 0};

SystemServices* Sv()
{
    return node_life.services;
}

void node_Fatal(const char* message)
{
    // Does nothing without services, so callers return after it instead of relying on it to stop
    // the program.
    if (Sv()) Sv()->Fatal(message, __FILE__, __LINE__);
}

AINode* node_Add(uint32_t list, Sector* sector, float x, float y, float z)
{
    if (!node_lists[list])
    {
        // Created on the first add, which is why Node_SysOpen allocates nothing.
        node_lists[list] =
            List_Create(sizeof(AINode), list == NODE_PERM_LIST ? NODE_PERM_BLOCK : NODE_TEMP_BLOCK);
        if (!node_lists[list]) return nullptr;
    }
    auto* node = static_cast<AINode*>(List_AddItem(node_lists[list]));
    if (!node) return nullptr;
    *node = AINode{};
    node->sector = sector;
    node->x = x;
    node->y = y;
    node->z = z;
    // Must name the list the node really sits in: Node_Next and Node_Delete find the list through
    // it.
    node->listIndex = list;
    // Without services the clock counts as 0.
    if (list == NODE_TEMP_LIST) node->expiry = (Sv() ? Sv()->Now() : 0) + NODE_TEMP_LIFETIME;
    return node;
}

// Every node in sequence order. The lists' own cursors are used by the walk, so callers that
// walk again inside a walk work on this copy.
std::vector<AINode*> node_Sequence()
{
    std::vector<AINode*> nodes;
    for (AINode* n = Node_First(); n; n = Node_Next(n)) nodes.push_back(n);
    return nodes;
}

void node_FreeVisible(AINode* node)
{
    // The entries only point at nodes owned by the two main lists, so just the list itself goes.
    // Zeroing the handle makes a second call harmless.
    if (node->visible) List_Destroy(node->visible);
    node->visible = 0;
}

void node_FreeAll()
{
    for (ListId& list : node_lists)
    {
        if (!list) continue;
        // The visibility handles live inside the nodes, so they must be freed before the list that
        // holds the nodes.
        for (auto* n = static_cast<AINode*>(List_First(list)); n;
             n = static_cast<AINode*>(List_Next(list)))
            node_FreeVisible(n);
        List_Destroy(list);
        list = 0;
    }
}

// The saved words, little-endian whatever the host; any failed transfer fails the node.
bool node_Word(NodeIoFunc io, void* value, bool saving)
{
    uint8_t bytes[4];
    uint32_t word;
    // Copying raw bits lets floats and integers share this path. The word 0x11223344 reaches io as
    // 44 33 22 11.
    memcpy(&word, value, 4);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    if (io(bytes, 4) != 0) return false;
    // On a read, io has replaced the bytes prepared above; the value changes only after a
    // successful transfer.
    if (!saving)
    {
        word = 0;
        for (int i = 0; i < 4; ++i) word |= uint32_t(bytes[i]) << (8 * i);
        memcpy(value, &word, 4);
    }
    return true;
}

// One routine serves both directions, so the field order cannot differ between them: nine words,
// 36 bytes. After a failed transfer the && chains make no further io calls.
bool node_Pass(NodeIoFunc io, AINode* node, bool saving)
{
    // A pointer would mean nothing in a later run, so the sector's index is stored, with
    // 0xFFFFFFFF for none.
    uint32_t index = node->sector ? static_cast<uint32_t>(node->sector->index) : 0xFFFFFFFFu;
    bool ok = node_Word(io, &node->type, saving) && node_Word(io, &index, saving);
    for (float* v : {&node->x, &node->y, &node->z}) ok = ok && node_Word(io, v, saving);
    for (uint32_t* w : {&node->expiry, &node->refCount, &node->listIndex, &node->timeStamp})
        ok = ok && node_Word(io, w, saving);
    if (!ok || saving) return ok;
    // A sector the level does not have (or none) leaves the copy without one.
    node->sector = nullptr;
    SectorArray level{};
    if (index != 0xFFFFFFFFu && DB_GetLevelSectors(&level) && level.sectors &&
        index < static_cast<uint32_t>(level.count))
        node->sector = &level.sectors[index];
    // The record holds no visibility; Node_LinkVisible builds it.
    node->visible = 0;
    return true;
}
} // namespace

// ---- lifecycle ----------------------------------------------------------------------------------

MODULE_LIFE_INIT_TERM(Node, node_life, Node_SysStartup, Node_SysShutdown, Node_SysSave,
                      Node_SysRestore, Node_SysPause, Node_SysResume)
MODULE_LIFE_PLAIN_STARTUP(Node, node_life)

// The level's objects make the nodes again when a saved game is loaded: only the block is kept.
int Node_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(node_life, write, "NodB");
}

int Node_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(node_life, read, "NodB");
}

int Node_SysPause(void)
{
    return 0;
}

void Node_SysResume(void) {}

int Node_SysOpen(void)
{
    if (Sv())
    {
        Sv()->LogStatus("Open: Node System ");
        Sv()->LogStatus("(SUCCESS)\n");
    }
    return 0;
}

int Node_SysClose(void)
{
    if (Sv()) Sv()->LogStatus("Close: Node System ");
    // AINode pointers still held elsewhere are invalid after this.
    node_FreeAll();
    if (Sv()) Sv()->LogStatus("(SUCCESS)\n");
    return 0;
}

// ---- the node objects ---------------------------------------------------------------------------

CmmWord Node_New(int argc, CmmWord* argv)
{
    // Returns 0 for success, the value Misc_CreateActorFromItem expects of a constructor.
    if (argc < 3 || !argv || argv[LOGIC_ARG_MESSAGE] != LOGIC_MSG_CREATE) return 1;
    auto* actor = reinterpret_cast<Actor*>(argv[LOGIC_ARG_ACTOR]);
    Actor_Check(actor);
    AINode* node = Node_AddPermanent(actor->sector, actor->x, actor->y, actor->z);
    if (!node) return 1;
    char type[16];
    const auto item = reinterpret_cast<MHANDLE>(argv[LOGIC_ARG_DATA]);
    // A missing or unknown TYPE leaves the node's default type.
    if (item && Item_GetDataStr(item, "TYPE", type, sizeof type) == 0)
    {
        if (strcasecmp(type, "HIDE") == 0)
            node->type = NODE_TYPE_HIDE;
        else if (strcasecmp(type, "NAV") == 0)
            node->type = NODE_TYPE_NAV;
    }
    // The object's creator deletes it: only the node stays.
    actor->flags |= ACTOR_IS_DUMMY | ACTOR_FLAGS_DIRTY;
    return 0;
}

void Node_LinkVisible(void)
{
    // Tests ordered pairs, so 10 nodes cost 100 sight tests. Nodes added later appear in no list
    // until this runs again.
    const std::vector<AINode*> nodes = node_Sequence();
    for (AINode* a : nodes)
    {
        // Dropping the old list first lets this be called repeatedly without leaking.
        node_FreeVisible(a);
        std::vector<AINode*> seen;
        for (AINode* b : nodes)
        {
            if (Collide_LineOfSight(a->sector, b->sector, a->x, a->y + NODE_SIGHT_HEIGHT, a->z,
                                    b->x, b->y + NODE_SIGHT_HEIGHT, b->z))
                seen.push_back(b);
        }
        if (seen.empty()) continue;
        a->visible = List_Create(sizeof(AINode*), static_cast<uint32_t>(seen.size()) + 3);
        if (!a->visible) continue;
        for (AINode* b : seen)
            if (auto* slot = static_cast<AINode**>(List_AddItem(a->visible))) *slot = b;
    }
}

// ---- the sequence and references ----------------------------------------------------------------

AINode* Node_First(void)
{
    // Permanent nodes come first; a list that exists but is empty is passed over.
    for (ListId list : node_lists)
        if (list)
            if (auto* n = static_cast<AINode*>(List_First(list))) return n;
    return nullptr;
}

AINode* Node_Next(AINode* node)
{
    // listIndex can come from a restored record, so its range is checked before it is used as an
    // index.
    if (!node || node->listIndex > NODE_TEMP_LIST || !node_lists[node->listIndex]) return nullptr;
    const ListId list = node_lists[node->listIndex];
    // Setting the cursor from the node lets the walk continue correctly even if something else
    // moved it in between.
    List_SetCursor(list, node);
    if (auto* next = static_cast<AINode*>(List_Next(list))) return next;
    if (node->listIndex == NODE_PERM_LIST && node_lists[NODE_TEMP_LIST])
        return static_cast<AINode*>(List_First(node_lists[NODE_TEMP_LIST]));
    return nullptr;
}

uint32_t Node_GetRef(const AINode* node)
{
    if (!node) return 0;
    for (uint32_t list = 0; list < 2; ++list)
    {
        if (!node_lists[list]) continue;
        // Positions count from 1 so that 0 can mean no node: the third node of list 1 gives
        // 0x10003. A reference follows position, so deleting an earlier node in the list changes
        // it.
        uint32_t position = 1;
        for (auto* n = static_cast<AINode*>(List_First(node_lists[list])); n;
             n = static_cast<AINode*>(List_Next(node_lists[list])), ++position)
            if (n == node) return (list << 16) + position;
    }
    return 0;
}

AINode* Node_FromRef(uint32_t reference)
{
    // References come from saved games: one that names no permanent node is none (the caller
    // refuses it) rather than the end of the game.
    if ((reference & 0xFFFF) == 0 || (reference >> 16) != NODE_PERM_LIST ||
        !node_lists[NODE_PERM_LIST])
        return nullptr;
    // Undoes the count from 1: a low half of 3 fetches index 2.
    return static_cast<AINode*>(List_GetNth(node_lists[NODE_PERM_LIST], (reference & 0xFFFF) - 1));
}

// ---- saved form ---------------------------------------------------------------------------------

int Node_SaveRecord(NodeIoFunc io, AINode* node)
{
    if (!io || !node) return 1;
    return node_Pass(io, node, true) ? 0 : 1;
}

int Node_RestoreRecord(NodeIoFunc io, AINode* node)
{
    if (!io || !node) return 1;
    // Reading into a copy leaves the caller's node unchanged when a transfer fails.
    AINode copy{};
    if (!node_Pass(io, &copy, false)) return 1;
    *node = copy;
    return 0;
}

// ---- the operations the game does not call ------------------------------------------------------

AINode* Node_AddPermanent(Sector* sector, float x, float y, float z)
{
    return node_Add(NODE_PERM_LIST, sector, x, y, z);
}

AINode* Node_AddTemporary(Sector* sector, float x, float y, float z)
{
    return node_Add(NODE_TEMP_LIST, sector, x, y, z);
}

void Node_Delete(AINode* node)
{
    if (!node || node->listIndex > NODE_TEMP_LIST || !node_lists[node->listIndex]) return;
    if (node->refCount != 0)
    {
        node_Fatal("node->refCount == 0");
        return;
    }
    for (AINode* other : node_Sequence())
    {
        if (!other->visible) continue;
        // Matching slots are collected first, because removing one during the walk would disturb
        // the cursor the walk depends on.
        std::vector<void*> held;
        for (auto* slot = static_cast<AINode**>(List_First(other->visible)); slot;
             slot = static_cast<AINode**>(List_Next(other->visible)))
            if (*slot == node) held.push_back(slot);
        for (void* slot : held) List_RemoveItem(other->visible, slot);
    }
    node_FreeVisible(node);
    // Comes last, as the list owns the node's memory and the steps above still read it.
    List_RemoveItem(node_lists[node->listIndex], node);
}

void Node_AddRef(AINode* node)
{
    // A counted reference makes Node_Delete refuse the node, but node_FreeAll ignores the count.
    if (node) ++node->refCount;
}

void Node_Release(AINode* node)
{
    if (!node) return;
    // The count is unsigned: taking 1 from 0 would wrap to 0xFFFFFFFF, and Node_Delete would then
    // refuse the node.
    if (node->refCount == 0)
    {
        node_Fatal("node->refCount > 0");
        return;
    }
    --node->refCount;
}

void Node_SetTime(AINode* node, uint32_t time)
{
    if (node) node->timeStamp = time;
}
