#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/run_end.hpp"
#include "driver/program.hpp"
#include "tests/fakes/fakes.hpp"

namespace zybra::driver {
namespace {

using Tone = FakeTones::Tone;
// The tones tell how far a run got. Attention comes first, the error tone follows a refused year
// or a declined question, and the two rising tones sound as a pair, once when printing starts and
// again after "All done!".
const Tone kAttention{770, 8};
const Tone kError{200, 16};
const Tone kRise1{1500, 16};
const Tone kRise2{2000, 16};

// The fakes of one run, and the screen's rows as a test reads them.
struct RunFakes {
    ProgramOutcome RunWith(const std::string& tail) {
        return RunProgram(Services{console, keyboard, tones, timer, interpreter, printers, tail});
    }
    // A row without its trailing blanks.
    std::string Row(int row) const {
        std::string text = console.RowText(row);
        return text.erase(text.find_last_not_of(' ') + 1);
    }
    // Rows `first` to the cursor's, joined by "|".
    std::string Rows(int first) const {
        std::string rows;
        for (int row = first; row <= console.CursorRow(); ++row) {
            if (row > first) {
                rows += '|';
            }
            rows += Row(row);
        }
        return rows;
    }

    FakeConsole console;
    FakeKeyboard keyboard;
    FakeTones tones;
    FakeTimer timer;
    FakeCommandInterpreter interpreter;
    FakePrinterDevices printers;
};

// GoogleTest builds a new fixture object for each TEST_F, so the inherited fakes start fresh in
// each test. Deriving from RunFakes lets the tests use them and the row helpers by their plain
// names.
class RunTest : public ::testing::Test, public RunFakes {
  protected:
    const FakePrinterDevices::Record& Printer(const std::string& name) {
        return printers.devices[name];
    }
};

TEST_F(RunTest, YearOnTheCommandLinePrintsThePage) {
    keyboard.Type("x\r");  // dismiss the help screen, then Enter at the question
    const ProgramOutcome outcome = RunWith(" 1993 /P2");
    EXPECT_EQ(outcome.exitStatus, 0);
    // 5 + 63 + 11 characters make 79, so the title bar stops one column short of the 80-column
    // row.
    EXPECT_EQ(Row(1), "ZYBRA" + std::string(63, ' ') + "ZYBRA v 4.0");
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(Row(3), "1993 is a normal year and January 1st falls on a Friday.");
    EXPECT_EQ(Row(4), "Print now? (Y/n)");
    EXPECT_EQ(Row(5), "Printing using LPT2");
    EXPECT_EQ(Row(6), "");
    EXPECT_EQ(Row(7), "All done!");
    EXPECT_EQ(console.CursorRow(), 8);
    EXPECT_EQ(printers.opened, std::vector<std::string>{"LPT2"});
    EXPECT_EQ(Printer("LPT2").bytes.size(), 12882u);
    EXPECT_EQ(Printer("LPT2").bytes.back(), '\x0C');
    EXPECT_TRUE(Printer("LPT2").closed);
    // The first rising pair belongs to the start of printing and the second to "All done!". A run
    // whose close fails stops after the first pair, as the device failure cases show.
    EXPECT_EQ(tones.played, (std::vector<Tone>{kAttention, kRise1, kRise2, kRise1, kRise2}));
    EXPECT_TRUE(tones.finished);
    EXPECT_EQ(timer.waits, std::vector<int>{2});
    EXPECT_EQ(interpreter.commands, std::vector<std::string>{"exit"});
    EXPECT_EQ(console.restores, 1);
}

TEST_F(RunTest, TypedYearWithTrailingBlankAndAnswerY) {
    // The keys are x for the help screen, the year with two blanks before and one after it, Enter,
    // and then y. No Enter follows the y, so the question must take a single key.
    keyboard.Type("x  2000 \ry");
    EXPECT_EQ(RunWith("").exitStatus, 0);
    EXPECT_EQ(Row(3), "Enter year:   2000");
    // The leading blanks are dropped but the trailing one stays part of the year, hence two blanks
    // before "is". The row above still shows the year as it was typed.
    EXPECT_EQ(Row(4), "2000  is a leap year and January 1st falls on a Saturday.");
    EXPECT_EQ(Row(5), "Print now? (Y/n) Y");
    EXPECT_EQ(Row(6), "Printing using LPT1");
    EXPECT_EQ(tones.played.front(), kAttention);
    // The sum is 12883, one more than the 12882 bytes of the 1993 page, just as "2000 " with its
    // blank is one character longer than "1993".
    EXPECT_EQ(Printer("LPT1").bytes.size(), 12867u + 5 + 11);
}

TEST_F(RunTest, ExtendedKeysAndEscGoAhead) {
    // The first answer is built from a list of characters because it begins with a zero byte; made
    // from a C string literal, it would end there and be empty.
    for (const std::string& answer :
         {std::string{'\0', 59}, std::string("\x1B"), std::string(" ")}) {
        // The screen, keys, tones and devices are new for each answer, since the row and the byte
        // count are checked per answer. The timer and interpreter stay the fixture's and pile up
        // records, so they can't be checked here.
        FakeConsole screen;
        FakeKeyboard keys;
        FakeTones beeps;
        FakePrinterDevices devices;
        keys.Type("x").Key(answer);
        RunProgram(Services{screen, keys, beeps, timer, interpreter, devices, " 1993"});
        EXPECT_EQ(devices.devices["LPT1"].bytes.size(), 12882u);
        // RowText keeps the trailing blanks, so the whole row is compared: the question with its
        // blank takes 17 columns and 63 more make 80.
        EXPECT_EQ(screen.RowText(4),
                  "Print now? (Y/n) " + std::string(63, ' '));  // nothing echoed but a blank
    }
}

TEST_F(RunTest, DecliningPrintsNothing) {
    keyboard.Type("xn");
    EXPECT_EQ(RunWith(" 1993 /P3").exitStatus, 0);
    EXPECT_EQ(Row(4), "Print now? (Y/n) N");
    EXPECT_EQ(Row(5), "");
    EXPECT_EQ(Row(6), "Program Terminated by user.");
    EXPECT_EQ(tones.played, (std::vector<Tone>{kAttention, kError}));
    // The device was chosen and opened before the question was asked, so declining still closes
    // it, with no bytes sent.
    EXPECT_EQ(Printer("LPT3").bytes, "");
    EXPECT_TRUE(Printer("LPT3").closed);
    EXPECT_TRUE(interpreter.commands.empty());
}

TEST_F(RunTest, InvalidYearsEndTheRunWithTheirMessage) {
    // The empty entry is Enter alone at the prompt. The fractions matter as well: 0.5 is refused
    // just like 0, so it must not be rounded up to the year 1.
    for (const std::string typed : {"", "0", "-3", "abc", "0.4", "0.5"}) {
        FakeConsole screen;
        FakeKeyboard keys;
        FakeTones beeps;
        FakePrinterDevices devices;
        keys.Type("x" + typed + "\r");
        const auto outcome =
            RunProgram(Services{screen, keys, beeps, timer, interpreter, devices, ""});
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(screen.RowText(4), std::string(80, ' ')) << typed;
        // The prompt stands on row 3, row 4 stays blank, and the message has exactly 33
        // characters. Its row is cut to that length because RowText returns all 80 columns.
        EXPECT_EQ(screen.RowText(5).substr(0, 33), "Invalid year, program terminated.") << typed;
        EXPECT_EQ(beeps.played, (std::vector<Tone>{kAttention, kError})) << typed;
        EXPECT_EQ(devices.devices["LPT1"].bytes, "");
        EXPECT_TRUE(devices.devices["LPT1"].closed);
    }
}

TEST_F(RunTest, YearBeyondSixteenBitsIsAnOverflowError) {
    // The largest year that fits is 32767. The last value lies between it and 32768 and must
    // overflow, while 0.5 in the test above counts as 0; both fit rounding a half to the even
    // neighbour. The exponent form must be read as a number too, not refused as text.
    for (const std::string tail : {" 40000", " 1E9", " 32767.5"}) {
        FakeConsole screen;
        FakeKeyboard keys;
        keys.Type("x");
        FakePrinterDevices devices;
        const auto outcome =
            RunProgram(Services{screen, keys, tones, timer, interpreter, devices, tail});
        // A run-time error ends the run with its own number as the exit status, the same number
        // the report shows.
        EXPECT_EQ(outcome.exitStatus, 6) << tail;
        // The message is 17 characters long. Comparing 19 includes two blanks after it, which
        // shows that no further detail was appended.
        EXPECT_EQ(screen.RowText(3).substr(0, 19), "Error 6: Overflow  ") << tail;
        // Reports are written in colour 7 on 0, unlike the dialogue, which uses foreground 15.
        EXPECT_EQ(screen.At(3, 1).foreground, 7);
        EXPECT_EQ(screen.At(3, 1).background, 0);
        EXPECT_EQ(devices.devices["LPT1"].bytes, "");
    }
}

TEST_F(RunTest, RadixYearIsShownAndPrintedAsTyped) {
    keyboard.Type("x\r");
    RunWith(" &h7ca");
    // &H7CA is 7 * 256 + 12 * 16 + 10 = 1994, and the weekday is worked out from that value. The
    // text shown stays in radix form, with its letters in upper case.
    EXPECT_EQ(Row(3), "&H7CA is a normal year and January 1st falls on a Saturday.");
    EXPECT_NE(Printer("LPT1").bytes.find(std::string(64, ' ') + "&H7CA\r\n"), std::string::npos);
}

TEST_F(RunTest, HelpScreenLayoutAndColours) {
    std::vector<std::string> rows;
    bool seen = false;
    // The help screen is gone once the run is over, so its rows are copied while the program waits
    // for the key that dismisses it. The hook must be set before the run, and it writes to locals
    // that outlive the run.
    keyboard.onWait = [&] {
        // The question waits for a key too. Without this guard its screen would add another 25
        // rows and be held against the help screen's colours.
        if (seen)
            return;
        seen = true;
        for (int row = 1; row <= 25; ++row) rows.push_back(Row(row));
        EXPECT_EQ(console.At(1, 1).foreground, 0);
        EXPECT_EQ(console.At(1, 1).background, 7);
        EXPECT_EQ(console.At(1, 79).background, 7);
        EXPECT_EQ(console.At(1, 80).foreground, 15);  // the 80th column keeps the cleared screen
        EXPECT_EQ(console.At(1, 80).background, 0);
        EXPECT_EQ(console.At(3, 1).foreground, 15);
        EXPECT_EQ(console.CursorRow(), 23);
        EXPECT_TRUE(console.CursorVisible());
        EXPECT_EQ(console.CursorFirstScanLine(), 6);
        EXPECT_EQ(console.CursorLastScanLine(), 7);
    };
    keyboard.Type("xn");
    RunWith(" 1993");
    // The rows are indexed below, so the test has to stop here if the hook did not fill them; an
    // EXPECT would go on and read past the end.
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[2], "Send comments to:");
    EXPECT_EQ(rows[8], "SYNTAX: ZYBRA [year] /P#");
    EXPECT_EQ(rows[9], "  - Year is optional.  If omitted, you will be asked for year.");
    EXPECT_EQ(rows[21], "Press a key to continue...");
    // These are screen rows counted from 1, while the vector counts from 0, so rows[21] above is
    // row 22.
    for (const int blank : {2, 5, 8, 12, 16, 20, 21, 23, 24, 25}) {
        EXPECT_EQ(rows[static_cast<std::size_t>(blank - 1)], "") << "row " << blank;
    }
    // After the key: a fresh screen, the title bar again, the dialogue from row 3.
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(Row(3).substr(0, 4), "1993");
    EXPECT_EQ(console.At(3, 1).foreground, 15);
}

TEST_F(RunTest, BreakAtTheHelpScreenEndsAtTheNextKey) {
    // The break comes before the x, yet the x is still what ends the wait. The year after it is
    // never asked for, so row 22 keeps the help screen's last line and no tone sounds.
    keyboard.Break().Type("x1993\r");
    EXPECT_EQ(RunWith("").exitStatus, 0);
    EXPECT_EQ(Row(22), "Press a key to continue...");  // the help screen stays, silently
    EXPECT_TRUE(tones.played.empty());
    EXPECT_TRUE(Printer("LPT1").bytes.empty());
    EXPECT_TRUE(tones.finished);
}

TEST_F(RunTest, BreakAtTheQuestionEndsAtOnceAndSilently) {
    // The y stands behind the break and would start printing if it were read. An empty page and a
    // question without an echo show that it was not.
    keyboard.Type("x").Break().Type("y");
    EXPECT_EQ(RunWith(" 1993").exitStatus, 0);
    EXPECT_EQ(Row(4), "Print now? (Y/n)");
    EXPECT_EQ(Row(5), "");
    EXPECT_TRUE(Printer("LPT1").bytes.empty());
    EXPECT_TRUE(Printer("LPT1").closed);
}

// Every way a run ends goes through one end: the channel let go, the screen handed back once, the
// tones finished unless a signal ends the run. Only an orderly end or a break finishes the job.
// An exception the program does not know is a run-time error like any other.
TEST_F(RunTest, EveryEndLetsGoOfTheChannelAndHandsTheScreenBack) {
    struct Case {
        const char* name;
        std::string keys;  // after the key that dismisses the help screen
        // Called from inside the program's wait for a key, so what it throws passes through the
        // program as a failure there would. Null leaves the wait alone and lets the keys answer.
        std::function<void()> atQuestion;
        int exitStatus;
        int signal;
        bool jobFinished;
        std::string row5;  // the row below the question
    };
    // The parameter is auto so that the exception is thrown with its own static type. Passed as a
    // base class it would be sliced, and the reports that name the caught type would change.
    const auto throwing = [](auto exception) { return [exception] { throw exception; }; };
    const Case cases[] = {
        {"printed", "\r", nullptr, 0, 0, true, "Printing using LPT1"},
        {"declined", "n", nullptr, 0, 0, true, ""},
        {"break", "", throwing(BreakEnd()), 0, 0, true, ""},
        {"run-time error", "", throwing(RunTimeError(kDeviceIOError)), 57, 0, false,
         "Error 57: Device I/O error"},
        {"signal", "", throwing(TerminationSignal(SIGTERM)), 0, SIGTERM, false, ""},
        {"bad_alloc", "", throwing(std::bad_alloc()), 7, 0, false, "Error 7: Out of memory"},
        // Any other failure inside the program is 7 too, and names what was caught.
        {"system_error", "",
         throwing(
             std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
         7, 0, false,
         "Error 7: Out of memory: std::system_error: Resource temporarily unavailable"},
        {"length_error", "", throwing(std::length_error("basic_string::_M_create")), 7, 0, false,
         "Error 7: Out of memory: std::length_error: basic_string::_M_create"},
        {"out_of_range", "", throwing(std::out_of_range("array::at")), 7, 0, false,
         "Error 7: Out of memory: std::out_of_range: array::at"},
        {"not an exception class", "", throwing(42), 7, 0, false, "Error 7: Out of memory: int"},
    };
    for (const Case& c : cases) {
        RunFakes run;
        run.keyboard.Type("x" + c.keys);
        int waits = 0;
        run.keyboard.onWait = [&] {
            // The first wait is at the help screen and the second at the question, since the year
            // comes from the command line. The count goes up before the test for a hook, so it
            // does not depend on the case.
            if (++waits == 2 && c.atQuestion) {
                c.atQuestion();
            }
        };
        const ProgramOutcome outcome = run.RunWith(" 1993");
        EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.name;
        EXPECT_EQ(outcome.terminationSignal, c.signal) << c.name;
        const FakePrinterDevices::Record& printer = run.printers.devices["LPT1"];
        // Released and closed are separate records. The channel is let go at every end, but the
        // job is finished only in the cases marked for it, so an error or a signal leaves closed
        // false.
        EXPECT_TRUE(printer.released) << c.name;
        EXPECT_EQ(printer.closed, c.jobFinished) << c.name;
        EXPECT_EQ(run.console.restores, 1) << c.name;
        EXPECT_EQ(run.tones.finished, c.signal == 0) << c.name;
        EXPECT_EQ(run.Row(5), c.row5) << c.name;
        // Of the expected rows only the error reports begin with E, so the colour is checked for
        // these alone.
        if (!c.row5.empty() && c.row5[0] == 'E') {
            EXPECT_EQ(run.console.At(5, 1).foreground, 7) << c.name;
        }
    }
}

// One run with fakes of its own, for a table of cases: the year 1993 from the command line, a key
// for the help screen and Enter at the question.
struct OneRun : RunFakes {
    ProgramOutcome Go() {
        keyboard.Type("x\r");
        return RunWith(" 1993");
    }
};

// A device that fails at its open, a write or its close ends the run with its report where the
// next text would stand: nothing more reaches the printer, and neither "All done!" nor the tones,
// the wait and the command after it follow.
TEST(RunDeviceFailures, EachEndsTheRunWithItsReport) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*fault)(FakePrinterDevices&);
        int exitStatus;
        std::string rows;                   // from row 3 to the cursor's
        std::optional<std::size_t> writes;  // that reached the printer; none: the whole page
        bool closed;                        // the job was finished
        std::vector<Tone> tones;
    };
    // Ends with "|" so that the next row's text can be appended directly. The open case leaves it
    // out: the device is opened before the dialogue begins, so its report stands on row 3 and no
    // tone has sounded.
    const std::string kDialogue =
        "1993 is a normal year and January 1st falls on a Friday.|Print now? (Y/n)|";
    const Case cases[] = {
        {"open",
         [](FakePrinterDevices& p) { p.openError = kDeviceUnavailable; },
         68,
         "Error 68: Device unavailable|",
         0,
         false,
         {}},
        {"the sixth write",
         [](FakePrinterDevices& p) {
             // The failing write is counted from 0, so 5 is the sixth, and five writes have
             // reached the printer when it fails.
             p.writeError = kOutOfPaper;
             p.failingWrite = 5;
         },
         27,
         kDialogue + "Printing using LPT1|Error 27: Out of paper|",
         5,
         false,
         {kAttention, kRise1, kRise2}},
        {"the close",
         [](FakePrinterDevices& p) { p.closeError = kWriteFault; },
         72,
         kDialogue + "Printing using LPT1|Error 72: Write fault|",
         std::nullopt,
         true,
         {kAttention, kRise1, kRise2}},
    };
    for (const Case& c : cases) {
        OneRun run;
        c.fault(run.printers);
        EXPECT_EQ(run.Go().exitStatus, c.exitStatus) << c.what;
        EXPECT_EQ(run.Rows(3), c.rows) << c.what;
        const FakePrinterDevices::Record& printer = run.printers.devices["LPT1"];
        // Tests whether a count is given, not whether it is zero. The open case holds 0 and is
        // checked here for no writes, while the close case holds none and must have the full page.
        if (c.writes) {
            EXPECT_EQ(printer.writeSizes.size(), *c.writes) << c.what;
        } else {
            EXPECT_EQ(printer.bytes.size(), 12882u) << c.what;
        }
        EXPECT_EQ(printer.closed, c.closed) << c.what;
        EXPECT_EQ(run.tones.played, c.tones) << c.what;
        EXPECT_TRUE(run.timer.waits.empty()) << c.what;
        EXPECT_TRUE(run.interpreter.commands.empty()) << c.what;
    }
}

