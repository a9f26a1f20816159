// The weapon suites: the inventory world with the Weapon module started, weapon items and a view
// weapon costume written into the search folder, and a weapon in hand that the test raises and
// animates frame by frame on the fake clock.
#pragma once
#include <fstream>
#include <string>

#include "inv_fixture.h"
#include "tools/mkdemo/demo_formats.h"
#include "util/src/shellstate.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/shot.h"
#include "win/src/gameplay/weapon.h"

namespace weapontest
{
struct View
{
    WaxInstance* wax = nullptr;
    bool raised = true;
    int kicks = 0;
    int kickX = 0, kickY = 0;
};
inline View& view()
{
    static View v;
    return v;
}

// The view costume: 0 rest, 1 fire (the firing frame a call after the first entry, 400 ms a
// cycle), 2 no ammunition, 3 reload (one round a 200 ms cycle), 4 a throw with its pause
// marker, 5 a throw without one, 11 and 12 the bullet icons. Fifty entries a second: a frame of
// 20 ms is one entry.
inline demofmt::Bytes ViewCostume()
{
    demofmt::WaxBuilder b;
    b.cells.push_back(demofmt::SolidCell(32, 24, 7));
    for (int f = 0; f < 4; ++f) b.frames.push_back({0, 0, {{0, 0, 0, 0}}});
    auto chor = [&](std::vector<int16_t> head, int16_t frame, int n, std::vector<int16_t> tail)
    {
        demofmt::WaxChor c;
        c.values[2] = 50;
        c.list = std::move(head);
        c.list.insert(c.list.end(), size_t(n), frame);
        c.list.insert(c.list.end(), tail.begin(), tail.end());
        c.entries = int32_t(c.list.size());
        b.chors.push_back(c);
    };
    chor({0}, 0, 0, {});
    chor({1, -5, 1, 1}, 2, 18, {3, -2, 0});
    chor({1, -5, 1, 1}, 2, 8, {-2, 0});
    chor({2, -5, 1, 1}, 3, 9, {-2, 0});
    chor({1, -7, 0, 2, -5, 1, 1}, 3, 8, {-2, 0});
    chor({1, 2, -5, 1, 1}, 3, 8, {-1, 0});
    for (int i = 6; i <= 12; ++i) chor({0}, 0, 0, {});
    return b.Build();
}

class WeaponEnv : public invtest::InvEnv
{
  public:
    void SetUp() override
    {
        InvEnv::SetUp();
        if (HasFatalFailure()) return;
        view() = View{};
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Misc), TEST_MODULE(Weapon)}));
        ASSERT_EQ(Weapon_RegisterHandlers(), 0);
        WeaponLink link{};
        link.isWeaponRaised = []() { return view().wax && view().raised ? 1 : 0; };
        link.getWeaponWax = []() { return view().wax; };
        link.startWeaponKick = [](int x, int y)
        {
            ++view().kicks;
            view().kickX = x;
            view().kickY = y;
        };
        Weapon_SetLink(&link);
        LocalPlayer = record;
        PlayerOptionFlags = 0;
        GameFlags = 0;
        GameType = 1;
        LevelStats[0] = 0;
        File("vgun.nwx", ViewCostume());
        Weapon_SysOpen();
        ts.ClearLog();
    }
    void TearDown() override
    {
        DropView();
        LocalPlayer = nullptr;
        InvEnv::TearDown();
    }
    void File(const std::string& name, const demofmt::Bytes& bytes)
    {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        Rescan();
    }
    // A weapon item: the handler and the keys after the common ones.
    void Weapon(const std::string& file, const std::string& handler, const std::string& keys,
                const std::string& anim = "vgun.nwx")
    {
        std::string name = file.substr(0, file.find('.'));
        for (char& c : name) c = char(toupper(c));
        Item(file, "NAME " + name + "\nFUNC " + handler + "\nANIM " + anim + "\n", keys);
    }
    // The standard pistol: six rounds of iammo.
    void Pistol(const std::string& extra = "")
    {
        Weapon("ipistol.itm", "Weapon_PistolHandler",
               "STR AMMO iammo\nINT SHOT_CAPACITY 6\nINT SHOT_MULTIPLES 1\nINT REST_CHOR 0\n"
               "INT FIRE_CHOR_1 1\nINT NO_AMMO_CHOR_1 2\nINT FIRE_CHOR_2 1\nINT RELOAD_CHOR 3\n"
               "FLOAT RANGE_1 100.0\nFLOAT EFFRANGE_1 50.0\nFLOAT DAMAGE_1 10.0\n"
               "FLOAT VARIANCE_1 1.0\nINT FLASH_INTENSITY 5\n" +
                   extra);
    }
    WeaponRecord* Rec(int slot)
    {
        return static_cast<WeaponRecord*>(ts->HandleLock(record->slots[slot]));
    }
    void Put(int slot) { ts->HandleUnlock(record->slots[slot]); }
    // Picks up and holds a weapon, with its view weapon raised on its rest chor.
    int Hold(const char* name, int slot = 0)
    {
        const int at = Player_PickupItem(record, name, slot);
        EXPECT_NE(at, 0) << name << ts.AllLog();
        if (!at) return 0;
        Player_SelectWeapon(record, at);
        MakeView();
        Frame(300); // past the press filter of the level's start
        return at;
    }
    void MakeView()
    {
        DropView();
        WeaponRecord* r = Rec(record->currentWeapon);
        costume = Res_Alloc(WAX_TYPE, r->costume);
        EXPECT_NE(costume, 0u) << r->costume;
        view().wax = costume ? Wax_CreateInstance(costume) : nullptr;
        if (view().wax)
        {
            Wax_SetChor(view().wax, r->restChor);
            Wax_SetLogic(view().wax, r->ownHandle, r->waxLogicName);
        }
        Put(record->currentWeapon);
    }
    void DropView()
    {
        if (view().wax) Wax_FreeInstance(view().wax);
        if (costume) Res_Free(costume);
        view().wax = nullptr;
        costume = 0;
    }
    // One frame: the clock moves, the costumes play, the weapon steps.
    void Frame(uint32_t ms = 20)
    {
        ts.AdvanceTime(ms);
        Wax_UpdateAll();
        if (withShots) Shot_Update();
        Weapon_Update();
    }
    void Frames(int n, uint32_t ms = 20)
    {
        for (int i = 0; i < n; ++i) Frame(ms);
    }
    void Key(int message)
    {
        Player_CallItemLogic(record, record->slots[record->currentWeapon], message);
    }
    int32_t Chor() { return view().wax ? Wax_GetChor(view().wax) : -1; }
    int32_t Magazine()
    {
        const int32_t m = Rec(record->currentWeapon)->magazine;
        Put(record->currentWeapon);
        return m;
    }

    ResHandle costume = 0;
    bool withShots = false;
};
} // namespace weapontest

