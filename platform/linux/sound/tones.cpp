#include "platform/linux/sound/tones.hpp"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/core/dynamic_library.hpp"
#include "platform/linux/core/fd.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"

namespace zybra::linux_platform {

namespace {

constexpr double kTimerHz = 1193182.0;
constexpr double kUnitSeconds = 65536.0 / kTimerHz / 32.0;  // 1/32 clock tick
constexpr unsigned kSampleRate = 48000;

// What the tone thread may take beyond the queued tones' own length before it counts as hung: a
// sound card's latency and drain, and the loading of ALSA.
constexpr auto kMargin = std::chrono::seconds(1);
// How often a wait for the thread looks at the termination signals.
constexpr auto kSignalLook = std::chrono::milliseconds(20);
// How long the end gives the thread to stop when it was not found hung.
constexpr auto kStopWait = std::chrono::milliseconds(250);

std::chrono::nanoseconds UnitsToDuration(int units) {
    return std::chrono::nanoseconds(static_cast<long long>(units * kUnitSeconds * 1e9));
}

// Where the pcspkr driver's input device appears.
constexpr const char* kSpeakerDevices = "/dev/input/by-path/*-event-spkr";

// The PC speaker, as the pcspkr driver offers it: an input device that takes EV_SND/SND_TONE.
class SpeakerSink : public ToneSink {
  public:
    explicit SpeakerSink(FileDescriptor fd) : fd_(std::move(fd)) {}
    ~SpeakerSink() override { Sound(0); }
    static std::unique_ptr<ToneSink> Find() {
        glob_t found{};
        std::unique_ptr<ToneSink> sink;
        if (glob(kSpeakerDevices, 0, nullptr, &found) == 0) {
            for (std::size_t i = 0; i < found.gl_pathc && !sink; ++i) {
                FileDescriptor fd(System().Open(found.gl_pathv[i], O_WRONLY | O_CLOEXEC, 0));
                if (fd.IsOpen()) {
                    sink = std::make_unique<SpeakerSink>(std::move(fd));
                }
            }
        }
        globfree(&found);
        return sink;
    }
    void Play(int frequencyHz, int units) override {
        Sound(SpeakerFrequency(frequencyHz));
        std::this_thread::sleep_for(UnitsToDuration(units));
        Sound(0);
    }
    void Drain() override {}

