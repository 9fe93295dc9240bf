#include "ipp/ipp_forms.hpp"

#include <algorithm>
#include <string>

#include "base/cp437.hpp"
#include "base/run_end.hpp"
#include "base/text.hpp"

namespace zybra::ipp {

namespace {

using render_protocol::PaperChoice;
using render_protocol::RenderKind;

constexpr std::size_t kMostNameOctets = 255;  // IPP's name(MAX)
// What CUPS calls a queue that has no driver, which passes every job to the printer untouched.
constexpr std::string_view kRawQueueModel = "Local Raw Printer";
constexpr int kLeastRasterDpi = 300;
// The resolutions a raster is drawn at: 1200 dpi keeps a Letter or A4 page within 140 MB of grey.
constexpr int kCoarsestDpi = 72;
constexpr int kFinestDpi = 1200;

// MIME types compare without regard to case ("application/vnd.HP-PCL" is PCL).
bool Lists(const PrinterFacts& facts, std::string_view format) {
    return std::any_of(facts.formats.begin(), facts.formats.end(), [&](const std::string& listed) {
        return SameIgnoringAsciiCase(listed, format);
    });
}

DocumentForm Drawn(std::string_view format, RenderKind kind, const PrinterFacts& facts,
                   PaperSetting paperSetting) {
    DocumentForm form{std::string(format), kind, {}};
    form.options.paper = paperSetting ? *paperSetting : PaperForMedia(facts.mediaDefault);
    return form;
}

const DocumentForm kPclAsItIs{std::string(kPclFormat), std::nullopt, {}};
const DocumentForm kPclRaw{std::string(kCupsRawFormat), std::nullopt, {}};

// CUPS 2.4 lists PDF among a raw queue's formats (cups-filters could convert it), so a queue
// without a driver is known by its name for itself.
bool IsRawQueue(const PrinterFacts& facts) {
    if (!facts.hasDriver && facts.makeAndModel == kRawQueueModel) {
        return true;
    }
    return Lists(facts, kCupsRawFormat) && Lists(facts, kOctetStreamFormat) &&
           !Lists(facts, kPdfFormat);  // a pass-through driver
}

// The paper of the destination's media option, as lp would ask the printer for it.
PaperChoice PaperOfOptions(const JobOptions& options) {
    for (const auto& [name, value] : options) {
        if (name == "media") {
            return PaperForMedia(value);
        }
    }
    return PaperChoice::kSetting;
}

}  // namespace

PaperChoice PaperForMedia(std::string_view media) {
    media = media.substr(0, media.find(','));  // "A4,Tray1": the size comes first
    for (const render_protocol::PaperName& row : render_protocol::kPaperNames) {
        // The PWG name, or the older one some servers still give.
        if (SameIgnoringAsciiCase(media, row.pwgName) || SameIgnoringAsciiCase(media, row.name)) {
            return row.paper;
        }
    }
    return PaperChoice::kSetting;
}

DocumentForm FormForQueue(const PrinterFacts& facts, const JobOptions& options,
                          PaperSetting paperSetting) {
    if (Lists(facts, kPclFormat)) {
        return kPclAsItIs;
    }
    if (IsRawQueue(facts)) {
        return kPclRaw;
    }
    DocumentForm form = Drawn(kPdfFormat, RenderKind::kPdf, facts, paperSetting);
    if (const PaperChoice saved = PaperOfOptions(options);
        !paperSetting && saved != PaperChoice::kSetting) {
        form.options.paper = saved;
    }
    return form;
}

DocumentForm DrawnForClass(const PrinterFacts& facts, const JobOptions& options,
                           PaperSetting paperSetting) {
    PrinterFacts drawn = facts;
    drawn.formats = {std::string(kPdfFormat)};  // as a queue with a driver
    return FormForQueue(drawn, options, paperSetting);
}

DocumentForm FormForClass(const PrinterFacts& facts, const std::vector<PrinterFacts>& members,
                          const JobOptions& options, PaperSetting paperSetting) {
    bool anyRaw = false;
    for (const PrinterFacts& member : members) {
        const DocumentForm form = FormForQueue(member);
        if (form.render) {
            return DrawnForClass(facts, options, paperSetting);
        }
        anyRaw = anyRaw || form == kPclRaw;
    }
    return members.empty() ? FormForQueue(facts, options, paperSetting)
                           : (anyRaw ? kPclRaw : kPclAsItIs);
}

DocumentForm FormForPrinter(const PrinterFacts& facts, PaperSetting paperSetting) {
    if (Lists(facts, kPclFormat)) {
        return kPclAsItIs;
    }
    if (Lists(facts, kPdfFormat)) {
        return Drawn(kPdfFormat, RenderKind::kPdf, facts, paperSetting);
    }
    if (!Lists(facts, kPwgRasterFormat)) {
        throw RunTimeError(kDeviceUnavailable,
                           {.reason = "the printer takes neither PCL, PDF nor PWG raster"});
    }
    DocumentForm form = Drawn(kPwgRasterFormat, RenderKind::kPwg, facts, paperSetting);
    const Resolution resolution = ChooseRasterResolution(facts.rasterResolutions);
    form.options.xDpi = resolution.x;
    form.options.yDpi = resolution.y;
    return form;
}

Resolution ChooseRasterResolution(const std::vector<Resolution>& listed) {
    const auto dots = [](const Resolution& r) { return static_cast<long>(r.x) * r.y; };
    const auto fewerDots = [&](const Resolution& a, const Resolution& b) {
        return dots(a) < dots(b);
    };
    if (listed.empty()) {
        return {kLeastRasterDpi, kLeastRasterDpi};
    }
    // A value outside what printers print would have zybra-render draw an absurd raster.
    const auto usable = [](const Resolution& r) {
        const auto within = [](int dpi) { return dpi >= kCoarsestDpi && dpi <= kFinestDpi; };
        return within(r.x) && within(r.y);
    };
    std::vector<Resolution> fine, coarse;
    for (const Resolution& r : listed) {
        if (usable(r)) {
            (r.x >= kLeastRasterDpi && r.y >= kLeastRasterDpi ? fine : coarse).push_back(r);
        }
    }
    if (!fine.empty()) {
        return *std::min_element(fine.begin(), fine.end(), fewerDots);
    }
    if (!coarse.empty()) {
        return *std::max_element(coarse.begin(), coarse.end(), fewerDots);
    }
    throw RunTimeError(kDeviceUnavailable,
                       {.reason = "no resolution listed within " + std::to_string(kCoarsestDpi) +
                                  " to " + std::to_string(kFinestDpi) + " dpi"});
}

JobOptions WithSettingMedia(JobOptions options, PaperSetting paperSetting,
                            const std::vector<std::string>& mediaSupported) {
    if (!paperSetting) {
        return options;
    }
    const std::string_view pwgName = render_protocol::PaperRow(*paperSetting).pwgName;
    const bool listed = mediaSupported.empty() ||
                        std::any_of(mediaSupported.begin(), mediaSupported.end(),
                                    [&](const std::string& media) { return media == pwgName; });
    if (!listed) {
        return options;
    }
    std::erase_if(options, [](const auto& option) { return option.first == "media"; });
    options.emplace_back("media", std::string(render_protocol::PaperRow(*paperSetting).pwgName));
    return options;
}

std::string JobName(std::string_view titleCp437) {
    std::string name = Cp437ToUtf8(titleCp437);
    if (name.size() <= kMostNameOctets) {
        return name;
    }
    std::size_t cut = kMostNameOctets;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;  // inside a character: cut before it
    }
    name.resize(cut);
    return name;
}

}  // namespace zybra::ipp
