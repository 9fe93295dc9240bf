// One run of the program: its program-wide values and the steps that read and write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/month_grid.hpp"
#include "calendar/year_facts.hpp"
#include "driver/dialogue_io.hpp"
#include "page/line_templates.hpp"
#include "page/printer_channel.hpp"
#include "platform/command_interpreter.hpp"
#include "platform/console.hpp"
#include "platform/keyboard.hpp"
#include "platform/printer_devices.hpp"
#include "platform/timer.hpp"
#include "platform/tones.hpp"

namespace zybra::driver {

struct Services {
    platform::Console& console;
    platform::Keyboard& keyboard;
    platform::Tones& tones;
    platform::Timer& timer;
    platform::CommandInterpreter& interpreter;
    platform::PrinterDevices& printers;
    std::string
        commandTail;  // code page 437, as the program's name was followed on the command line
};

// How a run ended.
struct RunEnd {
    enum class Way {
        kOrderly,       // printed, declined, or an invalid year
        kBreak,         // Ctrl+Break: silent
        kRunTimeError,  // reported as "Error N"
        kSignal,        // a termination signal: the program dies of it
    };
    Way way = Way::kOrderly;
    int number = 0;                     // the error number, or the signal
    std::optional<RunTimeError> error;  // a run-time error's facts
};

class Run {
  public:
    // `services` must outlive the run.
    explicit Run(const Services& services);

    // The whole run, from the console's preparation to EndRun, which every way out goes through;
    // nothing escapes.
    RunEnd Main();

  private:
    // The steps from the console's preparation to FinishRun; an early end returns or throws.
    void Steps();

    void PrepareConsole();
    void SetBannerText();
    void CaptureArgText();
    void ShowHelpScreen();
    void SplitArgText();
    void ChoosePrinterPort();
    bool ObtainYear();  // false: rejected
    void ComputeYearFacts();
    void ShowYearSummary();
    bool ConfirmPrinting();  // false: declined
    void ReadAnswerKey();
    void FillDayGrid();
    void BuildLineTemplates();
    void PrintPage();
    // The close after the page: a device that keeps jobs follows its job to paper here, its lines
    // and status on the screen, and the status row is cleared on every way out. A failure the
    // device reports is thrown, as is Ctrl+Break. Returns the line that ends the run: "All done!"
    // for a page on paper, or when a held job will print (its lines parted at LF).
    std::string FollowJobToPaper();
    // The closing line after an empty row, the rising tones, the wait and the command; a held job
    // ends the run as a page does, its line in place of "All done!".
    void FinishRun(std::string_view closingLine);
    // Closes the channel, reports an error, lets the tones finish and hands the screen back.
    // A failure that the channel reports only at its close becomes the run's end.
    void EndRun(RunEnd& end);

    // The channel's close at the end of the run, when the steps left it open (nothing was
    // printed, or the run was cut); nothing happens once it is closed.
    void CloseChannel(RunEnd::Way way);
    // The error tone, an empty row and the message of an orderly early end.
    void TellStop(std::string_view message);
    void PlayAttentionTone();
    void PlayErrorTone();
    void PlayRisingTones();

    const Services& services_;  // the platform; given to the constructor
    DialogueIO io_;             // the screen and keyboard of services_, watching for Ctrl+Break

    std::string_view bannerText_;     // "ZYBRA v 4.0", fixed; set by SetBannerText
    std::string argText_;             // set by CaptureArgText, cut to the year by SplitArgText
    std::string portDigit_;           // "1" to "3"; set by SplitArgText and ChoosePrinterPort
    page::Channel printerChannel_;    // the printer; opened by ChoosePrinterPort, closed by EndRun
    std::string yearText_;            // the year as given, never re-formatted; set by ObtainYear
    std::int16_t yearNumber_ = 0;     // yearText_ as a whole number; set by ObtainYear
    calendar::YearFacts facts_;       // leap year and 1 January's weekday; set by ComputeYearFacts
    std::string answerKey_;           // the answer, upper-cased, or empty; set by ReadAnswerKey
    calendar::DayGridTable dayGrid_;  // the day labels of every month; set by FillDayGrid
    page::LineTemplates templates_;   // the six box lines, fixed; set by BuildLineTemplates
};

}  // namespace zybra::driver
