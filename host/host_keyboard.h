// The keyboard of the host: stands in for the PC scan codes of key messages and for the layout
// queries MapVirtualKey (virtual key to scan code), OemKeyScan and OemToChar.
//
// Scan codes are PC set-1 codes (the low byte; the 0xE0 prefix is the extended flag). A layout
// says, per scan code, which virtual key the key is and which characters it types without and
// with Shift. Characters are Latin-1 bytes; the host's OEM character set is the same, so
// Host_OemToChar is the identity.
#pragma once
#include <cstdint>

// The set-1 code of an SDL scancode (0 when the key has none); `extended` tells the 0xE0 keys.
uint8_t Host_SdlScancodeToSet1(int sdlScancode, bool* extended);

// Chooses the layout: "us", "de" (German), or "system" (the SDL keyboard's letters and digits
// over the US layout; US when no video subsystem runs). False for an unknown name.
bool Host_KeyboardSetLayout(const char* name);
const char* Host_KeyboardLayout();

// The scan code of a virtual key under the layout; 0 when the layout has no such key.
uint32_t Host_MapVirtualKey(uint32_t vk);
// The key and shift state that type character `c`: scan code in the low word, shift state in
// the high word (1 Shift, 2 Ctrl, 4 Alt); 0xFFFFFFFF when no key types it.
uint32_t Host_OemKeyScan(uint32_t c);
uint8_t Host_OemToChar(uint8_t c);

// The virtual key a key message carries for the key at `scan` (keypad keys depend on Num Lock).
uint32_t Host_VirtualKeyOfScan(uint32_t scan, bool extended, bool numLock);

// What a key message holds for an SDL key: the scan field (scan code, bit 8 = extended) and the
// virtual key.
void Host_KeyFromSdl(int sdlScancode, bool numLock, uint32_t* scanField, uint32_t* vk);
