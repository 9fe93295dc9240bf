// Writing whole buffers to file descriptors, and what the system's errno values mean in the
// run-time error report.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "base/run_end.hpp"

namespace zybra::linux_platform {

// What an errno from one kind of call means in the run-time error report.
struct ErrnoMeaning {
    int errnoValue;
    int errorNumber;
};
struct ErrnoTable {
    std::span<const ErrnoMeaning> rows;
    int otherwise;  // the error number of every errno not in the rows

    int ErrorFor(int errnoValue) const;
};

// One table per kind of call; they are defined together, beside the write loop.
extern const ErrnoTable kOpenErrors;      // opening a device or a file
extern const ErrnoTable kWriteErrors;     // writing to or closing a device, file or pipe
extern const ErrnoTable kConnectErrors;   // reaching a network printer
extern const ErrnoTable kSendErrors;      // writing to a network printer and ending the stream
extern const ErrnoTable kPathErrors;      // looking at what stands at a path and its folder
extern const ErrnoTable kMakeFileErrors;  // making a file in a folder and renaming it into place
extern const ErrnoTable kConsoleErrors;   // writing the screen to standard output
extern const ErrnoTable kInterpreterStartErrors;  // starting the command interpreter (COMSPEC)
extern const ErrnoTable kRendererStartErrors;     // starting zybra-render, which draws pages

// The system's reason for an errno, in English whatever the locale ("No such file or directory").
std::string SystemReason(int error);

// The facts of a call on `object` (a path or a name) that failed with `error`.
ErrorFacts FailedOn(std::string_view object, int error);

// What kind of file a mode's type is, for reports: "a folder", "a link", "a FIFO", "a file"...
std::string FileKindName(mode_t mode);

// The facts of a device `object` that took nothing for `stall`: "nothing taken for 30 s".
// "2000 ms", "30 s": a bound as reports give it.
std::string SpanText(std::chrono::milliseconds span);

ErrorFacts NothingTakenFor(std::string_view object, std::chrono::milliseconds stall);

// Raises the RunTimeError of an open(2) of the device, FIFO or file at `path` that failed with
// `error`: "/dev/lp0 does not exist", "/tmp/fifo has no reader", "/dev/lp0: Permission denied".
[[noreturn]] void ThrowOpenError(const std::string& path, int error);

// Whether a call that failed with `error` is to be made again: it was interrupted by a signal.
// A termination signal that arrived meanwhile ends the run here instead.
bool Interrupted(int error);

// Waits until `fd` shows one of `events` (or an error), or until `deadline`: false on timeout.
// A termination signal that arrives meanwhile ends the run; with `breakEnds`, Ctrl+Break ends it
// silently (BreakEnd).
bool WaitForDevice(int fd, short events, std::chrono::steady_clock::time_point deadline,
                   bool breakEnds = false);

// Writes every byte, going on after interruptions and partial writes. A device that takes
// nothing for `stall` is a device timeout; any other failure raises the RunTimeError that
// `errors` gives its errno. The error's detail names `object` (UTF-8), when given.
void WriteAll(int fd, std::string_view bytes, std::chrono::milliseconds stall,
              const ErrnoTable& errors, std::string_view object = {});

// Reads `fd` into `into` until its end or until it holds `most` bytes, going on after
// interruptions; false with errno set where a read fails.
bool ReadUpTo(int fd, std::string& into, std::size_t most);

// The whole contents of a file ("-": standard input); false with errno set when it cannot be read,
// and with EFBIG as soon as it holds more than `most` bytes (an endless one is not read to its
// end).
bool ReadWholeFile(const std::string& path, std::string& contents,
                   std::size_t most = std::string::npos);

}  // namespace zybra::linux_platform
