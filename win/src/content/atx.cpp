/*
 * Runs small scripts that animate the textures of sectors and walls. atx_LoadAtxFile parses a text
 * file into an instruction array kept as a shared resource, and each AtxInstance runs such a
 * script on one texture slot of its owner. An instance hangs both on atx_list, which Atx_UpdateAll
 * walks to turn elapsed ticks into steps, and on its owner's logic list, through which events
 * reach it once it has stopped. Both links have to be undone before an instance is freed.
 * Atx_SaveAtx and Atx_RestoreAtx carry one instance through a save, with the script stored by
 * name.
 */
#include "win/src/content/atx.h"

#include <cstdio>
#include <cstring>

#include "db/src/sector.h"
#include "db/src/wall.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "db/src/levelline.h"
#include "win/src/content/texture.h"
#include "win/src/content/resfile.h"
#include "win/src/content/trigger.h"

namespace
{
ModuleLife atx_life{"Atx", "Atx"};
SystemServices* atx_services = nullptr;
// Converts clock ticks to script steps. It is used as a divisor, so it must stay above zero.
uint32_t atx_ticksPerSecond = 1000;
// New instances go in at the head, so the newest comes first. Atx_SetFramesFromMessage addresses
// instances by their position here, which makes the order of creation matter.
AtxInstance* atx_list = nullptr;

// The scanf widths in atx_LoadAtxFile depend on this size: %127s leaves room for the terminator,
// and %119s also for the ".wav" added afterwards.
constexpr int ATX_LINE = 128;
// GOTOs use no step: a program that only jumps ends its update after this many.
constexpr uint32_t ATX_MAX_JUMPS = 1024;
// Rates come from files and saves: steps per second are bounded before any update uses them,
// and one update takes at most as many steps as a costume's advance, so no rate or script can
// hold the game in one update.
constexpr uint32_t ATX_MAX_RATE = 1000;
constexpr uint32_t ATX_MAX_STEPS = 65536;

// The wide signed parameter takes both a negative number from a script and a full uint32_t from a
// save without changing its value: -5 gives 0, 4000 gives 1000.
uint32_t atx_BoundRate(int64_t rate)
{
    return rate < 0 ? 0 : rate > ATX_MAX_RATE ? ATX_MAX_RATE : uint32_t(rate);
}

// A live instance holds its own address in ID. A null pointer, or one whose ID was cleared by
// atx_Destroy, ends in Fatal.
void atx_Check(const AtxInstance* inst)
{
    if (!inst || inst != inst->ID)
        atx_services->Fatal("inst == (((AtxInstance*)inst)->ID)", "atx", __LINE__);
}

AtxScript* atx_Lock(ResHandle script)
{
    return static_cast<AtxScript*>(atx_services->HandleLock(reinterpret_cast<MHANDLE>(script)));
}
void atx_Unlock(ResHandle script)
{
    atx_services->HandleUnlock(reinterpret_cast<MHANDLE>(script));
}

// Releases what the loader acquired for each instruction, then the array, then the block. Only the
// first `count` entries are visited, so a partly loaded script can be freed too. The default
// texture needs no release of its own, as it is the handle of the first TEXTURE instruction.
void atx_FreeBlock(MHANDLE handle)
{
    auto* sc = static_cast<AtxScript*>(atx_services->HandleLock(handle));
    for (int16_t i = 0; sc->instructions && i < sc->count; ++i)
    {
        const AtxInstruction& in = sc->instructions[i];
        if (in.opcode == ATX_TEXTURE && in.argument) Res_Free(in.argument);
        if (in.opcode == ATX_START_SOUND && in.argument)
            Sound_UnregisterDigi(reinterpret_cast<DigiSound*>(in.argument));
    }
    if (sc->instructions) atx_services->Free(sc->instructions);
    atx_services->HandleUnlock(handle);
    atx_services->HandleFree(handle);
}

// The texture slot of the instance's owner.
Texture** atx_Slot(AtxInstance* inst)
{
    // The low byte of flags is the owner's kind and decides what `owner` is cast to. The mask
    // keeps other flag bits, such as the stopped state, out of the comparison.
    if ((inst->flags & 0xFF) == ATX_KIND_SECTOR)
    {
        auto* s = static_cast<Sector*>(inst->owner);
        Texture** slots[4] = {&s->pFloorTexture, &s->pCeilingTexture, &s->pFloorOverlay,
                              &s->pCeilingOverlay};
        return slots[inst->slot & 3];
    }
    auto* w = static_cast<Wall*>(inst->owner);
    Texture** slots[4] = {&w->pTop, &w->pMid, &w->pBot, &w->pOverlay};
    return slots[inst->slot & 3];
}

void atx_MarkChanged(AtxInstance* inst)
{
    if ((inst->flags & 0xFF) == ATX_KIND_SECTOR)
        static_cast<Sector*>(inst->owner)->flags2 |= SECTOR_CHANGED;
    else
        static_cast<Wall*>(inst->owner)->flags2 |= WALL_FLAG2_CHANGED;
}

void atx_SetTexture(AtxInstance* inst, ResHandle texture)
{
    *atx_Slot(inst) = reinterpret_cast<Texture*>(texture);
    atx_MarkChanged(inst);
}

// A sector's sound comes from the middle of its bounds at floor height. A wall's comes from its
// first vertex, at the floor height of its sector, with zeros standing in when the vertex or
// sector is absent.
void atx_PlaySound(AtxInstance* inst, DigiSound* sound)
{
    float point[3];
    Sector* sector = nullptr;
    if ((inst->flags & 0xFF) == ATX_KIND_SECTOR)
    {
        sector = static_cast<Sector*>(inst->owner);
        point[0] = (sector->minX + sector->maxX) * 0.5f;
        point[1] = sector->floorY;
        point[2] = (sector->minZ + sector->maxZ) * 0.5f;
    }
    else
    {
        auto* w = static_cast<Wall*>(inst->owner);
        sector = w->pSector;
        point[0] = w->pV1 ? w->pV1->x : 0.0f;
        point[1] = sector ? sector->floorY : 0.0f;
        point[2] = w->pV1 ? w->pV1->z : 0.0f;
    }
    Trigger_PlaySoundAtPosition(sound, sector, point, 64, 127, 4); // this machine only
}

// Builds an instance and links it to both the global list and the owner. It returns null for a
// missing script or owner, a slot above 3, or no memory. The clock starts at the current tick, so
// time before creation yields no steps.
AtxInstance* atx_Create(ResHandle script, void* owner, uint16_t kind, uint32_t slot, uint32_t rate)
{
    SystemServices* s = atx_services;
    if (!s || !script || !owner || slot > 3) return nullptr;
    auto* inst = static_cast<AtxInstance*>(s->Alloc(sizeof(AtxInstance)));
    if (!inst) return nullptr;
    *inst = AtxInstance{};
    inst->ID = inst;
    inst->rate = atx_BoundRate(rate);
    inst->pc = 0;
    inst->currentElement = ATX_NO_ELEMENT;
    inst->lastTick = s->Now();
    inst->flags = kind;
    inst->owner = owner;
    inst->slot = slot;
    inst->script = script;
    inst->logic = DB_AttachLogic(owner, inst, DB_LOGIC_ATX, atx_HandleEvent);
    // The instance works without a logic record as well: timed updates reach it through atx_list,
    // and Atx_FreeAtx detaches only a record that exists.
    if (inst->logic) inst->logic->eventMask = ATX_EVENT_MASK;
    inst->next = atx_list;
    atx_list = inst;
    return inst;
}

void atx_Unlink(AtxInstance* inst)
{
    for (AtxInstance** p = &atx_list; *p; p = &(*p)->next)
        if (*p == inst)
        {
            *p = inst->next;
            return;
        }
}

// Takes the instance off atx_list only. The caller must detach the logic record itself, or the
// owner would keep a pointer to freed memory.
void atx_Destroy(AtxInstance* inst)
{
    atx_Unlink(inst);
    inst->ID = nullptr;
    atx_services->Free(inst);
}

// Frees every instance hung on `owner`'s logic list and detaches their records.
void atx_FreeOwner(void* owner, DbLogic* first)
{
    for (DbLogic* l = first; l;)
    {
        // Read before the record is detached, since `l` may not be used afterwards.
        DbLogic* next = l->next;
        if (l->type == DB_LOGIC_ATX && l->function == atx_HandleEvent)
        {
            auto* inst = static_cast<AtxInstance*>(l->parameter);
            DB_DetachLogic(owner, l);
            atx_Destroy(inst);
        }
        l = next;
    }
}
} // namespace

