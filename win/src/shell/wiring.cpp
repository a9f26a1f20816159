// Every link table is assigned whole, with each slot named: a slot left out is null, which the
// wiring test reports, instead of a do-nothing default that fails silently.
#include "win/src/shell/wiring.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/db.h"
#include "db/src/dbm.h"
#include "db/src/physics.h"
#include "db/src/wall.h"
#include "eng/src/draw.h"
#include "eng/src/math/emath.h"
#include "eng/src/render_objects.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "db/src/sector.h"
#include "eng/src/render.h"
#include "eng/src/render_polycache.h"
#include "eng/src/sprite.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/movie.h"
#include "util/src/music.h"
#include "util/src/network.h"
#include "util/src/kbd.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/text.h"
#include "win/src/content/atx.h"
#include "win/src/shell/control.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/shell/main_options.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/multiplayer/deadreck.h"
#include "win/src/multiplayer/heartbeat.h"
#include "win/src/shell/mainframe.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/shell/rcp.h"
#include "win/src/shell/maindebug.h"
#include "win/src/content/elevator.h"
#include "win/src/gameplay/enemy.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/logic_ops.h"
#include "win/src/content/obj3do.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/player_save.h"
#include "win/src/content/trigger.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/weapon.h"
#include "win/src/frontend/screenweapon.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/gen.h"
#include "win/src/gameplay/node.h"
#include "win/src/gameplay/shot.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/shell/platform.h"
#include "win/src/multiplayer/router.h"
#include "win/src/shell/services.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/server.h"
#include "win/src/shell/standins.h"
#include "win/src/frontend/muscript.h"
#include "win/src/shell/term.h"
#include "win/src/content/texture.h"
#include "win/src/content/texture3d.h"
#include "win/src/content/wax.h"

