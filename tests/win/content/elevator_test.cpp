// Elevators: types and presets, stops, motion on the fake clock, messages with key rules, speed
// queries, save records and the module's life.
#include "elevator_fixture.h"

namespace
{

class ElevatorTest : public ElevatorEnv
{
  protected:
    // Room 0: a 0..64 box; rooms 1 and 2 beside it with floors 8 and 24.
    void Build()
    {
        // Room 0 shares its edge at x = 10 with room 1 and its edge at x = 0 with room 2. The
        // joins make portals of those edges: wall 2 of room 0 meets wall 0 of room 1, and wall 0
        // meets wall 2 of room 2.
        b.AddBox(0, 0, 10, 10, 0, 64);
        b.AddBox(10, 0, 20, 10, 8, 64);
        b.AddBox(-10, 0, 0, 10, 24, 64);
        b.Join(0, 2, 1, 0);
        b.Join(0, 0, 2, 2);
        b.Finish();
        Load(b);
    }
    Sector* S(int i) { return b.Room(i); }
    RoomBuilder b{8};
};

TEST_F(ElevatorTest, ADoorStartsClosedOpensOnUseAtItsSpeedWaitsAndCloses)
{
    Build();
    Elevator* door = Elevator_Create(S(0), ELEVATOR_DOOR);
    ASSERT_NE(door, nullptr);
    // Creating the door brings the ceiling down to the floor; the original height of 64 becomes
    // the value of the stop it heads for next.
    EXPECT_EQ(S(0)->ceilingY, 0.0f);
    ASSERT_NE(door->nextStop, nullptr);
    EXPECT_EQ(door->nextStop->value, 64.0f);
    EXPECT_EQ(door->nextStop->pause, 4000);
    EXPECT_EQ(door->logic->classMask, 528u);
    // 7216 is 4096 + 2048 + 1024 + 32 + 16, so it lets through the event value 32 posted below.
    EXPECT_EQ(door->logic->eventMask, 7216u);
    // Used from across its portal (event bit 5).
    DB_PostEvent(S(0), nullptr, MSG_TRIGGER, 32, 0, 0);
    const int ticks = TickUntil([&] { return S(0)->ceilingY == 64.0f; }, 200);
    // 64 units at 30 units per second, one thirtieth of a second per tick: 64 ticks.
    EXPECT_NEAR(ticks, 64, 1);
    EXPECT_FALSE(door->state & ELEVATOR_MOVING);
    // It waits 4 s, then closes.
    Tick(3900);
    // 3.9 s is still inside the 4000 ms pause, so the ceiling must not have moved.
    EXPECT_EQ(S(0)->ceilingY, 64.0f);
    // The last 100 ms of the pause take about three ticks and the way down 64 more, so about 67,
    // which lies within the tolerance.
    const int closing = TickUntil([&] { return S(0)->ceilingY == 0.0f; }, 300);
    EXPECT_NEAR(closing, 66, 3);
}

TEST_F(ElevatorTest, ALiftRisesBetweenItsStopsInTheTimeItsSpeedGives)
{
    Build();
    Elevator* lift = Elevator_New(S(0), ELEVATOR_MOVE_FLOOR);
    // The pause belongs to the stop where the lift waits: 3 s at the bottom here, none at the top.
    Elevator_SetStopPause(Elevator_AddStop(lift, 0.0f), 3000);
    Elevator_SetStopPause(Elevator_AddStop(lift, 64.0f), 0);
    Elevator_InitAtStop(lift, 0);
    EXPECT_EQ(lift->speed, 8.0f);
    // The long tick uses up the pause in one go. After the next tick the floor has made a single
    // step, since a step's length does not depend on how far the clock jumped.
    Tick(3000);
    Tick();
    // About 0.267 units per frame.
    EXPECT_NEAR(S(0)->floorY, 8.0f / 30.0f, 1e-4);
    EXPECT_EQ(Elevator_GetFloorVelocity(S(0)), 8.0f);
    // The velocity queries tell floor and ceiling apart, and this type moves just the floor.
    EXPECT_EQ(Elevator_GetCeilingVelocity(S(0)), 0.0f);
    const int up = TickUntil([&] { return S(0)->floorY == 64.0f; }, 400);
    EXPECT_NEAR(up, 239, 2); // 8 s at 30 ticks per second, less the first
    // Pause 0 at the top: it goes straight back, no stop sound, still moving.
    EXPECT_TRUE(lift->state & ELEVATOR_MOVING);
    Tick();
    EXPECT_LT(S(0)->floorY, 64.0f);
    // The sign gives the direction: the same speed of 8, now downward.
    EXPECT_EQ(Elevator_GetFloorVelocity(S(0)), -8.0f);
}

TEST_F(ElevatorTest, BasicAutoTakesTheNeighbourFloorsAndWithoutNeighboursStaysPut)
{
    Build();
    // Floor 0 is not the lowest neighbour (8): it jumps to the highest (24).
    Elevator* e = Elevator_Create(S(0), ELEVATOR_BASIC_AUTO);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(S(0)->floorY, 24.0f);
    EXPECT_EQ(e->stops.size(), 2u);
    // The floor already stands at the highest neighbour's height, so the other of the two stops is
    // the lowest neighbour's floor.
    EXPECT_EQ(e->stops[1].value, 8.0f);
    // A lone room: no stops, and its floor stays where it is.
    const int lone = b.AddBox(100, 100, 110, 110, 5, 60);
    // This room is added after Build has finished the others, so its walls are brought up to date
    // by hand.
    Sector_UpdateWalls(S(lone));
    Elevator* alone = Elevator_Create(S(lone), ELEVATOR_BASIC_AUTO);
    ASSERT_NE(alone, nullptr);
    EXPECT_TRUE(alone->stops.empty());
    EXPECT_EQ(S(lone)->floorY, 5.0f);
}

TEST_F(ElevatorTest, PresetsTable)
{
    Build();
    // What each preset must turn into: the basic type it becomes, its trigger mode and speed, and
    // the masks of its logic. The event mask 7220 is the doors' 7216 plus 4, and 0xFFFFFFFF lets
    // every event through.
    struct Case
    {
        int preset;
        int type;
        int mode;
        float speed;
        uint32_t classMask, eventMask;
    };
    const Case cases[] = {
        {ELEVATOR_BASIC, ELEVATOR_MOVE_FLOOR, 0, 8.0f, 528, 7220},
        {ELEVATOR_INV, ELEVATOR_MOVE_CEILING, 0, 8.0f, 528, 7220},
        {ELEVATOR_DOOR_INV, ELEVATOR_MOVE_FLOOR, 1, 15.0f, 528, 7216},
        {ELEVATOR_MORPH_SPIN1, ELEVATOR_ROTATE_WALL, 0, 1024.0f, 528, 0xFFFFFFFF},
        {ELEVATOR_MORPH_MOVE2, ELEVATOR_MOVE_WALL, 0, 15.0f, 528, 0xFFFFFFFF},
    };
    for (const Case& c : cases)
    {
        // The preset number sets the position, so each 10-unit box has a gap of 10 to the next
        // slot and no two rooms touch.
        const int room = b.AddBox(200.0f + 20 * c.preset, 0, 210.0f + 20 * c.preset, 10, 0, 32);
        Elevator* e = Elevator_Create(S(room), c.preset);
        ASSERT_NE(e, nullptr) << c.preset;
        EXPECT_EQ(e->type, c.type) << c.preset;
        EXPECT_EQ(e->triggerMode, c.mode) << c.preset;
        EXPECT_EQ(e->speed, c.speed) << c.preset;
        EXPECT_EQ(e->logic->classMask, c.classMask) << c.preset;
        EXPECT_EQ(e->logic->eventMask, c.eventMask) << c.preset;
    }
    // Numbers that are no usable preset, among them one below zero, give null instead of an
    // elevator, and the program goes on.
    EXPECT_EQ(Elevator_Create(S(0), 2), nullptr);
    EXPECT_EQ(Elevator_Create(S(0), ELEVATOR_MID), nullptr);
    EXPECT_EQ(Elevator_Create(S(0), 14), nullptr);
    EXPECT_EQ(Elevator_Create(S(0), -1), nullptr);
}

TEST_F(ElevatorTest, TheMiddleDoorClosesHalfWayUp)
{
    Build();
    Elevator* floor = Elevator_Create(S(0), ELEVATOR_DOOR_MID);
    ASSERT_NE(floor, nullptr);
    // Half way between the floor at 0 and the ceiling at 64. Both surfaces meet there when the
    // door is created.
    EXPECT_EQ(S(0)->floorY, 32.0f);
    EXPECT_EQ(S(0)->ceilingY, 32.0f);
    // One call makes two elevators, as floor and ceiling each need their own, though just one
    // pointer comes back.
    EXPECT_EQ(Elevator_Count(), 2);
}

TEST_F(ElevatorTest, SwingDoorTurnsAboutItsFirstCornerWithDoorSounds)
{
    Build();
    Elevator* e = Elevator_Create(S(1), ELEVATOR_SWING);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, ELEVATOR_ROTATE_WALL);
    EXPECT_EQ(e->stops[1].value, 3868.0f);
    // The centre of rotation is the corner (10, 0), where the box of room 1 begins.
    EXPECT_EQ(e->centerX, 10.0f);
    EXPECT_EQ(e->centerZ, 0.0f);
    EXPECT_EQ(SoundName(e->stopSound), "doorcls.wav");
    EXPECT_TRUE(S(1)->paWalls[0].flags & WALL_FLAG_MOVABLE);
    EXPECT_TRUE(S(1)->paWalls[0].flags2 & WALL_FLAG2_ELEVATOR);
    // This sector flag reverses the swing. It has to be set before the elevator is created,
    // because the sign of the stop's value is chosen then.
    S(2)->flags |= 0x200;
    Elevator* other = Elevator_Create(S(2), ELEVATOR_SWING);
    EXPECT_EQ(other->stops[1].value, -3868.0f);
}

