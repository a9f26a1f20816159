/*
 * Holds the storage and start-up values of the shell's option and state globals, and puts the
 * command-line group back to those values on request. Program paths, loop and game flags, window
 * flags and the loaded level are outside that reset.
 */
#include "win/src/main.h"

#include <cstring>
#include <initializer_list>

#include "win/src/services.h"

uint32_t CommandLineFlags[MAIN_OPTION_COUNT];
char LogFileName[MAIN_NAME_FIELD];
char LevelName[MAIN_NAME_FIELD];
char MovieName[MAIN_NAME_FIELD];
char RecipeName[MAIN_NAME_FIELD];
char TokenizeName[MAIN_NAME_FIELD];
char UserName[80];
char PlayerName[80];
char HostAddress[80];
char NetDriverName[50];
char LocationText[31] = "Unknown";
char ExtraText[31];
char SessionPassword[40];
char ServerPassword[40];
int32_t HeartBeatPeriod = 15;
char* HeartBeatAddress = nullptr;
uint32_t HeartBeatAddressLength = 0;
int32_t DisplayWidth = 640;
int32_t DisplayHeight = 480;
uint32_t Difficulty = 0x200000;
int32_t Team = 0;
int32_t MasterVolume = 96;
char ProgramPath[260];
char ProgramDirectory[260];

uint32_t LoopFlags = 0;
uint32_t GameFlags = 0;
uint32_t GameType = 0;
int FullScreenFlag = 0;
int WindowedFlag = 0;
int GameRunning = 0;
void* LoadedLevel = nullptr;

void Main_ResetCommandLineGlobals(void)
{
    memset(CommandLineFlags, 0, sizeof(CommandLineFlags));
    // Ending a name at its first byte is enough to make it an empty string; the bytes behind it
    // stay.
    for (char* field : {LogFileName, LevelName, MovieName, RecipeName, TokenizeName}) field[0] = 0;
    UserName[0] = PlayerName[0] = HostAddress[0] = NetDriverName[0] = 0;
    strcpy(LocationText, "Unknown");
    ExtraText[0] = 0;
    // The password buffers are zeroed over their full 40 bytes, so no old characters remain behind
    // the terminator.
    memset(SessionPassword, 0, sizeof(SessionPassword));
    memset(ServerPassword, 0, sizeof(ServerPassword));
    HeartBeatPeriod = 15;
    // The block came from the services' heap, so it can go back only while the services table
    // exists.
    if (HeartBeatAddress && pServices) pServices->Free(HeartBeatAddress);
    HeartBeatAddress = nullptr;
    HeartBeatAddressLength = 0;
    DisplayWidth = 640;
    DisplayHeight = 480;
    Difficulty = 0x200000;
    Team = 0;
    MasterVolume = 96;
}