int Atx_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    const ModuleDesc entries{Atx_SysInitialize, Atx_SysTerminate, Atx_SysStartup, Atx_SysShutdown,
                             Atx_SysSave,       Atx_SysRestore,   nullptr,        nullptr};
    const int result = ModuleLife_Initialize(atx_life, services, desc, entries);
    if (result == 0)
    {
        atx_services = services;
        // A tick rate below 1 would become 0 in the conversion and then divide by zero in the
        // updates, so 1000 is used for it.
        atx_ticksPerSecond = services->tickRate >= 1.0f ? uint32_t(services->tickRate) : 1000;
        Level_BindLineServices(services);
    }
    return result;
}
MODULE_LIFE_TERMINATE(Atx, atx_life)

int Atx_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(atx_life)) return 1;
    // These callbacks free the instances of a sector or wall that is being deleted, before
    // atx_list is left with instances whose owner is gone.
    Sector_AddDeleteCallback(Atx_FreeSectorAtx);
    Wall_AddDeleteCallback(Atx_FreeWallAtx);
    return ModuleLife_EndStartup(atx_life, true);
}

void Atx_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(atx_life)) return;
    // Each leaves its owner's logic list too, so no record points at a freed instance.
    while (atx_list) Atx_FreeAtx(atx_list);
}