TEST_F(ElevatorTest, ChangeLightKeepsTheFirstAndLastStopsAndFlickersBetweenThem)
{
    Build();
    Elevator* e = Elevator_New(S(0), ELEVATOR_CHANGE_LIGHT);
    Elevator_AddStop(e, 10.0f);
    Elevator_AddStop(e, 31.0f);
    Elevator_AddStop(e, 20.0f);
    // For this type the two centre fields hold light levels and not a position: the first stop's
    // value and the last one's. The middle stop's 31 appears in neither.
    EXPECT_EQ(e->centerX, 10.0f);
    EXPECT_EQ(e->centerZ, 20.0f);
    Elevator_InitAtStop(e, 0);
    EXPECT_EQ(S(0)->ambient, 10);
    // The speed is negative and every pause is 0, so the light keeps changing and never rests at a
    // stop.
    e->speed = -40.0f;
    e->stops[0].pause = 0;
    e->stops[1].pause = 0;
    e->stops[2].pause = 0;
    for (int i = 0; i < 300; ++i)
    {
        Tick();
        // The upper limit of 20 also proves that the middle stop is left out, as its 31 would
        // break it. The assertions are fatal so that the first bad tick ends the loop.
        ASSERT_GE(e->value, 10.0f);
        ASSERT_LE(e->value, 20.0f);
    }
}

