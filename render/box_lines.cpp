#include "render/box_lines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace zybra::render {

namespace {

// The arms of a box-drawing character: 0 none, 1 single line, 2 double line.
struct Arms {
    std::uint8_t up, down, left, right;
};

struct BoxGlyph {
    unsigned char code;
    Arms arms;
};

constexpr BoxGlyph kBoxGlyphs[] = {
    {0xB3, {1, 1, 0, 0}}, {0xB4, {1, 1, 1, 0}}, {0xB5, {1, 1, 2, 0}}, {0xB6, {2, 2, 1, 0}},
    {0xB7, {0, 2, 1, 0}}, {0xB8, {0, 1, 2, 0}}, {0xB9, {2, 2, 2, 0}}, {0xBA, {2, 2, 0, 0}},
    {0xBB, {0, 2, 2, 0}}, {0xBC, {2, 0, 2, 0}}, {0xBD, {2, 0, 1, 0}}, {0xBE, {1, 0, 2, 0}},
    {0xBF, {0, 1, 1, 0}}, {0xC0, {1, 0, 0, 1}}, {0xC1, {1, 0, 1, 1}}, {0xC2, {0, 1, 1, 1}},
    {0xC3, {1, 1, 0, 1}}, {0xC4, {0, 0, 1, 1}}, {0xC5, {1, 1, 1, 1}}, {0xC6, {1, 1, 0, 2}},
    {0xC7, {2, 2, 0, 1}}, {0xC8, {2, 0, 0, 2}}, {0xC9, {0, 2, 0, 2}}, {0xCA, {2, 0, 2, 2}},
    {0xCB, {0, 2, 2, 2}}, {0xCC, {2, 2, 0, 2}}, {0xCD, {0, 0, 2, 2}}, {0xCE, {2, 2, 2, 2}},
    {0xCF, {1, 0, 2, 2}}, {0xD0, {2, 0, 1, 1}}, {0xD1, {0, 1, 2, 2}}, {0xD2, {0, 2, 1, 1}},
    {0xD3, {2, 0, 0, 1}}, {0xD4, {1, 0, 0, 2}}, {0xD5, {0, 1, 0, 2}}, {0xD6, {0, 2, 0, 1}},
    {0xD7, {2, 2, 1, 1}}, {0xD8, {1, 1, 2, 2}}, {0xD9, {1, 0, 1, 0}}, {0xDA, {0, 1, 0, 1}},
};

// The arms of every byte; a byte that is no box-drawing character has none.
constexpr std::array<Arms, 256> kArmsOf = [] {
    std::array<Arms, 256> table{};
    for (const BoxGlyph& glyph : kBoxGlyphs) table[glyph.code] = glyph.arms;
    return table;
}();

constexpr bool HasArms(const Arms& arms) {
    return arms.up != 0 || arms.down != 0 || arms.left != 0 || arms.right != 0;
}

// Each line of a double line lies this far from the middle of the cell.
constexpr double kDoubleLineOffset = 0.8 / 72;  // inches

// The cell box of a printed character: above the baseline 0.7 of the line, below it 0.3.
struct CellBox {
    double left, top, right, bottom, cx, cy;
};

CellBox BoxOf(const PrintedCell& cell) {
    const double top = cell.baseline - 0.7 * cell.height;
    const double bottom = cell.baseline + 0.3 * cell.height;
    return {cell.left,         top, cell.left + cell.width, bottom, cell.left + cell.width / 2,
            (top + bottom) / 2};
}

// Where a single arm ends inside the cell, given the arms across it: at the middle, or at the
// near or far line of a double line it meets.
double SingleArmEnd(double middle, int sign, int acrossBefore, int acrossAfter, int opposite) {
    if (opposite == 1) {
        return middle;  // one straight line through the cell
    }
    if (acrossBefore == 2 && acrossAfter == 2) {
        return middle + sign * kDoubleLineOffset;  // stops at the near line of a through double
    }
    if (acrossBefore == 2 || acrossAfter == 2) {
        return middle - sign * kDoubleLineOffset;  // closes a corner at its far line
    }
    return middle;
}

// Where one line of a double arm ends: `ownSide` is the arm across on this line's side.
double DoubleLineEnd(double middle, int sign, int ownSide, int otherSide) {
    if (ownSide == 2) {
        return middle + sign * kDoubleLineOffset;  // meets the near line of the crossing double
    }
    if (otherSide == 2) {
        return middle - sign * kDoubleLineOffset;  // the outer line of a corner
    }
    return middle;
}

// Adds the arms along one axis; `point(a, b)` maps (position along the arm, position across) to
// the page.
template <typename Point>
void AddArms(std::vector<LineSegment>& lines, double middle, double across, double startEdge,
             double endEdge, int before, int after, int acrossBefore, int acrossAfter,
             Point point) {
    const auto segment = [&](double a0, double a1, double offset) {
        const auto [x0, y0] = point(a0, across + offset);
        const auto [x1, y1] = point(a1, across + offset);
        lines.push_back({x0, y0, x1, y1});
    };
    const std::array<std::pair<int, int>, 2> arms{{{before, -1}, {after, +1}}};
    for (const auto& [weight, sign] : arms) {
        const double edge = sign < 0 ? startEdge : endEdge;
        const int opposite = sign < 0 ? after : before;
        if (weight == 1) {
            segment(edge, SingleArmEnd(middle, sign, acrossBefore, acrossAfter, opposite), 0);
        } else if (weight == 2) {
            segment(edge, DoubleLineEnd(middle, sign, acrossBefore, acrossAfter),
                    -kDoubleLineOffset);
            segment(edge, DoubleLineEnd(middle, sign, acrossAfter, acrossBefore),
                    +kDoubleLineOffset);
        }
    }
}

void AddBox(std::vector<LineSegment>& lines, const CellBox& b, const Arms& arms) {
    // Horizontal arms: along x, across y.
    AddArms(lines, b.cx, b.cy, b.left, b.right, arms.left, arms.right, arms.up, arms.down,
            [](double along, double across) {
                return std::pair{along, across};
            });
    // Vertical arms: along y, across x.
    AddArms(lines, b.cy, b.cx, b.top, b.bottom, arms.up, arms.down, arms.left, arms.right,
            [](double along, double across) {
                return std::pair{across, along};
            });
}

// Lines closer than this (in inches) are one: far below a dot of any printer, far above the
// rounding of the positions.
constexpr double kSamePlace = 1e-6;

// A line by the straight line it lies on: its direction and place across, then where it starts
// and ends along it.
struct Placed {
    bool down;
    long long place;  // across, in units of kSamePlace
    double across, start, end;
};

Placed PlacedOf(const LineSegment& line) {
    const bool down = line.x0 == line.x1 && line.y0 != line.y1;
    const double across = down ? line.x0 : line.y0;
    const double a0 = down ? line.y0 : line.x0;
    const double a1 = down ? line.y1 : line.x1;
    return {down, std::llround(across / kSamePlace), across, std::min(a0, a1), std::max(a0, a1)};
}

// Whether two lines on one straight line overlap or meet.
bool Touch(const Placed& a, const Placed& b) {
    return b.start <= a.end + kSamePlace && a.start <= b.end + kSamePlace;
}

void Extend(Placed& line, const Placed& by) {
    line.start = std::min(line.start, by.start);
    line.end = std::max(line.end, by.end);
}

LineSegment SegmentOf(const Placed& line) {
    if (line.down) {
        return {line.across, line.start, line.across, line.end};
    }
    return {line.start, line.across, line.end, line.across};
}

}  // namespace

