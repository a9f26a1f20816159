// The settings store: stands in for the Win32 registry (RegCreateKeyEx, RegQueryValueEx,
// RegSetValueEx, RegDeleteKey, RegCloseKey) with string values only.
//
// The whole tree lives in one text file. Every operation takes an advisory lock, reads the file,
// and (when it changes something) writes a temporary file and renames it over the old one, so
// the game and the configuration program can share the store. Key and value names are compared
// without regard to case and keep the case they were created with. Paths use '\' between key
// names; empty components are ignored.
#pragma once
#include <cstdint>
#include <string>

enum class HostRegRoot
{
    LocalMachine,
    CurrentUser
};

// The store file: the path set here, else the environment variable DUSTREL_REGISTRY, else
// $XDG_CONFIG_HOME/dustrel/registry.txt, else ~/.config/dustrel/registry.txt. An empty or null
// path returns to the environment's choice.
void Host_RegSetStorePath(const char* path);
std::string Host_RegStorePath();

// Where the store says what went wrong with it (its lock held too long by another program, a
// file cut in the middle): one line each, once per store. Without a function, standard error.
void Host_RegSetNoticeFunc(void (*notice)(const char* line));
// How long an operation waits for another program's lock on the store (5000 ms unless set);
// after one wait that ran out, later operations try once and do not wait.
void Host_RegSetLockWait(uint32_t ms);

struct HostRegKey;

// Opens a key, creating it (and every key above it) when missing. `keyClass` is accepted for
// the caller's record and not stored. 0 on success, 1 when the store cannot be read or written.
int Host_RegCreateKey(HostRegRoot root, const char* path, const char* keyClass, HostRegKey** key);
void Host_RegCloseKey(HostRegKey* key);

// Copies the value's text and its terminating zero into `buffer`. 0 when read; 1 when the
// value is missing, does not fit in `size` bytes (the buffer is then left untouched) or the
// store cannot be read. When `length` is given it receives the bytes the value needs.
int Host_RegQueryValue(HostRegKey* key, const char* name, char* buffer, uint32_t size,
                       uint32_t* length = nullptr);
// Sets a string value (the text up to its terminating zero). 0 on success, 1 on failure.
int Host_RegSetValue(HostRegKey* key, const char* name, const char* text);
// Removes one value. 0 when it existed and was removed, 1 otherwise.
int Host_RegDeleteValue(HostRegKey* key, const char* name);

// Deletes a key with its values and every key below it. 0 on success, 1 when the key does not
// exist or the store cannot be written.
int Host_RegDeleteKey(HostRegRoot root, const char* path);

// Names of the values and keys directly in a key, in stored order; false past the end.
bool Host_RegEnumValue(HostRegKey* key, uint32_t index, std::string* name);
bool Host_RegEnumKey(HostRegKey* key, uint32_t index, std::string* name);
