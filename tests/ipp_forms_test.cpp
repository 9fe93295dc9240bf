/*
 * Checks how a print job's format, rendering, paper and resolution are chosen from what a printer,
 * a queue or a class reports, and how the job's media option and name are made. PrinterFacts are
 * filled in by hand, so the choices are tested without a printer or a print server. A DocumentForm
 * comes back from the choosers for printers, queues and classes, and its format, render kind and
 * options are compared with what is expected. The tests share only constant format names and one
 * list of formats, so they can run in any order.
 */
#include "ipp/ipp_forms.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/error_of.hpp"

namespace zybra::routes {

using namespace ipp;  // the IPP client the routes rest on
namespace {

using render_protocol::PaperChoice;
using render_protocol::RenderKind;

// Held as std::string to go straight into the lists of formats. They must stay above
// kRawQueueFormats, which copies some of them during initialization.
const std::string kPcl(kPclFormat), kPdf(kPdfFormat), kPwg(kPwgRasterFormat), kRaw(kCupsRawFormat),
    kOctets(kOctetStreamFormat);

// One queue and the form expected for it. The members with defaults stand last, so that a case
// spells them out only where the model, the driver or the saved options matter.
struct QueueCase {
    const char* what;
    std::vector<std::string> formats;
    std::string media;
    std::string format;  // what the queue is sent
    // Empty where the queue is sent PCL or raw data, set where the document is rendered as a PDF.
    std::optional<RenderKind> render;
    // kSetting where the queue's media decides nothing: for PCL and raw data even when the default
    // is Letter, and for a PDF when the paper is neither Letter nor A4.
    PaperChoice paper;
    std::string makeAndModel = "Generic PostScript Printer";
    bool hasDriver = true;
    // The queue's saved options, handed to FormForQueue beside the facts.
    JobOptions options = {};
};

// What CUPS 2.4 lists for a queue made with a plain `lpadmin -p laser -E -v socket://…`.
const std::vector<std::string> kRawQueueFormats{
    kOctets, "application/pclm", kPdf, "application/postscript", kRaw, kPwg};

// A queue that lists PDF beside raw counts as raw only if it has no driver and its model is Local
// Raw Printer; two cases change one of these each and expect a PDF. PDF is also the fallback where
// it is not listed, as with octet-stream alone.
TEST(DocumentForms, CupsQueueGetsPclWhereItCanElseAPdf) {
    // clang-format off
    const QueueCase cases[] = {
        {"lists PCL", {kOctets, kPdf, "application/vnd.hp-pcl", kRaw}, "na_letter_8.5x11in", kPcl,
         std::nullopt, PaperChoice::kSetting},
        {"a raw queue: no driver, Local Raw Printer", kRawQueueFormats, "", kRaw, std::nullopt,
         PaperChoice::kSetting, "Local Raw Printer", false},
        {"a raw queue with saved media", kRawQueueFormats, "", kRaw, std::nullopt,
         PaperChoice::kSetting, "Local Raw Printer", false, {{"media", "A4"}}},
        {"a driver that calls itself Local Raw Printer", {kOctets, kPdf, kRaw}, "", kPdf,
         RenderKind::kPdf, PaperChoice::kSetting, "Local Raw Printer", true},
        {"no driver but another model (a remote queue)", kRawQueueFormats, "", kPdf,
         RenderKind::kPdf, PaperChoice::kSetting, "Remote Printer", false},
        {"a pass-through driver: raw only", {kOctets, kRaw}, "na_letter_8.5x11in", kRaw,
         std::nullopt, PaperChoice::kSetting},
        {"raw with PDF (a PostScript queue)", {kOctets, kPdf, "application/postscript", kRaw},
         "na_letter_8.5x11in", kPdf, RenderKind::kPdf, PaperChoice::kLetter},
        {"octet-stream alone is no raw queue", {kOctets}, "iso_a4_210x297mm", kPdf,
         RenderKind::kPdf, PaperChoice::kA4},
        {"legal paper: the setting decides", {kPdf, kPwg}, "na_legal_8.5x14in", kPdf,
         RenderKind::kPdf, PaperChoice::kSetting},
        {"saved media=A4 over a Letter default", {kPdf}, "na_letter_8.5x11in", kPdf,
         RenderKind::kPdf, PaperChoice::kA4, "Generic PostScript Printer", true,
         {{"copies", "1"}, {"media", "A4"}, {"job-sheets", "none,none"}}},
        {"saved media=Letter,Tray1 over an A4 default", {kPdf}, "iso_a4_210x297mm", kPdf,
         RenderKind::kPdf, PaperChoice::kLetter, "Generic PostScript Printer", true,
         {{"media", "Letter,Tray1"}}},
        {"saved media=iso_a4_210x297mm", {kPdf}, "", kPdf, RenderKind::kPdf, PaperChoice::kA4,
         "Generic PostScript Printer", true, {{"media", "iso_a4_210x297mm"}}},
        {"saved legal media: the queue's default", {kPdf}, "iso_a4_210x297mm", kPdf,
         RenderKind::kPdf, PaperChoice::kA4, "Generic PostScript Printer", true,
         {{"media", "Legal"}}},
    };
    // clang-format on
    for (const QueueCase& c : cases) {
        PrinterFacts facts{c.formats, c.media, {}};
        facts.makeAndModel = c.makeAndModel;
        facts.hasDriver = c.hasDriver;
        // Saved media goes before the queue's default: "Letter,Tray1" gives Letter over an A4
        // default. "Legal" names neither known paper, so the A4 default stands.
        const DocumentForm form = FormForQueue(facts, c.options);
        EXPECT_EQ(form.format, c.format) << c.what;
        EXPECT_EQ(form.render, c.render) << c.what;
        EXPECT_EQ(form.options.paper, c.paper) << c.what;
    }
}

// The order of preference counts, not the order of the list: PWG raster is listed first here and
// PCL is still taken.
TEST(DocumentForms, DriverlessPrinterGetsPclThenPdfThenPwgRaster) {
    const std::vector<Resolution> resolutions{{600, 600}, {300, 300}};
    EXPECT_EQ(FormForPrinter({{kPwg, kPdf, kPcl}, "iso_a4_210x297mm", resolutions}).format, kPcl);
    const DocumentForm pdf = FormForPrinter({{kPwg, kPdf}, "iso_a4_210x297mm", resolutions});
    // A PDF carries no resolution, so both numbers stay 0 although the printer lists some.
    EXPECT_EQ(pdf, (DocumentForm{kPdf, RenderKind::kPdf, {PaperChoice::kA4, 0, 0}}));
    const DocumentForm pwg = FormForPrinter({{kOctets, kPwg}, "na_letter_8.5x11in", resolutions});
    // Only raster needs a resolution: of 600 and 300 dpi the lower is taken.
    EXPECT_EQ(pwg, (DocumentForm{kPwg, RenderKind::kPwg, {PaperChoice::kLetter, 300, 300}}));
    // Unlike a queue, a printer has no PDF fallback: with none of the three forms listed, the
    // choice throws.
    EXPECT_EQ(ErrorOf([] {
                  FormForPrinter({{kOctets, "image/urf"}, "", {}});
              }),
              kDeviceUnavailable)
        << "a printer of none of the three forms";
}

// ZYBRA_PAPER, where it is set, wins over the printer's default and saved media, as lp's -o
// wins over lpoptions, and becomes the job's media, the PCL page's too.
TEST(DocumentForms, PaperSettingWinsOnEveryRoute) {
    const PrinterFacts pdfPrinter{{kPdf}, "na_letter_8.5x11in", {}};
    const PaperSetting a4 = PaperChoice::kA4;
    const DocumentForm printer = FormForPrinter(pdfPrinter, a4);
    EXPECT_EQ(printer.options.paper, PaperChoice::kA4);
    // Both the default and the saved media say Letter here, and the setting overrides both.
    EXPECT_EQ(FormForQueue(pdfPrinter, {{"media", "Letter"}}, a4).options.paper, PaperChoice::kA4);
    // The old media entry is removed and the new one added at the end, so the order of the
    // expected options matters.
    EXPECT_EQ(WithSettingMedia({{"media", "Letter"}, {"sides", "one-sided"}}, a4),
              (JobOptions{{"sides", "one-sided"}, {"media", "iso_a4_210x297mm"}}));
    EXPECT_EQ(WithSettingMedia({{"media", "Letter"}}, std::nullopt),
              (JobOptions{{"media", "Letter"}}));
    // The PCL page names no paper: the job's media is the paper it prints on, raw or not.
    EXPECT_EQ(WithSettingMedia({{"media", "Letter"}}, a4),
              (JobOptions{{"media", "iso_a4_210x297mm"}}));
    // A printer that lists its media and lacks that paper would refuse the job.
    EXPECT_EQ(WithSettingMedia({}, a4, {"na_letter_8.5x11in"}), JobOptions{});
    // The same call with A4 in the list: now the media is set.
    EXPECT_EQ(WithSettingMedia({}, a4, {"na_letter_8.5x11in", "iso_a4_210x297mm"}),
              (JobOptions{{"media", "iso_a4_210x297mm"}}));
}

// A class gets the PCL only where every member would take it.
TEST(DocumentForms, ClassGetsPclOnlyWhereEveryMemberTakesIt) {
    PrinterFacts raw{kRawQueueFormats, "", {}};
    raw.makeAndModel = "Local Raw Printer";
    const PrinterFacts pcl{{kPcl, kPdf}, "na_letter_8.5x11in", {}};
    PrinterFacts postscript{{kPdf, "application/postscript"}, "iso_a4_210x297mm", {}};
    postscript.hasDriver = true;
    // The class itself lists PDF and raw but not PCL, so the results below show that the members
    // decide.
    const PrinterFacts office{kRawQueueFormats, "iso_a4_210x297mm", {}};  // what CUPS lists for one
    EXPECT_EQ(FormForClass(office, {raw}).format, kRaw);
    // One raw member makes the whole class raw, though the other lists PCL by name.
    EXPECT_EQ(FormForClass(office, {pcl, raw}).format, kRaw);
    EXPECT_EQ(FormForClass(office, {pcl, pcl}).format, kPcl);
    // A single member that takes neither PCL nor raw data turns the job into a PDF for all.
    const DocumentForm mixed = FormForClass(office, {raw, postscript});
    EXPECT_EQ(mixed.format, kPdf);
    EXPECT_EQ(mixed.options.paper, PaperChoice::kA4);
}

// Both axes must reach 300 dpi, and a resolution with either axis outside 72 to 1200 dpi is passed
// over before the lowest or finest is picked.
TEST(DocumentForms, RasterResolutionIsTheLowestOf300DpiOrMore) {
    struct Case {
        std::vector<Resolution> listed;
        Resolution chosen;
    };
    // clang-format off
    const Case cases[] = {
        {{}, {300, 300}},                                   // none listed
        {{{600, 600}, {300, 300}, {1200, 1200}}, {300, 300}},
        {{{150, 150}, {600, 600}}, {600, 600}},             // 150 is too coarse
        {{{300, 150}, {600, 600}}, {600, 600}},             // 300 across but 150 down
        {{{600, 1200}, {600, 600}}, {600, 600}},
        {{{75, 75}, {150, 150}}, {150, 150}},               // none fine enough: the finest
        {{{3855, 3855}, {600, 600}}, {600, 600}},           // past 1200 dpi: not drawn
        {{{300, 300000}, {1200, 1200}}, {1200, 1200}},
        {{{60, 60}, {100, 100}}, {100, 100}},               // below 72 dpi: not drawn
    };
    // clang-format on
    for (const Case& c : cases) {
        const Resolution chosen = ChooseRasterResolution(c.listed);
        EXPECT_EQ(chosen, c.chosen)
            << c.listed.size() << " listed; got " << chosen.x << "x" << chosen.y;
    }
    // With no drawable resolution left the choice throws, rather than falling back to 300 dpi as
    // for an empty list. INT_MAX by 300 shows that one good axis is not enough. The first list
    // names its type because the loop deduces the element type from it.
    for (const std::vector<Resolution>& absurd :
         {std::vector<Resolution>{{3855, 3855}}, {{0, 0}, {71, 71}, {INT_MAX, 300}}}) {
        EXPECT_EQ(ErrorOf([&] { ChooseRasterResolution(absurd); }), kDeviceUnavailable)
            << absurd.front().x << " dpi taken";
    }
}

TEST(DocumentForms, JobNameIsUtf8CutToWholeCharactersWithin255Octets) {
    EXPECT_EQ(JobName("ZYBRA 1993"), "ZYBRA 1993");
    EXPECT_EQ(JobName("ZYBRA \x81"), "ZYBRA \xC3\xBC");  // code page 437's u-umlaut
    // Six octets of "ZYBRA " and 249 zeros make exactly 255.
    EXPECT_EQ(JobName("ZYBRA " + std::string(300, '0')), "ZYBRA " + std::string(249, '0'));
    // 248 ASCII octets, then two-octet characters: the one across octet 255 is left out.
    const std::string name = JobName(std::string(248, 'Y') + std::string(10, '\x81'));
    // 248 octets and three characters of two make 254; a fourth would take octets 255 and 256.
    EXPECT_EQ(name.size(), 254u);
    EXPECT_EQ(name.substr(248), "\xC3\xBC\xC3\xBC\xC3\xBC");
}

}  // namespace
}  // namespace zybra::routes