namespace
{

// The message table's text as the lower layers take it: 1 when the number is known (an unknown
// one leaves the caller's default in the buffer).
int wiring_GetText(int32_t id, char* buffer, uint32_t size)
{
    return Info_GetText(id, buffer, size) ? 1 : 0;
}

ResHandle wiring_Level()
{
    return reinterpret_cast<ResHandle>(LoadedLevel);
}

// The program's own string table, read from its file without running anything.
int wiring_ProgramString(uint32_t id, char* buffer, int size)
{
    DllStringRequest request{id, buffer, static_cast<uint32_t>(size)};
    DLL_ReadStrings(ProgramPath, 1, &request);
    return static_cast<int>(strlen(buffer));
}

void wiring_WireDrivers()
{
    *Drivers_GetLinks() = DriversLinks{
        .ControlPause = Control_SysPause,
        .ControlResume = Control_SysResume,
        .ControlResetBindings = Control_ResetBindings,
        .PlatformProcessMessages = []() { Platform_ProcessMessages(); },
        .PlatformSetFocus = Platform_SetFocus,
        .ModalService = Main_ModalService,
        .DialogOpen = [](DriverDialogProc proc, DriverDialogControls controls, const char* picture,
                         const char* alt) -> DriverDialog
        {
            return reinterpret_cast<DriverDialog>(
                IFDialog_Open(reinterpret_cast<DialogProc>(proc),
                              static_cast<DialogControl*>(controls), picture, alt));
        },
        .DialogUpdate = [](DriverDialog dialog)
        { return IFDialog_Update(reinterpret_cast<DialogState*>(dialog)); },
        .DialogClose = [](DriverDialog dialog)
        { return IFDialog_Close(reinterpret_cast<DialogState*>(dialog)); },
        .DialogMessage =
            [](DriverDialog dialog, int control, int message, intptr_t a, intptr_t b) {
                return IFDialog_SendMessage(reinterpret_cast<DialogState*>(dialog), control,
                                            message, a, b);
            },
        .FontHandles = IFace_GetFontHandles,
        .FontLineHeights = IFace_GetFontLineHeights,
    };
}

void wiring_WirePlatform()
{
    const PlatformBoxHooks hooks{
        .releaseScreen = Platform_ReleaseScreen,
        .retakeScreen = Platform_RetakeScreen,
        .pauseInput = []() { Control_SysPause(); },
        .resumeInput = Control_SysResume,
        .closeDisplay = Display_CloseDriver,
    };
    Platform_SetBoxHooks(&hooks);
    Platform_SetStringLoader(wiring_ProgramString);
}

void wiring_WireUtilities()
{
    *Display_GetLinks() = DisplayLinks{
        .RestoreFullScreen = Platform_RestoreFullScreen,
    };
    // A movie plays its sound track through the sound driver's stream entries.
    *Movie_GetLinks() = MovieLinks{
        .GetStreamInterface =
            [](DriverEntry stream[MOVIE_STREAM_ENTRIES])
        {
            SoundStreamFuncs funcs{};
            Sound_GetStreamInterface(&funcs);
            stream[0] = reinterpret_cast<DriverEntry>(funcs.StartStream);
            stream[1] = reinterpret_cast<DriverEntry>(funcs.StopStream);
            stream[2] = reinterpret_cast<DriverEntry>(funcs.PauseStream);
            stream[3] = reinterpret_cast<DriverEntry>(funcs.ResumeStream);
            stream[4] = reinterpret_cast<DriverEntry>(funcs.ProcessStream);
            stream[5] = reinterpret_cast<DriverEntry>(funcs.GetStreamTime);
        },
    };
    *Network_GetLinks() = NetworkLinks{
        .GetText = wiring_GetText,
    };
}

void wiring_WireMultiplayer()
{
    *Router_GetLinks() = RouterLinks{
        .ModalService = Main_ModalService,
        .UpdateLoadScreen = Main_UpdateLoadScreen,
    };
}

void wiring_Address(uint8_t* message, NetId source, NetId origin)
{
    NetMsgHeader h{};
    NetMsg_ReadHeader(message, &h);
    h.source = source;
    h.origin = origin;
    NetMsg_WriteHeader(message, h);
}

// An object message's source NID.
uint32_t wiring_MessageSource(const void* m)
{
    NetMsgHeader header;
    NetMsg_ReadHeader(m, &header);
    return static_cast<uint32_t>(header.source);
}

// A push (AddVel) read into `out`; nothing pushes when it cannot be read. A received message is
// a block of its own, without the length word in front of a built one: the world database's
// network side hands on only whole ones.
void wiring_ReadAddVelocity(const void* m, float out[3])
{
    if (!m || NetMsg_GetType(m) != NETMSG_ADD_VELOCITY ||
        NetMsg_BreakDbmAddVel(m, NETMSG_ADD_VEL_BYTES, &out[0], &out[1], &out[2]))
        out[0] = out[1] = out[2] = 0.0f;
}

// The player actor the router's client table holds for a client, null when none.
Actor* wiring_ClientPlayer(uint32_t client)
{
    RouterClient* c = Router_GetClient(client);
    return c && c->hasPlayer ? static_cast<Actor*>(c->playerActor) : nullptr;
}

// A shot message as the player's damage reads it: the kind, the damage, the direction and the
// height of the hit, and the shooter's client. The knock-back and the line's offset from the
// body are the shot module's, which is not written yet: until then a shot pushes nothing and
// hits the middle of the body.
int wiring_ReadPlayerShot(const void* m, PlayerShot* out)
{
    NetShot shot{};
    if (!m || NetMsg_GetType(m) != NETMSG_SHOT) return 1;
    if (NetMsg_BreakDbmShot(m, NETMSG_SHOT_BYTES, &shot)) return 1;
    *out = PlayerShot{};
    out->kind = shot.kind;
    out->damage = shot.damage;
    out->direction = shot.yaw;
    out->hitY = shot.hit[1];
    Math_MovePoint2D(&out->dirX, &out->dirZ, shot.yaw, 1.0f);
    out->sourceClient = NetId_Client(wiring_MessageSource(m));
    // The push before the player's mass and factor, which the damage code applies.
    ShotInfo info{};
    info.mass = shot.mass;
    info.rate = shot.rate;
    info.yaw = shot.yaw;
    info.pitch = shot.pitch;
    Shot_KnockbackVelocity(&info, 1.0f, 1.0f, &out->push[0], &out->push[1], &out->push[2]);
    // A peer's mass or rate that is no number pushes nobody (it would carry into the position).
    if (!std::isfinite(out->push[0]) || !std::isfinite(out->push[1]) ||
        !std::isfinite(out->push[2]))
        out->push[0] = out->push[1] = out->push[2] = 0.0f;
    return 0;
}

// One frame's merged hits on a target as a Shot message to the target's owner; the two hit
// details travel as their bit patterns.
void wiring_PostShot(uint32_t target, uint32_t source, const ShotInfo* shot)
{
    NetShot n{};
    n.kind = static_cast<uint16_t>(shot->kind);
    n.damage = shot->damage;
    n.mass = shot->mass;
    n.rate = shot->rate;
    n.yaw = shot->yaw;
    n.pitch = shot->pitch;
    n.hit[0] = shot->query.hitX;
    n.hit[1] = shot->query.hitY;
    n.hit[2] = shot->query.hitZ;
    memcpy(&n.detail[0], &shot->query.contactA, 4);
    memcpy(&n.detail[1], &shot->query.contactY, 4);
    uint8_t* m = NetMsg_MakeDbmShot(&n);
    if (!m) return;
    wiring_Address(m, source, target);
    NetMsg_Post(target, 0, m);
}

// A received Shot message as a shot record and its source; 1 when it is none.
int wiring_ReadShot(const void* m, ShotInfo* out, uint32_t* source)
{
    // A logic is handed every network message; only a Shot (whose length the dispatcher has
    // checked) is read as one, never a shorter message read past its end.
    if (!m || NetMsg_GetType(m) != NETMSG_SHOT) return 1;
    NetShot n{};
    if (NetMsg_BreakDbmShot(m, NETMSG_SHOT_BYTES, &n)) return 1;
    *out = ShotInfo{};
    out->kind = n.kind;
    out->damage = n.damage;
    out->mass = n.mass;
    out->rate = n.rate;
    out->yaw = n.yaw;
    out->pitch = n.pitch;
    out->query.hitX = n.hit[0];
    out->query.hitY = n.hit[1];
    out->query.hitZ = n.hit[2];
    memcpy(&out->query.contactA, &n.detail[0], 4);
    memcpy(&out->query.contactY, &n.detail[1], 4);
    if (source) *source = wiring_MessageSource(m);
    return 0;
}

// A boss at rest in the story game: its showdown text (831 + n) in the kill's result line, then
// the closing line; the result is kept for the level's end.
void wiring_ShowdownTexts(int nameIndex, int cleanKill)
{
    char text[128];
    if (Info_GetText(831 + nameIndex, text, sizeof text) && text[0])
    {
        Info_PushArgText(text);
        Info_PostMessage(cleanKill ? 822 : 823);
        Info_PostMessage(830);
    }
    ShowdownResult = cleanKill ? 1 : 2;
}

// An object message (a nudge, a hit result) from an actor to the object `toNid` names.
void wiring_PostObjectMessage(uint32_t type, uint32_t toNid, Actor* from)
{
    Dbm_PostObjectMessage(toNid, from ? from->nid : 0, type);
}

// A message for the host's request queue, from this machine.
void wiring_PostToServer(uint32_t message, uint32_t data1, uint32_t data2)
{
    uint8_t* m = NetMsg_MakeRouterMessage(message, 0, data1, data2);
    if (!m) return;
    NetMsgHeader h{};
    NetMsg_ReadHeader(m, &h);
    h.origin = TRIGGER_SERVER_QUEUE;
    h.source = (256 + static_cast<uint32_t>(Router_GetLocalClient())) * 2048;
    NetMsg_WriteHeader(m, h);
    NetMsg_PostAndMirror(TRIGGER_SERVER_QUEUE, 0, m);
}

// The host's request server and the world database's network side.
void wiring_WireServer()
{
    *Dbm_GetNetLinks() = DbmNetLinks{
        .SpawnPlayer = Main_SpawnPlayer,
        .BeginGame = Main_BeginGame,
        .EndGame = Main_EndGame,
        .CloseAllDialogs = Main_CloseAllDialogs,
    };
    Dbm_SetResetHook(Dbm_ResetNet);
    // World events: this machine's copy is delivered at once (as alone); the other machines get
    // theirs through the router while a session is open.
    static const DbNetLink worldNet{
        .postAndMirror = Dbm_PostAndMirrorEvent,
        .post = Dbm_PostEventToOwner,
        .postShatterWall = Dbm_PostShatterWall,
    };
    DB_SetNetLink(&worldNet);
}
} // namespace

