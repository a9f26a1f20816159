// AI nodes: made from level objects, linked by what each can see, walked as one sequence,
// referred to by list and position, and kept in logic records in their saved form.
#include "misc_actor_fixture.h"
#include "win/src/gameplay/node.h"

namespace
{
using actortest::MiscActorTest;

class NodeTest : public MiscActorTest
{
  protected:
    void SetUp() override
    {
        MiscActorTest::SetUp();
        // Rooms 0 and 1 open into each other; room 2 is walled off from both.
        b.AddBox(0, 0, 20, 20, 0, 20);
        b.AddBox(20, 0, 40, 20, 0, 20);
        b.AddBox(60, 0, 80, 20, 0, 20);
        b.Join(0, 2, 1, 0);
        b.Finish();
        Load(b);
        StartLogic();
        ASSERT_EQ(Logic_SysOpen(), 0);
        ASSERT_EQ(Node_SysOpen(), 0);
        // On odd milliseconds sight is traced through the rooms' walls, not cut short by the
        // sight lists the test rooms do not have.
        ts.SetTime(1001);
        ts.ClearLog();
    }
    // A node object of the given TYPE key (none when empty) at a point of a room.
    AINode* Place(const std::string& name, const std::string& type, int room, float x, float z)
    {
        Write(name + ".itm", "ITEM 1.0\nNAME " + name + "\nFUNC Node_New\nANIM NULL\n" +
                                 (type.empty() ? "" : "DATA 1\nSTR TYPE " + type + "\n"));
        const int before = Count();
        EXPECT_EQ(Misc_CreateActorByName(name.c_str(), Room(room), x, 0, z, 0, 1), nullptr)
            << "the node object itself does not stay";
        EXPECT_EQ(Count(), before + 1) << ts.AllLog();
        AINode* last = nullptr;
        for (AINode* n = Node_First(); n; n = Node_Next(n)) last = n;
        return last;
    }
    static int Count()
    {
        int n = 0;
        for (AINode* a = Node_First(); a; a = Node_Next(a)) ++n;
        return n;
    }
    static std::vector<AINode*> Visible(const AINode* node)
    {
        std::vector<AINode*> out;
        if (!node->visible) return out;
        for (auto* slot = static_cast<AINode**>(List_First(node->visible)); slot;
             slot = static_cast<AINode**>(List_Next(node->visible)))
            out.push_back(*slot);
        return out;
    }
};

TEST_F(NodeTest, NodeObjectsBecomeNodesOfTheirTypeAndLeaveNoActor)
{
    struct Case
    {
        const char* type;
        uint32_t expected;
    } cases[] = {{"hide", NODE_TYPE_HIDE},
                 {"NAV", NODE_TYPE_NAV},
                 {"", NODE_TYPE_NONE},
                 {"cover", NODE_TYPE_NONE}};
    int k = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        AINode* n = Place("node" + std::to_string(k), c.type, 0, 5.0f + float(k), 7.0f);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->type, c.expected);
        EXPECT_EQ(n->sector, Room(0));
        EXPECT_FLOAT_EQ(n->x, 5.0f + float(k));
        EXPECT_FLOAT_EQ(n->z, 7.0f);
        EXPECT_EQ(n->listIndex, NODE_PERM_LIST);
        EXPECT_EQ(n->expiry, 0u);
        EXPECT_EQ(n->refCount, 0u);
        ++k;
    }
    EXPECT_EQ(CountActors(), 0);
    // Any other message is not the node type's.
    Actor* a = Actor_New();
    CmmWord tick[3] = {reinterpret_cast<CmmWord>(a), LOGIC_MSG_TICK, 0};
    EXPECT_EQ(Node_New(3, tick), 1);
    Actor_Delete(a);
}

TEST_F(NodeTest, EachNodeSeesTheNodesInItsSightAndItself)
{
    AINode* only = Place("first", "HIDE", 0, 5, 5);
    Node_LinkVisible();
    EXPECT_EQ(Visible(only), std::vector<AINode*>{only}); // a level with one node
    AINode* near = Place("second", "NAV", 1, 30, 10);
    AINode* walled = Place("third", "", 2, 70, 10); // no TYPE: still linked
    Node_LinkVisible();
    EXPECT_EQ(Visible(only), (std::vector<AINode*>{only, near}));
    EXPECT_EQ(Visible(near), (std::vector<AINode*>{only, near}));
    EXPECT_EQ(Visible(walled), std::vector<AINode*>{walled});
    // Linking again replaces the lists rather than adding to them.
    Node_LinkVisible();
    EXPECT_EQ(Visible(only).size(), 2u);
}

