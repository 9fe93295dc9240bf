/*
 * Turns IPP messages into bytes and back in memory, and wraps libcups's option array, so that what
 * libcups builds can travel over an exchange that is not its own. Encoded and Decoded hand libcups
 * the callbacks Append and Take in place of a connection. Each call reaches libcups through the
 * table LoadCups gives.
 */
#include "routes/cups_library.hpp"

#include <algorithm>

#include "base/run_end.hpp"

namespace zybra::routes {

namespace {

// Bytes of a message written into a string.
ssize_t Append(void* data, ipp_uchar_t* bytes, std::size_t count) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(bytes), count);
    return static_cast<ssize_t>(count);
}

// Bytes of a message read from memory.
ssize_t Take(void* data, ipp_uchar_t* buffer, std::size_t wanted) {
    std::string_view& rest = *static_cast<std::string_view*>(data);
    // With 10 bytes left and 8 wanted this gives 8, then 2, then 0, which libcups takes as the end
    // of input.
    const std::size_t count = std::min(wanted, rest.size());
    std::copy_n(rest.data(), count, buffer);
    rest.remove_prefix(count);
    return static_cast<ssize_t>(count);
}

}  // namespace

const Cups& LoadCups() {
    return linux_platform::LoadOrRaise<Cups>(
        {.library = "libcups2", .package = "libcups2", .otherwise = "choose another route"});
}

void IppDelete::operator()(ipp_t* message) const {
    LoadCups().ippDelete(message);
}

IppMessage NewRequest(ipp_op_t operation) {
    return IppMessage(LoadCups().ippNewRequest(operation));
}

std::string Encoded(ipp_t* message) {
    const Cups& cups = LoadCups();
    std::string bytes;
    // ippWriteIO resumes from the message's state: without the reset, one already written or read
    // would yield no bytes.
    cups.ippSetState(message, IPP_STATE_IDLE);
    cups.ippWriteIO(&bytes, Append, 1, nullptr, message);
    return bytes;
}

IppMessage Decoded(std::string_view bytes) {
    const Cups& cups = LoadCups();
    IppMessage message(cups.ippNew());
    // IPP_STATE_DATA means the attributes were read to their end tag; a message cut short stops
    // before it, and what was read is freed on return.
    if (cups.ippReadIO(&bytes, Take, 1, nullptr, message.get()) != IPP_STATE_DATA) {
        return nullptr;
    }
    return message;
}

CupsOptions::CupsOptions(const JobOptions& options) {
    const Cups& cups = LoadCups();
    for (const auto& [name, value] : options) {
        // The call may move the array, and returns the same count when it replaces a name, so both
        // are kept.
        count_ = cups.cupsAddOption(name.c_str(), value.c_str(), count_, &options_);
    }
}

CupsOptions::~CupsOptions() {
    if (options_ != nullptr) {
        LoadCups().cupsFreeOptions(count_, options_);
    }
}

void CupsOptions::Parse(const std::string& text) {
    count_ = LoadCups().cupsParseOptions(text.c_str(), count_, &options_);
}

void CupsOptions::Add(const std::string& name, const std::string& value) {
    count_ = LoadCups().cupsAddOption(name.c_str(), value.c_str(), count_, &options_);
}

JobOptions CupsOptions::Values() const {
    JobOptions values;
    for (int i = 0; i < count_; ++i) {
        values.emplace_back(options_[i].name, options_[i].value);
    }
    return values;
}

void CupsOptions::EncodeAsJobAttributes(ipp_t* request) const {
    // Only the job group: the operation group would add a document-format of its own.
    LoadCups().cupsEncodeOptions2(request, count_, options_, IPP_TAG_JOB);
}

}  // namespace zybra::routes