namespace
{
// The engine reaches the 3D-card textures of the level content.
void wiring_WireEngine()
{
    *Sprite_GetLinks() = SpriteLinks{
        .GetCelTexture = Texture3D_GetCelTexture,
    };
    *Text_GetLinks() = TextLinks{
        .GetFontTexture = Texture3D_GetFontTexture,
        .FreeFontTexture = Texture3D_FreeFontTexture,
    };
    *Render_GetLinks() = RenderLinks{
        .CalcFrame = [](void* instance, int16_t angle, WaxFrame* out)
        { return Wax_CalcFrame(static_cast<WaxInstance*>(instance), angle, out); },
        .GetUserData = [](void* instance)
        { return Wax_GetUserData(static_cast<WaxInstance*>(instance)); },
        .GetTexture =
            [](const Texture* texture, int translucent)
        {
            return Texture3D_GetTexture(reinterpret_cast<MHANDLE>(const_cast<Texture*>(texture)),
                                        translucent);
        },
        .FreeTexture = [](const Texture* texture)
        { Texture3D_FreeTexture(reinterpret_cast<MHANDLE>(const_cast<Texture*>(texture))); },
    };
}

// The level content's links to the 3D card, the game flags and the message lines.
void wiring_WireContent()
{
    *Wax_GetLinks() = WaxLinks{.postInfo = Info_PostMessage};
    *Atx_GetLinks() = AtxLinks{
        .playSoundAtPosition = [](DigiSound* sound, Sector* sector, const float* point,
                                  uint8_t priority, uint8_t volume, uint32_t flags)
        { Misc_PlaySoundAtPosition(sound, sector, point, priority, volume, flags); },
    };
    *Level_GetLinks() = LevelLinks{
        .addLoadProgress = Main_AddLoadProgress,
        .updateLoadScreen = Main_UpdateLoadScreen,
        .createActorByName = Misc_CreateActorByName,
        .setStartPosition = Server_SetLevelStart,
        .addStartPosition = Server_AddLevelStart,
        .linkVisibleNodes = Node_LinkVisible,
        .localPlayerSector = Player_LocalSector,
        .saveMusicScript = MuScript_SaveFile,
        .restoreMusicScript = MuScript_RestoreFile,
    };
    Level_SetLoadFunc(Main_LoadSavedLevel);
    static const DbLevelLink dbLevel{
        .sectors = Level_GetLoadedSectors,
        .saveOwner = Level_SaveLogicOwner,
        .restoreOwner = Level_RestoreLogicOwner,
        .freeOwner = Level_FreeLogicOwner,
    };
    DB_SetLevelLink(&dbLevel);
    *DB_GetGeneratorLink() = DbGeneratorLink{
        .nid = [](const void* generator) { return static_cast<const Generator*>(generator)->nid; },
        .message = [](void* generator, uint32_t type)
        { Gen_HandleMessage(static_cast<Generator*>(generator), type); },
    };
}

// The inventory, damage and the player's saved record: game state, statistics, the info
// line, sounds and power-ups. Weapons, shots, effects and the network's team-game state come
// with their owners; until then those slots stay null (no reloads, no shots, no team items).
void wiring_WireInventory()
{
    InvLink inv{};
    inv.postInfo = Info_PostMessageArg;
    inv.postToServer = wiring_PostToServer;
    // The team-game state: the host's copy and the one every machine applies, word for word.
    static_assert(sizeof(InvCritical) == sizeof(ServerCriticalState));
    inv.critical = [](int received) {
        return reinterpret_cast<InvCritical*>(received ? Dbm_GetCriticalCopy()
                                                       : Server_GetCritical());
    };
    inv.broadcastCritical = Server_PostCritical;
    inv.askPermission = [](Actor* actor, int32_t message)
    {
        const CmmWord argv[2] = {CmmEng_Word(actor), message};
        Dbm_AskLogicPermission(2, argv);
    };
    inv.grantPermission = [](Actor* actor, uint32_t client, int32_t message)
    {
        CmmWord argv[4] = {CmmEng_Word(actor), 132, static_cast<CmmWord>(client), message};
        Dbm_GrantLogicPermission(4, argv);
    };
    inv.clientPlayer = wiring_ClientPlayer;
    inv.requestWin = [](int team) { Server_RequestWonLevel(team); };
    Inv_SetLink(&inv);
    PlayerDamageLink damage{};
    damage.messageText = wiring_GetText;
    damage.enterReviveState = Main_EnterReviveState;
    damage.readShot = wiring_ReadPlayerShot;
    // Obituaries: to every client, or to this one only.
    damage.commentAll = [](const char* text) { Dbm_SendComment(text, NET_DEST_ALL_OBJECTS); };
    damage.commentLocal = [](const char* text)
    {
        const int32_t local = Router_GetLocalClient();
        Dbm_SendComment(text, NetId_Make(NET_CLASS_OBJECT, local < 0 ? 1u : uint32_t(local), 0));
    };
    damage.clientName = [](uint32_t client) -> const char*
    {
        RouterClient* c = Router_GetClient(client);
        return c ? c->name : "";
    };
    damage.postFrag = Dbm_PostFragDelta;
    damage.closeMap = Map_Close;
    damage.deadReckoning = [](Actor* actor) { DeadReck_PostActorInfo(actor); };
    // A network player's body stays as a corpse the host makes.
    damage.postCorpse = [](PlayerRecord* record)
    {
        Actor* actor = record->actor;
        if (!actor) return;
        const float point[3] = {actor->x, actor->y, actor->z};
        uint8_t* m = NetMsg_MakeServerReqMakeMeACorpse(
            record->costumeName, static_cast<uint16_t>(record->chors[PLAYER_CHOR_DIE]),
            actor->sector ? static_cast<uint16_t>(actor->sector->index) : NETMSG_NO_SECTOR, point);
        if (!m) return;
        const int32_t local = Router_GetLocalClient();
        wiring_Address(m, static_cast<uint32_t>(local < 0 ? 1 : local) << 11, actor->nid);
        NetMsg_Post(NetId_Make(NET_CLASS_SERVER, NET_CLIENT_HOST, 0), NETMSG_FLAG_RELIABLE, m);
    };
    Player_SetDamageLink(&damage);
    // Hits and explosions go to the machines through the router; effects to the peers.
    *Shot_GetLinks() = ShotLinks{
        .PostShot = wiring_PostShot,
        .PostExplosion =
            [](const char* name, Sector* sector, const float position[3])
        {
            uint8_t* m = Msg_DbmExplosion(name, static_cast<uint16_t>(sector->index), position);
            if (m) NetMsg_Post(NET_DEST_ALL_OBJECTS, NETMSG_FLAG_RELIABLE, m);
        },
        .ReadShot = wiring_ReadShot,
        .AddDeadReckoning = DeadReck_AddActor,
    };
    *FX_GetLinks() = FXLinks{
        .PostSpawn = Dbm_PostFXSpawn,
    };
    Player_SetLocalPlayerSetter([](PlayerRecord* record) { LocalPlayer = record; });
}

void wiring_WireGameplay()
{
    *Misc_GetLinks() = MiscLinks{
        .GetClientPlayer = [](int client)
        { return client < 0 ? nullptr : wiring_ClientPlayer(static_cast<uint32_t>(client)); },
        // A sound for the machines whose players hear it: at the actor the origin names there,
        // or at a point.
        .PostSoundActor =
            [](uint32_t destination, uint32_t origin, const char* name, uint8_t priority,
               uint8_t volume, uint32_t flags)
        {
            uint8_t* m = Msg_SoundPlayActor(name, priority, volume, flags);
            if (!m) return;
            wiring_Address(m, origin, origin);
            NetMsg_Post(destination, NETMSG_FLAG_KLUMP, m);
        },
        .PostSoundPosition =
            [](uint32_t destination, const char* name, uint8_t priority, uint8_t volume,
               uint32_t flags, Sector* sector, const float* point)
        {
            uint8_t* m = NetMsg_MakeSoundPlayPosition(
                name, priority, volume, flags,
                sector ? static_cast<uint16_t>(sector->index) : NETMSG_NO_SECTOR, point);
            if (m) NetMsg_Post(destination, NETMSG_FLAG_KLUMP, m);
        },
        .PostInfo = Info_PostMessage,
        .ApplyVolumes = []() { IFace_ApplyVolumes(nullptr); },
        .RefreshScreenBuffer = []() { Main_RefreshDisplay(); },
        // The shell's pump: an interrupt or termination closes the menus as the window's close
        // does.
        .ProcessMessages = Main_ProcessMessages,
    };
    *Misc_GetActorLinks() = MiscActorLinks{
        .RequestServerCreate = Dbm_RequestServerCreateObject,
        .AnnounceActor = [](Actor* actor) { dbm_SendActorCreate(actor, 0); },
    };
    LogicLink logic{};
    logic.postObjectMessage = wiring_PostObjectMessage;
    logic.showdownTexts = wiring_ShowdownTexts;
    logic.requestEndLevel = []() { Server_RequestEndLevel(); };
    logic.messageType = NetMsg_GetType;
    logic.messageSource = wiring_MessageSource;
    logic.readAddVelocity = wiring_ReadAddVelocity;
    Logic_SetLink(&logic);
    // Start items, weapons, the status screen, the map, the lamp and the router's client table
    // come with their owners; until then those slots stay null.
    PlayerLink player{};
    player.readControls = Control_ReadPlayerControls;
    player.startDelayOver = Dbm_StartDelayElapsed;
    player.addDeadReckoning = DeadReck_AddActor;
    player.invalidateStatus = Screen_Invalidate;
    player.setMapOnScreen = Map_SetMode;
    player.mapOnScreen = Map_GetMode;
    player.setWeaponSway = Screen_SetWeaponSway;
    player.taunt = IFace_Taunt;
    // The router keeps the local player's actor in its client table.
    player.setClientPlayer = [](uint32_t client, Actor* actor)
    {
        RouterClient* c = Router_GetClient(client);
        if (!c) return;
        c->playerActor = actor;
        if (actor) c->hasPlayer = 1;
    };
    // Tag games: the host makes the toucher's client (or this one) it.
    player.makeIt = [](Actor* actor)
    {
        const int32_t local = Router_GetLocalClient();
        Server_RequestNewIt(actor ? Dbm_ClientOf(actor->nid)
                                  : static_cast<uint32_t>(local < 0 ? 1 : local));
    };
    // A client's use is the host's to perform: the distance travels as its float's bits.
    player.postUseObject = [](Actor* actor, uint32_t useId, float distance)
    {
        uint32_t bits = 0;
        memcpy(&bits, &distance, sizeof(bits));
        uint8_t* m = NetMsg_MakeDbmActorUseObject(useId, bits);
        wiring_Address(m, actor->nid, actor->nid);
        NetMsg_Post(NetId_Make(NET_CLASS_OBJECT, NET_CLIENT_HOST, 0), 0, m);
    };
    Player_SetLink(&player);
    // The weapons animate the weapon in hand that the status screen shows.
    WeaponLink weapon{};
    weapon.isWeaponRaised = Screen_IsWeaponRaised;
    weapon.getWeaponWax = Screen_GetWeaponWax;
    weapon.startWeaponKick = Screen_StartWeaponKick;
    Weapon_SetLink(&weapon);
    wiring_WireInventory();
}
} // namespace