TEST_F(ElevatorTest, StopPickerWrapsBothWays)
{
    Build();
    Elevator* e = Elevator_New(S(0), ELEVATOR_MOVE_FLOOR);
    for (float v : {0.0f, 10.0f, 20.0f}) Elevator_AddStop(e, v);
    e->nextStop = &e->stops[2];
    // The second argument steps from nextStop: one past stop 2 comes round to stop 0, and one
    // before stop 0 to stop 2.
    EXPECT_EQ(elevator_PickStop(e, 1, 0), &e->stops[0]);
    e->nextStop = &e->stops[0];
    EXPECT_EQ(elevator_PickStop(e, -1, 0), &e->stops[2]);
    // With a step of 0 the third argument selects the stop, wrapped by the count of three: -1
    // gives stop 2, 3 gives stop 0 and 4 gives stop 1.
    EXPECT_EQ(elevator_PickStop(e, 0, -1), &e->stops[2]);
    EXPECT_EQ(elevator_PickStop(e, 0, 3), &e->stops[0]);
    EXPECT_EQ(elevator_PickStop(e, 0, 4), &e->stops[1]);
    // Elevator_GetStop does not wrap: index 3 is past the last stop, so the result is null.
    EXPECT_EQ(Elevator_GetStop(e, 3), nullptr);
}