// No instance is written here: instances are saved one at a time by Atx_SaveAtx.
int Atx_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(atx_life, write, "AtxB");
}
int Atx_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(atx_life, read, "AtxB");
}

void Atx_RegisterType(void)
{
    Res_RegisterType(ATX_TYPE, Atx_ResHandler);
}

// Reads the version line, then one INST line that sizes the array, then the instructions of its
// block. Unknown lines are logged and skipped, and only a bad version or a failed record
// allocation makes the load fail. A file without a usable INST line gives a script with a count of
// 0, which the update and event code leave alone.
MHANDLE atx_LoadAtxFile(SysFile file, const char* name)
{
    SystemServices* s = atx_services;
    MHANDLE handle = nullptr;
    auto* sc = ResFile_NewRecord<AtxScript>(
        s, &handle, "atx_LoadAtxFile: Handle allocation failed, unable to load <%s>\n", name);
    if (!sc) return nullptr;
    sc->self = handle;
    char line[ATX_LINE];
    char word[ATX_LINE];
    bool ok = Level_ReadVersion(s, file, line, sizeof(line), "ATX", "level_LoadObjects") != 0;
    int32_t room = 0;     // instruction slots: the INST count + 1
    int32_t textures = 0; // TEXTURE lines of the block so far
    int32_t wanted = 0;
    bool inBlock = false;
    while (ok && Level_ParseLine(file, line, sizeof(line), 0))
    {
        int n = 0;
        if (!inBlock)
        {
            if (!sc->instructions && sscanf(line, " INST %d", &n) == 1)
            {
                // The upper limit keeps n + 1 at 0x7FFF or less, so the instruction count fits the
                // int16_t index used when the script is freed.
                if (n <= 0 || n > 0x7FFE) continue;
                sc->instructions = static_cast<AtxInstruction*>(
                    s->Alloc(uint32_t(sizeof(AtxInstruction) * (n + 1))));
                if (!sc->instructions) continue;
                memset(sc->instructions, 0, sizeof(AtxInstruction) * size_t(n + 1));
                room = n + 1;
                wanted = n;
                inBlock = true;
                continue;
            }
            s->LogWarning("atx_LoadAtxFile: Unknown directive in atx file:\n");
            s->LogWarning("<%s>\n", line);
            continue;
        }
        // Room is counted in instructions of every kind, but INST in TEXTURE lines. With INST 4
        // there are 5 slots: four textures and one other instruction fit, and a second extra one
        // arriving before the fourth texture can push that texture out.
        if (sc->count >= room)
        {
            // The array holds INST + 1 instructions: what follows is left out.
            s->LogWarning("atx_LoadAtxFile: More than %d instructions in <%s>, rest ignored\n",
                          room, name);
            break;
        }
        AtxInstruction in{};
        int priority = 0;
        if (sscanf(line, " TEXTURE %127s", word) == 1)
        {
            ResHandle t = Res_Alloc(TEXTURE_TYPE_TXTM, word);
            if (!t)
            {
                s->LogError("atx_LoadAtxFile: Unable to load texture element <%s> using system "
                            "default\n",
                            word);
                t = Res_Alloc(TEXTURE_TYPE_TXTM, "DEFAULT.PCX");
                if (!t) s->LogError("atx_LoadAtxFile: default load failed... serious error\n");
            }
            // Counted even when neither the named nor the default texture loads, so the block
            // still ends at the right line although no instruction is stored.
            ++textures;
            if (t)
            {
                in = AtxInstruction{ATX_TEXTURE, t};
                if (!sc->defaultTexture) sc->defaultTexture = t;
                sc->instructions[sc->count++] = in;
            }
            // The block ends with its n-th TEXTURE line; what follows is read as outside it.
            if (textures >= wanted) inBlock = false;
            continue;
        }
        if (sscanf(line, " RATE %d", &n) == 1)
        {
            const uint32_t rate = atx_BoundRate(n);
            if (int64_t(rate) != n)
                s->LogWarning("atx_LoadAtxFile: RATE %d out of range in <%s>, %u used\n", n, name,
                              rate);
            in = AtxInstruction{ATX_RATE, rate};
        }
        else if (sscanf(line, " START_SOUND %d %119s", &priority, word) == 2)
        {
            strcat(word, ".wav");
            DigiSound* sound = Sound_RegisterDigi(word, FourCC_Code("WAVD"), uint8_t(priority));
            in = AtxInstruction{ATX_START_SOUND, reinterpret_cast<uintptr_t>(sound)};
        }
        else if (sscanf(line, " GOTO %d", &n) == 1)
            in = AtxInstruction{ATX_GOTO, uint32_t(n)};
        else if (Level_MatchKeyword(line, "STOP"))
            in = AtxInstruction{ATX_STOP, 0};
        else
        {
            s->LogWarning("atx_LoadAtxFile: Unknown directive in atx file:\n");
            s->LogWarning("<%s>\n", line);
            continue;
        }
        sc->instructions[sc->count++] = in;
    }
    // Unlocked before the failure branch, because atx_FreeBlock takes its own lock and frees the
    // handle.
    s->HandleUnlock(handle);
    if (!ok)
    {
        atx_FreeBlock(handle);
        return nullptr;
    }
    return handle;
}

