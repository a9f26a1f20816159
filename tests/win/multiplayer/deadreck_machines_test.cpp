// Two machines, one after the other in this process over the recording driver: the host plays
// a run of frames (its player walks a path, a projectile flies, a lift and a door move, a light
// changes) and keeps every packet it sends, frame by frame; then the same process joins as
// client 3 of that host with the level as loaded and receives those packets at the same frames.
// The packets take two frames to arrive. The joiner's copies and geometry are compared with
// what the host had at every frame.
#include <algorithm>
#include <cmath>
#include <vector>

#include "deadreck_fixture.h"

using namespace deadrecktest;

namespace
{
constexpr uint32_t kFrameMs = 33;
constexpr float kFrame = 0.033f;
constexpr float kSpeed = 10.0f;    // the player's walking speed, units per second
constexpr float kShotSpeed = 6.0f; // the projectile's
constexpr size_t kLatency = 2;     // frames a packet takes

struct HostFrame
{
    float player[2];
    float shot[2];
    float liftFloor, doorCeiling;
    int32_t light;
    std::vector<Sent> packets;
};

// The player's path: a square walk inside room 0, corner to corner.
void PathPoint(int frame, float out[2], float velocity[2])
{
    static const float corners[5][2] = {{5, 5}, {35, 5}, {35, 35}, {5, 35}, {5, 5}};
    const float leg = 30.0f / kSpeed; // seconds per side
    float t = static_cast<float>(frame) * kFrame;
    int side = static_cast<int>(t / leg) % 4;
    t -= static_cast<float>(static_cast<int>(t / leg)) * leg;
    const float* a = corners[side];
    const float* b = corners[side + 1];
    const float f = t / leg;
    out[0] = a[0] + (b[0] - a[0]) * f;
    out[1] = a[1] + (b[1] - a[1]) * f;
    velocity[0] = (b[0] - a[0]) / leg;
    velocity[1] = (b[1] - a[1]) / leg;
}

class DeadReckMachines : public DeadReckTest
{
  public:
    std::vector<HostFrame> frames;

    void PlayHost(int count)
    {
        Host({3});
        Actor* player = NewActor(1, 7, LOGIC_PLAYER, 5, 5);
        Actor* shot = NewActor(1, 8, LOGIC_PROJECTILE, 2, 20);
        player->flags |= ACTOR_VISIBLE;
        DeadReck_AddActor(player);
        DeadReck_AddActor(shot);
        TakeSent();
        for (int n = 0; n < count; ++n)
        {
            ts.AdvanceTime(kFrameMs);
            float p[2], v[2];
            PathPoint(n + 1, p, v);
            player->velX = v[0];
            player->velZ = v[1];
            Actor_SetPosition(player, p[0], 0, p[1], &sectors[0]);
            shot->velX = kShotSpeed;
            Actor_SetPosition(shot, shot->x + kShotSpeed * kFrame, 0, shot->z, &sectors[0]);
            // The lift in room 1 rises for a second, the door (room 0's ceiling) opens later.
            if (n >= 10 && n < 40) Sector_MoveHeights(&sectors[1], 0.2f, 0.0f);
            if (n >= 30 && n < 50) Sector_MoveHeights(&sectors[0], 0.0f, 0.25f);
            if (n == 60)
            {
                sectors[2].ambient = 12;
                Sector_PostLightChange(&sectors[2]);
            }
            DeadReck_CheckActor(player);
            DeadReck_CheckActor(shot);
            DeadReck_ProcessRequests();
            HostFrame f{{player->x, player->z}, {shot->x, shot->z}, sectors[1].floorY,
                        sectors[0].ceilingY,    sectors[2].ambient, TakeSent()};
            frames.push_back(f);
        }
    }

    // The level as loaded again, without the host's actors, joined to the host.
    void BecomeJoiner()
    {
        for (Actor* a = Actor_First(); a;)
        {
            Actor* next = a->worldNext;
            Actor_Delete(a);
            a = next;
        }
        for (Sector& s : sectors)
            if (s.pFloorSlope) Slope_Free(s.pFloorSlope);
        BuildWorld();
        // A machine of its own: the router starts afresh before it joins.
        Router_SysShutdown();
        ASSERT_EQ(Router_SysStartup(), 0);
        ASSERT_EQ(Router_StartNetwork(), 0);
        Join();
    }
};
} // namespace