// The close of a device that keeps jobs, scripted: the lines it tells stay below "Printing using
// LPT1"; its status is one row rewritten in place (where no one watches, a line for each change),
// cut to 79 columns and cleared at the end; then "All done!", or for a held job the line that says
// when it prints, with the tones, the wait and the command. Ctrl+Break ends the wait silently, a
// failure is the run's report, a signal ends the run, and the channel is closed once whatever
// happens.
TEST(RunFollowsTheJob, TheScreenShowsWhatTheCloseTells) {
    using Step = FakePrinterDevices::ProgressStep;
    const Step sent{Step::kTell, "Sent to laser as job laser-2."};
    const Step sending{Step::kStatus, "Sending data to printer."};
    const Step processing{Step::kStatus, "Processing page 1."};
    const Step cleared{Step::kStatus, ""};
    const std::string kSent = "Sent to laser as job laser-2.";
    const auto raising = [](auto exception) {
        return std::function<void()>([exception] { throw exception; });
    };
    struct Case {
        const char* what;
        bool inPlace;
        std::vector<Step> steps;
        std::function<void()> end;  // raised by the close after its steps
        std::optional<int> error;   // the close's failure after that
        platform::Delivery delivery;
        std::vector<std::string> shown;  // after each step: rows 6 to the cursor's
        std::string rows;                // at the end: rows 5 to the cursor's
        int exitStatus;
        int signal;
        bool finished;  // the closing line, the rising tones, the wait and the command
    };
    using platform::Delivery;
    // clang-format off
    const Case cases[] = {
        {"a job line, then the status rewritten in place", true,
         {sent, sending, processing}, nullptr, std::nullopt, Delivery::kOnPaper,
         {kSent + "|", kSent + "|Sending data to printer.", kSent + "|Processing page 1."},
         "Printing using LPT1|" + kSent + "||All done!|", 0, 0, true},
        {"a line told while a status shows goes above it", true,
         {sending, sent, cleared}, nullptr, std::nullopt, Delivery::kOnPaper,
         {"Sending data to printer.", kSent + "|Sending data to printer.", kSent + "|"},
         "Printing using LPT1|" + kSent + "||All done!|", 0, 0, true},
        {"a long status cut to 79 columns", true,
         {{Step::kStatus, std::string(100, 'w')}}, nullptr, std::nullopt, Delivery::kOnPaper,
         {std::string(79, 'w')},
         "Printing using LPT1||All done!|", 0, 0, true},
        {"where no one watches, a line for each change", false,
         {sending, sending, processing, cleared, processing, {Step::kStatus, std::string(100, 'w')}},
         nullptr, std::nullopt, Delivery::kOnPaper,
         {"Sending data to printer.|", "Sending data to printer.|",
          "Sending data to printer.|Processing page 1.|", "Sending data to printer.|Processing page 1.|",
          "Sending data to printer.|Processing page 1.|Processing page 1.|",
          "Sending data to printer.|Processing page 1.|Processing page 1.|" + std::string(79, 'w') + "|"},
         "Printing using LPT1|Sending data to printer.|Processing page 1.|Processing page 1.|" +
             std::string(79, 'w') + "||All done!|", 0, 0, true},
        {"a held job ends the run as a page does, its line in place of \"All done!\"", true,
         {sent, {Step::kStatus, "Job held."}, {Step::kHeld, "The job is held until released:\n  lp -i laser-2 -H resume"}},
         nullptr, std::nullopt, Delivery::kHeld,
         {kSent + "|", kSent + "|Job held.", kSent + "|Job held."},
         "Printing using LPT1|" + kSent + "||The job is held until released:|  lp -i laser-2 -H resume|", 0, 0, true},
        {"a held job that told no line", false,
         {sent}, nullptr, std::nullopt, Delivery::kHeld, {kSent + "|"},
         "Printing using LPT1|" + kSent + "||The job is held.|", 0, 0, true},
        {"Ctrl+Break during the wait", true,
         {sent, sending}, raising(BreakEnd()), std::nullopt, Delivery::kOnPaper,
         {kSent + "|", kSent + "|Sending data to printer."},
         "Printing using LPT1|" + kSent + "|", 0, 0, false},
        {"the job fails: the report where the status was", true,
         {sent, {Step::kStatus, "Jammed at tray 2."}}, nullptr, kDeviceNotReady, Delivery::kOnPaper,
         {kSent + "|", kSent + "|Jammed at tray 2."},
         "Printing using LPT1|" + kSent + "|Error 71: Device not ready|", 71, 0, false},
        {"a termination signal during the wait", true,
         {sending}, raising(TerminationSignal(SIGTERM)), std::nullopt, Delivery::kOnPaper,
         {"Sending data to printer."},
         "Printing using LPT1|", 0, SIGTERM, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        OneRun run;
        run.console.inPlace = c.inPlace;
        run.printers.closeProgress = c.steps;
        run.printers.closeEnd = c.end;
        run.printers.closeError = c.error;
        run.printers.closeDelivery = c.delivery;
        std::vector<std::string> shown;
        run.printers.afterStep = [&] { shown.push_back(run.Rows(6)); };
        const ProgramOutcome outcome = run.Go();
        EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.what;
        EXPECT_EQ(outcome.terminationSignal, c.signal) << c.what;
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_EQ(run.Rows(5), c.rows) << c.what;
        EXPECT_EQ(run.console.CursorColumn(), 1) << c.what;
        EXPECT_EQ(run.printers.devices["LPT1"].closes, 1) << c.what;
        const std::vector<Tone> rising{kRise1, kRise2};
        std::vector<Tone> tones{kAttention, kRise1, kRise2};
        if (c.finished) {
            tones.insert(tones.end(), rising.begin(), rising.end());
        }
        EXPECT_EQ(run.tones.played, tones) << c.what;
        EXPECT_EQ(run.timer.waits, c.finished ? std::vector<int>{2} : std::vector<int>{}) << c.what;
        EXPECT_EQ(run.interpreter.commands,
                  c.finished ? std::vector<std::string>{"exit"} : std::vector<std::string>{})
            << c.what;
    }
}

TEST_F(RunTest, ReportSaysWhatFailedAndWhatToDoAndCopiesItForTheErrorStream) {
    printers.openError = kDeviceUnavailable;
    printers.openTarget = "/dev/lp0";
    printers.openReason = "no such device or file";
    printers.openHint = "Set ZYBRA_LPT1 to choose the printer; see zybra(1).";
    // One key is enough, because the device fails to open before the question would need another.
    keyboard.Type("x");
    EXPECT_EQ(RunWith(" 1993").exitStatus, 68);
    // The target and the reason are joined to the error's name with colons on one line, and the
    // hint gets a line of its own. Both lines are copied, in the same order as on the screen.
    const std::vector<std::string> report{
        "Error 68: Device unavailable: /dev/lp0: no such device or file",
        "Set ZYBRA_LPT1 to choose the printer; see zybra(1)."};
    EXPECT_EQ(Row(3), report[0]);
    EXPECT_EQ(Row(4), report[1]);
    EXPECT_EQ(console.copies, report);
}

TEST_F(RunTest, ALongReportWrapsOnTheScreenAndReachesTheErrorStreamWhole) {
    const std::string folder = "/srv/" + std::string(50, 'x');
    printers.openError = kPathNotFound;
    printers.openTarget = folder + "/Kalender-\u00e4.pcl";
    printers.openReason = "its folder does not exist";
    keyboard.Type("x");
    EXPECT_EQ(RunWith(" 1993").exitStatus, 76);
    const std::string whole =
        "Error 76: Path not found: " + printers.openTarget + ": its folder does not exist";
    EXPECT_EQ(console.copies, std::vector<std::string>{whole});  // UTF-8, never cut
    EXPECT_EQ(Row(3), "Error 76: Path not found:");
    // The break falls between words. The first row has 25 characters and the path with its colon
    // needs 71 more, too many for one row. On the second row " its" brings the length to 75, and "
    // folder" would make 82.
    EXPECT_EQ(Row(4), folder + "/Kalender-\x84.pcl: its");  // code page 437 on the screen
    EXPECT_EQ(Row(5), "folder does not exist");
}

// A printer's words may hold what a terminal acts on: the copy for the error stream shows each
// control as a stand-in, and ends only its own lines.
TEST_F(RunTest, TheReportsCopyHoldsNoControlOfThePrintersWords) {
    printers.openError = kDeviceNotReady;
    printers.openTarget = "laser";
    // The literal is split before "32m" because a hex escape takes every hex digit that follows
    // and would swallow the 3 and the 2. The reason holds the control U+009B twice over, once as
    // valid UTF-8 and once as a lone byte that is not valid UTF-8.
    printers.openReason =
        "Jammed\x07\x1B]0;owned\x07\x1B[2J\r\n\xC2\x9B"
        "32mAll done!\x9B";
    keyboard.Type("x");
    EXPECT_EQ(RunWith(" 1993").exitStatus, 71);
    // One copy means that the carriage return and line feed inside the reason did not split the
    // report into two lines.
    ASSERT_EQ(console.copies.size(), 1u);
    const std::string& copy = console.copies[0];
    // The controls below 0x20 become the signs code page 437 has at their places: 0x07 a bullet,
    // 0x1B a left arrow, 0x0D a note and 0x0A an inverse circle. Both forms of 0x9B become the
    // replacement character.
    EXPECT_EQ(copy,
              "Error 71: Device not ready: laser: Jammed\u2022\u2190]0;owned\u2022\u2190[2J"
              "\u266A\u25D9\uFFFD"
              "32mAll done!\uFFFD");
    for (const char c : copy) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "a raw control " << int{byte};
    }
    EXPECT_EQ(copy.find("\xC2\x9B"), std::string::npos);  // nor a C1 control
}

