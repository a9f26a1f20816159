// The sounds the game starts, as the recording sound driver hears them: the driver is opened
// under the running Sound module, and each started instance is named from its registered sound.
#pragma once
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fixture_sound_probe.h"
#include "platform/src/platform_settings.h"
#include "util/src/dll.h"
#include "util/src/sound.h"

class SoundEar
{
  public:
    // Opens the recording driver as the game's chosen one; false when it does not load.
    bool Open()
    {
        Platform_SetBaseValue("Drivers Directory", DUSTREL_SOUND_FIXTURE_DIR);
        Platform_SetBaseValue("Sound Driver", "zavdsnd.dll");
        if (Sound_OpenDriver(nullptr) != 0) return false;
        module_ = DLL_Load(DUSTREL_SOUND_FIXTURE_DIR "/zavdsnd.dll");
        auto get = module_
                       ? reinterpret_cast<SoundFixtureProbeFunc>(DLL_GetProc(module_, "SoundProbe"))
                       : nullptr;
        probe_ = get ? get() : nullptr;
        if (probe_)
        {
            probe_->logUsed = 0;
            probe_->streamStarts = probe_->streamStops = 0;
            probe_->streamHeardUsed = 0;
        }
        names_.clear();
        volumes_.clear();
        calls_.clear();
        return probe_ != nullptr;
    }
    void Close()
    {
        Sound_CloseDriver();
        if (module_) DLL_Free(module_);
        module_ = 0;
        probe_ = nullptr;
    }
    // The names of the sounds started since the last Clear, in order.
    const std::vector<std::string>& Names()
    {
        if (!probe_) return names_;
        const std::string log(probe_->log, probe_->logUsed);
        probe_->logUsed = 0; // read as it comes, so a long test never fills the driver's log
        calls_ += log;
        size_t at = 0;
        for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
        {
            int handle = 0;
            if (sscanf(log.c_str() + at, "StartSound %d", &handle) != 1) continue;
            char name[64] = "";
            Sound_GetDigiName(Sound_GetInstDigi(handle), name, sizeof name);
            names_.push_back(name);
            const SoundPlayParams* params = Sound_GetInstPlayParams(handle);
            volumes_.push_back(params ? params->volume : -1);
        }
        return names_;
    }
    // The volume each of them started at, in the same order.
    const std::vector<int>& Volumes()
    {
        Names();
        return volumes_;
    }
    int Heard(const char* name)
    {
        int n = 0;
        for (const std::string& s : Names()) n += strcasecmp(s.c_str(), name) == 0;
        return n;
    }
    // How often the driver was called with `call` (its log line's first word) since the last
    // Clear.
    int Count(const std::string& call)
    {
        Names();
        int n = 0;
        for (size_t at = 0; (at = calls_.find(call + " ", at)) != std::string::npos; ++at)
            n += at == 0 || calls_[at - 1] == '\n';
        return n;
    }
    // What the driver's stream was handed (its starts, stops, format and bytes).
    SoundFixtureProbe* Probe() { return probe_; }
    void Clear()
    {
        Names();
        names_.clear();
        volumes_.clear();
        calls_.clear();
    }

    // A short 8-bit wave file at `path`, so a sound of that name has a file to start.
    static void WriteWave(const std::string& path)
    {
        static const unsigned char wave[] = {
            'R', 'I', 'F', 'F', 40,  0,   0,   0,   'W',  'A',  'V', 'E', 'f',  'm',  't',  ' ',
            16,  0,   0,   0,   1,   0,   1,   0,   0x11, 0x2b, 0,   0,   0x11, 0x2b, 0,    0,
            1,   0,   8,   0,   'd', 'a', 't', 'a', 4,    0,    0,   0,   0x80, 0x90, 0x70, 0x80};
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(wave), sizeof wave);
    }

  private:
    DllModule module_ = 0;
    SoundFixtureProbe* probe_ = nullptr;
    std::vector<std::string> names_;
    std::vector<int> volumes_;
    std::string calls_;
};