// The world database's calls upward. Slots whose owners are not written yet stay null, which
// the world database reads as a single-player game alone: the network side (NetMsg posts and
// DeadReck), the player record, the load screen and the level's team colours. Its other two
// tables (DB_SetNetLink, DB_SetLevelLink) are connected when the object requests that deliver
// world events on this machine and the level land: until then every event is delivered here
// at once.
namespace
{
void wiring_WireWorld()
{
    *Actor_GetLink() = ActorLink{
        .changePalette = [](uint32_t palette)
        { Level_ChangePalette(wiring_Level(), static_cast<int>(palette), 0); },
        .worldView = World_GetView,
        .setEyeActor = View_SetEyeActor,
        .freeInstance = Wax_FreeActorInstance,
        .saveInstance = Wax_SaveActorInstance,
        .restoreInstance = Wax_RestoreActorInstance,
        .setSpriteUser = [](void* instance, uint32_t value)
        { Wax_SetUserData(static_cast<WaxInstance*>(instance), value); },
        .colorValues = Level_GetColorValues,
        .savePlayer = Player_SaveEyeActor,
        .restorePlayer = Player_RestoreEyeActor,
        .loadBegin = Main_BeginActorLoad,
        .loadProgress = Main_ActorLoadProgress,
        .postActorDelete = Dbm_PostActorDelete,
        .checkDeadReckoning = DeadReck_CheckActor,
        .setChor = Dbm_PostActorChor,
        .postPosition = Dbm_PostActorPosition,
    };
}
} // namespace