// Returns 0 for a request it does not handle, such as another type, an unknown operation or a
// missing handle, and 1 after a free or size request. A load returns what ResFile_Load gives, with
// atx_LoadAtxFile doing the parsing.
int32_t Atx_ResHandler(ResRequest* request)
{
    SystemServices* s = atx_services;
    if (!s || !request || request->type != ATX_TYPE) return 0;
    MHANDLE handle = reinterpret_cast<MHANDLE>(request->handle);
    switch (request->op)
    {
        case RES_OP_LOAD:
            return ResFile_Load(s, request, "rb",
                                "Atx_ResHandler: Unable to load animated texture <%s>\n",
                                [&](SysFile file) { return atx_LoadAtxFile(file, request->name); });
        case RES_OP_FREE:
            if (!handle) return 0;
            atx_FreeBlock(handle);
            return 1;
        case RES_OP_SIZE:
            if (!handle) return 0;
            request->result = Memory_GetHandleSize(handle);
            return 1;
        default:
            return 0;
    }
}

namespace
{
// A new instance on its owner, showing the script's default texture until it runs.
AtxInstance* atx_AddShowingDefault(ResHandle script, void* owner, uint16_t kind, uint32_t slot,
                                   uint32_t rate)
{
    AtxInstance* inst = atx_Create(script, owner, kind, slot, rate);
    if (inst)
    {
        // A script without textures gives 0 here, which empties the owner's slot.
        const ResHandle def = atx_Lock(script)->defaultTexture;
        atx_Unlock(script);
        atx_SetTexture(inst, def);
    }
    return inst;
}
} // namespace

AtxInstance* Atx_AddSectorAtx(ResHandle script, Sector* sector, uint32_t slot, uint32_t rate)
{
    return atx_AddShowingDefault(script, sector, ATX_KIND_SECTOR, slot, rate);
}

AtxInstance* Atx_AddWallAtx(ResHandle script, Wall* wall, uint32_t slot, uint32_t rate)
{
    return atx_AddShowingDefault(script, wall, ATX_KIND_WALL, slot, rate);
}

