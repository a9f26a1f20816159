/*
 * Keeps the level's triggers: records hung on walls and sectors that, when a matching message
 * arrives, play a sound, send an event to their clients and may start a movie, a level or a change
 * of their owner. Messages enter through Trigger_HandleMessage, pass the checks of
 * trigger_Activate and are carried out by trigger_Fire. The live records stand in one list, and
 * since firing can free the very trigger that fires, a second list keeps such a record allocated
 * until its fire ends. Saving and restoring use one stream function and must keep the same field
 * order. The module is initialised, started and opened in that order, and closing it frees the
 * remaining triggers.
 */
#include "win/src/content/trigger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "db/src/actor.h"
#include "db/src/wall.h"
#include "contracts/bytes.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"

namespace
{
// Set by Trigger_SysInitialize and kept after terminate, so that later calls can still log.
// Restored names are allocated and freed through it.
SystemServices* trigger_services = nullptr;
bool trigger_initialised = false;
bool trigger_started = false;
bool trigger_open = false;
std::vector<Trigger*>* trigger_list = nullptr; // none until the first trigger of the level
// Hooks into the rest of the game. They are optional: each one is tested before it is called, and
// without it the action is left out or a zero is used.
TriggerLinks trigger_links{};

uint32_t trigger_Difficulty()
{
    return Difficulty;
}

bool trigger_Holds(int32_t item)
{
    return trigger_links.playerHolds && trigger_links.playerHolds(item);
}

// Triggers whose fire is under way. A client's message may free the trigger that sent it; the
// record is then kept (its id already 0) until its fire ends, so the fire can see that it went.
std::vector<Trigger*> trigger_firing;

// A trigger can stand in this list more than once, when one of its own messages sets it off again.
bool trigger_IsFiring(const Trigger* t)
{
    return std::find(trigger_firing.begin(), trigger_firing.end(), t) != trigger_firing.end();
}

// `a` holds the event bits that pick the clients and `c` is the item used on the trigger, 0 for
// none. The order is sound, clients, movie, level, owner, key and end of level.
void trigger_FireSteps(Trigger* t, uint32_t a, int32_t c)
{
    if (trigger_links.playAtActor && t->sound)
        trigger_links.playAtActor(t->sound, nullptr, 64, 127, 0);
    // A client's message may free this trigger (an elevator's deletion, a level change): the
    // clients are copied and the record's survival checked between steps.
    const std::vector<TriggerClient> clients = t->clients;
    // Copied before the first message goes out, so that all clients receive the same values even
    // if one of them changes the trigger.
    const uint32_t message = static_cast<uint32_t>(t->message);
    const uint32_t event = t->event;
    const uint32_t d1 = static_cast<uint32_t>(t->data1), d2 = static_cast<uint32_t>(t->data2);
    const uintptr_t identity = t->id;
    for (const TriggerClient& cl : clients)
    {
        // The client's event word serves only as a filter here: with a mask of 48, event bit 16
        // passes and bit 64 does not. What is sent are the trigger's own message, event and data.
        if (!(cl.event & a)) continue;
        if (!cl.target)
            Trigger_PostToServer(message, d1, d2);
        else
            DB_PostEvent(cl.target, nullptr, message, event, d1, d2);
    }
    // Trigger_Free sets the id to 0 and frees the two names without clearing their pointers, so
    // nothing below may run once the id has changed.
    if (t->id != identity) return;
    if (t->movieName && trigger_links.playMovie) trigger_links.playMovie(t->movieName);
    if (t->levelName)
    {
        // The game is pushed and the level started at the shell's next pass; the target is told
        // when it returns.
        snprintf(PushedLevelName, sizeof(PushedLevelName), "%s", t->levelName);
        SpawnClient = t->levelTarget;
        PrevGameState = GameState;
        GameState = 4;
    }
    // The kind is held in the top byte of the flags and compared as a whole.
    const uint32_t kind = t->flags & 0xFF000000u;
    switch (kind)
    {
        case TRIGGER_KIND_SWITCH1:
            DB_PostEvent(t->owner, nullptr, MSG_SWITCH_OFF, TRIGGER_SWITCH_EVENT, 0, 0);
            // The switch stays dead until MSG_SWITCH_RESET or MSG_MASTER_ON arms it again. Writing
            // here is valid even if the message above freed the trigger, as the record lives until
            // its fire ends.
            t->flags &= ~TRIGGER_ARMED;
            break;
        case TRIGGER_KIND_TOGGLE:
            DB_PostEvent(t->owner, nullptr, MSG_SWITCH_TOGGLE, TRIGGER_SWITCH_EVENT, 0, 0);
            break;
        case TRIGGER_KIND_SINGLE:
            DB_PostEvent(t->owner, nullptr, MSG_SWITCH_TOGGLE, TRIGGER_SWITCH_EVENT, 0, 0);
            // Works once. MSG_SWITCH_RESET passes over this kind, so in the message handler only
            // MSG_MASTER_ON arms it again.
            t->flags &= ~TRIGGER_ARMED;
            break;
        case TRIGGER_KIND_SHATTER:
            // The mask goes first, so that the trigger's logic no longer matches a message class
            // while the wall breaks.
            if (t->logic) t->logic->classMask = 0;
            Wall_Shatter(static_cast<Wall*>(t->owner), 1);
            break;
        default:
            break;
    }
    // The messages to the owner, or the shattering, may have freed the trigger as well, so its
    // survival is checked a second time.
    if (t->id != identity) return;
    // Only a key that was actually used counts here. One that was merely carried lets the trigger
    // fire but neither flips the lock nor is taken away.
    if (c == t->keyItem && t->keyItem != 0)
    {
        if (t->flags & TRIGGER_KEY_TOGGLE_ONCE)
        {
            // Flips between locked and unlocked: a trigger that required its key stops doing so,
            // and an open one begins to. The next line spends the flag, so this happens a single
            // time.
            t->flags ^= TRIGGER_KEY_REQUIRED;
            t->flags &= ~TRIGGER_KEY_TOGGLE_ONCE;
        }
        if (t->flags & TRIGGER_KEY_TOGGLE) t->flags ^= TRIGGER_KEY_REQUIRED;
        if ((t->flags & TRIGGER_KEY_CONSUMED) && trigger_links.removeCurrentItem)
            trigger_links.removeCurrentItem();
    }
    if (t->flags & TRIGGER_END_LEVEL) Trigger_RequestEndLevel();
}

// Brackets the steps with an entry in the firing list, which makes Trigger_Free put off the
// delete. The steps may fire the same trigger again, so entries nest.
void trigger_Fire(Trigger* t, uint32_t a, int32_t c)
{
    trigger_firing.push_back(t);
    trigger_FireSteps(t, a, c);
    // Searches from the back to remove the newest entry of this trigger, which belongs to this
    // call. base() points one past the found element, hence the - 1.
    trigger_firing.erase(std::find(trigger_firing.rbegin(), trigger_firing.rend(), t).base() - 1);
    // With nested fires of one trigger only the outermost gets here with no entry left, so the
    // record is deleted once, after the last code that uses it.
    if (t->id == 0 && !trigger_IsFiring(t)) delete t; // freed while it fired
}

// Decides whether a trigger message takes effect. A trigger that is disarmed, set for another
// difficulty, lacking its key or blocked by an item ignores the message without any sign.
void trigger_Activate(Trigger* t, uint32_t a, int32_t c)
{
    if (!(t->flags & TRIGGER_ARMED)) return;
    // The difficulty is a bit that must also be set among the trigger's difficulty flags.
    if (!(trigger_Difficulty() & t->flags & TRIGGER_DIFFICULTY_ALL)) return;
    if (t->keyItem != 0)
    {
        // A carried key counts only with TRIGGER_KEY_CARRIED. For key item 5 with the key
        // required, c = 5 passes, c = 0 passes if 5 is carried and that flag is set, and anything
        // else is refused.
        const int32_t held =
            (t->flags & TRIGGER_KEY_CARRIED) && trigger_Holds(t->keyItem) ? t->keyItem : 0;
        if ((t->flags & TRIGGER_KEY_REQUIRED) && c != t->keyItem && held != t->keyItem) return;
    }
    if (t->excludeItem != 0)
    {
        const int32_t held = (t->flags & TRIGGER_EXCLUDE_CARRIED) && trigger_Holds(t->excludeItem)
                                 ? t->excludeItem
                                 : 0;
        // The reverse of the key: using this item blocks the trigger, and with
        // TRIGGER_EXCLUDE_CARRIED so does having it.
        if (c == t->excludeItem || held != 0) return;
    }
    trigger_Fire(t, a, c);
}

// Removes the trigger logics of an object one at a time and starts again from the head after each,
// because the removal changes the chain being walked. Each pass has to take one logic off, or the
// loop would not end.
void trigger_FreeOn(void* object, DbLogic** head)
{
    for (;;)
    {
        DbLogic* l = *head;
        while (l && !(l->type == DB_LOGIC_TRIGGER && l->parameter)) l = l->next;
        if (!l) return;
        Trigger* t = static_cast<Trigger*>(l->parameter);
        // Frees the record only if it and the logic point at each other and at this object.
        // Otherwise just the logic is detached.
        if (t->logic == l && t->owner == object)
            Trigger_Free(t);
        else
            DB_DetachLogic(object, l);
    }
}

// Sound references through the world database's one-function stream.
DbIoFunc trigger_soundIo = nullptr;
// The sound calls take a plain read or write function with no room for a context, so the current
// stream is passed through trigger_soundIo.
int trigger_SoundWrite(const void* data, uint32_t bytes)
{
    return trigger_soundIo(const_cast<void*>(data), bytes);
}
int trigger_SoundRead(void* data, uint32_t bytes)
{
    return trigger_soundIo(data, bytes);
}

// A name is stored as a 32-bit length, the same length in one byte, then the characters without a
// terminator: "abc" writes 3, 3 and three bytes. A null or empty name is a single zero word.
// TRIGGER_NAME_MAX must stay within 255, or the byte could not repeat the length.
int trigger_IoName(DbIoFunc io, char** name, bool restoring)
{
    if (!restoring)
    {
        const uint32_t length =
            *name ? static_cast<uint32_t>(strnlen(*name, TRIGGER_NAME_MAX)) : 0u;
        uint32_t l = length;
        int error = DB_IoU32(io, &l);
        if (length == 0) return error;
        uint8_t b = static_cast<uint8_t>(length);
        error |= DB_IoU8(io, &b);
        error |= io(*name, length);
        return error;
    }
    uint32_t length = 0;
    if (DB_IoU32(io, &length)) return 1;
    // A zero length leaves *name as it was, which is null for a trigger just created.
    if (length == 0) return 0;
    uint8_t b = 0;
    // The two lengths must agree and stay within the limit before memory is taken for them.
    if (length > TRIGGER_NAME_MAX || DB_IoU8(io, &b) || b != length) return 1;
    char* text = static_cast<char*>(trigger_services->Alloc(length + 1));
    if (!text) return 1;
    // The old name is replaced only after the whole text has been read, so a failed read leaves
    // the caller's pointer untouched.
    if (io(text, length))
    {
        trigger_services->Free(text);
        return 1;
    }
    text[length] = 0;
    if (*name) trigger_services->Free(*name);
    *name = text;
    return 0;
}

Sector* trigger_SectorAt(const SectorArray* level, uint32_t index)
{
    // The unsigned comparison also refuses the -1 that trigger_Describe writes for a wall without
    // a sector, since it reads back as 0xFFFFFFFF.
    if (!level || !level->sectors || index >= static_cast<uint32_t>(level->count)) return nullptr;
    return &level->sectors[index];
}

// An object as a tag word and its reference words; false for a kind that has no tag here.
bool trigger_Describe(void* object, uint32_t* tag, uint32_t words[2], int* count)
{
    *tag = 0;
    *count = 0;
    // A null object is valid and is written as tag 0 with no words after it.
    if (!object) return true;
    switch (DB_TagOf(object))
    {
        case DB_TAG_WALL:
        {
            // A wall is named by its sector's index and its own index within that sector, in the
            // order in which trigger_Find reads them.
            const Wall* w = static_cast<const Wall*>(object);
            *tag = DB_TAG_WALL;
            words[0] = static_cast<uint32_t>(w->pSector ? w->pSector->index : -1);
            words[1] = static_cast<uint32_t>(w->index);
            *count = 2;
            return true;
        }
        case DB_TAG_SECTOR:
            *tag = DB_TAG_SECTOR;
            words[0] = static_cast<uint32_t>(static_cast<const Sector*>(object)->index);
            *count = 1;
            return true;
        case DB_TAG_ACTOR:
            *tag = DB_TAG_ACTOR;
            words[0] = static_cast<const Actor*>(object)->number;
            *count = 1;
            return true;
        case DB_TAG_GENERATOR:
            *tag = DB_TAG_GENERATOR;
            words[0] = trigger_links.generatorId ? trigger_links.generatorId(object) : 0;
            *count = 1;
            return true;
        default:
            return false;
    }
}

// Reads the words of a tag and finds the object; false for an unknown tag or a reference that
// names nothing of the loaded level.
bool trigger_Find(DbIoFunc io, uint32_t tag, const SectorArray* level, void** out, bool generators)
{
    *out = nullptr;
    // Must read as many words for each tag as trigger_Describe stored, two for a wall and one for
    // the others, or all that follows in the stream shifts.
    uint32_t a = 0, b = 0;
    switch (tag)
    {
        case 0:
            return true;
        case DB_TAG_WALL:
        {
            if (DB_IoU32(io, &a) || DB_IoU32(io, &b)) return false;
            Sector* s = trigger_SectorAt(level, a);
            if (!s || b >= static_cast<uint32_t>(s->numWalls)) return false;
            *out = &s->paWalls[b];
            return true;
        }
        case DB_TAG_SECTOR:
            if (DB_IoU32(io, &a)) return false;
            *out = trigger_SectorAt(level, a);
            return *out != nullptr;
        case DB_TAG_ACTOR:
            // What the lookup returns is accepted even if it is null, unlike a wall or sector
            // index, which must exist in the level.
            if (DB_IoU32(io, &a)) return false;
            *out = Actor_FindByNumber(a);
            return true;
        case DB_TAG_GENERATOR:
            // `generators` is false for a trigger's level target, and Trigger_Save accordingly
            // never writes a generator tag there.
            if (!generators || DB_IoU32(io, &a)) return false;
            *out = trigger_links.generatorById ? trigger_links.generatorById(a) : nullptr;
            return true;
        default:
            return false;
    }
}
} // namespace

