#include "base/run_end.hpp"

#include <array>

namespace zybra {

namespace {

struct Description {
    int number;
    std::string_view text;
};

// clang-format off
constexpr std::array<Description, 15> kDescriptions{{
    {kIllegalFunctionCall, "Illegal function call"},  // a value outside what a step takes
    {kOverflow,            "Overflow"},               // a year beyond -32768..32767
    {kOutOfMemory,         "Out of memory"},
    {kDeviceTimeout,       "Device timeout"},         // the printer took nothing for too long
    {kDeviceFault,         "Device fault"},           // the page could not be rendered
    {kOutOfPaper,          "Out of paper"},           // the device is full (ENOSPC)
    {kFileNotFound,        "File not found"},         // the command interpreter is missing
    {kDeviceIOError,       "Device I/O error"},
    {kInputPastEnd,        "Input past end"},         // standard input ended at a key
    {kDeviceUnavailable,   "Device unavailable"},     // no such device, host or queue
    {kPermissionDenied,    "Permission denied"},
    {kDeviceNotReady,      "Device not ready"},       // the printer or server does not answer
    {kWriteFault,          "Write fault"},            // the device failed a write
    {kPathFileAccessError, "Path/File access error"}, // a target that is not a file to write
    {kPathNotFound,        "Path not found"},         // the target's folder does not exist
}};
// clang-format on

}  // namespace

std::string_view ErrorDescription(int number) {
    for (const Description& row : kDescriptions) {
        if (row.number == number) {
            return row.text;
        }
    }
    return "Unprintable error";
}

}  // namespace zybra