// Walls, collision and physics reach level content, gameplay and the engine through these.
void wiring_WireMotion()
{
    *Wall_GetLinks() = WallLinks{
        .InvalidateSector = Planes_InvalidateSector,
    };
    *Collide_GetLinks() = CollideLinks{
        .CalcFrame = static_cast<int (*)(void*, uint32_t, CollideFrame*)>(Wax_CalcFrame),
    };
    *Physics_GetLinks() = PhysicsLinks{
        .FloorSpeed = Elevator_GetFloorVelocity,
        .CeilingSpeed = Elevator_GetCeilingVelocity,
        .SpawnSmallSplash = [](Sector* sector, const float position[3])
        { FX_SpawnSmallSplash(sector, position, 1); },
        .PlayPullSound = FX_PlayActorPullSound,
        .StopPullSound = [](Actor* actor) { FX_StopPullSound(FX_RailSoundsOf(actor)); },
        .UpdateRailSound = [](Actor* actor, float distance, float speed, const float position[3])
        { FX_UpdateRailSound(FX_RailSoundsOf(actor), distance, speed, position); },
        .PlayStepSound = [](Sector* sector, Actor* actor, int volume)
        { Misc_PlayStepSound(sector, actor, volume); },
        .TravelledDistance = DeadReck_GetTravelled,
        .GetObjectAngles = static_cast<int (*)(void*, float*)>(Obj3DO_GetAngles),
        .SetObjectAngles = static_cast<int (*)(void*, const float*)>(Obj3DO_SetAngles),
        .LoadCostume = [](Actor* actor, void* item)
        { return Logic_LoadCostume(actor, static_cast<MHANDLE>(item)); },
        .ItemGetDataStr = [](void* item, const char* key, char* out, int size)
        { return Item_GetDataStr(static_cast<MHANDLE>(item), key, out, size); },
    };
}