void Trigger_SetLinks(const TriggerLinks* links)
{
    trigger_links = links ? *links : TriggerLinks{};
}

const TriggerLinks* Trigger_GetLinks(void)
{
    return &trigger_links;
}

int Trigger_IoSound(DbIoFunc io, DigiSound** sound, bool restoring)
{
    // The previous stream is put back afterwards, so a call made while another is under way
    // doesn't lose the outer one.
    DbIoFunc previous = trigger_soundIo;
    trigger_soundIo = io;
    const int error = restoring ? Sound_RestoreDigi(trigger_SoundRead, sound)
                                : Sound_SaveDigi(trigger_SoundWrite, *sound);
    trigger_soundIo = previous;
    return error ? 1 : 0;
}

// ---- records ----

Trigger* Trigger_Create(uint32_t kind, void* owner)
{
    if (!owner) return nullptr;
    if (!trigger_list) trigger_list = new std::vector<Trigger*>();
    Trigger* t = new Trigger{};
    // The record's own address marks it as live. Trigger_Free compares it before doing anything
    // and sets it to 0, which is how a fire under way learns that its trigger has gone.
    t->id = reinterpret_cast<uintptr_t>(t);
    t->owner = owner;
    t->flags = TRIGGER_ARMED | TRIGGER_DIFFICULTY_ALL;
    t->message = static_cast<int32_t>(MSG_TRIGGER);
    t->reservedA = 0xFFFFFFFFu;
    struct KindMasks
    {
        uint32_t kind, classMask, eventMask;
    };
    // The class and event masks that the logic of each kind gets. They are set on the logic after
    // it is attached, not on the trigger.
    static const KindMasks kinds[] = {
        {TRIGGER_KIND_STANDARD, 16, 0xFFFFFFFFu},
        {TRIGGER_KIND_SECTOR, 16, 0xFFFFFFFFu},
        {TRIGGER_KIND_SWITCH1, 48, 48},
        {TRIGGER_KIND_TOGGLE, 48, 48},
        {TRIGGER_KIND_SINGLE, 48, 48},
        {TRIGGER_KIND_SHATTER, 48, 33024},
    };
    // A kind that isn't in the table still yields a listed record, but without a kind flag and
    // without a logic to bring it messages.
    for (const KindMasks& k : kinds)
    {
        if (k.kind != kind) continue;
        t->flags |= kind;
        t->logic = DB_AttachLogic(owner, t, DB_LOGIC_TRIGGER, Trigger_HandleMessage);
        if (t->logic)
        {
            t->logic->classMask = k.classMask;
            t->logic->eventMask = k.eventMask;
        }
    }
    trigger_list->push_back(t);
    return t;
}

