// Software mixer of the wave-output driver.
#include "drivers/sound/wavemix.h"

#include "contracts/driver_abi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

struct WaveMixSample
{
    bool owned;
    uint32_t rate;
    uint32_t bits;
    uint32_t channels;
    uint32_t bytesPerFrame;
    uint32_t frames;
    uint32_t size; // whole frames only, so no read runs past the data
    uint32_t users;
    uint8_t* data;
};

// One mixing routine: `frames` output frames from `data` (which holds `available` source frames)
// stepping by `step` (16.16), gains for left and right (mono output uses the left).
typedef void (*WaveMixRoutine)(int32_t* acc, const uint8_t* data, uint32_t available,
                               uint32_t frames, int32_t step, int gl, int gr);

struct WaveMixVoice
{
    WaveMixSample* sample;
    double rateFactor = 1.0;
    double position = 0.0;
    double end = 0.0;
    int32_t startByte = 0;
    bool loop = false;
    bool paused = false;
    // Conversion values cached between blocks.
    bool cached = false;
    uint32_t cacheRate = 0;
    uint32_t cacheFrames = 0;
    double cacheFactor = 0.0;
    double cachePitch = 0.0;
    double advance = 0.0;
    int32_t step = 0;
    // The mix-list entry.
    uint32_t priority = 0;
    int32_t params[WAVEMIX_PARAMS] = {};
    WaveMixRoutine mix = nullptr;
    WaveMixVoice* next = nullptr;
};

struct WaveMixer
{
    int channelCount;
    uint32_t rate;
    uint32_t bits;
    uint32_t channels;
    uint32_t frames;
    bool reverse = false;
    double pitch = 1.0;
    int paused = 0;
    WaveMixVoice* head = nullptr;
    int count = 0;
    std::vector<int32_t> acc;
    std::vector<int32_t> table; // output values for acc >> 13, centred at tableMid
    int32_t tableMid = 0;
    WaveMixPositionFunc position;
    WaveMixEventFunc event;
    void* user;
};

namespace
{
constexpr uint8_t mix_panGain[16][17] = {
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3},
    {0, 0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4},
    {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5},
    {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6},
    {0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7},
    {0, 1, 2, 2, 3, 4, 4, 5, 6, 6, 7, 7, 7, 8, 8, 8, 8},
    {0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9, 9},
    {0, 1, 2, 3, 4, 5, 6, 6, 7, 8, 8, 9, 9, 10, 10, 10, 10},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10, 10, 11, 11, 11, 11},
    {0, 1, 2, 3, 5, 6, 7, 8, 8, 9, 10, 11, 11, 11, 12, 12, 12},
    {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 12, 12, 13, 13, 13},
    {0, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 12, 13, 13, 14, 14, 14},
    {0, 1, 3, 4, 6, 7, 8, 10, 11, 12, 12, 13, 14, 14, 15, 15, 15},
    {0, 2, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 15, 16, 16, 16},
};

