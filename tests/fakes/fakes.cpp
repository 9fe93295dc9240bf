/*
 * Plays back what a test has scripted and records what the program did. The keyboard works through
 * one queue in which keys and Ctrl+Breaks stand in order, and a Break becomes pending only once a
 * wait finds it at the front. A printer device keeps no data itself: it writes into its owner's
 * record and reads the owner's script at each call, so a test can change the script after opening.
 * The owner must therefore outlive its devices.
 */
#include "tests/fakes/fakes.hpp"

#include "base/run_end.hpp"

namespace zybra {

FakeKeyboard& FakeKeyboard::Type(const std::string& keys) {
    for (const char c : keys) {
        script_.emplace_back(std::string(1, c));
    }
    return *this;
}

FakeKeyboard& FakeKeyboard::Key(const std::string& key) {
    script_.emplace_back(key);
    return *this;
}

FakeKeyboard& FakeKeyboard::Break() {
    script_.emplace_back(std::nullopt);
    return *this;
}

// Breaks in a row merge into one pending flag. A Break behind a key stays in the script until that
// key has been taken.
void FakeKeyboard::TakeBreaksUpFront() {
    while (!script_.empty() && !script_.front()) {
        breakFlag_ = true;
        script_.pop_front();
    }
}

// False when a Break is at the front, even if keys follow it.
bool FakeKeyboard::KeyWaiting() {
    return !script_.empty() && script_.front().has_value();
}

// Does not wait: with the script used up or a Break next, it returns an empty string and removes
// nothing.
std::string FakeKeyboard::ReadKey() {
    if (!KeyWaiting()) {
        return "";
    }
    std::string key = *script_.front();
    script_.pop_front();
    return key;
}

// The hook runs first, so it can still add keys or throw before the script is looked at. A Break
// that is not to wake the caller stays pending while the wait goes on to what follows it.
void FakeKeyboard::WaitForKey(bool wakeOnBreak) {
    if (onWait) {
        onWait();
    }
    if (wakeOnBreak && breakFlag_) {
        return;
    }
    TakeBreaksUpFront();
    if (wakeOnBreak && breakFlag_) {
        return;
    }
    // The front is now a key or there is nothing left. A script of one Break with `wakeOnBreak`
    // false ends here with the error, the flag still set.
    if (script_.empty()) {
        throw RunTimeError(kInputPastEnd);
    }
}

bool FakeKeyboard::TakeBreak() {
    const bool was = breakFlag_;
    breakFlag_ = false;
    return was;
}

// Stops at the first Break, so neither it nor the keys after it are lost.
void FakeKeyboard::DiscardKeys() {
    while (KeyWaiting()) {
        script_.pop_front();
    }
}

void FakeTones::SoundTone(int frequencyHz, double durationTicks) {
    played.push_back({frequencyHz, platform::ToneUnits(frequencyHz, durationTicks)});
}

namespace {

class FakeDevice : public platform::PrinterDevice {
  public:
    FakeDevice(FakePrinterDevices& owner, FakePrinterDevices::Record& record)
        : owner_(owner), record_(record) {}
    ~FakeDevice() override { record_.released = true; }

    void Write(std::string_view bytes) override {
        // The count of accepted writes is the index of this one. With `failingWrite` 2, writes 0
        // and 1 are recorded and the third throws; a refused write is not counted, so later ones
        // fail too while `writeError` is set.
        if (owner_.writeError && record_.writeSizes.size() >= owner_.failingWrite) {
            throw RunTimeError(*owner_.writeError);
        }
        record_.bytes += bytes;
        record_.writeSizes.push_back(bytes.size());
    }
    platform::Delivery Close(platform::JobProgress& progress) override {
        // Recorded before the script runs, so a close that ends in an error still counts as
        // called.
        record_.closed = true;
        ++record_.closes;
        for (const FakePrinterDevices::ProgressStep& step : owner_.closeProgress) {
            switch (step.kind) {
                case FakePrinterDevices::ProgressStep::kTell:
                    progress.Tell(step.text);
                    break;
                case FakePrinterDevices::ProgressStep::kStatus:
                    progress.Status(step.text);
                    break;
                case FakePrinterDevices::ProgressStep::kHeld:
                    progress.Held(step.text);
                    break;
            }
            if (owner_.afterStep) {
                owner_.afterStep();
            }
        }
        if (owner_.closeEnd) {
            owner_.closeEnd();
        }
        if (owner_.closeError) {
            throw RunTimeError(*owner_.closeError);
        }
        return owner_.closeDelivery;
    }

  private:
    FakePrinterDevices& owner_;
    FakePrinterDevices::Record& record_;
};

}  // namespace

std::unique_ptr<platform::PrinterDevice> FakePrinterDevices::Open(std::string_view name) {
    // A refused open leaves no trace in `opened` or `devices`.
    if (openError) {
        throw RunTimeError(*openError,
                           {.target = openTarget, .reason = openReason, .hint = openHint});
    }
    opened.emplace_back(name);
    // Opening a name again continues its old record. The device may hold this reference because a
    // map's elements stay in place when others are added.
    Record& record = devices[std::string(name)];
    return std::make_unique<FakeDevice>(*this, record);
}

}  // namespace zybra