TriggerClient* Trigger_AddClient(Trigger* trigger, void* target, uint32_t eventMask)
{
    trigger->clients.push_back(TriggerClient{target, 0, eventMask, 0, 0});
    // The pointer leads into the vector and holds only until the next client is added to the same
    // trigger.
    return &trigger->clients.back();
}

void Trigger_PostToServer(uint32_t message, uint32_t data1, uint32_t data2)
{
    if (trigger_links.postToServer) trigger_links.postToServer(message, data1, data2);
}

void Trigger_RequestEndLevel(void)
{
    if (trigger_links.requestEndLevel) trigger_links.requestEndLevel();
}

uintptr_t Trigger_PlaySoundAtPosition(DigiSound* sound, Sector* sector, const float point[3],
                                      uint8_t priority, uint8_t volume, uint32_t flags)
{
    if (!trigger_links.playAtPosition) return 0;
    return trigger_links.playAtPosition(sound, sector, point, priority, volume, flags);
}

// Receives the messages of the logic attached in Trigger_Create. words[0] carries the event bits
// and words[2] the item used. Without words both are 0: no client's mask matches then, but the
// other steps of a fire still run.
void Trigger_HandleMessage(void* parameter, uint32_t message, uint32_t* words)
{
    Trigger* t = static_cast<Trigger*>(parameter);
    const uint32_t a = words ? words[0] : 0;
    const int32_t c = words ? static_cast<int32_t>(words[2]) : 0;
    switch (message)
    {
        case MSG_DELETE:
            Trigger_Free(t);
            break;
        case MSG_SWITCH_RESET:
            // Only this kind has a state to reset. Its owner is told to switch off and the trigger
            // is armed for the next use.
            if ((t->flags & 0xFF000000u) == TRIGGER_KIND_SWITCH1)
            {
                DB_PostEvent(t->owner, nullptr, MSG_SWITCH_OFF, TRIGGER_SWITCH_EVENT, 0, 0);
                t->flags |= TRIGGER_ARMED;
            }
            break;
        case MSG_MASTER_ON:
            t->flags |= TRIGGER_ARMED;
            break;
        case MSG_MASTER_OFF:
            t->flags &= ~TRIGGER_ARMED;
            break;
        case MSG_TRIGGER:
            trigger_Activate(t, a, c);
            break;
        default:
            break;
    }
}