TEST_F(ElevatorTest, ADoorUsedWhileOpenStaysAndUsedWhileClosingReopens)
{
    Build();
    Elevator* door = Elevator_Create(S(0), ELEVATOR_DOOR);
    DB_PostEvent(S(0), nullptr, MSG_TRIGGER, 32, 0, 0);
    TickUntil([&] { return S(0)->ceilingY == 64.0f; }, 200);
    ts.AdvanceTime(300);
    // Calling the handler directly skips the event posting and its masks. The temporary vector
    // lives until the end of the full statement, so its data stays valid during the call.
    Elevator_HandleMessage(door, MSG_TRIGGER, std::vector<uint32_t>{32, 0, 0}.data());
    EXPECT_FALSE(door->state & ELEVATOR_MOVING);
    // Used while open, it heads for the open stop again: it waits there once more, then closes.
    Tick(4000);
    Tick();
    EXPECT_EQ(S(0)->ceilingY, 64.0f);
    // This runs out the second wait, and the ticks after it get the door moving down. The check
    // that follows is fatal because the reopening below means nothing unless the door is closing.
    Tick(4000);
    Tick();
    Tick();
    ASSERT_LT(S(0)->ceilingY, 64.0f);
    const float before = S(0)->ceilingY;
    // A use in mid-closing turns the door round at once: a single tick later the ceiling is higher
    // than before.
    Elevator_HandleMessage(door, MSG_TRIGGER, std::vector<uint32_t>{32, 0, 0}.data());
    Tick();
    EXPECT_GT(S(0)->ceilingY, before);
}

TEST_F(ElevatorTest, KeyRulesAndItemSounds)
{
    Build();
    Elevator* e = Elevator_New(S(0), ELEVATOR_MOVE_FLOOR);
    Elevator_AddStop(e, 0.0f);
    Elevator_AddStop(e, 32.0f);
    Elevator_InitAtStop(e, 0);
    // The latest possible departure time keeps the elevator from leaving by itself, so any
    // movement comes from a message.
    e->departTime = 0xFFFFFFFF;
    e->keyItem = 7;
    e->flags |= ELEVATOR_KEY_REQUIRED;
    Links().held = {3, 7};
    // Both sounds are registered under distinct names, so the recorded name shows whether the key
    // was refused or accepted.
    Links().failSound = Sound_RegisterDigi("fail.wav", FourCC_Code("WAVD"), 12);
    Links().useSound = Sound_RegisterDigi("use.wav", FourCC_Code("WAVD"), 12);
    // The three words are the event, the actor and the item used. The player does hold item 3, but
    // the key is 7, and without the carried flag it is the item used that counts.
    uint32_t wrong[3] = {16, 1, 3};
    Elevator_HandleMessage(e, MSG_TRIGGER, wrong);
    EXPECT_FALSE(e->state & ELEVATOR_MOVING);
    EXPECT_EQ(Links().sounds, std::vector<std::string>{"fail.wav"});
    // A trigger's message carries no actor and no item: refused silently.
    uint32_t fromTrigger[3] = {0, 0, 0};
    Elevator_HandleMessage(e, MSG_TRIGGER, fromTrigger);
    EXPECT_FALSE(e->state & ELEVATOR_MOVING);
    uint32_t right[3] = {16, 1, 7};
    // With this flag the accepted key is also taken from the player, which the removal count
    // confirms.
    e->flags |= ELEVATOR_KEY_CONSUMED;
    Elevator_HandleMessage(e, MSG_TRIGGER, right);
    EXPECT_TRUE(e->state & ELEVATOR_MOVING);
    EXPECT_EQ(Links().sounds.back(), "use.wav");
    EXPECT_EQ(Links().removed, 1);
    // Carried key (AUTO): the item used does not matter.
    Elevator* f = Elevator_New(S(1), ELEVATOR_MOVE_FLOOR);
    Elevator_AddStop(f, 8.0f);
    Elevator_AddStop(f, 40.0f);
    Elevator_InitAtStop(f, 0);
    f->keyItem = 7;
    // The carried flag changes the question from which item was used to whether the player holds
    // it: 7 is in the held list, so an item word of 0 is enough.
    f->flags |= ELEVATOR_KEY_REQUIRED | ELEVATOR_KEY_CARRIED;
    uint32_t any[3] = {16, 1, 0};
    Elevator_HandleMessage(f, MSG_TRIGGER, any);
    EXPECT_TRUE(f->state & ELEVATOR_MOVING);
}