// Elevators and triggers: their sounds (Misc), the local player's keys, the host's server queue,
// pushes of blocked actors, the end of the level, movies and sub-levels.
void wiring_WireLevelMachinery()
{
    static const TriggerLinks links{
        .playAtActor = Misc_PlaySoundAtActor,
        .playAtPosition = Misc_PlaySoundAtPosition,
        .stopSound = Misc_StopSound,
        .moveSound = Misc_MoveSound,
        .playerHolds = Player_LocalHolds,
        .itemFailSound = Player_LocalItemFailSound,
        .itemUseSound = Player_LocalItemUseSound,
        .removeCurrentItem = Player_LocalRemoveCurrentItem,
        .postToServer = wiring_PostToServer,
        .postAddVelocity = Dbm_PostAddVelocity,
        .requestEndLevel = []() { Server_RequestEndLevel(); },
        .playMovie = [](const char* name) { Main_PlayMovieInGame(name, 1); },
        .findGenerator = [](uint32_t acadId) -> void* { return Gen_FindByActor(acadId); },
        .generatorId = [](void* generator) -> uint32_t
        { return generator ? static_cast<Generator*>(generator)->id : 0u; },
        .generatorById = [](uint32_t id) -> void* { return Gen_FindById(id); },
    };
    Trigger_SetLinks(&links);
}

