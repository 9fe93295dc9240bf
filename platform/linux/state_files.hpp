// The program's own folder under the user's state folder ($XDG_STATE_HOME/zybra, else
// ~/.local/state/zybra), for what it keeps from one run to the next: the certificates of the
// ipps: printers it has trusted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zybra::linux_platform {

// The path of the file NAME there ("trust/printer.example:631.pem"); "" when the user has no
// home folder the program can tell.
std::string StateFilePath(const std::string& name);

// What the file holds, at most `most` bytes; none when there is no such file. A file that cannot
// be read, or holds more, raises Error 70 naming it.
std::optional<std::string> ReadStateFile(const std::string& name, std::size_t most);

// Writes the file whole: under a temporary name, then renamed into place, its folders made on
// the way for the user alone. A failure raises the error its errno means, naming the file.
void SaveStateFile(const std::string& name, std::string_view contents);

}  // namespace zybra::linux_platform
