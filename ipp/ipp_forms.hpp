// Which form of the page a printer gets, chosen from what it says it takes: the PCL as it is, or
// the page drawn by zybra-render as a PDF or a PWG raster.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipp/cups_library.hpp"
#include "ipp/ipp_attributes.hpp"
#include "platform/render_protocol.hpp"

namespace zybra::ipp {

inline constexpr std::string_view kPclFormat = "application/vnd.hp-PCL";
inline constexpr std::string_view kPdfFormat = "application/pdf";
inline constexpr std::string_view kPwgRasterFormat = "image/pwg-raster";
inline constexpr std::string_view kCupsRawFormat = "application/vnd.cups-raw";
inline constexpr std::string_view kOctetStreamFormat = "application/octet-stream";

struct DocumentForm {
    std::string format;                                 // the document-format sent
    std::optional<render_protocol::RenderKind> render;  // how it is drawn; none: the PCL itself
    render_protocol::RenderOptions options;             // the paper and resolution it is drawn at
    bool operator==(const DocumentForm&) const = default;
};

// The paper a drawn page is drawn on comes first from the paper setting (ZYBRA_PAPER) where it
// is set, as lp's -o wins over saved options; `paperSetting` is that setting, none when unset.
using PaperSetting = std::optional<render_protocol::PaperChoice>;

// A CUPS queue: PCL where its driver takes PCL; the PCL as raw data on a raw queue (one without a
// driver, which CUPS names "Local Raw Printer", or a pass-through driver: raw and octet-stream but
// no PDF); else a PDF for CUPS's filters to turn into what the printer speaks, on the paper of
// the setting, else of the destination's `media` option where that is Letter or A4, else on the
// queue's own.
DocumentForm FormForQueue(const PrinterFacts& facts, const JobOptions& options = {},
                          PaperSetting paperSetting = std::nullopt);

// A CUPS class's drawn page: the PDF on the paper FormForQueue would choose for the class.
DocumentForm DrawnForClass(const PrinterFacts& facts, const JobOptions& options = {},
                           PaperSetting paperSetting = std::nullopt);

// A CUPS class: the PCL where every member takes it as FormForQueue would give it to the member
// (raw where any member is a raw queue, which passes the page to its printer untouched), else
// DrawnForClass.
DocumentForm FormForClass(const PrinterFacts& facts, const std::vector<PrinterFacts>& members,
                          const JobOptions& options = {}, PaperSetting paperSetting = std::nullopt);

// A driverless printer: PCL, else a PDF, else a PWG raster, on the paper of the setting, else the
// printer's own. Raises Error 68 for a printer that takes none of them.
DocumentForm FormForPrinter(const PrinterFacts& facts, PaperSetting paperSetting = std::nullopt);

// The job's media where the paper setting chose a paper, whatever the form: the options with
// `media` set to that paper's PWG name, so that the printer takes the paper a drawn page is drawn
// for, and prints the PCL page (which names no paper) on it; left as they are where the printer
// lists its media and that paper is not among them (it would refuse the job).
JobOptions WithSettingMedia(JobOptions options, PaperSetting paperSetting,
                            const std::vector<std::string>& mediaSupported = {});

// Letter or A4 for their PWG media names and the names lp takes ("A4", "Letter"), also as the
// first of a list ("A4,Tray1"); otherwise the paper setting decides.
render_protocol::PaperChoice PaperForMedia(std::string_view media);

// Of the listed resolutions within 72 to 1200 dpi both ways, the lowest of 300 dpi or more; the
// finest when none is; 300 dpi when the printer lists none. Error 68 when none listed is within.
Resolution ChooseRasterResolution(const std::vector<Resolution>& listed);

// The job's name in UTF-8, cut to whole characters within the 255 octets IPP allows a name.
std::string JobName(std::string_view titleCp437);

}  // namespace zybra::ipp
