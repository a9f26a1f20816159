// The Player module: the record from a character descriptor, attach and detach, the "Options"
// settings with their defaults and persistence, the map preference, the switches, and the
// lifecycle's own texts.
#include "content_fixture.h"
#include "host/host_registry.h"
#include "util/src/list.h"
#include "win/src/content/item.h"
#include "platform/src/platform_settings.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/player.h"
#include "db/src/physics.h"
#include "db/src/levelline.h"
#include "util/src/shellstate.h"

namespace
{
using contenttest::ContentTest;

// The registry, the item types and the player module start afresh around each test, so a test can
// change options, links or switches freely. Modules come up in order of need, and the base fixture
// is set up first and torn down last.
class PlayerTest : public ContentTest
{
  protected:
    void SetUp() override
    {
        ContentTest::SetUp();
        regFile = dir / "registry.txt";
        // Option, SetOption and the player module now share this one text file as their registry,
        // until TearDown passes nullptr.
        Host_RegSetStorePath(regFile.c_str());
        ModuleDesc desc{};
        // Main_StartPlayer opens an .itm descriptor, so the item module and its resource type have
        // to be ready before a test starts a player.
        ASSERT_EQ(Item_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Item_SysStartup(), 0);
        Item_RegisterType();
        Player_SetLink(nullptr);
        *Misc_GetLinks() = MiscLinks{};
        LocalPlayer = nullptr;
        // The player joins the actors' deletion callbacks, a list.
        List_SysInitialize(ts, &desc);
        List_SysStartup();
        ASSERT_EQ(Player_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Player_SysStartup(), 0);
        // Startup may have logged lines of its own; clearing here means Logged matches text from
        // the test body.
        ts.ClearLog();
    }
    void TearDown() override
    {
        Player_SysShutdown();
        Player_SysTerminate();
        Player_SetLink(nullptr);
        Player_ResetSwitches();
        Host_RegSetStorePath(nullptr);
        ContentTest::TearDown();
    }
    // The buffer starts as an empty string, so a value that the call leaves unwritten compares as
    // "". The longest text used here has 24 characters, well inside the 64 bytes.
    std::string Option(const char* key)
    {
        char value[64] = "";
        Platform_GetRegValue(reinterpret_cast<uintptr_t>(""), "Options", key, value, sizeof value);
        return value;
    }
    void SetOption(const char* key, const char* text)
    {
        Platform_SetRegValue(reinterpret_cast<uintptr_t>(""), "Options", key, text);
    }
    // The DATA header carries the number of lines, taken from the newlines in data: "FLOAT HEIGHT
    // 8.0\n" gives DATA 1. The last line therefore needs its own newline, or the count is one
    // short.
    void Descriptor(const std::string& name, const std::string& data)
    {
        int lines = 0;
        for (char c : data) lines += c == '\n';
        Write(name, "ITEM 1.0\nNAME " + name + "\nDATA " + std::to_string(lines) + "\n" + data);
    }
    std::filesystem::path regFile;
};

TEST_F(PlayerTest, OptionsAreCreatedWithTheirDefaultsAndPersist)
{
    // No test writes absent.itm, so the record is built from defaults alone. A missing descriptor
    // is logged, yet a usable record still comes back.
    PlayerRecord* p = Main_StartPlayer("absent.itm", 'U');
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Logged(LogChannel::Error,
                       "Main_StartPlayer: Unable to open character descripter: absent.itm\n"));
    EXPECT_EQ(Option("MapPreference"), "mapoverlay maporiented");
    EXPECT_EQ(Option("MovePitchReturn"), "FALSE");
    EXPECT_EQ(Option("AutoPitch"), "TRUE");
    EXPECT_EQ(Option("AutoAim"), "TRUE");
    EXPECT_EQ(Option("HeadWave"), "TRUE");
    EXPECT_EQ(Option("Crosshair"), "FALSE");
    EXPECT_EQ(Player_GetPreferredMapMode(), 3);
    // Defaults of the record.
    EXPECT_FLOAT_EQ(p->height, 6.0f);
    EXPECT_FLOAT_EQ(p->crouchEyeHeight, 1.5f);
    EXPECT_EQ(p->stateFlags, PLAYER_ON_GROUND);
    EXPECT_STREQ(p->sounds[0].name, "uljump.wav");
    EXPECT_EQ(p->chors[PLAYER_CHOR_DIE], 21);
    EXPECT_STREQ(p->costumeName, "ulwin.nwx");
    EXPECT_EQ(p->autoAimYaw, 182);
    EXPECT_EQ(Player_Free(p), 0);

