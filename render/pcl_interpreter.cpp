#include "render/pcl_interpreter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace zybra::render {

namespace {

// A PCL printer on Letter paper: the logical page starts 1/4 inch from the paper's left edge,
// the default top margin is 1/2 inch and the text length 10 inches.
constexpr double kLogicalPageLeft = 0.25;
constexpr double kLogicalPageWidth = 8.0;
constexpr double kTopMargin = 0.5;
constexpr double kTextLength = 10.0;
constexpr double kDefaultVmi = 8.0 / 48.0;    // 6 lines per inch
constexpr double kDefaultHmi = 12.0 / 120.0;  // 10 characters per inch
constexpr double kFirstBaseline = 0.75;       // of the VMI, below the top margin

// Where the first line of a page stands for a vertical motion index.
constexpr double FirstBaseline(double vmi) {
    return kTopMargin + kFirstBaseline * vmi;
}

constexpr char kEsc = '\x1B';

struct State {
    double hmi = kDefaultHmi;
    double vmi = kDefaultVmi;
    double leftMargin = 0;  // from the logical page's left edge
    double x = 0;           // from the logical page's left edge
    double baseline = FirstBaseline(kDefaultVmi);
    bool onFirstLine = true;  // the first line's place follows the VMI until the cursor moves down
};

class Interpreter {
  public:
    explicit Interpreter(std::string_view stream) : in_(stream) {}

    std::vector<PrintedPage> Run() {
        while (at_ < in_.size() && !TooManyPages() && !TooDense()) {
            const char c = in_[at_++];
            if (c == kEsc) {
                Escape();
            } else {
                Byte(static_cast<unsigned char>(c));
            }
        }
        if (!page_.cells.empty() && !TooManyPages()) {  // a page too dense is kept, to tell
            pages_.push_back(std::move(page_));
        }
        return std::move(pages_);
    }

    // Each byte ejects at most one page, so reading stops at kMaxPages + 1.
    bool TooManyPages() const { return pages_.size() > kMaxPages; }
    // Each byte prints at most one character, so reading stops at kMaxCellsPerPage + 1.
    bool TooDense() const { return page_.cells.size() > kMaxCellsPerPage; }

  private:
    void Byte(unsigned char c) {
        switch (c) {
            case '\r':
                state_.x = state_.leftMargin;
                break;
            case '\n':
                LineFeed();
                break;
            case '\f':
                EjectPage();
                break;
            case '\b':
                state_.x = std::max(state_.leftMargin, state_.x - state_.hmi);
                break;
            case '\t':
                Tab();
                break;
            default:
                if (c >= 0x20) {
                    Print(c);
                }
                break;  // other control codes do nothing
        }
    }

    // A character that starts past the logical page's right edge is not printed, as a LaserJet
    // without end-of-line wrap drops it: a line that never ends costs no more than a page's width.
    void Print(unsigned char c) {
        if (c != ' ' && state_.x < kLogicalPageWidth) {
            page_.cells.push_back(
                {kLogicalPageLeft + state_.x, state_.baseline, state_.hmi, state_.vmi, c});
        }
        state_.x += state_.hmi;
    }

    void Tab() {
        const double stop = 8 * state_.hmi;
        const double from = state_.x - state_.leftMargin;
        state_.x = state_.leftMargin + (std::floor(from / stop + 1e-9) + 1) * stop;
    }

    void LineFeed() {
        state_.baseline += state_.vmi;
        state_.onFirstLine = false;
        if (state_.baseline > kTopMargin + kTextLength) {  // perforation skip: on to the next page
            EjectPage(false);
        }
    }

    // A form feed ejects even a blank page; running past the text length only a marked one.
    void EjectPage(bool formFeed = true) {
        if (formFeed || !page_.cells.empty()) {
            pages_.push_back(std::move(page_));
        }
        page_ = PrintedPage{};
        state_.baseline = FirstBaseline(state_.vmi);
        state_.onFirstLine = true;
        state_.x = state_.leftMargin;
    }

    void Reset() {
        if (!page_.cells.empty()) {
            EjectPage();  // a partly composed page is printed first
        }
        state_ = State{};
    }