inline int32_t mix_S8(const uint8_t* p)
{
    return static_cast<int32_t>(*p) - 128;
}
inline int32_t mix_S16(const uint8_t* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// Walks the source by the 16.16 step; reads never pass the last available frame.
struct mix_Reader
{
    uint32_t index = 0;
    uint32_t fraction = 0;
    uint32_t available;
    int32_t step;
    bool zeroReadsOne;
    bool Valid() const { return index < available; }
    void Next()
    {
        uint32_t s = static_cast<uint32_t>(step);
        if (s == 0 && zeroReadsOne)
        {
            ++index;
            return;
        }
        index += (s + fraction) >> 16;
        fraction = (fraction + s) & 0xFFFF;
    }
};

template <int OutChannels, int Bits, int InChannels>
void mix_Routine(int32_t* acc, const uint8_t* data, uint32_t available, uint32_t frames,
                 int32_t step, int gl, int gr)
{
    constexpr int bytes = Bits / 8;
    constexpr int frameBytes = bytes * InChannels;
    mix_Reader r{0, 0, available, step, Bits == 16};
    for (uint32_t i = 0; i < frames && r.Valid(); ++i, r.Next())
    {
        const uint8_t* p = data + static_cast<size_t>(r.index) * frameBytes;
        if constexpr (Bits == 8)
        {
            int32_t a = mix_S8(p);
            int32_t b = InChannels == 2 ? mix_S8(p + 1) : a;
            if constexpr (OutChannels == 1)
            {
                if constexpr (InChannels == 1)
                    acc[i] += gl * a * 512;
                else
                    acc[i] += gl * (a + b) * 256;
            }
            else if constexpr (InChannels == 1)
            {
                acc[2 * i] += gl * a * 512;
                acc[2 * i + 1] += gr * a * 512;
            }
            else
            {
                acc[2 * i] += gl * a * 512;
                acc[2 * i + 1] += gl * b * 512;
            }
        }
        else
        {
            int32_t a = mix_S16(p);
            int32_t b = InChannels == 2 ? mix_S16(p + 2) : a;
            if constexpr (OutChannels == 1)
            {
                if constexpr (InChannels == 1)
                    acc[i] += 2 * gl * a;
                else
                    acc[i] += gl * (a + b);
            }
            else if constexpr (InChannels == 1)
            {
                acc[2 * i] += 2 * gl * a;
                acc[2 * i + 1] += 2 * gr * a;
            }
            else
            {
                acc[2 * i] += 2 * gl * a;
                acc[2 * i + 1] += 2 * gl * b;
            }
        }
    }
}

WaveMixRoutine mix_RoutineFor(uint32_t outChannels, const WaveMixSample* s)
{
    const bool stereoOut = outChannels == 2;
    if (s->bits == 8 && s->channels == 1)
        return stereoOut ? mix_Routine<2, 8, 1> : mix_Routine<1, 8, 1>;
    if (s->bits == 8 && s->channels == 2)
        return stereoOut ? mix_Routine<2, 8, 2> : mix_Routine<1, 8, 2>;
    if (s->bits == 16 && s->channels == 1)
        return stereoOut ? mix_Routine<2, 16, 1> : mix_Routine<1, 16, 1>;
    if (s->bits == 16 && s->channels == 2)
        return stereoOut ? mix_Routine<2, 16, 2> : mix_Routine<1, 16, 2>;
    return nullptr;
}

void mix_BuildTable(WaveMixer* m)
{
    m->table.clear();
    m->tableMid = 0;
    if (m->channelCount <= 1) return;
    const int64_t n = m->channelCount;
    const int64_t half = n * 2048;
    m->table.assign(static_cast<size_t>(half * 2), 0);
    m->tableMid = static_cast<int32_t>(half);
    for (int64_t j = 0; j < half; ++j)
    {
        // 64-bit: j x N x 65534 passes 32 bits from eight channels on.
        const int64_t d = n * 2047 + j * (n - 1);
        if (m->bits == 8)
        {
            int64_t c = std::min<int64_t>(((j * n * 254) / d + 1) / 2, 127);
            m->table[half + j] = static_cast<int32_t>(128 + c);
            m->table[half - j - 1] = static_cast<int32_t>(127 - c);
        }
        else
        {
            // The top of the curve rounds to 32768 and more: held at full scale.
            int64_t c = std::min<int64_t>(((j * n * 65534) / d + 1) / 2, 32767);
            m->table[half + j] = static_cast<int32_t>(c);
            m->table[half - j - 1] = static_cast<int32_t>(-c - 1);
        }
    }
}

int32_t mix_Convert(const WaveMixer* m, int32_t acc)
{
    if (m->channelCount <= 1)
    {
        if (m->bits == 8) return static_cast<uint8_t>(std::clamp(acc >> 16, -128, 127) - 128);
        return std::clamp(acc >> 8, -32768, 32767);
    }
    int32_t index = std::clamp(acc >> 13, -m->tableMid, m->tableMid - 1);
    return m->table[static_cast<size_t>(m->tableMid + index)];
}

void mix_Output(const WaveMixer* m, uint8_t* out)
{
    const uint32_t frames = m->frames;
    for (uint32_t i = 0; i < frames; ++i)
    {
        for (uint32_t c = 0; c < m->channels; ++c)
        {
            uint32_t from = m->channels == 2 && m->reverse ? 1 - c : c;
            int32_t v = mix_Convert(m, m->acc[static_cast<size_t>(i) * m->channels + from]);
            size_t at = static_cast<size_t>(i) * m->channels + c;
            if (m->bits == 8)
                out[at] = static_cast<uint8_t>(v);
            else
            {
                out[2 * at] = static_cast<uint8_t>(v & 0xFF);
                out[2 * at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
            }
        }
    }
}

// Sets the voice up for `frames` output frames; the number of frames it gives (0 at its end).
uint32_t mix_Prepare(WaveMixer* m, WaveMixVoice* v, uint32_t frames, const uint8_t** data,
                     uint32_t* available)
{
    const WaveMixSample* s = v->sample;
    if (!s || s->frames == 0 || frames == 0) return 0;
    if (!v->cached || v->cacheRate != m->rate || v->cacheFrames != frames ||
        v->cacheFactor != v->rateFactor || v->cachePitch != m->pitch)
    {
        double f = v->rateFactor * m->pitch * s->rate / m->rate;
        // A slow device and a high factor could still pass the 16.16 range: the fastest step.
        if (!(f <= 32767.0)) f = 32767.0;
        v->advance = s->bytesPerFrame * static_cast<double>(frames) * f;
        v->step = static_cast<int32_t>(f * 65536.0);
        v->cached = true;
        v->cacheRate = m->rate;
        v->cacheFrames = frames;
        v->cacheFactor = v->rateFactor;
        v->cachePitch = m->pitch;
    }
    if (v->position >= v->end) return 0;
    int32_t start = static_cast<int32_t>(v->position);
    start -= start % static_cast<int32_t>(s->bytesPerFrame);
    v->startByte = start;
    v->position += v->advance;
    uint32_t give = frames;
    if (v->position >= v->end)
    {
        give = v->advance > 0.0 ? static_cast<uint32_t>(frames * (v->end - start) / v->advance)
                                : frames;
        give = std::min(give, frames);
        v->position = v->loop ? 0.0 : v->end;
    }
    *data = s->data + start;
    *available = (s->size - static_cast<uint32_t>(start)) / s->bytesPerFrame;
    return give;
}

// Removes the voice after `prev` (null: the head) when its end can be reported.
bool mix_End(WaveMixer* m, WaveMixVoice* prev, WaveMixVoice* v)
{
    if (m->event && m->event(m->user, WAVEMIX_EVENT_ENDED, v) != 0) return false;
    (prev ? prev->next : m->head) = v->next;
    --m->count;
    if (v->sample && v->sample->users) --v->sample->users;
    delete v;
    return true;
}
} // namespace

WaveMixSample* WaveMix_MakeSample(uint32_t rate, uint32_t bits, uint32_t channels, uint32_t size,
                                  const void* data, bool copy)
{
    if (rate == 0 || rate > SOUND_SAMPLE_MAX_RATE || (bits != 8 && bits != 16) ||
        (channels != 1 && channels != 2))
        return nullptr;
    if (!data && size) return nullptr;
    auto* s = new WaveMixSample{};
    s->rate = rate;
    s->bits = bits;
    s->channels = channels;
    s->bytesPerFrame = channels * bits / 8;
    s->frames = size / s->bytesPerFrame;
    s->size = s->frames * s->bytesPerFrame;
    s->owned = copy;
    if (copy)
    {
        s->data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
        if (!s->data)
        {
            delete s;
            return nullptr;
        }
        if (size) std::memcpy(s->data, data, size);
    }
    else
        s->data = static_cast<uint8_t*>(const_cast<void*>(data));
    return s;
}

int WaveMix_FreeSample(WaveMixSample* sample)
{
    if (!sample) return 0;
    if (sample->users) return 1;
    if (sample->owned) std::free(sample->data);
    delete sample;
    return 0;
}

uint32_t WaveMix_SampleUsers(const WaveMixSample* sample)
{
    return sample ? sample->users : 0;
}

uint8_t* WaveMix_SampleData(WaveMixSample* sample)
{
    return sample ? sample->data : nullptr;
}

WaveMixer* WaveMix_Make(int channelCount, uint32_t rate, uint32_t bits, uint32_t channels,
                        uint32_t framesPerBlock, WaveMixPositionFunc position,
                        WaveMixEventFunc event, void* user)
{
    auto* m = new WaveMixer{};
    m->channelCount = std::clamp(channelCount, 1, 16);
    m->position = position;
    m->event = event;
    m->user = user;
    if (WaveMix_SetFormat(m, rate, bits, channels, framesPerBlock) != 0)
    {
        delete m;
        return nullptr;
    }
    return m;
}

void WaveMix_Free(WaveMixer* mixer)
{
    if (!mixer) return;
    for (WaveMixVoice* v = mixer->head; v;)
    {
        WaveMixVoice* next = v->next;
        if (v->sample && v->sample->users) --v->sample->users;
        delete v;
        v = next;
    }
    delete mixer;
}

void WaveMix_SetChannelCount(WaveMixer* mixer, int channelCount)
{
    mixer->channelCount = std::clamp(channelCount, 1, 16);
    mix_BuildTable(mixer);
}

int WaveMix_SetFormat(WaveMixer* mixer, uint32_t rate, uint32_t bits, uint32_t channels,
                      uint32_t framesPerBlock)
{
    if (rate == 0 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2) ||
        framesPerBlock == 0 || framesPerBlock > 65536)
        return 1;
    mixer->rate = rate;
    mixer->bits = bits;
    mixer->channels = channels;
    mixer->frames = framesPerBlock;
    mixer->acc.assign(static_cast<size_t>(framesPerBlock) * channels, 0);
    for (WaveMixVoice* v = mixer->head; v; v = v->next)
        v->mix = mix_RoutineFor(channels, v->sample);
    mix_BuildTable(mixer);
    return 0;
}