  private:
    // A tone the speaker does not take is not sounded; nothing else is to be done about it.
    void Sound(int hz) {
        input_event event{};
        event.type = EV_SND;
        event.code = SND_TONE;
        event.value = hz;
        [[maybe_unused]] const auto ignored = System().Write(fd_.Get(), &event, sizeof event);
    }
    FileDescriptor fd_;
};

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The part of ALSA the tones use, loaded with the first tone that needs the sound card.
// clang-format off
#define ZYBRA_ALSA_FUNCTIONS(X)                                                         \
    X(snd_lib_error_set_handler) X(snd_pcm_open) X(snd_pcm_set_params) X(snd_pcm_close) \
    X(snd_pcm_writei) X(snd_pcm_recover) X(snd_pcm_drain) X(snd_pcm_prepare)
// clang-format on
ZYBRA_FUNCTION_TABLE(Alsa, "libasound.so.2", ZYBRA_ALSA_FUNCTIONS);

// Whether there is a sound card or an ALSA configuration for the tones to go to; without either,
// ALSA is not even loaded.
bool SoundCardMayPlay() {
    struct stat info {};
    if (const char* configuration = std::getenv("ALSA_CONFIG_PATH"); configuration != nullptr) {
        return AlsaConfigurationIsFiles(configuration);
    }
    if (stat("/dev/snd", &info) == 0 || stat("/etc/asound.conf", &info) == 0) {
        return true;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr && stat((std::string(home) + "/.asoundrc").c_str(), &info) == 0;
}

// A square wave on ALSA's default PCM.
class AlsaSink : public ToneSink {
  public:
    AlsaSink(const Alsa& alsa, snd_pcm_t* pcm) : alsa_(alsa), pcm_(pcm) {}
    ~AlsaSink() override { alsa_.snd_pcm_close(pcm_); }

    static std::unique_ptr<ToneSink> Find() {
        const Alsa* alsa = SoundCardMayPlay() ? Alsa::Load() : nullptr;
        if (alsa == nullptr) {
            return nullptr;
        }
        alsa->snd_lib_error_set_handler(QuietAlsa);  // ALSA's messages never reach the screen
        snd_pcm_t* pcm = nullptr;
        if (alsa->snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            return nullptr;
        }
        if (alsa->snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                     kSampleRate, 1, 100000) < 0) {
            alsa->snd_pcm_close(pcm);
            return nullptr;
        }
        return std::make_unique<AlsaSink>(*alsa, pcm);
    }

    void Play(int frequencyHz, int units) override {
        const auto count = static_cast<std::size_t>(units * kUnitSeconds * kSampleRate + 0.5);
        const double period = kSampleRate / SoundingFrequency(frequencyHz);
        std::vector<std::int16_t> samples(count);
        for (std::size_t i = 0; i < count; ++i) {
            phase_ += 1.0;
            if (phase_ >= period) {
                phase_ -= period;
            }
            samples[i] = phase_ < period / 2 ? kAmplitude : static_cast<std::int16_t>(-kAmplitude);
        }
        std::size_t done = 0;
        while (done < count) {
            const snd_pcm_sframes_t n =
                alsa_.snd_pcm_writei(pcm_, samples.data() + done, count - done);
            if (n < 0) {
                if (alsa_.snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
                    return;  // a tone that cannot sound is dropped
                }
                continue;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    void Drain() override {
        alsa_.snd_pcm_drain(pcm_);
        alsa_.snd_pcm_prepare(pcm_);  // ready for the next tone
    }

  private:
    static constexpr std::int16_t kAmplitude = 6000;
    const Alsa& alsa_;
    snd_pcm_t* pcm_;
    double phase_ = 0;
};

// Whether some sink may take the tones; without one no thread is started and tones are dropped.
// It looks only for what FindSink would open, without loading ALSA.
bool SinkMayExist() {
    glob_t found{};
    const bool speaker = glob(kSpeakerDevices, 0, nullptr, &found) == 0;
    globfree(&found);
    return speaker || SoundCardMayPlay();
}

std::unique_ptr<ToneSink> FindSink() {
    if (auto speaker = SpeakerSink::Find()) {
        return speaker;
    }
    return AlsaSink::Find();
}

}  // namespace

double SoundingFrequency(int frequencyHz) {
    return kTimerHz / static_cast<double>(static_cast<long>(kTimerHz) / frequencyHz);
}

int SpeakerFrequency(int frequencyHz) {
    constexpr long kTimerTicks = static_cast<long>(kTimerHz);
    constexpr long kLowest = 21, kHighest = 32766;  // the driver sounds only these and between
    if (frequencyHz < kLowest || frequencyHz > kTimerTicks) {
        return 0;
    }
    // Of the frequencies with the PC's divisor, the highest is closest to the PC's pitch.
    const long pcDivisor = kTimerTicks / frequencyHz;
    const long frequency = std::min(kTimerTicks / pcDivisor, kHighest);
    return kTimerTicks / frequency == pcDivisor ? static_cast<int>(frequency) : 0;
}

LinuxTones::LinuxTones() = default;

LinuxTones::~LinuxTones() {
    std::unique_lock lock(queue_->mutex);
    queue_->stopping = true;
    queue_->tones.clear();
    queue_->changed.notify_all();
    if (!thread_.joinable()) {
        return;
    }
    const bool ended =
        !hung_ && queue_->changed.wait_for(lock, kStopWait, [this] { return queue_->ended; });
    lock.unlock();
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();  // it holds what it uses; the process ends without it
    }
}

void LinuxTones::SoundTone(int frequencyHz, double durationTicks) {
    const int units = platform::ToneUnits(frequencyHz, durationTicks);
    if (!sinkMayExist_) {
        sinkMayExist_ = SinkMayExist();
    }
    if (!*sinkMayExist_) {
        return;  // nothing could sound it
    }
    std::unique_lock lock(queue_->mutex);
    if (!thread_.joinable()) {
        thread_ = std::thread(&LinuxTones::Player, queue_);
    }
    if (hung_) {
        return;  // a tone that cannot sound is dropped
    }
    if (!WaitForPlayer(lock, [this] { return queue_->tones.size() < kQueueLength; })) {
        hung_ = true;
        return;
    }
    queue_->tones.push_back({frequencyHz, units});
    queue_->changed.notify_all();
}

void LinuxTones::Finish() {
    std::unique_lock lock(queue_->mutex);
    if (!thread_.joinable() || hung_) {
        return;
    }
    if (!WaitForPlayer(lock, [this] { return queue_->tones.empty() && !queue_->playing; })) {
        hung_ = true;
    }
}

template <typename Done>
bool LinuxTones::WaitForPlayer(std::unique_lock<std::mutex>& lock, Done done) {
    std::chrono::nanoseconds length = UnitsToDuration(queue_->playingUnits);
    for (const Tone& tone : queue_->tones) {
        length += UnitsToDuration(tone.units);
    }
    const auto deadline = std::chrono::steady_clock::now() + length + kMargin;
    while (!done()) {
        ThrowIfTerminated();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        queue_->changed.wait_until(lock, std::min(deadline, now + kSignalLook));
    }
    return true;
}

void LinuxTones::Player(std::shared_ptr<Queue> queue) {
    BlockHandledSignals();
    std::unique_ptr<ToneSink> sink = FindSink();
    std::unique_lock lock(queue->mutex);
    for (;;) {
        queue->changed.wait(lock, [&queue] { return queue->stopping || !queue->tones.empty(); });
        if (queue->stopping) {
            break;
        }
        const Tone tone = queue->tones.front();
        queue->tones.pop_front();
        queue->playing = true;
        queue->playingUnits = tone.units;
        const bool last = queue->tones.empty();
        lock.unlock();
        queue->changed.notify_all();
        if (sink && tone.units > 0) {
            sink->Play(tone.frequency, tone.units);
            if (last) {
                sink->Drain();
            }
        }
        lock.lock();
        queue->playing = false;
        queue->playingUnits = 0;
        queue->changed.notify_all();
    }
    lock.unlock();
    sink.reset();  // the speaker silenced, the sound card closed
    lock.lock();
    queue->ended = true;
    queue->changed.notify_all();
}

bool AlsaConfigurationIsFiles(const char* value) {
    std::string_view rest(value);
    do {
        const std::size_t colon = rest.find(':');
        const std::string file(rest.substr(0, colon));
        struct stat info {};
        if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return false;
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    } while (!rest.empty());
    return true;
}

}  // namespace zybra::linux_platform