bool IsBoxDrawing(unsigned char code) {
    return HasArms(kArmsOf[code]);
}

std::vector<LineSegment> CellLines(const PrintedPage& page) {
    std::vector<LineSegment> lines;
    for (const PrintedCell& cell : page.cells) {
        if (IsBoxDrawing(cell.code)) {
            AddBox(lines, BoxOf(cell), kArmsOf[cell.code]);
        }
    }
    return lines;
}

std::vector<LineSegment> JoinLines(const std::vector<LineSegment>& lines) {
    // First in the order given, which is the page's: the arms of a row's cells, and of a column's
    // cells from row to row, come one after another, so each extends the last line it continues.
    std::vector<Placed> joined;
    std::unordered_map<long long, std::size_t> latest;  // by straight line: its last in `joined`
    latest.reserve(lines.size() / 8);
    for (const LineSegment& segment : lines) {
        const Placed line = PlacedOf(segment);
        const auto [at, fresh] = latest.try_emplace(2 * line.place + line.down, joined.size());
        if (!fresh && Touch(joined[at->second], line)) {
            Extend(joined[at->second], line);
        } else {
            at->second = joined.size();
            joined.push_back(line);
        }
    }
    // Then along each straight line, for lines that were printed out of order.
    std::sort(joined.begin(), joined.end(), [](const Placed& a, const Placed& b) {
        return std::tie(a.down, a.place, a.start) < std::tie(b.down, b.place, b.start);
    });
    std::vector<LineSegment> result;
    for (std::size_t i = 0; i < joined.size();) {
        Placed line = joined[i++];
        while (i < joined.size() && joined[i].down == line.down && joined[i].place == line.place &&
               Touch(line, joined[i])) {
            Extend(line, joined[i++]);
        }
        result.push_back(SegmentOf(line));
    }
    return result;
}

std::vector<LineSegment> BoxLines(const PrintedPage& page) {
    return JoinLines(CellLines(page));
}

}  // namespace zybra::render