    // Written values persist and are read back by the next player.
    Player_SetCrosshair(1);
    // Both setters choose the opposite of the default (crosshair FALSE, head wave TRUE), so a
    // player that ignored the stored values would be caught below.
    Player_SetHeadWave(0);
    // Lower case is accepted here and left as written: the setting reads as off, and the stored
    // text stays "false" rather than becoming "FALSE".
    SetOption("AutoAim", "false");
    SetOption("MovePitchReturn", "maybe");
    // Text put straight into the registry reaches the module when a player is started, hence the
    // second Main_StartPlayer before the checks.
    p = Main_StartPlayer("absent.itm", 'U');
    EXPECT_EQ(Player_IsCrosshairOn(), 1);
    EXPECT_EQ(Player_IsHeadWaveOn(), 0);
    EXPECT_EQ(Player_IsAutoAimOn(), 0);
    EXPECT_EQ(Player_IsMovePitchReturnOn(), 0);
    EXPECT_EQ(Option("MovePitchReturn"), "FALSE"); // unreadable text is replaced
    EXPECT_EQ(Option("AutoAim"), "false");
    Player_Free(p);
}

TEST_F(PlayerTest, MapPreferenceTexts)
{
    struct Case
    {
        const char* text;
        int mode;
    };
    // The modes run from 2 to 5: overlay starts at 2, offscreen at 4, and an oriented map adds 1,
    // so "mapoffscreen maporiented" is 4 + 1 = 5. Matching is case-sensitive, unlike the
    // TRUE/FALSE options, so the upper-case text falls back to 3.
    const Case reads[] = {{"mapoffscreen mapaligned", 4},
                          {"mapoffscreen maporiented", 5},
                          {"mapoverlay mapaligned", 2},
                          {"MAPOFFSCREEN MAPALIGNED", 3}};
    for (const Case& c : reads)
    {
        SetOption("MapPreference", c.text);
        EXPECT_EQ(Player_GetMapPreference(), c.mode) << c.text;
    }
    // 7 lies outside the modes 2 to 5, so the default is stored in its place and becomes the
    // preferred mode as well.
    Player_SetMapPreference(7);
    EXPECT_EQ(Option("MapPreference"), "mapoverlay maporiented");
    EXPECT_EQ(Player_GetPreferredMapMode(), 3);
    Player_SetMapPreference(5);
    EXPECT_EQ(Option("MapPreference"), "mapoffscreen maporiented");
}