// The front end's modules reach the shell's state and the modules not written yet here.
void wiring_WireFrontEnd()
{
    *IFace_GetLinks() = IFaceLinks{
        .GetMouse = Platform_GetMouse,
        // The shell's pump: an interrupt or termination closes the menus as the window's close
        // does.
        .ProcessMessages = Main_ProcessMessages,
        .ModalService = Main_ModalService,
        .PauseInput = []() { Control_SysPause(); },
        .ResumeInput = Control_SysResume,
        .ResetGameSession = Main_ResetGameSession,
        .PauseGame = Main_PauseGame,
        .ResumeGame = Main_ResumeGame,
        .StartLocalGame = Main_StartLocalGame,
        .OtherKey = Main_MenuKey,
        .SetViewBox = Main_SetViewBox,
        .GetViewBoxCount = Main_GetViewBoxCount,
        .ScaleViewBox = Main_ScaleViewBox,
        .SetMasterVolume = Main_SetMasterVolume,
        .GetModuleMode = Rcp_GetModuleMode,
        .SetModuleMode = [](int32_t mode) { Rcp_SetModuleMode(mode); },
        .SlotFileName = Main_MakeSlotName,
        .RequestRestore = [](const char* path) { Main_RequestRestore(path); },
        .SendChat = Router_SendChat,
        .OpenDialog = Main_OpenDialog,
    };
    *IFace_GetNetLinks() = IFaceNetLinks{
        .OpenSession = Router_OpenSession,
        .SetJoinPassword = Router_SetSessionPassword,
        .StartHostGame = Server_StartHostGame,
        .SetLimits = Server_SetLimits,
        .SetScenario = Main_SetScenario,
        .BeginLoadScreen = Main_BeginLoadScreen,
        .UpdateLoadScreen = Main_UpdateLoadScreen,
        .EndLoadScreen = Main_EndLoadScreen,
        .RecipeInfo = Rcp_GetRecipeInfo,
    };
}