void Trigger_Free(Trigger* trigger)
{
    // Ignores null and a record that has been freed but is kept because it is still firing, so a
    // second call in that time does nothing.
    if (!trigger || trigger->id != reinterpret_cast<uintptr_t>(trigger)) return;
    if (trigger->movieName) trigger_services->Free(trigger->movieName);
    if (trigger->levelName) trigger_services->Free(trigger->levelName);
    // Detached before the record goes, as the logic holds the trigger as its parameter.
    if (trigger->logic) DB_DetachLogic(trigger->owner, trigger->logic);
    if (trigger_list)
        trigger_list->erase(std::remove(trigger_list->begin(), trigger_list->end(), trigger),
                            trigger_list->end());
    trigger->id = 0;
    // During a fire the delete is left to trigger_Fire, whose steps still read the id.
    if (!trigger_IsFiring(trigger)) delete trigger;
}

void Trigger_FreeSectorTriggers(Sector* sector)
{
    trigger_FreeOn(sector, &sector->pLogic);
}

void Trigger_FreeWallTriggers(Wall* wall)
{
    trigger_FreeOn(wall, &wall->pLogic);
}

namespace
{
// Removes an object that is going away from all triggers: as a client, as the target of a level
// start and as an owner, where the whole trigger goes with it.
void trigger_Forget(void* object)
{
    if (!trigger_list) return;
    for (size_t i = 0; i < trigger_list->size();)
    {
        // Walks by index because Trigger_Free erases the entry and the next one moves into its
        // place. The index therefore advances only when nothing was freed.
        Trigger* t = (*trigger_list)[i];
        t->clients.erase(std::remove_if(t->clients.begin(), t->clients.end(),
                                        [&](const TriggerClient& c) { return c.target == object; }),
                         t->clients.end());
        if (t->levelTarget == object) t->levelTarget = nullptr;
        if (t->owner == object)
            Trigger_Free(t);
        else
            ++i;
    }
}
} // namespace