// Gives each instance the steps its elapsed ticks are worth, rounded down and computed in 64 bits
// so that the product cannot overflow.
void Atx_UpdateAll(void)
{
    const uint32_t now = atx_services->Now();
    for (AtxInstance* inst = atx_list; inst; inst = inst->next)
    {
        if (inst->lastTick > now) atx_services->Fatal("pList->lastTick <= time", "atx", __LINE__);
        const uint64_t steps = uint64_t(now - inst->lastTick) * inst->rate / atx_ticksPerSecond;
        // lastTick stays put here, so that slow rates add up over several calls. At 1000 ticks per
        // second and rate 12, 83 ticks give 996 / 1000 = 0 steps and are kept, and at 84 ticks the
        // first step is due.
        if (steps == 0) continue;
        atx_UpdateAtx(inst, int32_t(steps > ATX_MAX_STEPS ? ATX_MAX_STEPS : steps));
        // Set after the update, because a RATE instruction works from the old lastTick and moves
        // it.
        inst->lastTick = now;
    }
}

// Runs up to |n| steps of the script. A positive n is elapsed time and does nothing on a stopped
// instance; a negative n is a forced update that runs regardless of the stopped flag. Only TEXTURE
// and illegal opcodes use up a step, so jumps and sounds happen in passing on the way to the next
// texture.
void atx_UpdateAtx(AtxInstance* inst, int32_t n)
{
    atx_Check(inst);
    if (n == 0) return;
    if (n > 0 && (inst->flags & ATX_STOPPED)) return;
    uint64_t left = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
    if (left > ATX_MAX_STEPS) left = ATX_MAX_STEPS;
    uint64_t done = 0;
    // RATE can refill `left` and TEXTURE resets `jumps`, so neither of them alone bounds the loop.
    // This total does, at 65536 + 1024 = 66560 instructions.
    uint32_t budget = ATX_MAX_STEPS + ATX_MAX_JUMPS; // instructions of this update, of any kind
    AtxScript* sc = atx_Lock(inst->script);
    const uint32_t count = sc->count > 0 ? uint32_t(sc->count) : 0;
    uint32_t jumps = 0;
    while (left > 0 && count > 0 && budget-- > 0 && !(n > 0 && (inst->flags & ATX_STOPPED)))
    {
        // A frame number from elsewhere may lie beyond the script, so it is pulled back to the
        // last instruction before the array is read.
        if (inst->pc >= count) inst->pc = count - 1;
        const AtxInstruction in = sc->instructions[inst->pc];
        switch (in.opcode)
        {
            case ATX_GOTO:
            {
                const uint32_t t = uint32_t(in.argument);
                // Stored one lower because the advance below adds one. With 5 instructions, GOTO 2
                // sets 1 and continues at index 2, while GOTO 9 sets 3 and continues at the last,
                // index 4. GOTO 0 also goes to the last.
                inst->pc = (t >= 1 && t < count) ? t - 1 : count - 2;
                if (++jumps > ATX_MAX_JUMPS) left = 0;
                break;
            }
            case ATX_STOP:
                inst->flags |= ATX_STOPPED;
                inst->pc -= 1; // stays on the STOP after the advance below
                left = 0;
                break;
            case ATX_RATE:
            {
                const uint32_t rate = atx_BoundRate(int64_t(in.argument));
                // Splits the elapsed time at the rate change: steps already taken are charged at
                // the old rate and the rest is counted at the new one. At 1000 ticks per second,
                // with 500 elapsed and 3 steps done at rate 10, 300 ticks are spent, and the other
                // 200 at rate 20 give 4 more steps. Rate 0 leaves none and ends the update.
                const uint64_t spent = inst->rate ? done * atx_ticksPerSecond / inst->rate : 0;
                inst->rate = rate;
                inst->lastTick += uint32_t(spent);
                const uint32_t now = atx_services->Now();
                const uint64_t elapsed = now > inst->lastTick ? now - inst->lastTick : 0;
                left = elapsed * rate / atx_ticksPerSecond;
                if (left > ATX_MAX_STEPS) left = ATX_MAX_STEPS;
                done = 0;
                break;
            }
            case ATX_TEXTURE:
                atx_SetTexture(inst, in.argument);
                // Remembers which instruction supplied the visible texture, since pc moves on.
                // Atx_RestoreAtx uses it to show the same texture again.
                inst->currentElement = inst->pc;
                --left;
                ++done;
                jumps = 0;
                break;
            case ATX_START_SOUND:
                atx_PlaySound(inst, reinterpret_cast<DigiSound*>(in.argument));
                // A sound takes no step, so it counts towards the jump limit. Otherwise a loop of
                // sounds without a texture would go on until the instruction budget ran out.
                if (++jumps > ATX_MAX_JUMPS) left = 0;
                break;
            default:
                atx_services->LogError("atx_UpdateAtx: Illegal opcode <%d> !!!\n", int(in.opcode));
                --left;
                ++done;
                break;
        }
        // On to the next instruction, never past the last (one below 0 ends there too).
        if (inst->pc + 1 >= count || inst->pc + 1 == 0)
            inst->pc = count - 1;
        else
            ++inst->pc;
    }
    atx_Unlock(inst->script);
}

