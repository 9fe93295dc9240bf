// The speaker: tones queued and sounded while the program goes on.
#pragma once

namespace zybra::platform {

constexpr double kClockTicksPerSecond = 1193182.0 / 65536.0;  // about 18.2065

class Tones {
  public:
    virtual ~Tones() = default;
    // Queues a tone; `durationTicks` in clock ticks. Returns at once unless the queue is full.
    virtual void SoundTone(int frequencyHz, double durationTicks) = 0;
    // Waits until every queued tone has sounded, then silences the speaker.
    virtual void Finish() = 0;
};

// Converts a duration in clock ticks to whole 1/32 ticks, at least 1; throws Error 5 when out of
// range.
int ToneUnits(int frequencyHz, double durationTicks);

}  // namespace zybra::platform
