/*
 * Turns printer streams into pages, draws them as PNG or PDF and checks what comes out: dark
 * pixels, file names and sizes, and the error thrown. One group of tests calls the rendering code
 * in its own process; another starts the renderer as a child, to see its exit status, standard
 * error, memory use and open files from outside. The line-joining tests compare geometry alone,
 * before anything is drawn. The rendering tests write into a folder named by process id, which is
 * emptied after each of them, so the names found there can be compared exactly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/run_end.hpp"
#include "composed_page.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "render/box_lines.hpp"
#include "render/mono_font.hpp"
#include "render/page_render.hpp"
#include "render/render_output.hpp"
#include "tests/error_of.hpp"
#include "tests/scripted_system_calls.hpp"

namespace zybra::render {
namespace {

namespace fs = std::filesystem;

// A rendered PNG read back: dark pixels, in pixel coordinates.
class Picture {
  public:
    // Cairo gives back an error surface, not null, when the file cannot be read. Its width and
    // height are 0, so a missing picture shows up as a wrong size.
    explicit Picture(const fs::path& path)
        : surface_(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy) {}
    int Width() const { return cairo_image_surface_get_width(surface_.get()); }
    int Height() const { return cairo_image_surface_get_height(surface_.get()); }
    // A place outside the picture counts as not dark, so a line that runs off the paper fails its
    // check and no memory beyond the pixels is read.
    bool Dark(int x, int y) const {
        if (x < 0 || y < 0 || x >= Width() || y >= Height())
            return false;
        const unsigned char* data = cairo_image_surface_get_data(surface_.get());
        // Rows may be padded, so a row starts at y * stride and not at y * width * 4.
        const int stride = cairo_image_surface_get_stride(surface_.get());
        const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        // The low three bytes are the colours and the top one is passed over. Black drawn with
        // soft edges counts as dark where it covers more than half of the pixel.
        return (pixel & 0xFF) < 128 && ((pixel >> 8) & 0xFF) < 128 && ((pixel >> 16) & 0xFF) < 128;
    }
    // Whether a dark line crosses from (x, y0) to (x, y1) without a gap, within `slack` pixels of
    // x.
    bool VerticalLine(double x, int y0, int y1, int slack = 1) const {
        // Both ends are looked at. With y0 past y1 there is no row to fail, and the answer is
        // true.
        for (int y = y0; y <= y1; ++y) {
            bool any = false;
            // One dark pixel among 2 * slack + 1 is enough for a row, three with the default, and
            // it may be a different one in the next row. This takes up the rounding of a line that
            // falls between two pixels.
            for (int dx = -slack; dx <= slack && !any; ++dx)
                any = Dark(static_cast<int>(std::lround(x)) + dx, y);
            if (!any)
                return false;
        }
        return true;
    }
    // VerticalLine with the axes exchanged: it walks the columns x0 to x1 and looks `slack` rows
    // above and below y.
    bool HorizontalLine(double y, int x0, int x1, int slack = 1) const {
        for (int x = x0; x <= x1; ++x) {
            bool any = false;
            for (int dy = -slack; dy <= slack && !any; ++dy)
                any = Dark(x, static_cast<int>(std::lround(y)) + dy);
            if (!any)
                return false;
        }
        return true;
    }
    // The first and last rows with a dark pixel.
    std::pair<int, int> InkedRows() const {
        // Both stay -1 on a page without ink.
        int first = -1, last = -1;
        for (int y = 0; y < Height(); ++y)
            for (int x = 0; x < Width(); ++x)
                if (Dark(x, y)) {
                    // The first inked row is kept once found, while the last moves down with every
                    // inked row. One dark pixel settles a row, hence the break.
                    first = first < 0 ? y : first;
                    last = y;
                    break;
                }
        return {first, last};
    }
    // Columns are tried from the right edge inwards, so the first dark pixel met is the answer; -1
    // means a blank picture.
    int RightmostDark() const {
        for (int x = Width() - 1; x >= 0; --x)
            for (int y = 0; y < Height(); ++y)
                if (Dark(x, y))
                    return x;
        return -1;
    }

  private:
    // Owns the surface, and the pixels that Dark reads live inside it.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
};

class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process share the name, so each relies on TearDown to leave nothing behind.
        dir = fs::temp_directory_path() / ("zybra-render-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // The folder's file names, in order: what a render left there.
    std::vector<std::string> Names() const {
        // Names that begin with a dot are listed too, so a temporary file left behind makes a
        // comparison fail. A folder is read in no fixed order, hence the sort.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path Render(Paper paper, const std::string& name) {
        const fs::path path = dir / name;
        RenderPages(InterpretPcl(Page1993()), RenderKind::kPng, path.string(), paper);
        return path;
    }
    fs::path dir;
};

// Where a PCL printer puts column c and line n of the page on Letter paper, in inches: the
// middle of the character cell.
double ColumnMiddle(int c) {
    // Columns count from 1 and are 7/120 inch wide, so half a column is taken off to reach the
    // middle: column 1 is at about 0.579 inch and column 131 at 8.1625.
    return 0.55 + (c - 0.5) * 7.0 / 120;
}
double LineMiddle(int n) {
    return 0.575 + (n - 1) * 0.1 - 0.02;
}

TEST_F(RenderTest, BoxesSitWhereTheGeometrySaysAndTheirBordersAreContinuous) {
    const Picture picture(Render(Paper::kLetter, "letter.png"));
    // A wrong size ends the test here, since every pixel position below is worked out for this
    // one.
    ASSERT_EQ(picture.Width(), 1275);  // 8.5 x 11 inches at 150 dpi
    ASSERT_EQ(picture.Height(), 1650);
    const double dpi = kPngDotsPerInch;
    for (int band = 0; band < 4; ++band) {
        const int top = 3 + 24 * band;  // page lines of the band's top and bottom borders
        const int bottom = top + 23;
        // Three pixels are left out at both ends, so the check keeps clear of the corners, where
        // the horizontal borders meet this one.
        const int y0 = static_cast<int>(LineMiddle(top) * dpi) + 3;
        const int y1 = static_cast<int>(LineMiddle(bottom) * dpi) - 3;
        for (const int column : {1, 43, 45, 87, 89, 131}) {  // the double borders of three boxes
            const double x = ColumnMiddle(column) * dpi;
            // The two strokes of a double border lie 0.8 point either side of the middle, 1.67
            // pixels at 150 dpi. They are 3.33 pixels apart, so after rounding the three pixels
            // searched for one stroke never overlap those searched for the other, and one stroke
            // cannot pass for both.
            EXPECT_TRUE(picture.VerticalLine(x - 0.8 / 72 * dpi, y0, y1))
                << "band " << band << " column " << column;
            EXPECT_TRUE(picture.VerticalLine(x + 0.8 / 72 * dpi, y0, y1))
                << "band " << band << " column " << column;
            // White just beside the border shows that the strokes are lines and not part of a
            // filled area.
            EXPECT_FALSE(picture.Dark(static_cast<int>(std::lround(x + 5)), (y0 + y1) / 2));
        }
        for (const int box : {0, 1, 2}) {
            // Boxes are 44 columns apart: they run from column 1 to 43, 45 to 87 and 89 to 131.
            const int x0 = static_cast<int>(ColumnMiddle(1 + 44 * box) * dpi) + 3;
            const int x1 = static_cast<int>(ColumnMiddle(43 + 44 * box) * dpi) - 3;
            // The outer stroke is the one followed: above the middle of the line for the top
            // border, below it for the bottom one.
            EXPECT_TRUE(picture.HorizontalLine(LineMiddle(top) * dpi - 0.8 / 72 * dpi, x0, x1))
                << band << box;
            EXPECT_TRUE(picture.HorizontalLine(LineMiddle(bottom) * dpi + 0.8 / 72 * dpi, x0, x1))
                << band << box;
            EXPECT_TRUE(picture.HorizontalLine(LineMiddle(top + 3) * dpi, x0, x1))
                << "rule under the header";
        }
        // Column 44 is the gap between the first box and the second, so nothing may be drawn
        // there.
        EXPECT_FALSE(picture.Dark(static_cast<int>(ColumnMiddle(44) * dpi),
                                  static_cast<int>(LineMiddle(top + 10) * dpi)));
    }
    // Between boxes, a bar of a day cell: single lines of the grid.
    EXPECT_TRUE(picture.VerticalLine(ColumnMiddle(7) * dpi,
                                     static_cast<int>(LineMiddle(6) * dpi) + 2,
                                     static_cast<int>(LineMiddle(10) * dpi) - 2));
}

TEST_F(RenderTest, OnA4TheWholePageFitsThePaperAndStandsCentred) {
    const Picture picture(Render(Paper::kA4, "a4.png"));
    ASSERT_EQ(picture.Width(), 1240);  // 210 x 297 mm at 150 dpi
    ASSERT_EQ(picture.Height(), 1754);
    // The page shrinks by one factor in both directions, set by the width: 8.268 inches of paper
    // for 8.5 of page gives about 0.973.
    const double scale = (210 / 25.4) / 8.5;
    const double dpi = kPngDotsPerInch * scale;
    // The shrunken page is 10.70 inches high on 11.69 of paper. Half of the 0.99 left over is
    // about 75 pixels, counted at the paper's own resolution because this room is not scaled.
    const double top = (297 / 25.4 - 11 * scale) / 2 * kPngDotsPerInch;  // the room shared out
    const double rightBorder = ColumnMiddle(131) * dpi;
    EXPECT_LT(rightBorder + 3, picture.Width());
    EXPECT_TRUE(picture.VerticalLine(rightBorder + 0.8 / 72 * dpi,
                                     static_cast<int>(top + LineMiddle(4) * dpi),
                                     static_cast<int>(top + LineMiddle(24) * dpi)));
    // No ink lies past the right border of the last box, give or take three pixels.
    EXPECT_LE(picture.RightmostDark(), static_cast<int>(rightBorder + 3));
    // The Letter page's own margins, 15 mm above its ink and 40 mm below on A4 when it hung from
    // the top, are now nearly even: 27.6 mm and 27.4 mm.
    const auto [first, last] = picture.InkedRows();
    const double mm = kPngDotsPerInch / 25.4;
    EXPECT_NEAR(first / mm, 27.6, 1.0);
    // Rows count from 0, so the rows below the last inked one are the height less 1 less its
    // number.
    EXPECT_NEAR((picture.Height() - 1 - last) / mm, 27.4, 1.0);
}

TEST(OutputPaths, TheFirstPngPageIsThePathGivenAndTheNextAreNumberedBeforeTheEnding) {
    struct Case {
        const char* path;
        RenderKind kind;
        std::size_t pages;
        std::vector<std::string> paths;
    };
    // clang-format off
    const Case cases[] = {
        {"yr.png",     RenderKind::kPng, 1, {"yr.png"}},
        {"yr.png",     RenderKind::kPng, 3, {"yr.png", "yr-2.png", "yr-3.png"}},
        {"a.b/page",   RenderKind::kPng, 2, {"a.b/page", "a.b/page-2"}},  // a dot in the folder
        {"dir/.png",   RenderKind::kPng, 2, {"dir/.png", "dir/.png-2"}},  // a name that starts with it
        {"c.pdf",      RenderKind::kPdf, 5, {"c.pdf"}},                   // a PDF holds every page
        {"-",          RenderKind::kPng, 1, {"-"}},                       // one page to standard output
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(OutputPaths(c.path, c.kind, c.pages), c.paths) << c.path << " " << c.pages;
    }
    // Several PNG files cannot share one standard output, so a second page is refused, not
    // appended.
    EXPECT_THROW(OutputPaths("-", RenderKind::kPng, 2), RenderError);
}

// A page whose last character has no width: cairo cannot scale a font to it.
std::vector<PrintedPage> PagesWithABrokenOne(std::size_t count) {
    // Each form feed ends a page, so this gives `count` blank pages. `count` must be at least 1
    // for back() to have a page.
    std::vector<PrintedPage> pages = InterpretPcl(std::string(count, '\f'));
    // Just the last page is broken, so the failure comes after the earlier pages have been drawn,
    // when there is already something to clean up.
    pages.back().cells.push_back({1, 1, 0, 0.1, 'X'});
    return pages;
}

TEST_F(RenderTest, AFailedRenderLeavesTheOldFileAndNothingElse) {
    struct Case {
        std::vector<PrintedPage> pages;
        RenderKind kind;
        const char* name;
        const char* what;
    };
    const Case cases[] = {
        {PagesWithABrokenOne(2), RenderKind::kPdf, "old.pdf", "a drawing error on page 2"},
        {PagesWithABrokenOne(3), RenderKind::kPng, "old.png", "a drawing error on page 3"},
        {InterpretPcl(std::string(kMaxPages + 1, '\f')), RenderKind::kPdf, "old.pdf",
         "too many pages"},
        {InterpretPcl(std::string(kMaxPages + 1, '\f')), RenderKind::kPng, "old.png",
         "too many pages"},
        {{}, RenderKind::kPdf, "old.pdf", "no page"},
    };
    for (const Case& c : cases) {
        // The stream is a temporary and closes at the end of this statement, so the old contents
        // are in the file before the render starts.
        std::ofstream(dir / c.name) << "old";
        EXPECT_THROW(RenderPages(c.pages, c.kind, (dir / c.name).string(), Paper::kLetter),
                     RenderError)
            << c.what;
        // The exact list rules out numbered pages such as old-2.png as well as temporary files
        // with a name.
        EXPECT_EQ(Names(), std::vector<std::string>{c.name}) << c.what;
        std::ifstream old(dir / c.name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old") << c.what;
        // Some cases use the same name again, and the comparison of names expects a single file.
        fs::remove(dir / c.name);
    }
    // The folder "no" does not exist, so the output file cannot be created there, and the error
    // must say so and not be a drawing error.
    EXPECT_EQ(ErrorOf([&] {
                  RenderPages(InterpretPcl("x"), RenderKind::kPdf, (dir / "no" / "x.pdf").string(),
                              Paper::kLetter);
              }),
              kPathNotFound);
}

// A full disk is the output file's own error, Out of paper as for any device that is full, and
// no page of the render stays.
TEST_F(RenderTest, AFullDiskIsOutOfPaperAndLeavesNothing) {
    for (const RenderKind kind : {RenderKind::kPdf, RenderKind::kPng}) {
        FillingDisk disk(1000);
        // Declared after `disk` and so destroyed before it: the replaced calls never outlive the
        // object that answers them.
        const linux_platform::ScopedSystemCalls use(disk);
        const fs::path path = dir / "page";
        try {
            RenderPages(InterpretPcl("one\ftwo\f"), kind, path.string(), Paper::kLetter);
            // Reached when nothing was thrown; without it a render that ignored the failed writes
            // would pass.
            ADD_FAILURE() << "written to a full disk";
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.Number(), kOutOfPaper) << NameOf(kind);
            EXPECT_EQ(error.Target(), path.string()) << NameOf(kind);
            EXPECT_EQ(error.Reason(), "No space left on device") << NameOf(kind);
        }
        EXPECT_EQ(Names(), std::vector<std::string>{});
    }
}

TEST_F(RenderTest, PagesGoWhereTheirNamesSayWhateverTheNamesLength) {
    struct Case {
        std::string name;
        RenderKind kind;
        std::size_t pages;
        // In the order Names gives: '-' sorts before '.', so pages-2.png comes before pages.png.
        std::vector<std::string> files;
    };
    // A temporary name made by adding to this one would be too long for the folder, so this case
    // fails if one is built that way.
    const std::string longest(251, 'n');  // with ".png", the longest name a folder takes
    const Case cases[] = {
        {"pages.png", RenderKind::kPng, 3, {"pages-2.png", "pages-3.png", "pages.png"}},
        {"page.png", RenderKind::kPng, 1, {"page.png"}},
        {std::string(247, 'p') + ".pdf", RenderKind::kPdf, 2, {std::string(247, 'p') + ".pdf"}},
        {longest + ".png", RenderKind::kPng, 1, {longest + ".png"}},
    };
    for (const Case& c : cases) {
        RenderPages(InterpretPcl(std::string(c.pages, '\f')), c.kind, (dir / c.name).string(),
                    Paper::kLetter);
        EXPECT_EQ(Names(), c.files) << c.name;
        for (const std::string& file : c.files) fs::remove(dir / file);
    }
}

// zybra-render run as a route runs it, in the test's folder, its standard error kept.
class RendererRun : public RenderTest {
  protected:
    struct Ended {
        int status;          // as waitpid gives it
        double seconds;      // how long it ran
        long peakKilobytes;  // its resident memory at most
        std::string said;    // its standard error
    };

    // Starts the renderer and returns at once. A memoryLimit of 0 sets no limit and a null pauseMs
    // no pause. The report file and the start time are shared by all runs of a test, so Wait must
    // be called before the next Start.
    pid_t Start(const std::string& input, const std::string& output, rlim_t memoryLimit = 0,
                const char* pauseMs = nullptr) {
        const std::string report = (dir / ".said").string();
        const pid_t child = fork();
        if (child == 0) {
            const int err = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
            if (memoryLimit > 0) {
                // The limit is on address space, in bytes. It is set in the child, where it lasts
                // through execl and leaves the test process alone.
                const rlimit limit{memoryLimit, memoryLimit};
                setrlimit(RLIMIT_AS, &limit);
            }
            if (pauseMs != nullptr) {
                // Set after the fork, so later runs do not inherit the pause.
                setenv("ZYBRA_TEST_RENDER_PAUSE_MS", pauseMs, 1);
            }
            execl(ZYBRA_RENDER_PROGRAM, ZYBRA_RENDER_PROGRAM, input.c_str(), output.c_str(),
                  static_cast<char*>(nullptr));
            // Reached when the program could not be started. _exit skips the exit handlers and
            // buffers copied from the test process, and 127 differs from the status 1 that the
            // tests expect for a refusal.
            _exit(127);
        }
        started_ = std::chrono::steady_clock::now();
        return child;
    }
    Ended Wait(pid_t child) {
        Ended ended{};
        rusage usage{};
        // wait4 reports the resources of this one child, where getrusage would mix in the children
        // before it.
        EXPECT_EQ(wait4(child, &ended.status, 0, &usage), child);
        ended.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        ended.peakKilobytes = usage.ru_maxrss;
        std::ifstream said(dir / ".said");
        ended.said.assign(std::istreambuf_iterator<char>(said), {});
        // Removed once read, so that Names shows what the render left and not the report.
        fs::remove(dir / ".said");
        return ended;
    }
    // The unnamed files in the folder that `child` has open: its temporary files.
    std::size_t OpenTemporaries(pid_t child) const {
        // Counts the child's descriptors whose link in /proc points into the test's folder and
        // ends in " (deleted)", which is how Linux shows a file without a name. The report file is
        // open too, but has a name and is not counted. If the child is already gone, the error
        // code makes the list empty and the count 0.
        std::size_t count = 0;
        std::error_code error;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
            const std::string file = fs::read_symlink(fd.path(), error).string();
            count += file.starts_with(dir.string() + "/") && file.ends_with(" (deleted)") ? 1 : 0;
        }
        return count;
    }
    // The temporary files in the folder that have a name.
    std::size_t Temporaries() const {
        const std::vector<std::string> names = Names();
        return static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [](auto& name) {
            return name.starts_with(".zybra-partial-");
        }));
    }

  private:
    // Set by Start, read by Wait.
    std::chrono::steady_clock::time_point started_;
};

// Characters a thousandth of a dot apart: all of them land on the page.
std::string DensePages(int pages, std::size_t charactersEach) {
    // The spacing is set once, ahead of the first page, and holds for all that follow.
    std::string stream = "\x1B&k0.001H";
    for (int page = 0; page < pages; ++page) {
        stream.append(charactersEach, '\xCD');
        stream.push_back('\f');
    }
    return stream;
}

TEST_F(RendererRun, AnOversizedEndlessOrTooDenseStreamIsRefusedQuicklyAndWritesNothing) {
    const std::string boxes = (dir / ".boxes").string();  // 3 MiB of box lines, no page's end
    std::ofstream(boxes, std::ios::binary) << std::string(3 << 20, '\xCD');
    const std::string dense = (dir / ".dense").string();  // 1.5 million characters on a page
    // The stream is about 1.5 million bytes, under 2 MiB, so the limit on characters has to refuse
    // it and not the one on bytes.
    std::ofstream(dense, std::ios::binary) << DensePages(1, 1'500'000);
    const std::pair<std::string, std::string> cases[] = {
        {boxes, "more than 2 MiB"},
        {"/dev/zero", "more than 2 MiB"},
        {dense, "more than 100,000 characters"},
    };
    for (const auto& [input, said] : cases) {
        const Ended ended = Wait(Start(input, (dir / "out.pdf").string()));
        // The exit status has a meaning only after a normal exit, so that is asked first; a crash
        // or a kill fails here.
        EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 1) << input;
        EXPECT_NE(ended.said.find(said), std::string::npos) << ended.said;
        // /dev/zero never ends, so the time and memory bounds hold only if reading stops at the
        // limit and does not wait for the end of the input.
        EXPECT_LT(ended.seconds, 5) << input;
        EXPECT_LT(ended.peakKilobytes, 64 * 1024) << input;
        EXPECT_FALSE(fs::exists(dir / "out.pdf")) << input;
        EXPECT_EQ(Temporaries(), 0u) << input;
    }
}

// Twenty pages as dense as a page may be: more memory than the limit allows, though each bound
// on the stream holds.
TEST_F(RendererRun, RunningOutOfMemoryIsItsErrorAndLeavesNoTemporaryFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
    const std::string dense = (dir / ".dense").string();
    // 20 pages of 99,000 characters make about 1.98 million bytes: under 2 MiB, and under 100,000
    // characters on each page.
    std::ofstream(dense, std::ios::binary) << DensePages(20, 99'000);
    for (const char* name : {"out.pdf", "out.png"}) {
        // 80 << 20 is 80 MiB of address space for the whole program, its libraries included.
        const Ended ended = Wait(Start(dense, (dir / name).string(), 80 << 20));
        EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 1) << ended.said;
        EXPECT_NE(ended.said.find("out of memory"), std::string::npos) << ended.said;
        EXPECT_FALSE(fs::exists(dir / name));
        EXPECT_EQ(Temporaries(), 0u) << name;
    }
}

TEST_F(RendererRun, SigtermDuringAThreePagePngRenderLeavesNoFile) {
    const std::string pages = (dir / ".pages").string();
    std::ofstream(pages) << "a\fb\fc\f";
    // The pause of ten seconds holds the renderer while its files are written but not yet in
    // place, which is when the signal has to come.
    const pid_t child = Start(pages, (dir / "page.png").string(), 0, "10000");
    // Looks every 25 ms for at most about 5 seconds, well within the pause, and goes on as soon as
    // all three files are open.
    for (int i = 0; i < 200 && OpenTemporaries(child) < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(OpenTemporaries(child), 3u) << "the renderer waits with its three pages written";
    EXPECT_EQ(Temporaries(), 0u) << "none of them has a name";
    kill(child, SIGTERM);
    const Ended ended = Wait(child);
    // The process must die of the signal itself; an exit with a status of its own would not do.
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGTERM);
    // Less than the ten seconds of the pause, so the signal cut it short.
    EXPECT_LT(ended.seconds, 5);
    // What remains is the input, which the test wrote itself.
    EXPECT_EQ(Names(), std::vector<std::string>{".pages"});
}

TEST_F(RenderTest, TheYearPageMakesASmallPdf) {
    const fs::path path = dir / "page.pdf";
    RenderPages(InterpretPcl(Page1993()), RenderKind::kPdf, path.string(), Paper::kLetter);
    EXPECT_LE(fs::file_size(path), 16u * 1024);  // its lines joined, its text in runs
}

// The PNG's header: width, height, bit depth and colour type (0: grey).
struct PngHeader {
    std::uint32_t width, height;
    int depth, colourType;
    bool operator==(const PngHeader&) const = default;
};
PngHeader ReadPngHeader(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A PNG starts with 8 bytes of signature and 8 of chunk length and type, so the width is at
    // byte 16, the height at 20, the depth at 24 and the colour type at 25. The zeros make a
    // missing or short file give a header that matches no case.
    unsigned char bytes[26] = {};
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    const auto word = [&](int at) {
        // The highest byte comes first: 00 00 04 FB is 4 * 256 + 251 = 1275. Each byte is widened
        // before its shift, since a byte of 128 or more moved up 24 places would overflow an int.
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
               std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    return {word(16), word(20), bytes[24], bytes[25]};
}

TEST_F(RenderTest, APngIsSmallAndGreyAtTheResolutionAsked) {
    struct Case {
        int xDpi, yDpi;  // 0: none given
        PngHeader header;
    };
    const Case cases[] = {
        {0, 0, {1275, 1650, 8, 0}},  // 150 dpi
        {300, 300, {2550, 3300, 8, 0}},
        {200, 100, {1700, 1100, 8, 0}},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / "page.png";
        // The pixel size is the paper's size times each resolution: 8.5 x 11 inches at 200 by 100
        // dpi gives 1700 x 1100. Every case writes over the picture of the one before.
        RenderOutput(InterpretPcl(Page1993()), RenderKind::kPng, path.string(),
                     {render_protocol::PaperChoice::kLetter, c.xDpi, c.yDpi});
        EXPECT_EQ(ReadPngHeader(path), c.header) << c.xDpi << "x" << c.yDpi;
        if (c.xDpi == 0) {
            EXPECT_LE(fs::file_size(path), 48'000u);
        }
    }
    EXPECT_THROW(
        RenderOutput(InterpretPcl(Page1993()), RenderKind::kPdf, (dir / "page.pdf").string(),
                     {render_protocol::PaperChoice::kLetter, 300, 300}),
        RenderError)
        << "a PDF has no resolution to set";
    // A write that fails inside libpng is the file's error.
    EXPECT_EQ(ErrorOf([&] {
                  // /dev/full can be opened, but every write to it fails for lack of space.
                  RenderPages(InterpretPcl(Page1993()), RenderKind::kPng, "/dev/full",
                              Paper::kLetter);
              }),
              kOutOfPaper);
}

// A line by the straight line it lies on, and where it starts and ends along it.
struct OnLine {
    bool down;
    // `across` is the x of a line that goes down and the y of a level one; `start` is never past
    // `end`.
    double across, start, end;
};
// Takes lines that are level or upright. One from (2, 5) to (2, 3) becomes down, across 2, from 3
// to 5, so the direction it was drawn in does not matter. A line without length counts as level.
OnLine OnLineOf(const LineSegment& line) {
    const bool down = line.x0 == line.x1 && line.y0 != line.y1;
    const double a0 = down ? line.y0 : line.x0;
    const double a1 = down ? line.y1 : line.x1;
    return {down, down ? line.x0 : line.y0, std::min(a0, a1), std::max(a0, a1)};
}
bool SameStraightLine(const OnLine& a, const OnLine& b) {
    // Positions are sums of fractions of an inch, so equal ones may differ in their last digits.
    return a.down == b.down && std::abs(a.across - b.across) < 1e-6;
}

// The joined lines cover exactly what the lines of the cells cover, and no two of them meet.
void ExpectSameInkNothingTwice(const std::vector<LineSegment>& cells,
                               const std::vector<LineSegment>& joined) {
    std::vector<OnLine> parts;
    for (const LineSegment& cell : cells) parts.push_back(OnLineOf(cell));
    // In order of their starts, so that one pass along a joined line finds any gap.
    std::sort(parts.begin(), parts.end(), [](auto& a, auto& b) { return a.start < b.start; });
    for (std::size_t i = 0; i < joined.size(); ++i) {
        const OnLine line = OnLineOf(joined[i]);
        double reached = line.start;  // the cell lines within it must chain without a gap
        for (const OnLine& part : parts) {
            // Takes the cell lines that lie wholly within this joined line. For a line from 0 to 3
            // with parts 0-1, 1-2 and 2-3, `reached` goes to 1, 2 and 3; without 1-2, the part
            // starting at 2 lies past 1 and is a gap.
            if (SameStraightLine(part, line) && part.start >= line.start - 1e-9 &&
                part.end <= line.end + 1e-9) {
                EXPECT_LE(part.start, reached + 1e-9) << "a gap in joined line " << i;
                // The larger of the two, because a cell printed twice or a shorter part must not
                // pull the end back.
                reached = std::max(reached, part.end);
            }
        }
        // Catches a joined line that goes on past its last cell, or has no cell line in it at all.
        EXPECT_NEAR(reached, line.end, 1e-9) << "joined line " << i << " reaches too far";
        for (std::size_t j = i + 1; j < joined.size(); ++j) {
            const OnLine other = OnLineOf(joined[j]);
            // Ends that merely touch count as meeting too: two such lines should have been joined
            // into one.
            EXPECT_FALSE(SameStraightLine(line, other) && other.start <= line.end + 1e-9 &&
                         line.start <= other.end + 1e-9)
                << "joined lines " << i << " and " << j << " meet";
        }
    }
    // The other direction: every cell line must lie within a single joined line, so no ink is
    // lost.
    for (const OnLine& part : parts) {
        EXPECT_TRUE(std::any_of(joined.begin(), joined.end(), [&](const LineSegment& j) {
            const OnLine line = OnLineOf(j);
            return SameStraightLine(part, line) && part.start >= line.start - 1e-9 &&
                   part.end <= line.end + 1e-9;
        })) << "a cell's line left out";
    }
}

TEST(BoxLines, BordersAlongARowOrDownAColumnBecomeOneLineEach) {
    constexpr double kColumn = 0.1;  // the default pitch, 10 characters an inch
    struct Case {
        const char* stream;
        std::size_t across, down;  // lines drawn
        const char* what;
    };
    // clang-format off
    const Case cases[] = {
        {"\xC4\xC4\xC4\xC4",                      1, 0, "a single rule"},
        {"\xCD\xCD\xCD\xCD",                      2, 0, "a double rule: two lines"},
        {"\xB3\r\n\xB3\r\n\xB3",               0, 1, "a single bar down three rows"},
        {"\xDA\xC4\xBF\r\n\xB3 \xB3\r\n\xC0\xC4\xD9", 2, 2, "a single box"},
        {"\xC9\xCD\xBB\r\n\xBA \xBA\r\n\xC8\xCD\xBC", 4, 4, "a double box"},
        {"\xC4\xC2\xC4\r\n \xB3",               1, 1, "a tee: the rule runs through"},
        {"\xCD\xD1\xCD",                       2, 1, "a single bar meets a double rule"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const PrintedPage page = InterpretPcl(c.stream).front();
        const std::vector<LineSegment> lines = BoxLines(page);
        const auto down = static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [](auto& l) { return OnLineOf(l).down; }));
        // Whatever does not go down goes across, so the two counts together account for every
        // line.
        EXPECT_EQ(lines.size() - down, c.across) << c.what;
        EXPECT_EQ(down, c.down) << c.what;
        ExpectSameInkNothingTwice(CellLines(page), lines);
    }
    // The single rule spans its four cells from edge to edge.
    const auto rule = OnLineOf(BoxLines(InterpretPcl("\xC4\xC4\xC4\xC4").front()).front());
    // Printing starts a quarter of an inch in, and four columns of 0.1 inch take the rule to 0.65.
    EXPECT_NEAR(rule.start, 0.25, 1e-9);
    EXPECT_NEAR(rule.end, 0.25 + 4 * kColumn, 1e-9);
}

TEST(BoxLines, TheYearPageIsDrawnWithTheSameInkInWhateverOrderItsCellsCome) {
    const PrintedPage page = InterpretPcl(Page1993()).front();
    std::vector<LineSegment> cells = CellLines(page);
    const std::vector<LineSegment> joined = JoinLines(cells);
    ExpectSameInkNothingTwice(cells, joined);
    // The fixed seed gives the same order in every run, so a failure can be repeated.
    std::shuffle(cells.begin(), cells.end(), std::mt19937(1993));  // overprinted, out of order
    const std::vector<LineSegment> shuffled = JoinLines(cells);
    // The loop below uses the same index in both lists, so it may run only if they are equally
    // long. It also asks for the joined lines in the same order, whatever order the cells came in.
    ASSERT_EQ(shuffled.size(), joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        EXPECT_NEAR(shuffled[i].x0, joined[i].x0, 1e-9);
        EXPECT_NEAR(shuffled[i].y0, joined[i].y0, 1e-9);
        EXPECT_NEAR(shuffled[i].x1, joined[i].x1, 1e-9);
        EXPECT_NEAR(shuffled[i].y1, joined[i].y1, 1e-9);
    }
}

TEST(MonoFont, AMissingOrBrokenFontFileIsLookedUpThroughFontconfig) {
    const fs::path broken = fs::temp_directory_path() / ("zybra-font-" + std::to_string(getpid()));
    std::ofstream(broken) << "not a font";
    for (const std::string& file :
         {std::string("/nonexistent/DejaVuSansMono.ttf"), broken.string()}) {
        const MonoFont font(file);
        // Glyph 0 is what a font gives for a character it lacks, so any other number means that a
        // usable font was found in place of the bad file.
        EXPECT_NE(font.GlyphOf('A'), 0u) << file;
        // Two letters with the same glyph would mean that the characters are not really looked up.
        EXPECT_NE(font.GlyphOf('A'), font.GlyphOf('B')) << file;
    }
    fs::remove(broken);
    const MonoFont built;                // the file found when the program was built
    EXPECT_NE(built.GlyphOf(0xC9), 0u);  // DejaVu Sans Mono draws the box-drawing characters too
}

}  // namespace
}  // namespace zybra::render