// Moves a stopped instance to another instruction and starts it again. Running instances ignore
// events. An instance normally waits on its STOP, so moving forward from index 1 resumes at index
// 2.
void atx_HandleEvent(void* parameter, uint32_t type, uint32_t* words)
{
    auto* inst = static_cast<AtxInstance*>(parameter);
    atx_Check(inst);
    if (!(inst->flags & ATX_STOPPED)) return;
    AtxScript* sc = atx_Lock(inst->script);
    const uint32_t count = sc->count > 0 ? uint32_t(sc->count) : 0;
    atx_Unlock(inst->script);
    if (count == 0) return;
    const int32_t argument = words ? int32_t(words[0]) : 0;
    auto next = [&] { inst->pc = inst->pc + 1 >= count ? 0 : inst->pc + 1; };
    // Back from the first instruction wraps to the last.
    auto previous = [&] { inst->pc = inst->pc == 0 ? count - 1 : inst->pc - 1; };
    switch (type)
    {
        case 2007:
        case 2026:
        case 2023:
            next();
            break;
        case 2008:
        case 2025:
            previous();
            break;
        case 2010:
        case 2024:
            // Here the argument picks the direction, -2 back and -1 forward, or names an
            // instruction index directly. An index outside the script leaves the instance stopped.
            if (argument == -2)
                previous();
            else if (argument == -1)
                next();
            else if (argument >= 0 && uint32_t(argument) < count)
                inst->pc = uint32_t(argument);
            else
                return;
            break;
        default:
            return;
    }
    inst->flags &= ~ATX_STOPPED;
    // One forced step shows the new texture at once instead of at the next timed update. Timed
    // updates then carry on from there.
    atx_UpdateAtx(inst, -1);
}

void Atx_FreeSectorAtx(Sector* sector)
{
    if (sector) atx_FreeOwner(sector, sector->pLogic);
}

void Atx_FreeWallAtx(Wall* wall)
{
    if (wall) atx_FreeOwner(wall, wall->pLogic);
}

void Atx_FreeAtx(AtxInstance* inst)
{
    atx_Check(inst);
    if (inst->logic) DB_DetachLogic(inst->owner, inst->logic);
    atx_Destroy(inst);
}

// The message holds the list position of the first instance, a count, and then one 16-bit
// instruction index for each instance in list order. It returns 0 whatever the message contained.
int Atx_SetFramesFromMessage(const uint8_t* message, uint32_t size)
{
    if (!message || size < 4) return 0;
    const uint32_t first = Bytes_GetU16(message);
    uint32_t count = Bytes_GetU16(message + 2);
    // A peer's count is trusted no further than the message and the limit.
    if (count > ATX_STATE_VALUES) count = ATX_STATE_VALUES;
    // Two bytes per value follow the 4-byte head, so a message of 10 bytes supplies at most 3
    // values, even if its count says 9.
    if (count > (size - 4) / 2) count = (size - 4) / 2;
    AtxInstance* inst = atx_list;
    for (uint32_t i = 0; inst && i < first; ++i) inst = inst->next;
    for (uint32_t i = 0; inst && i < count; ++i, inst = inst->next)
    {
        const uint32_t value = Bytes_GetU16(message + 4 + 2 * i);
        // The value is skipped but still uses up its place, so later values stay matched to their
        // instances.
        if (value == ATX_NO_ELEMENT) continue;
        AtxScript* sc = atx_Lock(inst->script);
        const uint32_t instructions = sc->count > 0 ? uint32_t(sc->count) : 0;
        atx_Unlock(inst->script);
        if (value >= instructions) continue;
        inst->pc = value;
        // The negative count makes a stopped instance take the frame as well, and its stopped flag
        // stays set.
        atx_UpdateAtx(inst, -1);
    }
    return 0;
}