TEST_F(RunTest, SignalDuringTheReportEndsByTheSignal) {
    // Raises the signal at the moment the report is written, when the program is already dealing
    // with the failed open. Other text goes on to the plain fake, so the run reaches that point as
    // usual.
    struct SignalledScreen : FakeConsole {
        void Write(std::string_view text, platform::FitRule rule) override {
            if (text.starts_with("Error")) {
                throw TerminationSignal(SIGTERM);
            }
            FakeConsole::Write(text, rule);
        }
    } screen;
    printers.openError = kDeviceUnavailable;
    keyboard.Type("x");
    const ProgramOutcome outcome =
        RunProgram(Services{screen, keyboard, tones, timer, interpreter, printers, " 1993"});
    // The signal takes over from the error being reported, and the screen is still handed back
    // exactly once.
    EXPECT_EQ(outcome.terminationSignal, SIGTERM);
    EXPECT_EQ(screen.restores, 1);
}

TEST_F(RunTest, InputEndingAtThePromptIsError62) {
    // The keys run out after 19 with no Enter. The half-typed year is not used: its echo stays on
    // row 3 and the report starts on the row below.
    keyboard.Type("x19");
    EXPECT_EQ(RunWith("").exitStatus, 62);
    EXPECT_EQ(Row(3), "Enter year: 19");
    EXPECT_EQ(Row(4), "Error 62: Input past end");
    EXPECT_TRUE(Printer("LPT1").bytes.empty());
}

}  // namespace
}  // namespace zybra::driver
