// Writing whole buffers to file descriptors, with the error numbers of the run-time error report.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zybra::linux_platform {

// Waits until `fd` shows one of `events` (or an error), or until `deadline`: false on timeout.
// A termination signal that arrives meanwhile ends the run.
bool WaitForDevice(int fd, short events, std::chrono::steady_clock::time_point deadline);

// Writes every byte, going on after interruptions and partial writes. A device that takes
// nothing for `stall` is a device timeout. Failures raise a RunTimeError with `ErrorForWrite`.
void WriteAll(int fd, std::string_view bytes, std::chrono::milliseconds stall);

// The whole contents of a file ("-": standard input); false with errno set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& contents);

// Raises a RunTimeError unless a file can be made at `path`: a name in a folder that exists and
// may be written.
void CheckFileCanBeMade(const std::string& path);

// The run-time error numbers for an errno from opening and from writing.
int ErrorForOpen(int errnoValue);
int ErrorForWrite(int errnoValue);

}  // namespace zybra::linux_platform
