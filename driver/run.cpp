#include "driver/run.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <typeinfo>

#include "base/run_end.hpp"
#include "base/text.hpp"
#include "driver/command_line.hpp"
#include "driver/help_screen.hpp"
#include "driver/job_screen.hpp"
#include "driver/text_to_number.hpp"
#include "driver/year_input.hpp"
#include "page/page_printer.hpp"

namespace zybra::driver {

namespace {

RunEnd Ended(RunEnd::Way way, int number = 0) {
    RunEnd end;
    end.way = way;
    end.number = number;
    return end;
}

RunEnd EndedBy(const RunTimeError& error) {
    RunEnd end = Ended(RunEnd::Way::kRunTimeError, error.Number());
    end.error = error;
    return end;
}

// A type's name as the source spells it ("std::out_of_range"), else as the compiler keeps it.
std::string TypeName(const std::type_info& type) {
    int status = -1;
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name != nullptr ? name.get() : type.name();
}

// What the handler being run caught: its type, and its own text where it has one
// ("std::out_of_range: array::at", "int"). Only for a catch handler.
std::string CaughtText() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    std::string text = type != nullptr ? TypeName(*type) : "an exception of unknown type";
    try {
        throw;
    } catch (const std::exception& exception) {
        text += ": ";
        text += exception.what();
    } catch (...) {  // NOLINT(bugprone-empty-catch): no text of its own
    }
    return text;
}

// A failure inside the program that the library raised (std::system_error when no thread can be
// had, std::length_error, std::out_of_range): "Out of memory" is the one number for such a
// failure, every other one blaming the printer, the input or the year; the reason names what was
// caught. Only for a catch handler.
RunEnd EndedInsideTheProgram() {
    try {
        return EndedBy(RunTimeError(kOutOfMemory, {.reason = CaughtText()}));
    } catch (...) {  // no memory even for the text
        return EndedBy(RunTimeError(kOutOfMemory));
    }
}

// Runs `step` and tells how it ended.
template <typename Step>
RunEnd Attempt(Step step) {
    using Way = RunEnd::Way;
    try {
        step();
        return {};
    } catch (const BreakEnd&) {
        return Ended(Way::kBreak);
    } catch (const RunTimeError& error) {
        return EndedBy(error);
    } catch (const TerminationSignal& signal) {
        return Ended(Way::kSignal, signal.Signal());
    } catch (const std::bad_alloc&) {
        return EndedBy(RunTimeError(kOutOfMemory));
    } catch (...) {
        return EndedInsideTheProgram();
    }
}

// For the steps of the end, which nothing may stop.
template <typename Step>
void Quietly(Step step) {
    try {
        step();
    } catch (...) {  // NOLINT(bugprone-empty-catch): already ending
    }
}

}  // namespace

Run::Run(const Services& services)
    : services_(services), io_(services.console, services.keyboard) {}

RunEnd Run::Main() {
    RunEnd end = Attempt([this] { Steps(); });
    EndRun(end);
    return end;
}

void Run::Steps() {
    PrepareConsole();
    SetBannerText();
    CaptureArgText();
    ShowHelpScreen();
    SplitArgText();
    ChoosePrinterPort();
    if (!ObtainYear()) {
        return;
    }
    ComputeYearFacts();
    ShowYearSummary();
    if (!ConfirmPrinting()) {
        return;
    }
    PlayRisingTones();
    io_.Write("Printing using LPT");
    io_.Write(portDigit_);
    io_.EndLine();
    FillDayGrid();
    BuildLineTemplates();
    PrintPage();
    // A device may learn only at the close that the page did not arrive (a printer that reset
    // the connection, a print queue, a render): closed before success is reported.
    FinishRun(FollowJobToPaper());
}

void Run::PrepareConsole() {
    io_.ShowCursor();
    io_.SetCursorShape(6, 7);  // an underline in the two lowest scan lines
    io_.SetColours(kBrightWhite, kBlack);
    io_.ClearScreen();
}

void Run::SetBannerText() {
    bannerText_ = help_screen::kBannerText;
}

void Run::CaptureArgText() {
    argText_ = command_line::CaptureArgText(services_.commandTail);
}

void Run::ShowHelpScreen() {
    help_screen::ShowHelpScreen(io_, bannerText_);
}

void Run::SplitArgText() {
    command_line::ArgSplit split = command_line::SplitArgText(argText_);
    if (split.switchPos == 0) {
        return;
    }
    portDigit_ = std::move(split.portDigit);
    argText_ = std::move(split.yearText);
}