TEST_F(PlayerTest, DescriptorKeys)
{
    Write("default.phy", "PHYSICS 1.0\n");
    Descriptor("cidtest.itm", "FLOAT HEIGHT 8.0\nFLOAT CROUCH_DIV -1\nFLOAT MASS 90\n"
                              "STR SND_JUMP abcdefghijklmnopqrst.wav\nINT DIE_CHOR 44\n"
                              "STR PLAYER_WAX tad.nwx\nFLOAT E_MOVE -2.5\nINT VOL_FEET 60\n");
    Descriptor("cidtall.itm", "FLOAT HEIGHT 8.0\n");
    PlayerRecord* p = Main_StartPlayer("cidtest.itm", 'T');
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->height, 8.0f);
    // The divisor of -1 is not used; 4.0 stands in for it. The record's default of 1.5 follows the
    // same ratio, 6.0 / 4.0.
    EXPECT_FLOAT_EQ(p->crouchEyeHeight, 2.0f); // 8.0 / 4.0
    EXPECT_FLOAT_EQ(p->mass, 90.0f);
    // Descriptor text is stored in upper case, and the cut at 15 characters takes the extension
    // with it.
    EXPECT_STREQ(p->sounds[0].name, "ABCDEFGHIJKLMNO"); // the first 15 characters
    EXPECT_EQ(p->chors[PLAYER_CHOR_DIE], 44);
    EXPECT_STREQ(p->costumeName, "TAD.NWX");
    // A negative number is taken as it stands here, unlike the crouch divisor above.
    EXPECT_FLOAT_EQ(p->staminaRates[1], -2.5f);
    EXPECT_EQ(p->footVolume, 60);
    EXPECT_EQ(p->identityLetter, 'T');
    PlayerRecord* tall = Main_StartPlayer("cidtall.itm", 'U');
    EXPECT_FLOAT_EQ(tall->crouchEyeHeight, 1.5f); // no CROUCH_DIV: the default stays
    Player_Free(tall);
    Player_Free(p);
    EXPECT_EQ(Player_Free(nullptr), 1);
}

TEST_F(PlayerTest, AttachBindsTheActorAndDetachUnbinds)
{
    PlayerRecord* p = Main_StartPlayer("absent.itm", 'U');
    Actor actor{};
    // The id has to agree with Actor_IdentityOf. The actor named bad below keeps a zero id, and
    // attaching to it is a fatal error rather than a plain failure return.
    actor.id = Actor_IdentityOf(&actor);
    ASSERT_EQ(Player_AttachActor(p, &actor), 0);
    EXPECT_STREQ(actor.logicFunc, "Player_InputFunc");
    // The logic function is handed the actor alone, so logicData is its way back to the player
    // record.
    EXPECT_EQ(actor.logicData, reinterpret_cast<uintptr_t>(p));
    EXPECT_EQ(Player_GetActor(p), &actor);
    EXPECT_FLOAT_EQ(actor.radius, 1.5f);
    EXPECT_FLOAT_EQ(actor.eyeHeight, 5.5f);
    // The value is -2^31, which a float holds exactly, so a plain equality check is enough.
    EXPECT_EQ(actor.lastFloor, -2147483648.0f);
    // A second record cannot take an actor that has a logic.
    PlayerRecord* q = Main_StartPlayer("absent.itm", 'U');
    // The refusal must leave the second record unbound too, which the next line checks.
    EXPECT_EQ(Player_AttachActor(q, &actor), 1);
    EXPECT_EQ(Player_GetActor(q), nullptr);
    EXPECT_EQ(Player_DetachActor(p), 0);
    EXPECT_EQ(Player_GetActor(p), nullptr);
    EXPECT_EQ(Player_DetachActor(nullptr), 1);
    Actor bad{};
    // The record was detached above, so the error comes from the actor and not from a record that
    // is already bound.
    EXPECT_THROW(Player_AttachActor(p, &bad), TestFatalError);
    Player_Free(q);
    Player_Free(p);
    EXPECT_EQ(Player_GetActor(nullptr), nullptr);
}

