// The load of a content resource kept in a file of its own: the file named by the request is
// opened, read by the module's loader and closed, and what the loader made is registered under
// the request's name and type.
#pragma once
#include <cstdint>

#include "util/src/res.h"
#include "util/src/sysserv.h"

// A new handle holding a value-initialised T, locked; null when memory runs out (then
// `failure`, a format taking `name`, is logged unless null).
template <typename T>
T* ResFile_NewRecord(SystemServices* s, MHANDLE* handle, const char* failure, const char* name)
{
    *handle = s->HandleAlloc(sizeof(T));
    if (!*handle)
    {
        if (failure) s->LogError(failure, name);
        return nullptr;
    }
    T* record = static_cast<T*>(s->HandleLock(*handle));
    *record = T{};
    return record;
}

// `load(file)` gives the loaded handle or null. 1 when loaded; 0 when the request names no
// file, the file does not open or the loader refuses it (then `failure`, a format taking the
// name, is logged unless null).
template <typename Load>
int32_t ResFile_Load(SystemServices* s, ResRequest* request, const char* mode, const char* failure,
                     Load&& load)
{
    if (!request->name) return 0;
    SysFile file = s->FileOpen(request->name, mode);
    if (!file) return 0;
    MHANDLE loaded = load(file);
    s->FileClose(file);
    if (!loaded)
    {
        if (failure) s->LogError(failure, request->name);
        return 0;
    }
    Res_RegisterHandle(request->type, request->name, reinterpret_cast<ResHandle>(loaded));
    return 1;
}
