// The process's start on Linux: the standard descriptors made safe to use.
#pragma once

namespace zybra::linux_platform {

// Opens /dev/null (read and write) on each of descriptors 0, 1 and 2 that is closed, so that no
// descriptor the program makes later (the signal pipe, a device) takes a standard one's number:
// a closed input reads as ended, a closed output takes everything. Called first in main.
void OpenClosedStandardDescriptors();

}  // namespace zybra::linux_platform
