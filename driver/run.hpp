// One run of the program: its program-wide values and the steps that read and write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/month_grid.hpp"
#include "driver/dialogue_io.hpp"
#include "page/line_templates.hpp"
#include "page/printer_channel.hpp"
#include "platform/command_interpreter.hpp"
#include "platform/console.hpp"
#include "platform/keyboard.hpp"
#include "platform/printer_devices.hpp"
#include "platform/timer.hpp"
#include "platform/tones.hpp"

namespace zybra {

struct Services {
    Console& console;
    Keyboard& keyboard;
    Tones& tones;
    Timer& timer;
    CommandInterpreter& interpreter;
    PrinterDevices& printers;
    std::string
        commandTail;  // code page 437, as the program's name was followed on the command line
};

class Run {
  public:
    explicit Run(const Services& services);

    // The whole run, from the console's preparation to `EndRun`; it returns when the run has
    // ended. Early ends travel as BreakEnd, RunTimeError or TerminationSignal.
    void Main();

    void PrepareConsole();
    void SetBannerText();
    void CaptureArgText();
    void DrawTitleBar();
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
    void FinishRun();
    // Closes the channel; the run goes no further.
    void EndRun();

    std::string BannerText;
    std::string ArgText;
    std::string PortDigit;
    Channel PrinterChannel;
    std::string YearText;
    std::int16_t YearNumber = 0;
    std::int16_t LeapFlag = 0;
    std::int16_t FirstWeekday = 0;
    std::string FirstWeekdayName;
    DayGridTable DayGrid;
    LineTemplates Templates;
    std::string AnswerKey;

  private:
    // The error tone, an empty row and the message of an orderly early end.
    void TellStop(std::string_view message);
    void PlayAttentionTone();
    void PlayErrorTone();
    void PlayRisingTones();

    Services services_;
    DialogueIO io_;
};

}  // namespace zybra