TEST_F(ElevatorTest, MasterSwitchAndGotoStop)
{
    Build();
    Elevator* e = Elevator_New(S(0), ELEVATOR_MOVE_FLOOR);
    // A pause of -1 means that the elevator waits for a message, so time alone does not move it
    // off a stop.
    for (float v : {0.0f, 10.0f, 20.0f}) Elevator_SetStopPause(Elevator_AddStop(e, v), -1);
    Elevator_InitAtStop(e, 0);
    uint32_t w[3] = {0, 0, 0};
    Elevator_HandleMessage(e, MSG_MASTER_OFF, w);
    // While the master switch is off the trigger has no effect.
    Elevator_HandleMessage(e, MSG_TRIGGER, w);
    EXPECT_FALSE(e->state & ELEVATOR_MOVING);
    Elevator_HandleMessage(e, MSG_MASTER_ON, w);
    // The second word is the number of the stop to go to, counted from 0.
    uint32_t go[3] = {0, 2, 0};
    Elevator_HandleMessage(e, MSG_GOTO_STOP, go);
    EXPECT_EQ(e->nextStop, &e->stops[2]);
    // The 20 units take about 75 ticks at the default speed of 8, well under the limit.
    TickUntil([&] { return S(0)->floorY == 20.0f; }, 200);
    EXPECT_EQ(S(0)->floorY, 20.0f);
    // A stop number equal to the count picks stop 0.
    uint32_t wrap[3] = {0, 3, 0};
    Elevator_HandleMessage(e, MSG_GOTO_STOP, wrap);
    EXPECT_EQ(e->nextStop, &e->stops[0]);
}

TEST_F(ElevatorTest, ArrivalSendsTheStopMessagesAndTerminateFrees)
{
    Build();
    Elevator* lift = Elevator_New(S(0), ELEVATOR_MOVE_FLOOR);
    // A pause of 0 at the bottom makes the lift leave without a message, while the -1 at the top
    // holds it there, so the stop's message is sent just once.
    Elevator_SetStopPause(Elevator_AddStop(lift, 0.0f), 0);
    ElevatorStop* top = Elevator_AddStop(lift, 4.0f);
    Elevator_SetStopPause(top, -1);
    TriggerClient* m = Elevator_NewStopMessage(top);
    // Without a target in the level the message goes out through the postToServer link, where the
    // record keeps its number and both data words. data2 was not set and arrives as 0.
    m->target = nullptr;
    m->message = 2021;
    m->data1 = 5;
    Elevator_InitAtStop(lift, 0);
    TickUntil([&] { return !Links().server.empty(); }, 100);
    ASSERT_EQ(Links().server.size(), 1u);
    EXPECT_EQ(Links().server[0], (std::vector<uint32_t>{2021, 5, 0}));

    Elevator* boom = Elevator_Create(S(1), ELEVATOR_EXPLODE);
    ASSERT_NE(boom, nullptr);
    // The ceiling starts down on the room's floor, which is at 8.
    EXPECT_EQ(S(1)->ceilingY, 8.0f);
    uint32_t w[3] = {64, 0, 0};
    Elevator_HandleMessage(boom, MSG_TRIGGER, w);
    Tick();
    // One tick covers the whole way from 8 to 64, and the following tick frees the elevator.
    EXPECT_EQ(S(1)->ceilingY, 64.0f);
    Tick();
    // Freeing shows in two places: the record's id becomes all ones, and the sector no longer
    // points to any logic.
    EXPECT_EQ(boom->id, ~uintptr_t(0));
    EXPECT_EQ(S(1)->pLogic, nullptr);
}

TEST_F(ElevatorTest, FreeingASectorFreesAllItsElevators)
{
    Build();
    // Three elevators of different types share one sector, so freeing must go through all of its
    // logics and not stop at the first.
    Elevator_New(S(0), ELEVATOR_MOVE_FLOOR);
    Elevator_New(S(0), ELEVATOR_MOVE_CEILING);
    Elevator_New(S(0), ELEVATOR_SCROLL_WALL);
    EXPECT_EQ(Elevator_Count(), 3);
    Elevator_FreeSectorElevators(S(0));
    EXPECT_EQ(Elevator_Count(), 0);
    EXPECT_EQ(S(0)->pLogic, nullptr);
    // A freed record stops the program when used.
    Elevator* e = Elevator_New(S(1), ELEVATOR_MOVE_FLOOR);
    Elevator_Free(e);
    // Under the test services a fatal error arrives as an exception, so the test can observe it
    // and carry on.
    EXPECT_THROW(Elevator_AddStop(e, 1.0f), TestFatalError);
}

