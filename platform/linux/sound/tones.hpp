// Tones on Linux: queued and played by a background thread on the PC speaker (pcspkr input
// device), else on the sound card through ALSA, else nowhere, with no thread started.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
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

// Whether ALSA may be given the configuration files ALSA_CONFIG_PATH names (`value`, the
// colon-separated list ALSA reads): only when each is a regular file. A FIFO or a device would
// hold ALSA's parser reading, and its memory growing, for as long as the program runs.
bool AlsaConfigurationIsFiles(const char* value);

class LinuxTones : public platform::Tones {
  public:
    static constexpr std::size_t kQueueLength = 32;

    LinuxTones();
    ~LinuxTones() override;

    void SoundTone(int frequencyHz, double durationTicks) override;
    // Waits at most the queued tones' length and a short margin; a thread still busy then (a
    // sound card that hangs) is given up. A termination signal ends the wait.
    void Finish() override;

  private:
    struct Tone {
        int frequency;
        int units;
    };
    // What the program and the thread share; the thread keeps it alive when it is given up.
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Tone> tones;
        bool playing = false;
        int playingUnits = 0;  // of the tone sounding now
        bool stopping = false;
        bool ended = false;  // the thread is done
    };
    static void Player(std::shared_ptr<Queue> queue);
    // Until `done` holds (true) or the queued tones could have sounded with a margin to spare
    // (false: the thread hangs); a termination signal ends the wait.
    template <typename Done>
    bool WaitForPlayer(std::unique_lock<std::mutex>& lock, Done done);

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::optional<bool> sinkMayExist_;  // looked at with the first tone
    std::thread thread_;                // started with the first tone where a sink may exist
    bool hung_ = false;  // the thread missed its time once: nothing waits for it again
};

}  // namespace zybra::linux_platform