void Trigger_ForgetActor(Actor* actor)
{
    trigger_Forget(actor);
}

void Trigger_ForgetGenerator(void* generator)
{
    trigger_Forget(generator);
}

int Trigger_Count(void)
{
    return trigger_list ? static_cast<int>(trigger_list->size()) : 0;
}

// ---- saving ----

int Trigger_SaveClient(DbIoFunc io, const TriggerClient* client)
{
    // Writes the target's tag, its zero to two reference words, then message, event and the two
    // data words. An unknown kind of target is logged and saved as tag 0, which keeps the layout
    // whole.
    uint32_t tag = 0, words[2] = {}, w[4];
    int count = 0;
    if (!trigger_Describe(client->target, &tag, words, &count))
        trigger_services->LogError("Trigger_SaveClient: Unknow client type in save.\n");
    int error = DB_IoU32(io, &tag);
    for (int i = 0; i < count; ++i) error |= DB_IoU32(io, &words[i]);
    w[0] = static_cast<uint32_t>(client->message);
    w[1] = client->event;
    w[2] = static_cast<uint32_t>(client->data1);
    w[3] = static_cast<uint32_t>(client->data2);
    for (uint32_t& x : w) error |= DB_IoU32(io, &x);
    return error ? 1 : 0;
}

int Trigger_RestoreClient(DbIoFunc io, TriggerClient* client, const SectorArray* level)
{
    uint32_t tag = 0;
    if (DB_IoU32(io, &tag)) return 1;
    void* target = nullptr;
    int result = 0;
    // After a bad reference the four words are still read and the client filled in with a null
    // target, and only then is the error returned.
    if (!trigger_Find(io, tag, level, &target, true))
    {
        trigger_services->LogError("Trigger_RestoreClient: Unknow client type in restore.\n");
        result = 1;
    }
    uint32_t w[4];
    for (uint32_t& x : w)
        if (DB_IoU32(io, &x)) return 1;
    client->target = target;
    client->message = static_cast<int32_t>(w[0]);
    client->event = w[1];
    client->data1 = static_cast<int32_t>(w[2]);
    client->data2 = static_cast<int32_t>(w[3]);
    return result;
}

