// Projectiles from outside bytes: the first byte chooses. Even: the rest is a projectile item
// file, read into a definition by its keys (and a projectile fired of it). Odd: the rest is a
// projectile's saved record, read by its logic and saved again.
#include "shot_fuzz_common.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    // Built with an explicit length, because a plain "\0" literal would convert to an empty string
    // and the choice byte would be lost.
    const std::string even(1, '\0');
    seeds.Add("dynamite", even + "ITEM 1.0\nNAME PFZ\nFUNC NULL\nANIM nosuch.3do\nDATA 8\n"
                                 "INT LIFE 3000\nFLOAT RADIUS 20.0\nFLOAT DAMAGE 5.0\n"
                                 "FLOAT COLLIDE_RADIUS 0.5\nINT ALLOW_BOUNCE 1\n"
                                 "STR EXPLOSION boom.nwx\nSTR EXPLODE_SOUND explode\n"
                                 "STR DEAD_ITEM ../../etc/passwd\n");
    // 1e38 still fits a float, but its square does not and becomes infinity; the negative radius
    // and lifetime and the 200-letter sound name push the other keys out of range.
    seeds.Add("huge-values", even +
                                 "ITEM 1.0\nNAME PFZ\nFUNC NULL\nANIM NULL\nDATA 4\n"
                                 "FLOAT COLLIDE_RADIUS 1e38\nFLOAT RADIUS -5\nINT LIFE -1\n"
                                 "STR FUSE_SOUND " +
                                 std::string(200, 'f') + "\n");
    FuzzBytes record{1};
    Fuzz_PutU32(record, 3);
    Fuzz_PutU8(record, 0);
    Fuzz_PutU8(record, 0);
    Fuzz_PutU32(record, 5000);
    Fuzz_PutU32(record, 0xFFFFFFFFu);
    Fuzz_PutF32(record, 2.0f);
    Fuzz_PutF32(record, 1.0f);
    Fuzz_PutU8(record, 0);
    Fuzz_PutU8(record, 0);
    Fuzz_PutU8(record, 3);
    Fuzz_PutText(record, "pfz");
    seeds.Add("record", record);
    FuzzBytes badKind = record;
    // Index 0 is the choice byte, so index 1 is the first byte of the leading 32-bit value: low
    // byte first, 3 turns into 9.
    badKind[1] = 9;
    seeds.Add("record-kind", badKind);
    // The first 25 bytes end just before the name's length byte, so the new length of 250 and its
    // text take the place of 3 and "pfz".
    FuzzBytes longName(record.begin(), record.begin() + 25);
    Fuzz_PutU8(longName, 250);
    Fuzz_PutText(longName, std::string(250, 'n'));
    seeds.Add("record-long-name", longName);
    // One byte shorter than the cut above: the last zero flag is dropped too and written as 1,
    // with a 32-bit value behind it instead of a name.
    FuzzBytes pickup(record.begin(), record.begin() + 24);
    Fuzz_PutU8(pickup, 1);
    Fuzz_PutU32(pickup, 0xFFFFFFFFu);
    seeds.Add("record-pickup", pickup);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = shotfuzz::Start();
    (void)s;
    if (size == 0) return 0;
    if ((data[0] & 1) == 0)
    {
        // The definition is looked up by the bare name "pfz", so the file written here must keep
        // that name. A null result means no projectile is fired.
        shotfuzz::WriteItem("pfz.itm", data + 1, size - 1);
        if (ProjectileDef* d = Shot_GetProjectile("pfz"))
        {
            ShotInfo shot{};
            shot.kind = SHOT_EXPLODING;
            shot.projectile = d;
            shot.sector = &shotfuzz::room->sector;
            shot.x = shot.z = 20.0f;
            // Stays null if the shot makes no actor, hence the test before the throw.
            Actor* a = nullptr;
            Shot_Fire(&shot, &a, 1);
            if (a) Shot_ThrowHeld(a, a, 1.0f);
        }
    }
    else
    {
        Fuzz_SetStream(data + 1, size - 1);
        Actor* a = Actor_New();
        if (a)
        {
            // The actor gets a place and a sector inside the room before its logic runs, as the
            // record is read onto an existing actor.
            Actor_SetPosition(a, 20, 0, 20, &shotfuzz::room->sector);
            CmmWord argv[4] = {CmmEng_Word(a), LOGIC_MSG_RESTORE, 0, CmmEng_Word(Fuzz_StreamRead)};
            if (shot_ExpProjectileDispatch(4, argv) == 0)
            {
                // The logic is attached only after a restore that returned 0, with the logicData
                // the restore left on the actor; the save message then works on that same data.
                Actor_SetLogic(a, "shot_ExpProjectileDispatch", a->logicData);
                CmmWord save[4] = {CmmEng_Word(a), LOGIC_MSG_SAVE, 0,
                                   CmmEng_Word(Fuzz_DiscardConst)};
                shot_ExpProjectileDispatch(4, save);
            }
        }
    }
    // Neither branch deletes its actor, so this call must be reached on both; an early return
    // above would carry actors over into the next input.
    shotfuzz::Reset();
    return 0;
}
