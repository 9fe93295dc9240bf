// The process on Linux: the standard descriptors made safe to use at its start, and whose it is.
#pragma once

#include <string>

namespace zybra::linux_platform {

// Opens /dev/null (read and write) on each of descriptors 0, 1 and 2 that is closed, so that no
// descriptor the program makes later (the signal pipe, a device) takes a standard one's number:
// a closed input reads as ended, a closed output takes everything. Called first in main.
void OpenClosedStandardDescriptors();

// The name of the user the process runs as, from the user database; "" when it has none.
std::string LoginName();

// The user's home folder: HOME, else the user database's; "" when neither names one.
std::string HomeFolder();

}  // namespace zybra::linux_platform