// The order of the fields is the save format and must match Atx_RestoreAtx. Failures of the single
// writes are ORed together, so one failed write makes the result 1.
int Atx_SaveAtx(DbIoFunc io, AtxInstance* inst)
{
    atx_Check(inst);
    uint16_t flags = inst->flags;
    uint32_t slot = inst->slot;
    char name[256] = "";
    Res_GetName(inst->script, name, sizeof(name));
    // The length is stored in one byte, and a name of 255 characters still leaves room for the
    // terminator in the 256-byte buffer on reading.
    uint8_t length = uint8_t(strlen(name) > 255 ? 255 : strlen(name));
    int r = DB_IoU16(io, &flags);
    r |= DB_IoU32(io, &slot);
    r |= DB_IoU8(io, &length);
    if (length) r |= io(name, length);
    r |= DB_IoU32(io, &inst->rate);
    r |= DB_IoU32(io, &inst->pc);
    r |= DB_IoU32(io, &inst->currentElement);
    r |= DB_IoU32(io, &inst->lastTick);
    return r ? 1 : 0;
}

// Creates a new instance on `owner` and then overwrites its fields from the save. The name and
// slot come first in the data because the instance cannot be created without them. The 12 passed
// as rate only lasts until the saved rate is read.
int Atx_RestoreAtx(DbIoFunc io, void* owner)
{
    SystemServices* s = atx_services;
    uint16_t flags = 0;
    uint32_t slot = 0;
    uint8_t length = 0;
    char name[256] = "";
    if (DB_IoU16(io, &flags) || DB_IoU32(io, &slot) || DB_IoU8(io, &length)) return 1;
    if (length && io(name, length)) return 1;
    name[length] = '\0';
    if (slot > 3)
    {
        s->LogError("Atx_RestoreAtx: Illegal atx slot %u.\n", slot);
        return 1;
    }
    ResHandle script = Res_Alloc(ATX_TYPE, name);
    if (!script) return 1;
    AtxInstance* inst = nullptr;
    if ((flags & 0xFF) == ATX_KIND_SECTOR)
        inst = Atx_AddSectorAtx(script, static_cast<Sector*>(owner), slot, 12);
    else if ((flags & 0xFF) == ATX_KIND_WALL)
        inst = Atx_AddWallAtx(script, static_cast<Wall*>(owner), slot, 12);
    else
    {
        s->LogError("Atx_RestoreAtx: Illegal atx type flags.\n");
        return 1;
    }
    if (!inst) return 1;
    // Brings back the stopped state too, which creation leaves clear.
    inst->flags = flags;
    inst->slot = slot;
    int r = DB_IoU32(io, &inst->rate);
    inst->rate = atx_BoundRate(inst->rate);
    r |= DB_IoU32(io, &inst->pc);
    r |= DB_IoU32(io, &inst->currentElement);
    AtxScript* sc = atx_Lock(script);
    const uint32_t count = sc->count > 0 ? uint32_t(sc->count) : 0;
    // The script may be shorter than when the game was saved: with 5 instructions now, a saved pc
    // of 7 becomes 4.
    if (count && inst->pc >= count) inst->pc = count - 1;
    // Creation put the default texture in the slot, so the one that was visible is set again. The
    // index must lie within the script and point at a TEXTURE, since other opcodes keep something
    // else in their argument.
    if (inst->currentElement != ATX_NO_ELEMENT && inst->currentElement < count &&
        sc->instructions[inst->currentElement].opcode == ATX_TEXTURE)
        atx_SetTexture(inst, sc->instructions[inst->currentElement].argument);
    atx_Unlock(script);
    r |= DB_IoU32(io, &inst->lastTick);
    // A tick ahead of the clock would stop the game at the next update.
    if (inst->lastTick > s->Now()) inst->lastTick = s->Now();
    return r ? 1 : 0;
}

// Frees a script by its handle outside the resource handler. It does nothing for a null handle or
// before the module is initialized.
void atx_FreeScript(MHANDLE script)
{
    if (atx_services && script) atx_FreeBlock(script);
}