namespace weapontest
{
struct Hit
{
    uint32_t target;
    ShotInfo shot;
};
inline std::vector<Hit>& hits()
{
    static std::vector<Hit> h;
    return h;
}

// The weapons with the Shot and FX modules behind them: what the frame's shots posted is kept,
// one Shot message per target, as the network would carry it.
class WeaponShotEnv : public WeaponEnv
{
  public:
    void SetUp() override
    {
        WeaponEnv::SetUp();
        if (HasFatalFailure()) return;
        hits().clear();
        ShotLinks links{};
        links.PostShot = [](uint32_t target, uint32_t, const ShotInfo* shot) {
            hits().push_back({target, *shot});
        };
        *Shot_GetLinks() = links;
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Shot), TEST_MODULE(FX)}));
        Shot_RegisterDispatchers();
        FX_RegisterLogics();
        ASSERT_EQ(Shot_SysOpen(), 0);
        ASSERT_EQ(FX_SysOpen(), 0);
        withShots = true;
        ts.ClearLog();
    }
    void TearDown() override
    {
        Weapon_SysClose();
        FX_SysClose();
        Shot_SysClose();
        *Shot_GetLinks() = ShotLinks{};
        WeaponEnv::TearDown();
    }
    // An enemy standing `distance` ahead of the player (who looks along +z).
    Actor* Enemy(float distance)
    {
        Actor* a = Actor_NewWithNID(0);
        EXPECT_NE(a, nullptr);
        a->radius = 1.5f;
        a->height = 6.0f;
        a->logicClass = LOGIC_LOGIC | LOGIC_BADGUY;
        Actor_SetPosition(a, player->x, player->y, player->z + distance, player->sector);
        player->yaw = 0;
        player->pitch = 0;
        player->eyeYaw = 0;
        return a;
    }
};
} // namespace weapontest