TEST_F(ElevatorTest, MoversOfTheOtherTypes)
{
    Build();
    // Scroll floor on a texture-less floor: the offsets move by 1/8 of the value per unit.
    Elevator* sf = Elevator_New(S(0), ELEVATOR_SCROLL_FLOOR);
    EXPECT_EQ(sf->flags & 7u, 3u);
    // Calls the step directly, without the clock or a task, so exactly one frame of movement is
    // applied: a speed of 4 for a thirtieth of a second.
    elevator_Step(sf); // no stops: speed x frame time
    EXPECT_NEAR(sf->value, 4.0f / 30.0f, 1e-6);
    EXPECT_NEAR(S(0)->offsetZ[0], -(4.0f / 30.0f) * 0.125f, 1e-6);
    Elevator* fr = Elevator_New(S(1), ELEVATOR_CHANGE_FRICTION);
    const float friction = S(1)->friction;
    Elevator_AddStop(fr, friction + 1.0f);
    // Placing the elevator at a stop applies the value at once, so no tick is needed before the
    // check.
    Elevator_InitAtStop(fr, 0);
    EXPECT_FLOAT_EQ(S(1)->friction, friction + 1.0f);
    Elevator* vy = Elevator_New(S(2), ELEVATOR_VELOCITY_Y);
    // A new elevator of this type gives the sector its velocity vector. The check is fatal because
    // the vector is indexed below.
    ASSERT_NE(S(2)->pVelocity2, nullptr);
    Elevator_AddStop(vy, 3.0f);
    Elevator_InitAtStop(vy, 0);
    EXPECT_EQ(S(2)->pVelocity2[1], 3.0f);
    // Slopes wrap at 16384; on a host with a joiner the tilted sector's slopes are queued for
    // the network: it has only a floor slope.
    HostSession host;
    Slope* slope = b.SlopeFloor(1, 1, 16380);
    Elevator* sl = Elevator_New(S(1), ELEVATOR_SLOPE_FLOOR);
    // The elevator takes its starting value from the slope's present angle.
    EXPECT_EQ(sl->value, 16380.0f);
    Elevator_AddStop(sl, 16390.0f);
    Elevator_InitAtStop(sl, 0);
    // 16390 - 16384 = 6, and the queued change carries this wrapped angle too.
    EXPECT_EQ(slope->angle, 6);
    ASSERT_EQ(DBChanges_Count(), 1u);
    EXPECT_EQ(DBChanges_Get(0)->kind, uint32_t(DBCHANGE_FLOOR_SLOPE));
    EXPECT_EQ(DBChanges_Get(0)->sector, 1u);
    EXPECT_EQ(DBChanges_Get(0)->values[0], 6u);
    EXPECT_TRUE(S(1)->flags2 & SECTOR_SLOPES_CHANGED);
}