void WaveMix_SetStereoReverse(WaveMixer* mixer, bool reverse)
{
    mixer->reverse = reverse;
}

void WaveMix_SetPitchScale(WaveMixer* mixer, double scale)
{
    mixer->pitch = std::isfinite(scale) && scale >= 0.0 ? scale : 1.0;
}

void WaveMix_Pause(WaveMixer* mixer)
{
    ++mixer->paused;
}

void WaveMix_Unpause(WaveMixer* mixer)
{
    if (mixer->paused) --mixer->paused;
}

uint32_t WaveMix_BlockBytes(const WaveMixer* mixer)
{
    return mixer->frames * mixer->channels * mixer->bits / 8;
}

WaveMixVoice* WaveMix_MakeVoice(WaveMixer* mixer, WaveMixSample* sample, uint32_t priority)
{
    if (!mixer || !sample) return nullptr;
    WaveMixRoutine routine = mix_RoutineFor(mixer->channels, sample);
    if (!routine) return nullptr;
    auto* v = new WaveMixVoice{};
    v->sample = sample;
    v->end = sample->size;
    v->priority = priority;
    v->mix = routine;
    v->params[WAVEMIX_PARAM_VOLUME] = 127;
    v->params[WAVEMIX_PARAM_PAN] = 64;
    ++sample->users;
    WaveMixVoice** link = &mixer->head;
    while (*link && (*link)->priority > priority) link = &(*link)->next;
    v->next = *link;
    *link = v;
    ++mixer->count;
    return v;
}