TEST_F(NodeTest, ReferencesNamePermanentNodesByPositionAndRefuseAnyOther)
{
    AINode* n1 = Node_AddPermanent(Room(0), 1, 0, 1);
    AINode* n2 = Node_AddPermanent(Room(0), 2, 0, 2);
    AINode* n3 = Node_AddPermanent(Room(1), 25, 0, 5);
    ts.SetTime(5001);
    AINode* t1 = Node_AddTemporary(Room(1), 30, 0, 5);
    ASSERT_TRUE(n1 && n2 && n3 && t1);
    EXPECT_EQ(t1->expiry, 5001u + NODE_TEMP_LIFETIME);
    EXPECT_EQ(Node_First(), n1);
    EXPECT_EQ(Node_Next(n2), n3);
    EXPECT_EQ(Node_Next(n3), t1); // the permanent list runs on into the temporary one
    EXPECT_EQ(Node_Next(t1), nullptr);
    EXPECT_EQ(Node_GetRef(n3), 3u);
    EXPECT_EQ(Node_FromRef(3), n3);
    EXPECT_EQ(Node_GetRef(t1), (1u << 16) + 1);
    EXPECT_EQ(Node_GetRef(nullptr), 0u);
    // References read from a saved game that name no permanent node are none, not the end of
    // the game.
    for (uint32_t bad : {0u, 4u, 0xFFFFu, (1u << 16) + 1, (7u << 16) + 1, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Node_FromRef(bad), nullptr);
    }
}

TEST_F(NodeTest, DeletingANodeTakesItOutOfEveryListButNotWhileHeld)
{
    AINode* a = Node_AddPermanent(Room(0), 5, 0, 5);
    AINode* gone = Node_AddPermanent(Room(0), 10, 0, 10);
    Node_AddPermanent(Room(1), 30, 0, 10);
    Node_LinkVisible();
    ASSERT_EQ(Visible(a).size(), 3u);
    Node_AddRef(gone);
    EXPECT_THROW(Node_Delete(gone), TestFatalError);
    Node_Release(gone);
    EXPECT_THROW(Node_Release(gone), TestFatalError); // below 0
    Node_Delete(gone);
    EXPECT_EQ(Count(), 2);
    for (AINode* n = Node_First(); n; n = Node_Next(n))
        for (AINode* seen : Visible(n)) EXPECT_NE(seen, gone);
    Node_SetTime(a, 1234);
    EXPECT_EQ(a->timeStamp, 1234u);
}

std::vector<uint8_t> g_bytes;
size_t g_at = 0;
int Put(void* data, uint32_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    g_bytes.insert(g_bytes.end(), p, p + bytes);
    return 0;
}
int Get(void* data, uint32_t bytes)
{
    if (g_at + bytes > g_bytes.size()) return 1;
    memcpy(data, g_bytes.data() + g_at, bytes);
    g_at += bytes;
    return 0;
}
int PutConst(const void* data, uint32_t bytes)
{
    return Put(const_cast<void*>(data), bytes);
}

TEST_F(NodeTest, ANodeIsSavedInNineWordsAndRestoredWithoutItsVisibleList)
{
    AINode* n = Node_AddTemporary(Room(1), 25.5f, 1.0f, 7.25f);
    Node_AddRef(n);
    Node_SetTime(n, 777);
    Node_LinkVisible();
    ASSERT_NE(n->visible, 0u);
    g_bytes.clear();
    g_at = 0;
    ASSERT_EQ(Node_SaveRecord(Put, n), 0);
    ASSERT_EQ(g_bytes.size(), 36u);
    EXPECT_EQ(g_bytes[4], 1u); // the sector as its index in the level
    AINode copy{};
    ASSERT_EQ(Node_RestoreRecord(Get, &copy), 0);
    EXPECT_EQ(copy.sector, Room(1));
    EXPECT_FLOAT_EQ(copy.x, 25.5f);
    EXPECT_FLOAT_EQ(copy.z, 7.25f);
    EXPECT_EQ(copy.expiry, n->expiry);
    EXPECT_EQ(copy.refCount, 1u);
    EXPECT_EQ(copy.listIndex, NODE_TEMP_LIST);
    EXPECT_EQ(copy.timeStamp, 777u);
    EXPECT_EQ(copy.visible, 0u);
    // A cut stream fails and leaves the node as it was; a sector the level lacks is none.
    g_bytes.resize(20);
    g_at = 0;
    AINode kept = copy;
    EXPECT_EQ(Node_RestoreRecord(Get, &kept), 1);
    EXPECT_EQ(kept.sector, Room(1));
    g_bytes.clear();
    for (uint32_t w : {2u, 99u, 0u, 0u, 0u, 0u, 0u, 0u, 0u})
        for (int i = 0; i < 4; ++i) g_bytes.push_back(uint8_t(w >> (8 * i)));
    g_at = 0;
    ASSERT_EQ(Node_RestoreRecord(Get, &kept), 0);
    EXPECT_EQ(kept.sector, nullptr);
    EXPECT_EQ(kept.type, NODE_TYPE_HIDE);
    Node_Release(n);
}