TEST_F(PlayerTest, SwitchesAndSkillValues)
{
    // The toggle returns the new state, so two calls give 1 and then 0.
    EXPECT_EQ(Player_ToggleFastJump(), 1);
    EXPECT_EQ(Player_ToggleFastJump(), 0);
    // The boost is kept as on or off: any strength passed in, such as 5, reads back as 1 here.
    Player_SetDamageBoost(5);
    EXPECT_EQ(Player_GetDamageBoost(), 1);
    // The oil it adds is counted in the inventory suite, which has a player with items.
    EXPECT_EQ(Player_ToggleInfiniteOil(), 1);
    // Infinite oil and full bright are both on at this point, so the reset has something to clear.
    Player_ToggleFullBright();
    Player_ResetSwitches();
    EXPECT_EQ(Player_GetFullBright(), 0);
    EXPECT_EQ(Player_GetInfiniteOil(), 0);
    // A record copies the skill values when it is created, so they must be set before
    // Main_StartPlayer. The first argument is the pitch, the second the yaw.
    Player_SetSkillValues(910, 455);
    PlayerRecord* p = Main_StartPlayer("absent.itm", 'U');
    EXPECT_EQ(p->autoAimPitch, 910);
    EXPECT_EQ(p->autoAimYaw, 455);
    // The values belong to the module, not the record. They go back to 182 because the defaults
    // test expects that yaw of a fresh record.
    Player_SetSkillValues(182, 182);
    Player_Free(p);
}

TEST_F(PlayerTest, LifecycleTextsAndTheModuleBlock)
{
    // SetUp has already started the module, so a second start has to be refused and logged.
    EXPECT_EQ(Player_SysStartup(), 1);
    EXPECT_TRUE(Logged(LogChannel::Error, "Player_SysStartup: Attempt to restart player system\n"));
    ModuleDesc desc{};
    EXPECT_EQ(Player_SysInitialize(ts, &desc), 1);
    EXPECT_TRUE(
        Logged(LogChannel::Error, "Player_SysInitialize: Attempt to reinitialize player system\n"));
    // The lambdas below capture nothing, so what they share must be static. It outlives the test
    // body, hence the clear before use.
    static std::vector<uint8_t> bytes;
    bytes.clear();
    ASSERT_EQ(Player_SysSave(
                  [](const void* d, uint32_t n)
                  {
                      auto* p = static_cast<const uint8_t*>(d);
                      bytes.insert(bytes.end(), p, p + n);
                      return 0;
                  }),
              0);
    // With no power-up running the block takes 22 bytes; player_save_test expects 30 with a star
    // running.
    ASSERT_EQ(bytes.size(), 22u);
    static size_t at, limit;
    auto reader = [](void* d, uint32_t n)
    {
        // A read past the limit fails before anything is copied or the position moves, which
        // imitates a file cut at that byte.
        if (at + n > limit) return 1;
        memcpy(d, bytes.data() + at, n);
        at += n;
        return 0;
    };
    at = 0, limit = bytes.size();
    EXPECT_EQ(Player_SysRestore(reader), 0);
    // Two bytes short of the full 22, so the restore runs out of data near the end. The position
    // is rewound before each restore because the reader leaves it where it stopped.
    at = 0, limit = 20;
    EXPECT_EQ(Player_SysRestore(reader), 1);
    // This spoils the first byte of the block's "PlyB" tag. The whole length is readable again, so
    // the failure comes from the header and not from a short read.
    bytes[0] = 'X';
    at = 0, limit = bytes.size();
    EXPECT_EQ(Player_SysRestore(reader), 1);
}

} // namespace

