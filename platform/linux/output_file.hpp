// An output written to a path the user names, which replaces only what is its own to replace.
// A missing name or a regular file gets a temporary file in the same folder, flushed to disk and
// renamed into place only when complete; a symbolic link is followed and its target replaced so,
// the link kept; a FIFO, a character device or a socket is written straight into, never renamed
// or removed; anything else is refused.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/linux/fd.hpp"

namespace zybra::linux_platform {

// The name a temporary file starts with, so that one left behind by a killed run says what it is.
inline constexpr std::string_view kTemporaryPrefix = ".zybra-partial-";

// What stands at an output path, and so how it is written.
struct OutputTarget {
    enum class How { kReplace, kWriteInto, kConnect };
    How how = How::kReplace;
    std::string path;     // kReplace: the file renamed into place, a link's target; else the path
    bool exists = false;  // kReplace: a file stands there, whose mode and owner the new one keeps
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// Looks at `path` and checks, changing nothing, that it can be written: a missing name in a folder
// that exists and takes new files, a regular file that may be written there, a FIFO, a character
// device or a socket. Raises a RunTimeError whose detail names `path`: 76 when its folder does not
// exist, 75 for a folder or another kind of file, 70 when it may not be written.
OutputTarget CheckOutputTarget(const std::string& path);

class OutputFile {
  public:
    // Checks `path` as CheckOutputTarget does; a FIFO or device is opened now, non-blocking, so
    // that one with no reader fails at once, and a socket is connected to. A device that takes
    // nothing for `stall` has timed out.
    explicit OutputFile(std::string path,
                        std::chrono::milliseconds stall = std::chrono::seconds(30));
    // Without a Commit, the temporary file is removed: what stood at the path stays as it was.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Delivers every byte or raises a RunTimeError; the temporary file is made with the first.
    void Write(std::string_view bytes);

    // Makes the temporary file now, for a caller that must know its name before the first byte
    // (to remove it from a signal handler); does nothing for a stream or when it exists.
    void Prepare();
    // The temporary file's name while there is one, else nullptr.
    const char* Temporary() const { return temporary_.empty() ? nullptr : temporary_.c_str(); }

    // Makes the output final: the file is flushed to disk and renamed into place, a stream closed.
    // Raises a RunTimeError on failure, after a failed Write, or TerminationSignal when one has
    // arrived; what stood at the path then stays as it was.
    void Commit();

  private:
    void MakeTemporary();

    std::string path_;  // as the user gave it, for the reports
    OutputTarget target_;
    std::chrono::milliseconds stall_;
    FileDescriptor fd_;
    std::string temporary_;  // the file being written, until it is renamed or removed
    bool broken_ = false;    // a write failed: what the file holds is not the whole output
};

}  // namespace zybra::linux_platform
