// An output written to a path the user names, which replaces only what is its own to replace.
// The path is walked once, when the output is checked: its folder is held open from then on, and
// every later step (the temporary file, its rename, the look at what stands there before it)
// happens in that folder, so that no folder swapped for a link meanwhile can move the output. A
// symbolic link is followed only where the kernel's protected_symlinks rule would follow it.
// A missing name or a regular file gets a temporary file in the folder, flushed to disk and
// renamed into place only when complete; a link is followed and its target replaced so, the link
// kept; a FIFO, a character device or a socket is written straight into, never renamed or
// removed; anything else is refused.
#pragma once

#include <sys/stat.h>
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
    // kReplace: the folder the file is made and renamed in, held open (O_PATH) from the check,
    // and the name in it (a link's end). A name in it is never looked up through a link.
    FileDescriptor folder;
    std::string name;
    // kWriteInto, kConnect: the FIFO, device or socket itself, held open (O_PATH).
    FileDescriptor stream;
    bool exists = false;  // kReplace: a file stands there, as `status` says
    struct stat status {};
};

// Looks at `path` and checks, changing nothing, that it can be written: a missing name in a folder
// that exists and takes new files, a regular file that may be written there, a FIFO, a character
// device or a socket. Raises a RunTimeError whose detail names `path`: 76 when its folder does not
// exist, 75 for a folder or another kind of file, 70 when it may not be written, when a link on
// the way may not be followed, and for another user's file in a sticky folder (which the folder
// lets no one else replace, and which is not to be trusted in one that everyone may write).
OutputTarget CheckOutputTarget(const std::string& path);

// The stream at a checked kWriteInto or kConnect target, opened (non-blocking, so that a FIFO
// with no reader fails at once) or connected to now. Raises a RunTimeError naming `path`.
FileDescriptor OpenStream(const OutputTarget& target, const std::string& path);

class OutputFile {
  public:
    // Checks `path` as CheckOutputTarget does; a FIFO or device is opened now, and a socket is
    // connected to. A device that takes nothing for `stall` has timed out.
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
    // The temporary file's name in Folder() while there is one, else nullptr.
    const char* Temporary() const { return temporary_.empty() ? nullptr : temporary_.c_str(); }
    // The held folder the temporary file is in; -1 for a stream.
    int Folder() const { return target_.folder.Get(); }

    // Makes the output final: the file is flushed to disk and renamed into place, a stream closed.
    // What stands at the name is looked at again first: a file that has taken the checked one's
    // place is judged as at the check, and anything else there (a FIFO, a link, a folder) is
    // never replaced but refused with Error 75. Raises a RunTimeError on failure, after a failed
    // Write, or TerminationSignal when one has arrived; what stood at the path then stays.
    void Commit();

  private:
    void MakeTemporary();
    void PutInPlace();

    std::string path_;  // as the user gave it, for the reports
    OutputTarget target_;
    std::chrono::milliseconds stall_;
    FileDescriptor fd_;
    std::string temporary_;  // the file being written in the held folder, until renamed or removed
    bool broken_ = false;    // a write failed: what the file holds is not the whole output
};

}  // namespace zybra::linux_platform
