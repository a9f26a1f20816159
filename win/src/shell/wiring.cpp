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
#include "util/src/music.h"
#include "util/src/kbd.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/text.h"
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

// The shell's and the front end's services that every layer below them calls.
void wiring_WireShell()
{
    *Shell_GetLinks() = ShellLinks{
        .ModalService = Main_ModalService,
        // The shell's pump: an interrupt or termination closes the menus as the window's close
        // does.
        .ProcessMessages = Main_ProcessMessages,
        .UpdateLoadScreen = Main_UpdateLoadScreen,
        .GetMessageText = Info_GetMessageText,
        .PostInfo = Info_PostMessage,
    };
}

void wiring_WireDrivers()
{
    *Drivers_GetLinks() = DriversLinks{
        .ControlResetBindings = Control_ResetBindings,
        .PlatformProcessMessages = []() { Platform_ProcessMessages(); },
        .DialogOpen = IFDialog_DriverOpen,
        .DialogUpdate = IFDialog_DriverUpdate,
        .DialogClose = IFDialog_DriverClose,
        .DialogMessage = IFDialog_DriverMessage,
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
    Platform_SetStringLoader(Platform_ReadProgramString);
}

void wiring_WireUtilities()
{
    *Display_GetLinks() = DisplayLinks{
        .RestoreFullScreen = Platform_RestoreFullScreen,
    };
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
        .CalcFrame = Wax_CalcSpriteFrame,
        .GetUserData = Wax_GetSpriteUser,
        .GetTexture = Texture3D_GetTextureOf,
        .FreeTexture = Texture3D_FreeTextureOf,
    };
}

// The level content's links to the 3D card, the game flags and the message lines.
void wiring_WireContent()
{
    *Level_GetLinks() = LevelLinks{
        .addLoadProgress = Main_AddLoadProgress,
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
        .nid = Gen_GetRecordNid,
        .message = Gen_HandleRecordMessage,
    };
}

// The inventory, damage and the player's saved record: game state, statistics, the info
// line, sounds and power-ups. Weapons, shots, effects and the network's team-game state come
// with their owners; until then those slots stay null (no reloads, no shots, no team items).
void wiring_WireInventory()
{
    InvLink inv{};
    inv.postInfo = Info_PostMessageArg;
    inv.critical = Server_GetInvCritical;
    inv.broadcastCritical = Server_PostCritical;
    inv.askPermission = Dbm_AskPermission;
    inv.grantPermission = Dbm_GrantPermission;
    inv.requestWin = [](int team) { Server_RequestWonLevel(team); };
    Inv_SetLink(&inv);
    PlayerDamageLink damage{};
    damage.enterReviveState = Main_EnterReviveState;
    damage.readShot = NetMsg_ReadPlayerShot;
    damage.commentAll = Dbm_CommentAll;
    damage.commentLocal = Dbm_CommentLocal;
    damage.postFrag = Dbm_PostFragDelta;
    damage.closeMap = Map_Close;
    damage.deadReckoning = [](Actor* actor) { DeadReck_PostActorInfo(actor); };
    damage.postCorpse = Dbm_PostCorpse;
    Player_SetDamageLink(&damage);
    // Hits and explosions go to the machines through the router; effects to the peers.
    *Shot_GetLinks() = ShotLinks{
        .PostShot = Dbm_PostShot,
        .PostExplosion = Dbm_PostExplosion,
        .ReadShot = NetMsg_ReadShot,
    };
    *FX_GetLinks() = FXLinks{
        .PostSpawn = Dbm_PostFXSpawn,
    };
}

