// An output written to a path the user names, which replaces only what is its own to replace.
// The path is walked once, when the output is checked: its folder is held open from then on, and
// every later step (the temporary file, its link into place, the look at what stands there
// before it) happens in that folder, so that no folder swapped for a link meanwhile can move the
// output. A symbolic link is followed only where the kernel's protected_symlinks rule would
// follow it. A missing name or a regular file gets a temporary file in the folder that has no
// name (O_TMPFILE), so that the kernel removes it with the process however that ends; it is
// flushed to disk and linked into place only when complete. A link is followed and its target
// replaced so, the link kept; a FIFO, a character device or a socket is written straight into,
// never renamed or removed; anything else is refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/linux/core/fd.hpp"

namespace zybra::linux_platform {

// The name a temporary file starts with where it has one: on a file system without unnamed files
// (the fallback, "…" and six random characters, for the whole write), and for the instant between
// the link that names a finished file and the rename that puts it over an old one ("…" and the
// file's inode number). One left behind by a killed run says what it is.
inline constexpr std::string_view kTemporaryPrefix = ".zybra-partial-";

// What stands at an output path, and so how it is written.
struct OutputTarget {
    enum class How { kReplace, kWriteInto, kConnect };
    How how = How::kReplace;
    // kReplace: the folder the file is made and linked in, held open (O_PATH) from the check,
    // and the name in it (a link's end). A name in it is never looked up through a link.
    FileDescriptor folder;
    std::string name;
    // kWriteInto, kConnect: the FIFO, device or socket itself, held open (O_PATH).
    FileDescriptor stream;
    bool exists = false;  // kReplace: a file stands there, as `status` says
    struct stat status {};
    mode_t newMode = 0666;  // kReplace where nothing stands: the file's mode, less the umask
};

// Looks at `path` and checks, changing nothing, that it can be written: a missing name in a folder
// that exists and takes new files, a regular file that may be written there, a FIFO, a character
// device or a socket. Raises a RunTimeError whose detail names `path`: 76 when its folder does not
// exist, 75 for a folder or another kind of file, 70 when it may not be written, when a link on
// the way may not be followed, and for another user's file in a sticky folder (which the folder
// lets no one else replace, and which is not to be trusted in one that everyone may write).
OutputTarget CheckOutputTarget(const std::string& path);

// `name` in `folder`, a folder held open by the caller (zybra-render's working folder, which a
// route checked and handed it): nothing, or a regular file that may be replaced, as the route
// found it. It is looked at without following a link, and what else stands there (a link, a
// FIFO, a folder put there since the route's check) is refused with Error 75, another user's
// file in a sticky folder with 70. The reports name `name`.
OutputTarget CheckNameInFolder(FileDescriptor folder, const std::string& name);

// The stream at a checked kWriteInto or kConnect target, opened (non-blocking, so that a FIFO
// with no reader fails at once) or connected to now. Raises a RunTimeError naming `path`.
FileDescriptor OpenStream(const OutputTarget& target, const std::string& path);

// A device node, FIFO or existing file at `path`, opened write-only to append, never created or
// truncated, and non-blocking (a FIFO with no reader or a busy port fails now). A symbolic link
// there that the kernel's protected_symlinks rule would not follow (another user's, in a folder
// that everyone may write and only owners may empty) is refused with Error 70 whatever the
// system's setting; in such a folder a name that was no link is opened without following one
// put there meanwhile. Another user's regular file in a folder that group or others may write,
// or in another user's sticky folder, is refused with Error 70. Raises the RunTimeError of the
// open, naming `path`.
FileDescriptor OpenDeviceOrFile(const std::string& path);

class OutputFile {
  public:
    // Checks `path` as CheckOutputTarget does; a FIFO or device is opened now, and a socket is
    // connected to. A device that takes nothing for `stall` has timed out.
    explicit OutputFile(std::string path,
                        std::chrono::milliseconds stall = std::chrono::seconds(30));
    // The same for a target checked already; `path` names it in the reports.
    OutputFile(std::string path, OutputTarget target,
               std::chrono::milliseconds stall = std::chrono::seconds(30));
    // Without a Commit, the temporary file goes: what stood at the path stays as it was.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Delivers every byte or raises a RunTimeError; the temporary file is made with the first.
    void Write(std::string_view bytes);

    // Makes the temporary file now, before the first byte; does nothing for a stream or when it
    // exists. Raises a RunTimeError when none can be made.
    void Prepare();
    // Whether the temporary file has a name, which only its removal takes away (the fallback on a
    // file system without unnamed files); a caller that must not leave it behind keeps the
    // signals that would end the process waiting meanwhile.
    bool TemporaryNamed() const { return !named_.empty(); }

    // Makes the output final: the file is flushed to disk and put in place, a stream closed.
    // What stands at the name is looked at again first: a file that has taken the checked one's
    // place is judged as at the check, and anything else there (a FIFO, a link, a folder) is
    // never replaced but refused with Error 75. Raises a RunTimeError on failure, after a failed
    // Write, or TerminationSignal when one has arrived; what stood at the path then stays.
    void Commit();

  private:
    void MakeTemporary();
    void PutInPlace();
    // Where nothing stands: true once in place, false when a name has appeared there meanwhile.
    bool LinkWhereNothingStands();
    bool RenameWhereNothingStands();
    void RenameInPlace();
    [[noreturn]] void Failed(int error) const;

    std::string path_;  // as the user gave it, for the reports
    OutputTarget target_;
    std::chrono::milliseconds stall_;
    FileDescriptor fd_;
    std::string named_;    // the fallback's temporary name in the held folder, until put or removed
    bool broken_ = false;  // a write failed: what the file holds is not the whole output
};

}  // namespace zybra::linux_platform
