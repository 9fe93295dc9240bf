// Writing whole buffers to file descriptors, and what the system's errno values mean in the
// run-time error report.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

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
extern const ErrnoTable kOpenErrors;     // opening a device or a file
extern const ErrnoTable kWriteErrors;    // writing to or closing a device, file or pipe
extern const ErrnoTable kConnectErrors;  // reaching a network printer
extern const ErrnoTable kSendErrors;     // writing to a network printer and ending the stream

// Whether a call that failed with `error` is to be made again: it was interrupted by a signal.
// A termination signal that arrived meanwhile ends the run here instead.
bool Interrupted(int error);

// Waits until `fd` shows one of `events` (or an error), or until `deadline`: false on timeout.
// A termination signal that arrives meanwhile ends the run.
bool WaitForDevice(int fd, short events, std::chrono::steady_clock::time_point deadline);

// Writes every byte, going on after interruptions and partial writes. A device that takes
// nothing for `stall` is a device timeout; any other failure raises the RunTimeError that
// `errors` gives its errno.
void WriteAll(int fd, std::string_view bytes, std::chrono::milliseconds stall,
              const ErrnoTable& errors);

// The whole contents of a file ("-": standard input); false with errno set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& contents);

// Raises a RunTimeError unless a file can be made at `path`: a name in a folder that exists and
// may be written.
void CheckFileCanBeMade(const std::string& path);

}  // namespace zybra::linux_platform