void WaveMix_SetParam(WaveMixVoice* voice, int param, int32_t value)
{
    if (!voice || param < 0 || param >= WAVEMIX_PARAMS) return;
    voice->params[param] = value;
    if (param == WAVEMIX_PARAM_MODE)
    {
        voice->loop = (value & WAVEMIX_MODE_LOOP) != 0;
        voice->paused = (value & WAVEMIX_MODE_PAUSED) != 0;
    }
}

int32_t WaveMix_GetParam(const WaveMixVoice* voice, int param)
{
    if (!voice || param < 0 || param >= WAVEMIX_PARAMS) return 0;
    return voice->params[param];
}

void WaveMix_SetRateFactor(WaveMixVoice* voice, double factor)
{
    // Negative or non-finite factors would step backwards or overflow the 16.16 step.
    if (!std::isfinite(factor) || factor < 0.0) factor = 1.0;
    voice->rateFactor = std::min(factor, 256.0);
}

void WaveMix_StopVoice(WaveMixVoice* voice)
{
    if (voice) voice->position = voice->end;
}

void WaveMix_StopAll(WaveMixer* mixer)
{
    for (WaveMixVoice* v = mixer->head; v; v = v->next) v->position = v->end;
}

void WaveMix_RemoveVoice(WaveMixer* mixer, WaveMixVoice* voice)
{
    for (WaveMixVoice** link = &mixer->head; *link; link = &(*link)->next)
        if (*link == voice)
        {
            *link = voice->next;
            --mixer->count;
            if (voice->sample && voice->sample->users) --voice->sample->users;
            delete voice;
            return;
        }
}

