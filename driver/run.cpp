#include "driver/run.hpp"

#include <string_view>

#include "base/run_end.hpp"
#include "base/text.hpp"
#include "calendar/year_facts.hpp"
#include "driver/command_line.hpp"
#include "driver/help_screen.hpp"
#include "driver/text_to_number.hpp"
#include "driver/year_input.hpp"
#include "page/page_printer.hpp"

namespace zybra {

namespace {

// PC colours.
constexpr int kBlack = 0;
constexpr int kLightGrey = 7;
constexpr int kBrightWhite = 15;

}  // namespace

Run::Run(const Services& services)
    : services_(services), io_(services_.console, services_.keyboard) {}

void Run::Main() {
    PrepareConsole();
    SetBannerText();
    CaptureArgText();
    ShowHelpScreen();
    SplitArgText();
    ChoosePrinterPort();
    if (!ObtainYear()) {
        return EndRun();
    }
    ComputeYearFacts();
    ShowYearSummary();
    if (!ConfirmPrinting()) {
        return EndRun();
    }
    PlayRisingTones();
    io_.Write("Printing using LPT");
    io_.Write(PortDigit);
    io_.EndLine();
    FillDayGrid();
    BuildLineTemplates();
    PrintPage();
    // A device may learn only at the close that the page did not arrive (a printer that reset
    // the connection, a print queue, a render): close before success is reported.
    PrinterChannel.ClosePrinterChannel();
    FinishRun();
    EndRun();
}

void Run::PrepareConsole() {
    Console& console = services_.console;
    console.ShowCursor();
    console.SetCursorShape(6, 7);  // an underline in the two lowest scan lines
    console.SetColours(kBrightWhite, kBlack);
    console.ClearScreen();
}

void Run::SetBannerText() {
    BannerText = kBannerText;
}

void Run::CaptureArgText() {
    ArgText = zybra::CaptureArgText(services_.commandTail);
}

void Run::DrawTitleBar() {
    Console& console = services_.console;
    console.SetColours(kBlack, kLightGrey);
    io_.Write(TitleBarLine(BannerText, kTitleText));
    console.EndLine();
    console.SetColours(kLightGrey, kBlack);
}

void Run::ShowHelpScreen() {
    Console& console = services_.console;
    DrawTitleBar();
    console.MoveToRow(3);
    console.SetColours(kBrightWhite, kBlack);
    for (const std::string_view item : kHelpLines) {
        if (item == "EXIT") {
            break;
        }
        io_.Write(item);
        console.EndLine();
    }
    io_.WaitAndReadKey(false);  // the key is discarded
    console.ClearScreen();
    DrawTitleBar();
    console.SetColours(kBrightWhite, kBlack);
    console.MoveToRow(3);
}

void Run::SplitArgText() {
    ArgSplit split = zybra::SplitArgText(ArgText);
    if (split.switchPos == 0) {
        return;
    }
    PortDigit = std::move(split.portDigit);
    ArgText = std::move(split.yearText);
}

void Run::ChoosePrinterPort() {
    const PortChoice choice = zybra::ChoosePrinterPort(PortDigit);
    PortDigit = choice.portDigit;
    PrinterChannel.OpenPrinterChannel(services_.printers, choice.deviceName);
}

bool Run::ObtainYear() {
    if (ArgText.empty()) {
        PlayAttentionTone();
        YearText = ReadInputField(io_, "Enter year: ");
    } else {
        YearText = ArgText;
    }
    const auto rounded = RoundToInt16(TextToNumber(YearText));
    if (!rounded) {
        throw RunTimeError(kOverflow);
    }
    YearNumber = *rounded;
    if (YearNumber < 1) {
        TellStop("Invalid year, program terminated.");
        return false;
    }
    return true;
}

void Run::ComputeYearFacts() {
    YearFacts facts = zybra::ComputeYearFacts(YearNumber);
    LeapFlag = facts.LeapFlag;
    FirstWeekday = facts.FirstWeekday;
    FirstWeekdayName = std::move(facts.FirstWeekdayName);
}

void Run::ShowYearSummary() {
    io_.Write(YearText);
    io_.Write(" is a ");
    io_.Write(LeapFlag == 1 ? "leap" : "normal");
    io_.Write(" year and January 1st falls on a ");
    io_.Write(FirstWeekdayName);
    io_.Write(".");
    io_.EndLine();
}

bool Run::ConfirmPrinting() {
    PlayAttentionTone();
    io_.Write("Print now? (Y/n) ");
    ReadAnswerKey();
    if (AnswerKey == "N") {
        TellStop("Program Terminated by user.");
        return false;
    }
    return true;
}

void Run::ReadAnswerKey() {
    const std::string key = UpperCase(io_.WaitAndReadKey(true));
    AnswerKey = (key.empty() || static_cast<unsigned char>(key[0]) < 32) ? "" : key.substr(0, 1);
    io_.Write(AnswerKey);
    io_.EndLine();
}

void Run::FillDayGrid() {
    zybra::FillDayGrid(DayGrid, FirstWeekday, LeapFlag);
}

void Run::BuildLineTemplates() {
    Templates = zybra::BuildLineTemplates();
}

void Run::PrintPage() {
    PrinterChannel.NameJob(std::string(kTitleText) + " " + YearText);
    zybra::PrintPage(PrinterChannel, PageContent{YearText, BannerText, DayGrid, Templates});
}

void Run::FinishRun() {
    io_.EndLine();
    io_.Write("All done!");
    io_.EndLine();
    PlayRisingTones();
    services_.timer.WaitSeconds(2);
    services_.interpreter.RunCommand("exit");
}

void Run::EndRun() {
    PrinterChannel.ClosePrinterChannel();
}

void Run::TellStop(std::string_view message) {
    PlayErrorTone();
    io_.EndLine();  // an empty row
    io_.Write(message);
    io_.EndLine();
}

void Run::PlayAttentionTone() {
    services_.tones.SoundTone(770, 0.25);
}

void Run::PlayErrorTone() {
    services_.tones.SoundTone(200, 0.5);
}

void Run::PlayRisingTones() {
    services_.tones.SoundTone(1500, 0.5);
    services_.tones.SoundTone(2000, 0.5);
}

}  // namespace zybra