TEST_F(ElevatorTest, SaveMidMoveAndRestoreContinueTheMotionWithTheSameBytes)
{
    Build();
    Elevator* lift = Elevator_New(S(0), ELEVATOR_MOVE_FLOOR);
    // The record is given some of everything: pauses, a stop message with a sector as its target,
    // a slave and a sound, so the round trip covers them all.
    Elevator_SetStopPause(Elevator_AddStop(lift, 0.0f), 1000);
    ElevatorStop* top = Elevator_AddStop(lift, 64.0f);
    Elevator_SetStopPause(top, -1);
    TriggerClient* m = Elevator_NewStopMessage(top);
    m->target = S(1);
    m->message = 2013;
    Elevator_AddSlave(lift, S(2), 100);
    lift->startSound = Sound_RegisterDigi("lift.wav", FourCC_Code("WAVD"), 12);
    Elevator_InitAtStop(lift, 0);
    Tick(1000);
    // Thirty ticks at 8 units per second lift the floor by about 8 of its 64 units, so the save
    // falls in mid-move.
    for (int i = 0; i < 30; ++i) Tick();
    ASSERT_TRUE(lift->state & ELEVATOR_MOVING);
    const float height = S(0)->floorY;
    MemoryStream first;
    CurrentStream() = &first;
    ASSERT_EQ(Elevator_SaveElevator(MemoryIo, lift), 0);
    // The original goes before the restore, so what is found on the sector afterwards can only be
    // the restored elevator. The floor itself keeps its height.
    Elevator_Free(lift);
    first.reading = true;
    SectorArray level = b.Array();
    ASSERT_EQ(Elevator_RestoreElevator(MemoryIo, &level), 0);
    // The restore must use up the record exactly; bytes left over would mean that reading and
    // writing disagree on its layout.
    EXPECT_EQ(first.at, first.bytes.size());
    ASSERT_NE(S(0)->pLogic, nullptr);
    Elevator* back = static_cast<Elevator*>(S(0)->pLogic->parameter);
    MemoryStream second;
    CurrentStream() = &second;
    ASSERT_EQ(Elevator_SaveElevator(MemoryIo, back), 0);
    // Saving the restored elevator and comparing the bytes covers the saved fields without naming
    // each one.
    EXPECT_EQ(first.bytes, second.bytes);
    EXPECT_EQ(S(0)->floorY, height);
    EXPECT_EQ(back->slaves.size(), 1u);
    // The target is again a pointer to the same sector in the loaded level.
    EXPECT_EQ(back->stops[1].messages[0].target, S(1));
    const int ticks = TickUntil([&] { return S(0)->floorY == 64.0f; }, 400);
    EXPECT_GT(ticks, 0);
    // Every cut of the record is refused without a crash, and leaves no elevator behind.
    for (size_t cut = 0; cut < first.bytes.size(); ++cut)
    {
        MemoryStream part;
        part.bytes.assign(first.bytes.begin(), first.bytes.begin() + cut);
        part.reading = true;
        CurrentStream() = &part;
        const int before = Elevator_Count();
        EXPECT_EQ(Elevator_RestoreElevator(MemoryIo, &level), 1) << cut;
        EXPECT_EQ(Elevator_Count(), before) << cut;
    }
}

TEST_F(ElevatorTest, ModuleBlockAndLifecycleTexts)
{
    std::vector<uint8_t> saved;
    // The save function takes a plain function pointer, so its lambda cannot capture. It reaches
    // the buffer through this static pointer, and the read position below is static for the same
    // reason.
    static std::vector<uint8_t>* out;
    out = &saved;
    ASSERT_EQ(Elevator_SysSave(
                  [](const void* d, uint32_t n)
                  {
                      auto* p = static_cast<const uint8_t*>(d);
                      out->insert(out->end(), p, p + n);
                      return 0;
                  }),
              0);
    // Sixteen bytes with no elevators present: the tag ElvB, then twelve bytes that read as 1, 0,
    // 0 in little-endian 32-bit words.
    const std::vector<uint8_t> expected = {'E', 'l', 'v', 'B', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(saved, expected);
    static size_t at;
    at = 0;
    EXPECT_EQ(Elevator_SysRestore(
                  [](void* d, uint32_t n)
                  {
                      if (at + n > out->size()) return 1;
                      memcpy(d, out->data() + at, n);
                      at += n;
                      return 0;
                  }),
              0);
    // One wrong letter in the tag is enough for the restore to return 1 and log the failure. The
    // position is set back to 0 first, as the restore before it moved it on.
    saved[0] = 'X';
    at = 0;
    EXPECT_EQ(Elevator_SysRestore(
                  [](void* d, uint32_t n)
                  {
                      if (at + n > out->size()) return 1;
                      memcpy(d, out->data() + at, n);
                      at += n;
                      return 0;
                  }),
              1);
    EXPECT_NE(ts.Log(LogChannel::Status).find("Restoring: Elevator System (Fail)\n"),
              std::string::npos);
    // The fixture has already opened and started the module, so a second call of either kind is
    // refused with 1 and an error text.
    EXPECT_EQ(Elevator_SysOpen(), 1);
    EXPECT_NE(
        ts.Log(LogChannel::Error).find("Elevator_SysOpen: Attempt to reopen Elevator module\n"),
        std::string::npos);
    EXPECT_EQ(Elevator_SysStartup(), 1);
    EXPECT_NE(
        ts.Log(LogChannel::Error).find("Elevator_SysStartup: Attempt to restart Elevator system\n"),
        std::string::npos);
}

} // namespace
