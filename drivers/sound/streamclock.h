// The movie stream's clock, which both sound drivers keep the same way: the play position of
// a ring that loops every `loopSize` bytes, turned into milliseconds, held while the ring runs
// dry and never going back.
#pragma once
#include <algorithm>
#include <cstdint>

// `s` has the clock's fields (loopSize, bytesPerSecond, fed, loops, lastPosition, time,
// lastResult, changedAt, priming, paused, threshold, msPerByte); `position` is the ring's play
// position now and `hold` stops the ring when it runs dry.
template <typename Stream, typename Hold>
uint32_t StreamClock_Time(Stream& s, uint32_t position, uint32_t now, Hold&& hold)
{
    if (position != s.lastPosition)
    {
        if (position < s.lastPosition) ++s.loops;
        s.lastPosition = position;
        const uint64_t played = position + static_cast<uint64_t>(s.loops) * s.loopSize;
        s.time = static_cast<uint32_t>(played * s.msPerByte);
        s.changedAt = now;
    }
    const uint64_t played = s.lastPosition + static_cast<uint64_t>(s.loops) * s.loopSize;
    uint32_t result = s.time;
    if (s.priming)
        result = std::max(result, s.lastResult);
    else if (s.fed < played + s.bytesPerSecond / 2)
    {
        // Underrun: hold the ring until half a second is ahead again.
        hold();
        s.priming = true;
        s.threshold = played + s.bytesPerSecond / 2;
    }
    else if (!s.paused)
        result += now - s.changedAt;
    s.lastResult = std::max(result, s.lastResult);
    return s.lastResult;
}