int Trigger_Save(DbIoFunc io, Trigger* t)
{
    // Trigger_RestoreTrigger reads the same sequence: flags, clients, eight words, sound, two
    // names and level target. The owner isn't part of it, so the caller of the restore has to
    // supply it. Errors are gathered and the writing goes on.
    int error = DB_IoU32(io, &t->flags);
    uint32_t count = static_cast<uint32_t>(t->clients.size());
    error |= DB_IoU32(io, &count);
    for (const TriggerClient& c : t->clients) error |= Trigger_SaveClient(io, &c);
    uint32_t w[8] = {static_cast<uint32_t>(t->message),
                     t->event,
                     static_cast<uint32_t>(t->data1),
                     static_cast<uint32_t>(t->data2),
                     t->reservedA,
                     t->reservedB,
                     static_cast<uint32_t>(t->keyItem),
                     static_cast<uint32_t>(t->excludeItem)};
    for (uint32_t& x : w) error |= DB_IoU32(io, &x);
    error |= Trigger_IoSound(io, &t->sound, false);
    error |= trigger_IoName(io, &t->movieName, false);
    error |= trigger_IoName(io, &t->levelName, false);
    uint32_t tag = 0, words[2] = {};
    int n = 0;
    // A generator has a tag, but the restore refuses one as a level target, so it is logged and
    // written as no target.
    if (!trigger_Describe(t->levelTarget, &tag, words, &n) || tag == DB_TAG_GENERATOR)
    {
        trigger_services->LogError("Trigger_Save: Unknow spawnclient type in save.\n");
        tag = 0;
        n = 0;
    }
    error |= DB_IoU32(io, &tag);
    for (int i = 0; i < n; ++i) error |= DB_IoU32(io, &words[i]);
    return error ? 1 : 0;
}

