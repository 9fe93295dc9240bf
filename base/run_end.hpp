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

// What a run-time error names, in UTF-8; any of it may be empty.
struct ErrorFacts {
    std::string target{};  // what failed: a path, a host, a queue, a program
    std::string reason{};  // the cause in the system's or the printer's own words
    std::string hint{};    // what to do
};

inline ErrorFacts WithHint(ErrorFacts facts, std::string hint) {
    facts.hint = std::move(hint);
    return facts;
}

// A failure that ends the run with "Error N" and its description. It carries its facts as
// fields; the report formats them once. A failure on a printer port also names the port and the
// route as the user wrote it.
class RunTimeError : public std::exception {
  public:
    explicit RunTimeError(int number, ErrorFacts facts = {})
        : number_(number), facts_(std::move(facts)) {}
    int Number() const { return number_; }
    const std::string& Target() const { return facts_.target; }
    const std::string& Reason() const { return facts_.reason; }
    const std::string& Hint() const { return facts_.hint; }
    const std::string& Port() const { return port_; }    // "LPT1"; empty off the ports
    const std::string& Route() const { return route_; }  // "cups:office", "/dev/lp0"
    const char* what() const noexcept override { return "run-time error"; }

    // Names the port the failure happened on, once: the first port named stays.
    void NamePort(std::string port, std::string route) {
        if (port_.empty()) {
            port_ = std::move(port);
            route_ = std::move(route);
        }
    }
    void HintIfNone(std::string hint) {
        if (facts_.hint.empty()) {
            facts_.hint = std::move(hint);
        }
    }

  private:
    int number_;
    ErrorFacts facts_;
    std::string port_;
    std::string route_;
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
