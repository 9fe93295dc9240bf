// The program's own folder under the user's state folder ($XDG_STATE_HOME/zybra, else
// ~/.local/state/zybra), for what it keeps from one run to the next: the certificates of the
// ipps: printers it has trusted. It is the user's alone, as ssh keeps ~/.ssh. The state folder,
// zybra/ and the folders below are made mode 0700 where they are missing, and where they exist
// they are taken only when they are the user's and no one else may write them. Below the state
// folder (whose path is the user's setting, followed as it is) no link is followed: each folder
// is opened from the one above it. A file is opened without blocking and taken only when it is a
// regular file of the user's that no one else may write. Anything else is Error 70, naming the
// folder or file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zybra::linux_platform {

// The path of the file NAME there ("trust/printer.example:631.pem"); "" when the user has no
// home folder the program can tell.
std::string StateFilePath(const std::string& name);

// What the file holds, at most `most` bytes; none when it or a folder on its way is missing. A
// file or folder that fails the rules above, a file that cannot be read, or one that holds more
// raises Error 70 naming it.
std::optional<std::string> ReadStateFile(const std::string& name, std::size_t most);

// Writes the file whole, for the user alone (0600), as outputs are written: an unnamed temporary
// file in its folder, linked into place once complete. Its folders are made on the way; one that
// fails the rules raises Error 70, and another failure the error its errno means, naming the file.
void SaveStateFile(const std::string& name, std::string_view contents);

}  // namespace zybra::linux_platform
