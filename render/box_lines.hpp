// The box-drawing characters of a page as straight lines: each character's arms as the cell
// shows them, then joined across neighbouring cells into the longest lines they make, so that a
// border along a row or down a column is one line however many cells it crosses.
#pragma once

#include <vector>

#include "render/pcl_interpreter.hpp"

namespace zybra::render {

// A straight line in inches on the paper, either across (y0 == y1) or down (x0 == x1), drawn
// from (x0, y0) to (x1, y1).
struct LineSegment {
    double x0, y0, x1, y1;
};

bool IsBoxDrawing(unsigned char code);

// The arms of every box-drawing character of the page, each as it lies in its own cell: a single
// line through the middle, a double line as two lines, each ending where it meets the lines
// across it.
std::vector<LineSegment> CellLines(const PrintedPage& page);

// Joins lines that lie on one straight line and touch or overlap into one; what they cover stays
// the same, and no part of it is drawn twice.
std::vector<LineSegment> JoinLines(const std::vector<LineSegment>& lines);

// The page's box-drawing characters as the fewest lines that draw them.
std::vector<LineSegment> BoxLines(const PrintedPage& page);

}  // namespace zybra::render
