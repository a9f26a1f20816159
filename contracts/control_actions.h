// The player's actions as the settings name them: the values of the per-user section "Keys"
// are called by these names, in this order, by the game's key bindings and by the keyboard
// driver's screen that rebinds them.
#pragma once

constexpr int CONTROL_ACTION_COUNT = 67;

// clang-format off
inline constexpr const char* CONTROL_ACTION_NAMES[CONTROL_ACTION_COUNT] = {
    "Move Forward", "Move Backward", "Left", "Right",
    "Strafe Left", "Strafe Right", "Jump", "Slow",
    "Fast", "Very Fast", "Crouch", "Look Left",
    "Look Right", "Look Up", "Look Down", "Look Forward",
    "Look Back", "Map", "Super Map", "Next Smaller Weapon",
    "Next Bigger Weapon", "Fire (Small)", "Fire (Big)", "Fire (Other)",
    "Reload", "Disarm", "Weapon 1", "Weapon 2",
    "Weapon 3", "Weapon 4", "Weapon 5", "Weapon 6",
    "Weapon 7", "Weapon 8", "Weapon 9", "Strafe On",
    "Free Look", "Nudge", "Lamp Toggle", "Hud Toggle",
    "Frag Table Toggle", "Exit Game", "Drop Item", "Kick",
    "Use", "Chat", "Lobby", "Taunt 1",
    "Taunt 2", "Taunt 3", "Taunt 4", "Taunt 5",
    "Taunt 6", "Taunt 7", "Taunt 8", "Taunt 9",
    "Taunt 10", "Quick Taunt 1", "Quick Taunt 2", "Quick Taunt 3",
    "Quick Taunt 4", "Quick Taunt 5", "Quick Taunt 6", "Quick Taunt 7",
    "Quick Taunt 8", "Quick Taunt 9", "Quick Taunt 10",
};
// clang-format on
