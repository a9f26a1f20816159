// The demo level's script (demo.inf): the switch by the start room's door opens the door, the lift
// in the hall carries up to the ledge and back, the garden's walls scroll, entering the crawl
// passage reports the secret to the host, entering the exit room ends the level, and the vault's
// door opens only when used with the key (the key item's USE_ID 7). Sector names
// are the demo level's.
#pragma once

namespace demolevel
{
inline const char* DemoScript()
{
    return "# demo level script\n"
           "INF 1.0\n"
           "ITEMS 7\n"
           "ITEM: SECTOR NAME: door1\n"
           "SEQ\n"
           "  CLASS: ELEVATOR DOOR\n"
           "    EVENT_MASK: 0\n"
           "    SOUND: 1 door1.wav\n"
           "    SOUND: 3 doorcls.wav\n"
           "SEQEND\n"
           "ITEM: SECTOR NAME: door2\n"
           "SEQ\n"
           "  CLASS: ELEVATOR DOOR\n"
           "    OBJECT: 7\n"
           "    SOUND: 1 door1.wav\n"
           "    SOUND: 3 doorcls.wav\n"
           "SEQEND\n"
           "ITEM: LINE NAME: start NUM: 3\n"
           "SEQ\n"
           "  CLASS: TRIGGER SWITCH1\n"
           "    CLIENT: door1\n"
           "    SOUND: switch.wav\n"
           "SEQEND\n"
           "ITEM: SECTOR NAME: lift\n"
           "SEQ\n"
           "  CLASS: ELEVATOR MOVE_FLOOR\n"
           "    SPEED: 8\n"
           "    STOP: 0 3\n"
           "    STOP: ledge 3\n"
           "    SOUND: 1 liftstrt.wav\n"
           "    SOUND: 2 liftmove.wav\n"
           "    SOUND: 3 liftstop.wav\n"
           "SEQEND\n"
           "ITEM: SECTOR NAME: garden\n"
           "SEQ\n"
           "  CLASS: ELEVATOR SCROLL_WALL\n"
           "    SPEED: 2\n"
           "SEQEND\n"
           "ITEM: SECTOR NAME: crawl\n"
           "SEQ\n"
           "  CLASS: TRIGGER STANDARD\n"
           "    EVENT_MASK: 4\n"
           "    CLIENT: SYSTEM\n"
           "    MESSAGE: USER_MSG 1\n"
           "SEQEND\n"
           "ITEM: SECTOR NAME: exit\n"
           "SEQ\n"
           "  CLASS: TRIGGER\n"
           "    EVENT_MASK: 4\n"
           "    MESSAGE: TRIGGER_MOVIE demo.knx\n"
           "    MESSAGE: END_LEVEL\n"
           "SEQEND\n";
}
} // namespace demolevel