TEST_F(DeadReckMachines, TheJoinersCopiesStayWithinTheBoundAndItsGeometryFollowsTheHost)
{
    const uint32_t start = 1000;
    ts.SetTime(start);
    PlayHost(150);
    ASSERT_NO_FATAL_FAILURE(BecomeJoiner());
    ts.SetTime(start);
    Actor* player = NewActor(1, 7, LOGIC_PLAYER, 5, 5);
    Actor* shot = NewActor(1, 8, LOGIC_PROJECTILE, 2, 20);
    // Between two reports the owner may stray for one post gap and the copy needs one tick to
    // follow: the tolerance, plus the distance a change of velocity opens in that time, plus
    // what the report's delay holds it back.
    const float delay = static_cast<float>(kLatency) * kFrame;
    const float bound = DEADRECK_POSITION_TOLERANCE +
                        2.0f * kSpeed * (DEADRECK_POST_GAP * 0.001f + kFrame) + kSpeed * delay;
    const float shotBound = DEADRECK_POSITION_TOLERANCE + kShotSpeed * delay + 0.01f;
    // What 100 ms of batching and the delay hold back.
    const float liftStep = 0.2f * (4 + kLatency), doorStep = 0.25f * (4 + kLatency);
    float worst = 0, worstShot = 0;
    int reports = 0;
    for (size_t n = 0; n < frames.size(); ++n)
    {
        SCOPED_TRACE(n);
        ts.AdvanceTime(kFrameMs);
        if (n >= kLatency) ArriveAll(frames[n - kLatency].packets);
        CmmEng_CallFunc("DRECK_PEX", 2, player, ACTOR_MSG_TICK);
        CmmEng_CallFunc("DRECK_PEX", 2, shot, ACTOR_MSG_TICK);
        const HostFrame& f = frames[n];
        const float e = std::hypot(player->x - f.player[0], player->z - f.player[1]);
        const float es = std::hypot(shot->x - f.shot[0], shot->z - f.shot[1]);
        worst = std::max(worst, e);
        worstShot = std::max(worstShot, es);
        ASSERT_LE(e, bound);
        ASSERT_LE(es, shotBound);
        EXPECT_LE(std::fabs(sectors[1].floorY - f.liftFloor), liftStep + 1e-4f);
        EXPECT_LE(std::fabs(sectors[0].ceilingY - f.doorCeiling), doorStep + 1e-4f);
        reports += static_cast<int>(
            std::count_if(f.packets.begin(), f.packets.end(),
                          [](const Sent& p) { return p.data.size() == 1 + DEADRECK_INFO_BYTES; }));
    }
    for (size_t n = frames.size() - kLatency; n < frames.size(); ++n) ArriveAll(frames[n].packets);
    printf("worst player error %.3f (bound %.3f), worst projectile error %.3f (bound %.3f), "
           "%d reports in %zu frames\n",
           worst, bound, worstShot, shotBound, reports, frames.size());
    // The copies went the whole way, from reports only now and then.
    EXPECT_GT(worst, 0.0f);
    EXPECT_GT(shot->x, 2.0f + kShotSpeed * 4.5f);
    EXPECT_LT(reports, static_cast<int>(frames.size()) / 4);
    // After the last batch both machines hold the same heights and light.
    EXPECT_EQ(sectors[1].floorY, frames.back().liftFloor);
    EXPECT_EQ(sectors[0].ceilingY, frames.back().doorCeiling);
    EXPECT_EQ(sectors[2].ambient, 12);
    EXPECT_EQ(Router_GetDropStats()->forgedSources, 0u);
}

TEST_F(DeadReckMachines, ALateJoinerReceivesTheChangedArchitecture)
{
    // The host alone changes the level: nothing is queued, only the change bits are set.
    Host({});
    Sector_MoveHeights(&sectors[1], 3.0f, 0.0f);
    Sector_MoveHeights(&sectors[0], 0.0f, 4.0f);
    Wall_Shatter(&rooms[0].walls[2], 0);
    rooms[0].corners[1].x = 2.0f; // a wall moved
    DBChanges_RecordWallVertices(&rooms[0].walls[0]);
    sectors[2].ambient = 5;
    Sector_PostLightChange(&sectors[2]);
    EXPECT_EQ(DBChanges_Count(), 0u);
    // Client 3 joins and asks for the level's objects: the full send follows.
    NetAddress joiner = Addr(3);
    ASSERT_EQ(Router_AddClient(&joiner, nullptr, "Late"), 3);
    ClearSent();
    DeadReck_PostArchitecture(3);
    const std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(ChangeMessages(sent).size(), 1u);
    const float floor1 = sectors[1].floorY, ceiling0 = sectors[0].ceilingY;

    ASSERT_NO_FATAL_FAILURE(BecomeJoiner());
    ArriveAll(sent);
    EXPECT_EQ(sectors[1].floorY, floor1);
    EXPECT_EQ(sectors[0].ceilingY, ceiling0);
    EXPECT_EQ(rooms[0].corners[1].x, 2.0f);
    EXPECT_TRUE(rooms[0].walls[2].flags & WALL_FLAG_BREAKABLE); // until the frame's flush
    DeadReck_FlushWallUpdates();
    EXPECT_FALSE(rooms[0].walls[2].flags & WALL_FLAG_BREAKABLE);
    // Light is not part of the full send: the refresh does not carry it either.
    EXPECT_EQ(sectors[2].ambient, 20);
}