namespace
{
// The controls for the next frame, indexed by control number. They are global because the
// readControls hook captures nothing and copies from here.
PlayerControl g_controls[PLAYER_CONTROLS];

class PlayerInputTest : public PlayerTest
{
  protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        Level_BindLineServices(ts);
        ModuleDesc desc{};
        ASSERT_EQ(Physics_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Physics_SysStartup(), 0);
        // The physics type must be registered before Main_StartPlayer, which loads air.phy into
        // the record; the assertion on airPhysics below confirms that it did.
        Res_RegisterType(PHYSICS_RESOURCE_TYPE, physics_LoadPhysics);
        Write("air.phy", "PHYS 1.0\nACCEL X: 40.0 Y: 0.0 Z: 40.0\nDECEL X: 10.0 Y: 0.0 Z: 10.0\n"
                         "MAX_VEL: 32.0\nJUMP_VEL: 0.0\nSTEP_HEIGHT: 0.0\nSTEP_SPEED: 0.0\n"
                         "BODY_YAW_RATE: 200.0\nHEAD_YAW_RATE: 120.0\n"
                         "HEAD_YAW_LOOK_BACK_RATE: 360.0\nHEAD_YAW_RETURN_RATE: 180.0\n"
                         "PITCH_RATE: 100.0\nOFF_GROUND_ABILITY: 0.25\n");
        // PlayerTest::SetUp clears the link, so the hook has to be installed after it.
        Player_GetLink()->readControls = [](PlayerControl c[PLAYER_CONTROLS])
        { memcpy(c, g_controls, sizeof g_controls); };
        memset(g_controls, 0, sizeof g_controls);
        record = Main_StartPlayer("absent.itm", 'U');
        ASSERT_NE(record->airPhysics, 0u);
        actor.id = Actor_IdentityOf(&actor);
        ASSERT_EQ(Player_AttachActor(record, &actor), 0);
        Actor_SetFrameTime(0.1f);
    }
    void TearDown() override
    {
        // The actor is a member of the fixture, so the record lets go of it before being freed,
        // and both happen while the physics and player modules are still up.
        Player_DetachActor(record);
        Player_Free(record);
        Physics_SysShutdown();
        Physics_SysTerminate();
        PlayerTest::TearDown();
    }
    void Frame(int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
        {
            // 118 is the message that runs a frame of input; the last test sends 55 to see an
            // unknown one.
            CmmWord argv[3] = {CmmEng_Word(&actor), 118, 0};
            Player_InputFunc(3, argv);
            // A press counts as started for one frame, while its value stays: the next frame sees
            // the same control as held.
            for (PlayerControl& c : g_controls) c.flags &= ~PLAYER_CTL_STARTED;
        }
    }
    // Angles wrap in 16 bits, so a downward pitch is stored as a large number: 63261 reads as
    // -2275 here.
    int16_t Pitch() const { return static_cast<int16_t>(actor.pitch); }
    int16_t Head() const { return static_cast<int16_t>(actor.eyeYaw); }
    Actor actor{};
    PlayerRecord* record = nullptr;
};

TEST_F(PlayerInputTest, TurningAndHeadYaw)
{
    g_controls[2].value = 5120; // Right
    Frame();
    EXPECT_EQ(actor.yaw, 910); // 200 degrees/s x 0.1 s x 45.5112
    EXPECT_EQ(record->bodyYaw, 910);
    g_controls[2].value = 0;
    g_controls[7].value = 16384; // Look Right
    // At 45.5112 units a degree a full circle is 16384, so the head stops a quarter turn to the
    // side, at 4096, however long the control is held.
    Frame(20);
    EXPECT_EQ(Head(), 4096);
    g_controls[7].value = 0;
    Frame(20);
    EXPECT_EQ(Head(), 0);
    g_controls[7].value = -32768; // Look Back
    // The same control with a negative value turns the head half a circle, 8192, twice as far as
    // looking to the side.
    Frame(30);
    EXPECT_EQ(Head(), 8192);
}

TEST_F(PlayerInputTest, PitchIsHeldAtItsLimits)
{
    g_controls[3].value = 8192; // Look Up
    // Ten seconds at 100 degrees a second would go far past the limit, so this checks the clamp
    // and not the rate.
    Frame(100);
    EXPECT_EQ(Pitch(), PLAYER_PITCH_LIMIT);
    EXPECT_EQ(Player_GetAutoPitchActive(), 0);
    g_controls[3].value = -8192;
    Frame(100);
    EXPECT_EQ(Pitch(), -PLAYER_PITCH_LIMIT);
    // Look Forward brings the view back level.
    g_controls[3] = {0, PLAYER_CTL_ABSOLUTE};
    // With PLAYER_CTL_ABSOLUTE a value of 0 is a position, level, and not a lack of input. It also
    // turns automatic pitch back on, which looking up had switched off.
    Frame(100);
    EXPECT_EQ(Pitch(), 0);
    EXPECT_EQ(Player_GetAutoPitchActive(), 1);
}

