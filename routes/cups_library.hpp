// The part of libcups the IPP routes use, loaded when such a port is opened: IPP messages, job
// options as lp encodes them, the lpoptions files and the client's settings. None of these
// functions talks to a server or a printer: every request goes through the program's own exchange.
#pragma once

#include <cups/cups.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/dynamic_library.hpp"

namespace zybra::routes {

// clang-format off
#define ZYBRA_CUPS_FUNCTIONS(X)                                                                \
    X(ippNew) X(ippNewRequest) X(ippDelete) X(ippAddString) X(ippAddStrings) X(ippAddInteger)  \
    X(ippLength) X(ippWriteIO) X(ippReadIO) X(ippFindAttribute) X(ippGetCount) X(ippGetString) \
    X(ippGetInteger) X(ippGetBoolean) X(ippGetResolution) X(ippGetStatusCode) X(ippSetState)   \
    X(ippErrorString) X(ippEnumString) X(ippGetValueTag) X(ippGetGroupTag) X(ippGetName)       \
    X(ippGetRange) X(ippFirstAttribute) X(ippNextAttribute) X(ippAddSeparator)                 \
    X(cupsAddOption) X(cupsFreeOptions) X(cupsEncodeOptions2) X(cupsParseOptions)              \
    X(cupsFileOpen) X(cupsFileClose) X(cupsFileGetConf)                                        \
    X(cupsServer) X(ippPort) X(cupsUser) X(httpSeparateURI) X(httpAssembleURIf)
// clang-format on
ZYBRA_FUNCTION_TABLE(Cups, "libcups.so.2", ZYBRA_CUPS_FUNCTIONS);

// libcups; Error 68 when it is not installed.
const Cups& LoadCups();

// An IPP message, deleted with its owner.
struct IppDelete {
    void operator()(ipp_t* message) const;
};
using IppMessage = std::unique_ptr<ipp_t, IppDelete>;

// A request of `operation`, with the charset and language every request carries.
IppMessage NewRequest(ipp_op_t operation);

// The message's bytes as they go on the wire.
std::string Encoded(ipp_t* message);

// The IPP message in `bytes`; null when they are none.
IppMessage Decoded(std::string_view bytes);

// Job options, name and value, as lpoptions keeps them ("media", "A4").
using JobOptions = std::vector<std::pair<std::string, std::string>>;

// libcups's option list, freed with its owner.
class CupsOptions {
  public:
    CupsOptions() = default;
    explicit CupsOptions(const JobOptions& options);
    ~CupsOptions();
    CupsOptions(const CupsOptions&) = delete;
    CupsOptions& operator=(const CupsOptions&) = delete;

    // "media=A4 sides=two-sided-long-edge", with lp's quoting, added to the list.
    void Parse(const std::string& text);
    // One option, in place of one of the same name.
    void Add(const std::string& name, const std::string& value);
    JobOptions Values() const;
    // Adds the options that are job attributes to the request's job group, each as its
    // attribute's type, as lp encodes them.
    void EncodeAsJobAttributes(ipp_t* request) const;

  private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

}  // namespace zybra::routes