    // After ESC: a two-character command, or a parameterized one.
    void Escape() {
        if (at_ >= in_.size()) {
            return;
        }
        const char c = in_[at_];
        if (c >= 0x21 && c <= 0x2F) {
            ++at_;
            Parameterized(c);
        } else if (c >= 0x30 && c <= 0x7E) {
            ++at_;
            if (c == 'E') {
                Reset();
            }  // other two-character commands change nothing that shows here
        }
        // anything else: the Esc is dropped and the byte read as it comes
    }

    // ESC, parameterized character, group character, then value and parameter pairs; a lower-case
    // parameter continues the command, an upper-case one ends it.
    void Parameterized(char parameterized) {
        char group = 0;
        if (at_ < in_.size() && in_[at_] >= 0x60 && in_[at_] <= 0x7E) {
            group = in_[at_++];
        }
        for (;;) {
            const std::optional<double> value = Value();
            if (at_ >= in_.size()) {
                return;
            }
            const char parameter = in_[at_];
            const bool continues = parameter >= 0x60 && parameter <= 0x7E;
            const bool ends = parameter >= 0x40 && parameter <= 0x5E;
            if (!continues && !ends) {
                return;  // not a command after all: the byte is read as it comes
            }
            ++at_;
            const char upper = continues ? static_cast<char>(parameter - 0x20) : parameter;
            Command(parameterized, group, upper, value.value_or(0));
            if (ends) {
                return;
            }
        }
    }

    std::optional<double> Value() {
        const std::size_t start = at_;
        if (at_ < in_.size() && (in_[at_] == '+' || in_[at_] == '-')) {
            ++at_;
        }
        while (at_ < in_.size() && ((in_[at_] >= '0' && in_[at_] <= '9') || in_[at_] == '.')) {
            ++at_;
        }
        if (at_ == start) {
            return std::nullopt;
        }
        const std::string text(in_.substr(start, at_ - start));
        return std::strtod(text.c_str(), nullptr);
    }

    void Command(char parameterized, char group, char parameter, double value) {
        const auto is = [&](char p, char g, char c) {
            return parameterized == p && group == g && parameter == c;
        };
        // A value out of a command's range is ignored, as a printer ignores it: a zero or negative
        // motion index would print characters with no size, a margin past the page nothing.
        if (is('&', 'a', 'L')) {  // left margin in columns of the pitch in force
            const double margin = std::floor(value) * state_.hmi;
            if (value >= 0 && margin < kLogicalPageWidth) {
                state_.leftMargin = margin;
                state_.x = std::max(state_.x, state_.leftMargin);
            }
        } else if (is('&', 'l', 'C')) {  // vertical motion index, 1/48 inch
            if (value > 0 && value <= 126) {
                state_.vmi = value / 48.0;
                if (state_.onFirstLine) {
                    state_.baseline = FirstBaseline(state_.vmi);
                }
            }
        } else if (is('&', 'k', 'H')) {  // horizontal motion index, 1/120 inch
            if (value > 0 && value <= 336) {
                state_.hmi = value / 120.0;
            }
        } else if (is('&', 'k', 'S')) {  // pitch mode: 0 10 cpi, 2 compressed, 4 elite
            if (value == 0)
                state_.hmi = 12.0 / 120.0;
            if (value == 2)
                state_.hmi = 1.0 / 16.67;
            if (value == 4)
                state_.hmi = 10.0 / 120.0;
        } else if (parameter == 'W' || is('&', 'p', 'X')) {
            SkipData(value);  // binary data (fonts, raster, transparent bytes) is never text
        }
        // orientation (&l#O), symbol sets ((#U: PC-8 is what is drawn) and the rest: skipped
    }

    void SkipData(double value) {
        const double count = std::max(0.0, std::floor(value));
        at_ = count >= static_cast<double>(in_.size() - at_)
                  ? in_.size()
                  : at_ + static_cast<std::size_t>(count);
    }

    std::string_view in_;
    std::size_t at_ = 0;
    State state_;
    PrintedPage page_;
    std::vector<PrintedPage> pages_;
};

}  // namespace

std::vector<PrintedPage> InterpretPcl(std::string_view stream) {
    return Interpreter(stream).Run();
}

}  // namespace zybra::render