TEST_F(PlayerInputTest, PointerPitchCountsAreHeldInTheAccumulatorsRange)
{
    g_controls[8] = {20000, PLAYER_CTL_DEVICE};
    Frame(1);
    EXPECT_TRUE(Player_IsPointerPitchOn());
    EXPECT_EQ(Player_GetAutoPitchActive(), 0);
    // 20000 counts would look far past the limit: the view stops at it, and the accumulator is
    // that pitch's count again at the end of the frame.
    EXPECT_EQ(Pitch(), PLAYER_PITCH_LIMIT);
    // Units become degrees, 2275 x 0.021972613 = 49.99, and degrees become counts, 49.99 x
    // 14.403517 = 720.
    EXPECT_EQ(Player_GetPointerPitch(), 720); // round(2275 x 0.021972613 x 14.403517)
    g_controls[8] = {-32768, PLAYER_CTL_DEVICE};
    // The second frame starts from -720, and adding -32768 gives -33488, below what a signed
    // 16-bit number holds. The view must still rest on its lower limit.
    Frame(2);
    EXPECT_EQ(Pitch(), -PLAYER_PITCH_LIMIT);
    EXPECT_EQ(Player_GetPointerPitch(), -720);
    g_controls[8] = {0, 0};
    Frame(1);
    EXPECT_FALSE(Player_IsPointerPitchOn());
}

TEST_F(PlayerInputTest, JumpStrengthAndHeldJump)
{
    g_controls[10] = {5120, PLAYER_CTL_STARTED};
    Frame();
    EXPECT_FLOAT_EQ(record->input->jump, 1.5f);
    EXPECT_TRUE(record->input->flags & PLAYER_IN_JUMP);
    // Frame has dropped the started flag by now, so the control is merely held.
    Frame(); // held on land: one jump only
    EXPECT_FALSE(record->input->flags & PLAYER_IN_JUMP);
    record->stateFlags |= PLAYER_FEET_WET;
    Frame(); // held in water: requested every frame
    EXPECT_TRUE(record->input->flags & PLAYER_IN_JUMP);
    g_controls[23] = {66, PLAYER_CTL_DEVICE};
    Frame();
    // Moving slowly lowers the jump strength from 1.5 to 1.0, though the jump control's value is
    // unchanged.
    EXPECT_FLOAT_EQ(record->input->jump, 1.0f);
    EXPECT_TRUE(record->input->flags & PLAYER_IN_SLOW);
    g_controls[23] = {99, PLAYER_CTL_DEVICE};
    // Crouching follows the held value and needs no started flag, unlike a jump on land.
    g_controls[11].value = 5120;
    Frame();
    EXPECT_FALSE(record->input->flags & (PLAYER_IN_SLOW | PLAYER_IN_FAST));
    EXPECT_TRUE(record->input->flags & PLAYER_IN_CROUCH);
}

TEST_F(PlayerInputTest, UnknownMessagesAreLoggedAndAZeroFrameDoesNothing)
{
    CmmWord argv[3] = {CmmEng_Word(&actor), 55, 0};
    // An unknown message still returns 0; the log line is the sign that it was refused.
    EXPECT_EQ(Player_InputFunc(3, argv), 0);
    EXPECT_TRUE(Logged(LogChannel::Error, "Player_InputFunc: Unknown action specifier\n"));
    Actor_SetFrameTime(0.0f);
    g_controls[2].value = 5120;
    Frame();
    // The same input turned the actor by 910 in a 0.1 second frame.
    EXPECT_EQ(actor.yaw, 0);
}
} // namespace