double WaveMix_VoicePosition(const WaveMixVoice* voice)
{
    return voice->position;
}

double WaveMix_VoiceEnd(const WaveMixVoice* voice)
{
    return voice->end;
}

bool WaveMix_VoicePaused(const WaveMixVoice* voice)
{
    return voice->paused;
}

WaveMixSample* WaveMix_VoiceSample(WaveMixVoice* voice)
{
    return voice->sample;
}

int WaveMix_VoiceCount(const WaveMixer* mixer)
{
    return mixer->count;
}

int WaveMix_PanGain(int row, int column)
{
    return mix_panGain[std::clamp(row, 0, 15)][std::clamp(column, 0, 16)];
}

void WaveMix_Gains(bool monoOnStereo, int volume, int pan, int* left, int* right)
{
    int l = volume, r = volume;
    if (monoOnStereo)
    {
        int row = volume >> 3;
        int index = pan <= 64 ? (pan >> 3) - 8 : (pan >> 3) - 7;
        l = mix_panGain[row][8 - index] * 16;
        r = mix_panGain[row][8 + index] * 16;
    }
    l = std::min(l, 127);
    r = std::min(r, 127);
    *left = l ? l + 1 : 0;
    *right = r ? r + 1 : 0;
}

int32_t WaveMix_TableEntry(const WaveMixer* mixer, int32_t index)
{
    if (mixer->table.empty()) return 0;
    index = std::clamp(index, -mixer->tableMid, mixer->tableMid - 1);
    return mixer->table[static_cast<size_t>(mixer->tableMid + index)];
}

void WaveMix_FillBlock(WaveMixer* m, void* out)
{
    std::fill(m->acc.begin(), m->acc.end(), 0);
    if (!m->paused)
    {
        int budget = m->channelCount;
        WaveMixVoice* prev = nullptr;
        for (WaveMixVoice* v = m->head; v;)
        {
            WaveMixVoice* next = v->next;
            if (v->paused)
            {
                prev = v;
                v = next;
                continue;
            }
            const uint8_t* data = nullptr;
            uint32_t available = 0;
            uint32_t frames = mix_Prepare(m, v, m->frames, &data, &available);
            if (frames == 0)
            {
                if (!mix_End(m, prev, v)) prev = v;
                v = next;
                continue;
            }
            if (budget > 0)
            {
                int volume, pan;
                if ((v->params[WAVEMIX_PARAM_MODE] & WAVEMIX_MODE_POSITIONED) && m->position)
                    m->position(m->user, v, &volume, &pan);
                else
                {
                    volume = v->params[WAVEMIX_PARAM_VOLUME] & 0x7F;
                    pan = v->params[WAVEMIX_PARAM_PAN] & 0x7F;
                }
                volume = std::clamp(volume, 0, 127);
                pan = std::clamp(pan, 0, 127);
                if (volume != 0)
                {
                    --budget;
                    int gl, gr;
                    WaveMix_Gains(v->sample->channels == 1 && m->channels == 2, volume, pan, &gl,
                                  &gr);
                    uint32_t done = 0;
                    for (;;)
                    {
                        v->mix(m->acc.data() + static_cast<size_t>(done) * m->channels, data,
                               available, frames, v->step, gl, gr);
                        done += frames;
                        // A looping voice that wrapped goes on from its start in this block.
                        if (done >= m->frames || !v->loop || v->position != 0.0) break;
                        frames = mix_Prepare(m, v, m->frames - done, &data, &available);
                        if (frames == 0) break;
                    }
                }
            }
            prev = v;
            v = next;
        }
    }
    mix_Output(m, static_cast<uint8_t*>(out));
}
