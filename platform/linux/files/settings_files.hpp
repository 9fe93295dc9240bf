// Settings files that other programs keep and this one reads (CUPS's client.conf and lpoptions,
// in the user's home and in the system's folder), read as outside input: whoever may write their
// folder may put anything there, a FIFO that blocks an open or a link to /dev/zero that never
// ends. Such a file is opened without blocking and without following a link, taken only when it
// is a regular file of at most kMostSettingsBytes, and read in pieces, with the run's signals and
// a deadline looked at between them.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace zybra::linux_platform {

// The most a settings file may hold: a client.conf or lpoptions file is a few lines.
inline constexpr std::size_t kMostSettingsBytes = std::size_t{1} << 20;

// The contents of the settings file at `path`; none where there is no file to read (a missing
// name or folder, or one the user may not read), which the file's own program passes over too.
// A link, a FIFO, a device, a folder or a socket there, and a file of more than
// kMostSettingsBytes, raise Error 75 naming `path`; a file not read by `deadline` Error 24. A
// termination signal ends the read (TerminationSignal).
std::optional<std::string> ReadSettingsFile(const std::string& path,
                                            std::chrono::steady_clock::time_point deadline);

}  // namespace zybra::linux_platform