int Trigger_RestoreTrigger(DbIoFunc io, void* owner, const SectorArray* level)
{
    uint32_t flags = 0;
    if (DB_IoU32(io, &flags)) return 1;
    uint32_t kind = 0;
    // Takes the lowest set bit from TRIGGER_KIND_STANDARD upwards. The loop ends when the shift
    // pushes the bit out of the word and leaves 0.
    for (uint32_t bit = TRIGGER_KIND_STANDARD; bit != 0; bit <<= 1)
        if (flags & bit)
        {
            kind = bit;
            break;
        }
    if (!kind)
    {
        trigger_services->LogError("Trigger_RestoreTrigger: Unknown type flag!\n");
        return 1;
    }
    // The owner must be what the kind hangs on.
    const uint32_t ownerTag = owner ? DB_TagOf(owner) : 0;
    // A sector trigger needs a sector and the other kinds a wall. trigger_FireSteps relies on this
    // when it casts the owner of a shatter trigger to Wall. A null owner has tag 0 and is refused
    // too.
    if (ownerTag != (kind == TRIGGER_KIND_SECTOR ? DB_TAG_SECTOR : DB_TAG_WALL)) return 1;
    Trigger* t = Trigger_Create(kind, owner);
    if (!t) return 1;
    // From here on the trigger is in the list and attached to its owner, so a failure has to undo
    // both through Trigger_Free.
    auto fail = [&]()
    {
        Trigger_Free(t);
        return 1;
    };
    // Replaces the armed state and the difficulties that Trigger_Create set with the saved ones.
    t->flags = flags;
    uint32_t count = 0;
    // The count comes from the stream, so it is limited before it drives the loop and its
    // allocations.
    if (DB_IoU32(io, &count) || count > 4096) return fail();
    for (uint32_t i = 0; i < count; ++i)
    {
        TriggerClient* c = Trigger_AddClient(t, nullptr, 0);
        if (Trigger_RestoreClient(io, c, level)) return fail();
    }
    uint32_t w[8];
    for (uint32_t& x : w)
        if (DB_IoU32(io, &x)) return fail();
    t->message = static_cast<int32_t>(w[0]);
    t->event = w[1];
    t->data1 = static_cast<int32_t>(w[2]);
    t->data2 = static_cast<int32_t>(w[3]);
    t->reservedA = w[4];
    t->reservedB = w[5];
    t->keyItem = static_cast<int32_t>(w[6]);
    t->excludeItem = static_cast<int32_t>(w[7]);
    if (Trigger_IoSound(io, &t->sound, true)) return fail();
    if (trigger_IoName(io, &t->movieName, true) || trigger_IoName(io, &t->levelName, true))
        return fail();
    uint32_t tag = 0;
    if (DB_IoU32(io, &tag)) return fail();
    if (!trigger_Find(io, tag, level, &t->levelTarget, false))
    {
        trigger_services->LogError(
            "Trigger_RestoreTrigger: Unknown SpawnClient type in restore.\n");
        return fail();
    }
    return 0;
}

// ---- lifecycle ----

int Trigger_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    services->LogStatus("Initialize: Trigger System ");
    // The module can be initialised again only after Trigger_SysTerminate.
    if (trigger_initialised)
    {
        services->LogStatus("(Fail)\n");
        services->LogError("Trigger_SysInitialize: Attempt to reinitialize Trigger system\n");
        return 1;
    }
    trigger_services = services;
    trigger_initialised = true;
    // Open and close have no place in this table and must be called separately, although
    // Trigger_SysShutdown closes a module that is still open.
    if (desc)
        *desc = ModuleDesc{Trigger_SysInitialize,
                           Trigger_SysTerminate,
                           Trigger_SysStartup,
                           Trigger_SysShutdown,
                           Trigger_SysSave,
                           Trigger_SysRestore,
                           nullptr,
                           nullptr};
    services->LogStatus("(Success)\n");
    return 0;
}