void wiring_WireGameplay()
{
    *Misc_GetLinks() = MiscLinks{
        .GetClientPlayer = Router_GetClientPlayer,
        .GetClientName = Router_GetClientName,
        .AddDeadReckoning = DeadReck_AddActor,
        .PostSoundActor = Dbm_PostSoundActor,
        .PostSoundPosition = Dbm_PostSoundPosition,
        .ApplyVolumes = IFace_ApplyVolumes,
        .RefreshScreenBuffer = Main_RefreshDisplay,
    };
    *Misc_GetActorLinks() = MiscActorLinks{
        .RequestServerCreate = Dbm_RequestServerCreateObject,
        .AnnounceActor = Dbm_AnnounceActor,
    };
    LogicLink logic{};
    logic.postObjectMessage = Dbm_PostActorObjectMessage;
    logic.showdownTexts = Info_PostShowdownTexts;
    logic.messageType = NetMsg_GetType;
    logic.messageSource = NetMsg_GetSource;
    logic.readAddVelocity = NetMsg_ReadAddVelocity;
    Logic_SetLink(&logic);
    // Start items, weapons, the status screen, the map, the lamp and the router's client table
    // come with their owners; until then those slots stay null.
    PlayerLink player{};
    player.readControls = Control_ReadPlayerControls;
    player.startDelayOver = Dbm_StartDelayElapsed;
    player.invalidateStatus = Screen_Invalidate;
    player.setMapOnScreen = Map_SetMode;
    player.mapOnScreen = Map_GetMode;
    player.setWeaponSway = Screen_SetWeaponSway;
    player.taunt = IFace_Taunt;
    player.setClientPlayer = Router_SetClientPlayer;
    player.makeIt = Server_MakeIt;
    player.postUseObject = Dbm_PostUseObject;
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
        .changePalette = Level_ChangeLoadedPalette,
        .worldView = World_GetView,
        .setEyeActor = View_SetEyeActor,
        .freeInstance = Wax_FreeActorInstance,
        .saveInstance = Wax_SaveActorInstance,
        .restoreInstance = Wax_RestoreActorInstance,
        .setSpriteUser = Wax_SetSpriteUser,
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
    *Collide_GetLinks() = CollideLinks{
        .CalcFrame = static_cast<int (*)(void*, uint32_t, CollideFrame*)>(Wax_CalcFrame),
    };
    *Physics_GetLinks() = PhysicsLinks{
        .FloorSpeed = Elevator_GetFloorVelocity,
        .CeilingSpeed = Elevator_GetCeilingVelocity,
        .SpawnSmallSplash = [](Sector* sector, const float position[3])
        { FX_SpawnSmallSplash(sector, position, 1); },
        .PlayPullSound = FX_PlayActorPullSound,
        .StopPullSound = FX_StopActorPullSound,
        .UpdateRailSound = FX_UpdateActorRailSound,
        .PlayStepSound = [](Sector* sector, Actor* actor, int volume)
        { Misc_PlayStepSound(sector, actor, volume); },
        .TravelledDistance = DeadReck_GetTravelled,
        .GetObjectAngles = static_cast<int (*)(void*, float*)>(Obj3DO_GetAngles),
        .SetObjectAngles = static_cast<int (*)(void*, const float*)>(Obj3DO_SetAngles),
        .LoadCostume = Logic_LoadCostume,
        .ItemGetDataStr = Item_GetDataStr,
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
        .postToServer = Dbm_PostToServer,
        .postAddVelocity = Dbm_PostAddVelocity,
        .requestEndLevel = []() { Server_RequestEndLevel(); },
        .playMovie = Main_PlayLevelMovie,
        .findGenerator = Gen_FindRecordByActor,
        .generatorId = Gen_GetRecordId,
        .generatorById = Gen_FindRecordById,
    };
    Trigger_SetLinks(&links);
}

// The front end's modules reach the shell's state and the modules not written yet here.
void wiring_WireFrontEnd()
{
    *IFace_GetLinks() = IFaceLinks{
        .GetMouse = Platform_GetMouse,
        .ResetGameSession = Main_ResetGameSession,
        .PauseGame = Main_PauseGame,
        .ResumeGame = Main_ResumeGame,
        .StartLocalGame = Main_StartLocalGame,
        .OtherKey = Main_MenuKey,
        .SetViewBox = Main_SetViewBox,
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
        .ClientCount = Dbm_GetRankedCount,
        .RankingOrder = Dbm_GetRankingOrder,
        .ClientScore = Dbm_GetClientScore,
        .TeamTotal = Dbm_GetTeamTotal,
        .ClientActor = Router_GetClientActor,
    };
}
} // namespace

void Main_WireLinks(void)
{
    wiring_WireShell();
    wiring_WireScreen();
    wiring_WireDrivers();
    wiring_WirePlatform();
    wiring_WireUtilities();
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
    static LinkTable tables[28];
    size_t n = 0;
    for (const LinkTable& t : {
             wiring_Table("ShellLinks", Shell_GetLinks()),
             wiring_Table("DriversLinks", Drivers_GetLinks()),
             wiring_Table("DisplayLinks", Display_GetLinks()),
             wiring_Table("PlatformBoxHooks", Platform_GetBoxHooks()),
             wiring_Table("ActorLink", Actor_GetLink()),
             wiring_Table("CollideLinks", Collide_GetLinks()),
             wiring_Table("DbNetLink", DB_GetNetLink()),
             wiring_Table("DbLevelLink", DB_GetLevelLink()),
             wiring_Table("DbGeneratorLink", DB_GetGeneratorLink()),
             wiring_Table("PhysicsLinks", Physics_GetLinks()),
             wiring_Table("RenderLinks", Render_GetLinks()),
             wiring_Table("SpriteLinks", Sprite_GetLinks()),
             wiring_Table("TextLinks", Text_GetLinks()),
             wiring_Table("LevelLinks", Level_GetLinks()),
             wiring_Table("TriggerLinks", Trigger_GetLinks()),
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
             wiring_Table("IFaceLinks", IFace_GetLinks()),
             wiring_Table("IFaceNetLinks", IFace_GetNetLinks()),
             wiring_Table("ScreenLinks", Screen_GetLinks()),
         })
        tables[n++] = t;
    *count = n;
    return tables;
}
