// Tones on Linux: queued and played by a background thread on the PC speaker (pcspkr input
// device), else on the sound card through ALSA, else nowhere.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/tones.hpp"

namespace zybra::linux_platform {

// Where tones sound. Made and used by the background thread only.
class ToneSink {
  public:
    virtual ~ToneSink() = default;
    virtual void Play(int frequencyHz, int units) = 0;  // units of 1/32 clock tick
    virtual void Drain() = 0;
};

// The PC's pitch: the timer divisor 1,193,182 div frequency.
double SoundingFrequency(int frequencyHz);

// The frequency to hand the pcspkr driver, which sets the timer divisor 1,193,182 div the
// frequency it gets, so that its divisor is the PC's; 0 where the driver cannot sound that.
int SpeakerFrequency(int frequencyHz);

class LinuxTones : public Tones {
  public:
    static constexpr std::size_t kQueueLength = 32;

    LinuxTones();
    ~LinuxTones() override;

    void SoundTone(int frequencyHz, double durationTicks) override;
    void Finish() override;

  private:
    struct Tone {
        int frequency;
        int units;
    };
    void Player();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Tone> queue_;
    bool playing_ = false;
    bool stopping_ = false;
    std::thread thread_;  // started with the first tone
};

}  // namespace zybra::linux_platform
