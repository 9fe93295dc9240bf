// The part of libcups the IPP routes use, loaded when such a port is opened: IPP messages and job
// options as lp encodes them. None of these functions talks to a server or a printer: every
// request goes through the program's own exchange. The client's settings (client.conf, and
// CUPS_SERVER, CUPS_USER and IPP_PORT over it) are read here by libcups's rules but by the
// program itself, each file vetted and bounded as a settings file, and given to libcups when it is
// loaded: libcups would otherwise read client.conf on its own at its first request (ippNew), where
// a FIFO blocks it and a link to /dev/zero keeps it reading for ever.
#pragma once

#include <cups/cups.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/core/dynamic_library.hpp"
#include "platform/linux/net/network.hpp"

namespace zybra::ipp {

// clang-format off
#define ZYBRA_CUPS_FUNCTIONS(X)                                                                \
    X(ippNew) X(ippNewRequest) X(ippDelete) X(ippAddString) X(ippAddStrings) X(ippAddInteger)  \
    X(ippLength) X(ippWriteIO) X(ippReadIO) X(ippFindAttribute) X(ippGetCount) X(ippGetString) \
    X(ippGetInteger) X(ippGetBoolean) X(ippGetResolution) X(ippGetStatusCode) X(ippSetState)   \
    X(ippErrorString) X(ippEnumString) X(ippGetValueTag) X(ippGetGroupTag) X(ippGetName)       \
    X(ippGetRange) X(ippFirstAttribute) X(ippNextAttribute) X(ippAddSeparator)                 \
    X(cupsAddOption) X(cupsFreeOptions) X(cupsEncodeOptions2) X(cupsParseOptions)              \
    X(cupsFileOpen) X(cupsFileClose) X(cupsFileGetConf)                                        \
    X(cupsSetServer) X(cupsSetUser) X(httpSeparateURI) X(httpAssembleURIf)
// clang-format on
ZYBRA_FUNCTION_TABLE(Cups, "libcups.so.2", ZYBRA_CUPS_FUNCTIONS);

// libcups, given the client's settings (ClientSettingsNow) the first time; Error 68 when it is
// not installed, and the settings' errors.
const Cups& LoadCups();

// One line of a CUPS settings file as libcups's cupsFileGetConf reads it: the name, and the value
// after the blanks that follow it, comments ("#", unless written "\#") and blanks around them
// left out; no value where nothing follows the name. A line longer than `lineSize` - 1 bytes is cut
// there, and the rest read as a line of its own, as libcups's line buffer of that size does.
struct ConfLine {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const ConfLine&) const = default;
};
std::vector<ConfLine> ConfLines(std::string_view text, std::size_t lineSize);

// The text of a CUPS settings file (client.conf, lpoptions) at `path`, read as
// linux_platform::ReadSettingsFile reads one, within the device timeout; none where there is no
// file to read. One compressed with gzip, which libcups would also read, is refused by its name.
std::optional<std::string> CupsSettingsText(const std::string& path);

// The CUPS server a setting names, as libcups's cupsSetServer takes it: a local socket's path
// ("/run/cups/cups.sock"), or HOST[:PORT][/version=N.N] where HOST is a name, an IPv4 address, or
// an IPv6 address in brackets ("[::1]:631", "[::1]"). A port is 1 to 65535 in decimal digits, else
// Error 68 naming `setting` ("CUPS_SERVER"), where libcups would take 99999 for 34463.
struct ServerName {
    linux_platform::Endpoint endpoint;
    std::string forLibcups;  // the same as cupsSetServer takes it, with its port
};
ServerName ParseServerName(std::string_view text, std::string_view setting, int defaultPort);

// The client's settings as libcups settles them: ServerName and User from
// $CUPS_SERVERROOT/client.conf (else /etc/cups/client.conf), then ~/.cups/client.conf, then
// CUPS_SERVER and CUPS_USER over them; without a server the local socket where it may be read,
// else localhost; IPP_PORT for a server without a port, else 631; without a user the login name.
struct ClientSettings {
    ServerName server;
    std::string user;
};
ClientSettings ClientSettingsNow();

// The settings libcups was given when it was loaded.
const ClientSettings& GivenClientSettings();

// The system's folder of CUPS's client settings: CUPS_SERVERROOT, else /etc/cups.
std::string CupsServerRoot();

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

}  // namespace zybra::ipp
