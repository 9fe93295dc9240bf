// The ways a run can end early. They travel as exceptions to the one place that ends the program.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace zybra {

// The error numbers of the run-time error report; ErrorDescription names each.
enum ErrorNumber : int {
    kIllegalFunctionCall = 5,
    kOverflow = 6,
    kOutOfMemory = 7,
    kDeviceTimeout = 24,
    kDeviceFault = 25,
    kOutOfPaper = 27,
    kFileNotFound = 53,
    kDeviceIOError = 57,
    kInputPastEnd = 62,
    kDeviceUnavailable = 68,
    kPermissionDenied = 70,
    kDeviceNotReady = 71,
    kWriteFault = 72,
    kPathFileAccessError = 75,
    kPathNotFound = 76,
};

// "Overflow", "Device unavailable", …; "Unprintable error" for a number outside the table.
std::string_view ErrorDescription(int number);

// A failure that ends the run with "Error N" and its description. The detail says what failed,
// naming the object and the system's reason ("/dev/lp0 does not exist"); the hint, what to do.
// Both are code page 437 texts of one line, either may be empty.
class RunTimeError : public std::exception {
  public:
    explicit RunTimeError(int number, std::string detail = {}, std::string hint = {})
        : number_(number), detail_(std::move(detail)), hint_(std::move(hint)) {}
    int Number() const { return number_; }
    const std::string& Detail() const { return detail_; }
    const std::string& Hint() const { return hint_; }
    const char* what() const noexcept override { return "run-time error"; }

  private:
    int number_;
    std::string detail_;
    std::string hint_;
};

// Ctrl+Break seen at a key read or a screen write: a silent end.
class BreakEnd : public std::exception {
  public:
    const char* what() const noexcept override { return "break"; }
};

// A termination signal (SIGTERM, SIGHUP, SIGQUIT): restore and die of the same signal.
class TerminationSignal : public std::exception {
  public:
    explicit TerminationSignal(int signo) : signo_(signo) {}
    int Signal() const { return signo_; }
    const char* what() const noexcept override { return "termination signal"; }

  private:
    int signo_;
};

}  // namespace zybra