void Trigger_SysTerminate(void)
{
    if (!trigger_services) return;
    trigger_services->LogStatus("Terminate: Trigger System. ");
    if (!trigger_initialised)
    {
        trigger_services->LogStatus("(FAIL)\n");
        trigger_services->LogError(
            "Trigger_SysTerminate: Attempt to terminate non-initialized Trigger module\n");
        return;
    }
    trigger_initialised = false;
    trigger_services->LogStatus("(SUCCESS)\n");
}

int Trigger_SysStartup(void)
{
    if (!trigger_services) return 1;
    trigger_services->LogStatus("Startup: Trigger System ");
    if (!trigger_initialised || trigger_started)
    {
        trigger_services->LogStatus("(Fail)\n");
        trigger_services->LogError(
            !trigger_initialised
                ? "Trigger_SysStartup: Attempt to Start uninitialized Trigger system\n"
                : "Trigger_SysStartup: Attempt to restart Trigger system\n");
        return 1;
    }
    trigger_open = false;
    // The world database's lists of deletion callbacks go with its own shut-down, so they are
    // joined at every start-up.
    Actor_AddDeleteCallback(Trigger_ForgetActor);
    // When a sector or wall is deleted its triggers are freed first, so that no trigger is left
    // with an owner that has gone.
    Sector_AddDeleteCallback(Trigger_FreeSectorTriggers);
    Wall_AddDeleteCallback(Trigger_FreeWallTriggers);
    trigger_started = true;
    trigger_services->LogStatus("(Success)\n");
    return 0;
}

void Trigger_SysShutdown(void)
{
    if (!trigger_services) return;
    trigger_services->LogStatus("Shutdown: Trigger System.\n");
    if (!trigger_started)
    {
        trigger_services->LogError(
            "Trigger_SysShutdown: Attempt to shutdown unstarted Trigger module\n");
        return;
    }
    // The level's triggers are freed while the module still counts as started.
    if (trigger_open) Trigger_SysClose();
    trigger_started = false;
}

int Trigger_SysSave(SysWriteFunc write)
{
    trigger_services->LogStatus("Saving: Trigger System");
    // The module's own block is only a tag without content. Single triggers are written through
    // Trigger_Save, next to whatever owns them.
    const int error = ModuleLife_WriteEmptyBlock(write, "TrgB");
    trigger_services->LogStatus(error ? "(Fail)\n" : "(Success)\n");
    return error ? 1 : 0;
}

int Trigger_SysRestore(SysReadFunc read)
{
    trigger_services->LogStatus("Restoring: Trigger System ");
    const bool ok = ModuleLife_ReadEmptyBlock(read, "TrgB");
    trigger_services->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

int Trigger_SysOpen(void)
{
    if (!trigger_services) return 0;
    trigger_services->LogStatus("Open: Trigger System ");
    if (!trigger_initialised || !trigger_started)
    {
        trigger_services->LogStatus("(Fail)\n");
        return 1;
    }
    if (trigger_open)
    {
        trigger_services->LogStatus("(Fail)\n");
        trigger_services->LogError("Trigger_SysStartup: Attempt to reopen Trigger system\n");
        return 1;
    }
    trigger_open = true;
    trigger_services->LogStatus("(Success)\n");
    return 0;
}

int Trigger_SysClose(void)
{
    if (!trigger_services) return 0;
    trigger_services->LogStatus("Close: Trigger System ");
    // Closing a module that isn't open is logged but returns 0, so it doesn't count as an error
    // for the caller.
    if (!trigger_open)
    {
        trigger_services->LogStatus("(Fail)\n");
        return 0;
    }
    // Trigger_Free takes each record out of the list, which is what ends the loop. A trigger that
    // is firing at this moment leaves the list too, but its memory stays until the fire is over.
    if (trigger_list)
    {
        while (!trigger_list->empty()) Trigger_Free(trigger_list->back());
        delete trigger_list;
        trigger_list = nullptr;
    }
    trigger_open = false;
    trigger_services->LogStatus("(Success)\n");
    return 0;
}
