// Fakes of the platform services, driven by tests: scripted keys, recorded tones, a clock that
// only counts, and printers in memory.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_interpreter.hpp"
#include "platform/keyboard.hpp"
#include "platform/printer_devices.hpp"
#include "platform/screen_model.hpp"
#include "platform/timer.hpp"
#include "platform/tones.hpp"

namespace zybra {

// The fake console is the screen model itself, counting the times it is handed back.
class FakeConsole : public platform::ScreenModel {
  public:
    void Restore() override { ++restores; }
    void CopyReport(std::string_view line) override { copies.emplace_back(line); }
    bool RewritesRowsInPlace() const override { return inPlace; }
    int restores = 0;
    std::vector<std::string> copies;  // the report lines sent to the error stream
    bool inPlace = true;              // false: as for a log, where each change is a line
};

// Keys typed in order; a Ctrl+Break can stand between them. When the script is used up, input
// has ended.
class FakeKeyboard : public platform::Keyboard {
  public:
    FakeKeyboard& Type(const std::string& keys);  // one key per character
    FakeKeyboard& Key(const std::string& key);    // one key, e.g. {0, 59} for F1
    FakeKeyboard& Break();

    bool KeyWaiting() override;
    std::string ReadKey() override;
    void WaitForKey(bool wakeOnBreak) override;
    bool TakeBreak() override;
    void DiscardKeys() override;

    std::function<void()> onWait;  // called whenever the program waits for a key; may throw

  private:
    void TakeBreaksUpFront();
    std::deque<std::optional<std::string>> script_;  // nullopt: Ctrl+Break
    bool breakFlag_ = false;
};

class FakeTones : public platform::Tones {
  public:
    struct Tone {
        int frequency;
        int units;  // 1/32 clock tick
        bool operator==(const Tone&) const = default;
    };
    void SoundTone(int frequencyHz, double durationTicks) override;
    void Finish() override { finished = true; }

    std::vector<Tone> played;
    bool finished = false;
};

class FakeTimer : public platform::Timer {
  public:
    void WaitSeconds(int seconds) override { waits.push_back(seconds); }
    std::vector<int> waits;
};

class FakeCommandInterpreter : public platform::CommandInterpreter {
  public:
    void RunCommand(const std::string& command) override { commands.push_back(command); }
    std::vector<std::string> commands;
};

// Printers in memory. A device can refuse to open, or refuse a write from a given one on; its
// close follows a scripted job: it tells lines and statuses, then ends as the script says.
class FakePrinterDevices : public platform::PrinterDevices {
  public:
    struct Record {
        std::string bytes;
        std::vector<std::size_t> writeSizes;
        bool closed = false;    // Close was called: the job is finished
        int closes = 0;         // how often Close was called
        bool released = false;  // the program let go of the device, closed or not
    };
    // One thing the close tells while it follows the job.
    struct ProgressStep {
        enum Kind { kTell, kStatus, kHeld } kind;
        std::string text;
    };

    std::unique_ptr<platform::PrinterDevice> Open(std::string_view name) override;

    std::map<std::string, Record, std::less<>> devices;  // by name, once opened
    std::vector<std::string> opened;
    std::optional<int> openError;
    std::string openTarget, openReason, openHint;  // what the failed open says
    std::optional<int> writeError;
    std::size_t failingWrite = 0;  // 0-based index of the first write refused
    // The close: each step told in order, `afterStep` called after each (a test looks at the
    // screen there); then `closeEnd`, which may raise what a device raises (Ctrl+Break, a
    // signal); then `closeError` raised, or `closeDelivery` returned.
    std::vector<ProgressStep> closeProgress;
    std::function<void()> afterStep;
    std::function<void()> closeEnd;
    std::optional<int> closeError;  // a failure the device reports only when closed
    platform::Delivery closeDelivery = platform::Delivery::kOnPaper;
};

}  // namespace zybra
