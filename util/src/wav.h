// The Wav module: reads RIFF WAVE files through the services' file slots into the sample
// blocks that the sound registry and the sound drivers play.
//
// Sample block, little-endian: u32 sample bytes S, u16 channels, u16 reserved 0, u32 samples
// per second, u32 bytes per second, u16 block alignment, u16 bits per sample, then the S
// sample bytes as the file stores them.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

constexpr uint32_t WAV_BLOCK_HEADER_BYTES = 20;

int Wav_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Wav_SysTerminate(void);
int Wav_SysStartup(void);
void Wav_SysShutdown(void);
int Wav_SysPause(void);
void Wav_SysResume(void);

// The handle of the sample block of the file's last "data" chunk, or 0 when the file is not a
// RIFF WAVE file, has no complete "data" chunk, or memory runs out.
MHANDLE Wav_ReadWave(SysFile file);