namespace
{
// The HUD reads the shell's counters and view, the match's scores and the router's clients.
void wiring_WireScreen()
{
    *Screen_GetLinks() = ScreenLinks{
        .ClientCount =
            []()
        {
            uint8_t order[SCREEN_SCORE_PLACES];
            return Dbm_GetScoreOrder(order, SCREEN_SCORE_PLACES);
        },
        .RankingOrder =
            [](uint8_t order[SCREEN_SCORE_PLACES])
        {
            memset(order, 0, SCREEN_SCORE_PLACES);
            Dbm_GetScoreOrder(order, SCREEN_SCORE_PLACES);
        },
        .ClientScore =
            [](uint32_t client, int32_t* score, int32_t* seconds)
        {
            const DbmScore* s = Dbm_GetScore(client);
            *score = s ? s->frags : 0;
            *seconds = s ? s->hold : 0;
        },
        .TeamTotal = [](int team) { return int32_t(Dbm_GetTeamScore(uint32_t(team))); },
        .ClientName = [](uint32_t client) -> const char*
        {
            const RouterClient* c = Router_GetClient(client);
            return c && c->name[0] ? c->name : nullptr;
        },
        .ClientActor = [](uint32_t client) -> Actor*
        {
            const RouterClient* c = Router_GetClient(client);
            return c ? static_cast<Actor*>(c->playerActor) : nullptr;
        },
    };
}
} // namespace

void Main_WireLinks(void)
{
    wiring_WireScreen();
    wiring_WireDrivers();
    wiring_WirePlatform();
    wiring_WireUtilities();
    wiring_WireMultiplayer();
    wiring_WireServer();
    wiring_WireEngine();
    wiring_WireContent();
    wiring_WireGameplay();
    wiring_WireLevelMachinery();
    wiring_WireWorld();
    wiring_WireMotion();
    wiring_WireFrontEnd();
}

namespace
{
template <typename T> LinkTable wiring_Table(const char* name, const T* table)
{
    static_assert(sizeof(T) % sizeof(void (*)()) == 0, "a link table holds only functions");
    return {name, table, sizeof(T)};
}
} // namespace

const LinkTable* Main_GetLinkTables(size_t* count)
{
    // Some modules hand out a copy they keep, so the list is taken anew each time.
    static LinkTable tables[33];
    size_t n = 0;
    for (const LinkTable& t : {
             wiring_Table("DriversLinks", Drivers_GetLinks()),
             wiring_Table("DisplayLinks", Display_GetLinks()),
             wiring_Table("MovieLinks", Movie_GetLinks()),
             wiring_Table("NetworkLinks", Network_GetLinks()),
             wiring_Table("PlatformBoxHooks", Platform_GetBoxHooks()),
             wiring_Table("ActorLink", Actor_GetLink()),
             wiring_Table("CollideLinks", Collide_GetLinks()),
             wiring_Table("DbNetLink", DB_GetNetLink()),
             wiring_Table("DbLevelLink", DB_GetLevelLink()),
             wiring_Table("DbGeneratorLink", DB_GetGeneratorLink()),
             wiring_Table("PhysicsLinks", Physics_GetLinks()),
             wiring_Table("WallLinks", Wall_GetLinks()),
             wiring_Table("RenderLinks", Render_GetLinks()),
             wiring_Table("SpriteLinks", Sprite_GetLinks()),
             wiring_Table("TextLinks", Text_GetLinks()),
             wiring_Table("AtxLinks", Atx_GetLinks()),
             wiring_Table("LevelLinks", Level_GetLinks()),
             wiring_Table("TriggerLinks", Trigger_GetLinks()),
             wiring_Table("WaxLinks", Wax_GetLinks()),
             wiring_Table("InvLink", Inv_GetLink()),
             wiring_Table("LogicLink", Logic_GetLink()),
             wiring_Table("MiscLinks", Misc_GetLinks()),
             wiring_Table("MiscActorLinks", Misc_GetActorLinks()),
             wiring_Table("ShotLinks", Shot_GetLinks()),
             wiring_Table("FXLinks", FX_GetLinks()),
             wiring_Table("PlayerLink", Player_GetLink()),
             wiring_Table("PlayerDamageLink", Player_GetDamageLink()),
             wiring_Table("WeaponLink", Weapon_GetLink()),
             wiring_Table("DbmNetLinks", Dbm_GetNetLinks()),
             wiring_Table("RouterLinks", Router_GetLinks()),
             wiring_Table("IFaceLinks", IFace_GetLinks()),
             wiring_Table("IFaceNetLinks", IFace_GetNetLinks()),
             wiring_Table("ScreenLinks", Screen_GetLinks()),
         })
        tables[n++] = t;
    *count = n;
    return tables;
}
