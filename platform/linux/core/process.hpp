// The process on Linux: the standard descriptors made safe to use at its start, and whose it is.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zybra::linux_platform {

// Opens /dev/null (read and write) on each of descriptors 0, 1 and 2 that is closed, so that no
// descriptor the program makes later (the signal pipe, a device) takes a standard one's number:
// a closed input reads as ended, a closed output takes everything. Called first in main.
void OpenClosedStandardDescriptors();

// The name of the user the process runs as, from the user database; "" when it has none.
std::string LoginName();

// The user's home folder: HOME, else the user database's; "" when neither names one.
std::string HomeFolder();

// A setting of the tests (ZYBRA_TEST_STALL_MS and the like), in milliseconds and kept within
// `least` and `most`; none when unset or empty. Nothing but the tests sets these.
std::optional<std::chrono::milliseconds> TestMilliseconds(const char* name,
                                                          std::chrono::milliseconds least,
                                                          std::chrono::milliseconds most);

// The folder of the running program, ending in '/'; "" when /proc/self/exe cannot be read.
std::string ProgramFolder();

// The helper program `name` (zybra-render, zybra-dnssd) of the program in `programFolder`: the
// one beside it (a build tree), else the one in `fromProgram`, a folder as seen from the
// program's ("../libexec/zybra": an install into any prefix, or moved elsewhere), each only when
// it may be run; else the one in `installed`, the folder the build was configured with. Never a
// bare name, which would be looked up in the current folder. `programFolder` "": unknown.
std::string HelperProgram(std::string_view name, const std::string& programFolder,
                          std::string_view fromProgram, std::string_view installed);

}  // namespace zybra::linux_platform
