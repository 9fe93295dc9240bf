// The ways a run can end early. They travel as exceptions to the one place that ends the program.
#pragma once

#include <exception>

namespace zybra {

// The error numbers of the run-time error report.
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
    kPathNotFound = 76,
};

// A failure that ends the run with "Error N".
class RunTimeError : public std::exception {
  public:
    explicit RunTimeError(int number) : number_(number) {}
    int Number() const { return number_; }
    const char* what() const noexcept override { return "run-time error"; }

  private:
    int number_;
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
