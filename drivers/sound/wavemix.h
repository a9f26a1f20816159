// The wave-output driver's software mixer: voices in priority order resampled by a 16.16 step,
// given volume and pan, summed into a 32-bit accumulator and turned into device samples by a
// shift (one channel) or a soft-limiting table (several). Pure integer mixing; no host calls,
// so it runs on the timer thread while the game thread is locked out by the driver.
#pragma once
#include <cstdint>
#include <vector>

struct WaveMixer;
struct WaveMixSample;
struct WaveMixVoice;

// Voice parameter words.
constexpr int WAVEMIX_PARAM_MODE = 0;   // bit 0 loop, bit 1 paused, bit 2 positioned
constexpr int WAVEMIX_PARAM_VOLUME = 1; // 0..127
constexpr int WAVEMIX_PARAM_PAN = 2;    // 0..127, 64 centre
constexpr int WAVEMIX_PARAMS = 8;
constexpr int32_t WAVEMIX_MODE_LOOP = 1;
constexpr int32_t WAVEMIX_MODE_PAUSED = 2;
constexpr int32_t WAVEMIX_MODE_POSITIONED = 4;

constexpr int WAVEMIX_EVENT_ENDED = 1;

// Volume and pan (0..127 each) of a positioned voice.
typedef void (*WaveMixPositionFunc)(void* user, WaveMixVoice* voice, int* volume, int* pan);
// A voice has ended. 0: taken, the mixer frees the voice; non-zero: no room, the mixer keeps the
// voice at its end and reports it again with the next block.
typedef int (*WaveMixEventFunc)(void* user, int event, WaveMixVoice* voice);

// Sample: 8-bit unsigned or 16-bit signed, one or two channels, rate above 0; null otherwise.
// Without a copy the data must outlive the sample.
WaveMixSample* WaveMix_MakeSample(uint32_t rate, uint32_t bits, uint32_t channels, uint32_t size,
                                  const void* data, bool copy);
// Frees it once no voice uses it; 0 done, 1 still in use.
int WaveMix_FreeSample(WaveMixSample* sample);
uint32_t WaveMix_SampleUsers(const WaveMixSample* sample);
uint8_t* WaveMix_SampleData(WaveMixSample* sample);

WaveMixer* WaveMix_Make(int channelCount, uint32_t rate, uint32_t bits, uint32_t channels,
                        uint32_t framesPerBlock, WaveMixPositionFunc position,
                        WaveMixEventFunc event, void* user);
void WaveMix_Free(WaveMixer* mixer); // frees every voice without reporting
void WaveMix_SetChannelCount(WaveMixer* mixer, int channelCount);
int WaveMix_SetFormat(WaveMixer* mixer, uint32_t rate, uint32_t bits, uint32_t channels,
                      uint32_t framesPerBlock);
void WaveMix_SetStereoReverse(WaveMixer* mixer, bool reverse);
void WaveMix_SetPitchScale(WaveMixer* mixer, double scale);
void WaveMix_Pause(WaveMixer* mixer);
void WaveMix_Unpause(WaveMixer* mixer);
uint32_t WaveMix_BlockBytes(const WaveMixer* mixer);

// A voice on the sample, added to the mix in front of the first voice whose priority is not
// greater; null when the sample gives no mix routine for this output.
WaveMixVoice* WaveMix_MakeVoice(WaveMixer* mixer, WaveMixSample* sample, uint32_t priority);
void WaveMix_SetParam(WaveMixVoice* voice, int param, int32_t value);
int32_t WaveMix_GetParam(const WaveMixVoice* voice, int param);
void WaveMix_SetRateFactor(WaveMixVoice* voice, double factor);
void WaveMix_StopVoice(WaveMixVoice* voice); // position to its end; the next block ends it
void WaveMix_StopAll(WaveMixer* mixer);
// Takes the voice out of the mix at once, without a report.
void WaveMix_RemoveVoice(WaveMixer* mixer, WaveMixVoice* voice);
double WaveMix_VoicePosition(const WaveMixVoice* voice);
double WaveMix_VoiceEnd(const WaveMixVoice* voice);
bool WaveMix_VoicePaused(const WaveMixVoice* voice);
WaveMixSample* WaveMix_VoiceSample(WaveMixVoice* voice);
int WaveMix_VoiceCount(const WaveMixer* mixer);

// Mixes one block into `out` (WaveMix_BlockBytes bytes).
void WaveMix_FillBlock(WaveMixer* mixer, void* out);

// The pan-gain table and the output table, for tests.
int WaveMix_PanGain(int row, int column);
void WaveMix_Gains(bool monoOnStereo, int volume, int pan, int* left, int* right);
int32_t WaveMix_TableEntry(const WaveMixer* mixer, int32_t index);