TEST_F(NodeTest, TheModuleBlockHoldsNoNodesAndAWrongOneFails)
{
    Node_AddPermanent(Room(0), 5, 0, 5);
    g_bytes.clear();
    ASSERT_EQ(Node_SysSave(PutConst), 0);
    const std::vector<uint8_t> block = {'N', 'o', 'd', 'B', 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(g_bytes, block);
    g_at = 0;
    EXPECT_EQ(Node_SysRestore(Get), 0);
    g_bytes[4] = 2;
    g_at = 0;
    ts.ClearLog();
    EXPECT_EQ(Node_SysRestore(Get), 1);
    EXPECT_NE(ts.AllLog().find("Restoring: Node System "), std::string::npos) << ts.AllLog();
    EXPECT_NE(ts.AllLog().find("(Fail)"), std::string::npos) << ts.AllLog();
    // The level's close frees the lists with every visible list.
    Node_LinkVisible();
    ts.ClearLog();
    ASSERT_EQ(Node_SysClose(), 0);
    EXPECT_EQ(Node_First(), nullptr);
    EXPECT_NE(ts.AllLog().find("Close: Node System "), std::string::npos) << ts.AllLog();
    EXPECT_NE(ts.AllLog().find("(SUCCESS)"), std::string::npos) << ts.AllLog();
}

// A logic record keeps its own node copies in the nodes' saved form and a level node by its
// reference; a reference to a node the level does not have fails the restore cleanly.
TEST_F(NodeTest, ARecordsNodeReferenceMustNameALevelNode)
{
    AINode* n = Node_AddPermanent(Room(0), 5, 0, 5);
    Node_AddPermanent(Room(0), 6, 0, 6);
    struct Case
    {
        int32_t ref;
        int result;
    } cases[] = {{2, 0}, {0, 0}, {3, 1}, {(1 << 16) + 1, 1}, {0x7FFFFFFF, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ref);
        LogicRecord r{};
        r.desc = const_cast<EnemyStatic*>(Logic_FindBuiltIn("BGYStatic"));
        r.nodeRef = c.ref;
        auto* e = new LogicNodeEntry{};
        e->node.kind = NODE_TYPE_HIDE;
        e->node.sector = n->sector;
        e->node.position[0] = 3.5f;
        e->node.words[3] = 42;
        r.nodeHead = r.nodeTail = e;
        r.nodeCount = 1;
        g_bytes.clear();
        g_at = 0;
        ASSERT_EQ(Logic_SaveRecord(Put, &r), 0);
        Logic_FreeRecord(&r);
        LogicRecord q{};
        EXPECT_EQ(Logic_RestoreRecord(Get, &q), c.result);
        if (c.result == 0)
        {
            EXPECT_EQ(q.nodeRef, c.ref);
            ASSERT_NE(q.nodeHead, nullptr);
            EXPECT_EQ(q.nodeHead->node.sector, Room(0));
            EXPECT_FLOAT_EQ(q.nodeHead->node.position[0], 3.5f);
            EXPECT_EQ(q.nodeHead->node.words[3], 42u);
        }
        else
        {
            EXPECT_EQ(q.nodeHead, nullptr); // an empty record, nothing half restored
            EXPECT_EQ(q.desc, nullptr);
        }
        Logic_FreeRecord(&q);
    }
}
} // namespace