void Run::ChoosePrinterPort() {
    const command_line::PortChoice choice = command_line::ChoosePrinterPort(portDigit_);
    portDigit_ = choice.portDigit;
    printerChannel_.OpenPrinterChannel(services_.printers, choice.deviceName);
}

bool Run::ObtainYear() {
    if (argText_.empty()) {
        PlayAttentionTone();
        yearText_ = ReadInputField(io_, "Enter year: ");
    } else {
        yearText_ = argText_;
    }
    const auto rounded = RoundToInt16(TextToNumber(yearText_));
    if (!rounded) {
        throw RunTimeError(kOverflow);
    }
    yearNumber_ = *rounded;
    if (yearNumber_ < 1) {
        TellStop("Invalid year, program terminated.");
        return false;
    }
    return true;
}

void Run::ComputeYearFacts() {
    facts_ = calendar::ComputeYearFacts(yearNumber_);
}

void Run::ShowYearSummary() {
    io_.Write(yearText_);
    io_.Write(" is a ");
    io_.Write(facts_.LeapFlag == 1 ? "leap" : "normal");
    io_.Write(" year and January 1st falls on a ");
    io_.Write(facts_.FirstWeekdayName);
    io_.Write(".");
    io_.EndLine();
}

bool Run::ConfirmPrinting() {
    PlayAttentionTone();
    io_.Write("Print now? (Y/n) ");
    ReadAnswerKey();
    if (answerKey_ == "N") {
        TellStop("Program Terminated by user.");
        return false;
    }
    return true;
}

void Run::ReadAnswerKey() {
    const std::string key = UpperCase(io_.WaitAndReadKey(true));
    answerKey_ = (key.empty() || static_cast<unsigned char>(key[0]) < 32) ? "" : key.substr(0, 1);
    io_.Write(answerKey_);
    io_.EndLine();
}

void Run::FillDayGrid() {
    calendar::FillDayGrid(dayGrid_, facts_.FirstWeekday, facts_.LeapFlag);
}

void Run::BuildLineTemplates() {
    templates_ = page::BuildLineTemplates();
}

void Run::PrintPage() {
    printerChannel_.NameJob(std::string(help_screen::kTitleText) + " " + yearText_);
    page::PrintPage(printerChannel_,
                    page::PageContent{yearText_, bannerText_, dayGrid_, templates_});
}

std::string Run::FollowJobToPaper() {
    JobScreen screen(io_);
    try {
        const platform::Delivery delivery = printerChannel_.ClosePrinterChannel(screen);
        screen.ClearStatus();
        if (delivery != platform::Delivery::kHeld) {
            return "All done!";
        }
        return screen.HeldLine().empty() ? "The job is held." : screen.HeldLine();
    } catch (...) {
        Quietly([&screen] { screen.ClearStatus(); });  // before the report, if any
        throw;
    }
}

void Run::FinishRun(std::string_view closingLine) {
    io_.EndLine();
    for (const std::string_view line : LinesOf(closingLine)) {
        io_.Write(line);
        io_.EndLine();
    }
    PlayRisingTones();
    services_.timer.WaitSeconds(2);
    services_.interpreter.RunCommand("exit");
}

void Run::EndRun(RunEnd& end) {
    using Way = RunEnd::Way;
    if (end.way == Way::kOrderly) {
        end = Attempt([this] { CloseChannel(Way::kOrderly); });
    } else {
        CloseChannel(end.way);
    }
    if (end.way == Way::kRunTimeError) {
        const RunEnd reporting = Attempt([&] { io_.ReportRunTimeError(*end.error); });
        if (reporting.way == Way::kSignal) {
            end = reporting;  // nothing swallows a termination signal, not even the report
        }
    }
    if (end.way != Way::kSignal) {  // a signal does not wait for the tones
        Quietly([this] { services_.tones.Finish(); });
    }
    Quietly([this] { io_.Restore(); });
}

void Run::CloseChannel(RunEnd::Way way) {
    platform::NoProgress quiet;
    switch (way) {
        case RunEnd::Way::kOrderly:
            printerChannel_.ClosePrinterChannel(quiet);  // a failure the device reports is thrown
            return;
        case RunEnd::Way::kBreak:
            Quietly([this, &quiet] { printerChannel_.ClosePrinterChannel(quiet); });
            return;
        case RunEnd::Way::kRunTimeError:
        case RunEnd::Way::kSignal:
            printerChannel_.Release();  // the device is let go, its job not finished
            return;
    }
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

}  // namespace zybra::driver
