// Compares a page as a printer received it with a page the renderer drew, for the tests.
//   page_compare REFERENCE CANDIDATE [--pixels]
// Each is a PNG, a PGM (P5, as Ghostscript's pgmraw writes it) or a one-page PWG raster; the
// candidate is at the reference's resolution or a whole multiple of it (averaged down). It prints
// where the long box lines lie in each and fails when a line of one has no line within two pixels
// in the other; with --pixels it also fails unless the pictures are the same but for a few
// pixels of anti-aliasing.
#include <cairo.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Grey {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // 255 white
    unsigned char At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

bool ReadPng(const std::string& path, Grey& out) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    out.width = cairo_image_surface_get_width(surface);
    out.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const unsigned char* p = data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x;
            out.pixels[static_cast<std::size_t>(y) * out.width + x] =
                static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
        }
    }
    cairo_surface_destroy(surface);
    return true;
}

bool ReadPgm(const std::string& path, Grey& out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    if (magic != "P5") {
        return false;
    }
    int fields[3];
    for (int& field : fields) {
        while (in >> std::ws && in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
        }
        in >> field;
    }
    in.get();
    out.width = fields[0];
    out.height = fields[1];
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    in.read(reinterpret_cast<char*>(out.pixels.data()),
            static_cast<std::streamsize>(out.pixels.size()));
    return fields[2] == 255 && in.good();
}

bool ReadPwg(const std::string& path, Grey& out) {
    const int fd = open(path.c_str(), O_RDONLY);
    cups_raster_t* raster = fd < 0 ? nullptr : cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    bool ok = raster != nullptr && cupsRasterReadHeader2(raster, &header) != 0 &&
              header.cupsBitsPerPixel == 8 && header.cupsColorSpace == CUPS_CSPACE_SW;
    if (ok) {
        std::printf("raster: %ux%u dpi, %ux%u pixels, media %s, sgray %u bits\n",
                    header.HWResolution[0], header.HWResolution[1], header.cupsWidth,
                    header.cupsHeight, header.cupsPageSizeName, header.cupsBitsPerPixel);
        out.width = static_cast<int>(header.cupsWidth);
        out.height = static_cast<int>(header.cupsHeight);
        out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
        for (int y = 0; ok && y < out.height; ++y) {
            ok = cupsRasterReadPixels(raster, &out.pixels[static_cast<std::size_t>(y) * out.width],
                                      header.cupsBytesPerLine) == header.cupsBytesPerLine;
        }
        ok = ok && cupsRasterReadHeader2(raster, &header) == 0;  // one page only
    }
    if (raster != nullptr) {
        cupsRasterClose(raster);
    }
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

bool Read(const std::string& path, Grey& out) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    const std::string start(magic, 4);
    if (start == "\x89PNG") {
        return ReadPng(path, out);
    }
    if (start.starts_with("P5")) {
        return ReadPgm(path, out);
    }
    return ReadPwg(path, out);
}

// Averages blocks of a whole number of pixels down to the reference's size; a page's size in
// pixels is rounded at each resolution, so the last block may lack a row or a column.
bool ScaleTo(const Grey& from, int width, int height, Grey& out) {
    const int factor = static_cast<int>(std::lround(static_cast<double>(from.width) / width));
    if (factor < 1 || std::abs(from.width - width * factor) >= factor ||
        std::abs(from.height - height * factor) >= factor) {
        return false;
    }
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int sum = 0;
            for (int dy = 0; dy < factor; ++dy) {
                for (int dx = 0; dx < factor; ++dx) {
                    sum += from.At(std::min(x * factor + dx, from.width - 1),
                                   std::min(y * factor + dy, from.height - 1));
                }
            }
            out.pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<unsigned char>(sum / (factor * factor));
        }
    }
    return true;
}

// The middles of the runs of rows (or columns) whose ink covers over a third of their length:
// the long box lines.
std::vector<int> LongLines(const Grey& page, bool rows) {
    const int count = rows ? page.height : page.width;
    const int length = rows ? page.width : page.height;
    std::vector<int> middles;
    int runStart = -1;
    for (int i = 0; i <= count; ++i) {
        bool line = false;
        if (i < count) {
            long ink = 0;
            for (int j = 0; j < length; ++j) {
                ink += 255 - (rows ? page.At(j, i) : page.At(i, j));
            }
            line = ink > 255L * length / 3;
        }
        if (line && runStart < 0) {
            runStart = i;
        } else if (!line && runStart >= 0) {
            middles.push_back((runStart + i - 1) / 2);
            runStart = -1;
        }
    }
    return middles;
}

// How many of `lines` have one of `others` within two pixels.
std::size_t Matched(const std::vector<int>& lines, const std::vector<int>& others) {
    std::size_t matched = 0;
    for (const int line : lines) {
        for (const int other : others) {
            if (std::abs(line - other) <= 2) {
                ++matched;
                break;
            }
        }
    }
    return matched;
}

std::string Join(const std::vector<int>& values) {
    std::ostringstream out;
    for (const int value : values) {
        out << ' ' << value;
    }
    return out.str();
}

bool SameLines(const Grey& reference, const Grey& candidate, bool rows) {
    const std::vector<int> expected = LongLines(reference, rows);
    const std::vector<int> found = LongLines(candidate, rows);
    std::printf("%s lines: reference%s; candidate%s\n", rows ? "horizontal" : "vertical",
                Join(expected).c_str(), Join(found).c_str());
    return !expected.empty() && Matched(expected, found) == expected.size() &&
           Matched(found, expected) == found.size();
}

// The same drawing at the same resolution: next to no difference at all.
bool SamePixels(const Grey& reference, const Grey& candidate) {
    double total = 0;
    std::size_t far = 0;
    for (std::size_t i = 0; i < reference.pixels.size(); ++i) {
        const int difference = std::abs(reference.pixels[i] - candidate.pixels[i]);
        total += difference;
        far += difference > 128 ? 1 : 0;
    }
    const double mean = total / static_cast<double>(reference.pixels.size());
    const double farShare = static_cast<double>(far) / static_cast<double>(reference.pixels.size());
    std::printf("pixels: mean difference %.3f, %.4f%% far apart\n", mean, 100 * farShare);
    return mean < 0.1 && farShare < 0.0001;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: page_compare REFERENCE CANDIDATE [--pixels]\n";
        return 2;
    }
    Grey reference, read, candidate;
    if (!Read(argv[1], reference) || !Read(argv[2], read)) {
        std::cerr << "page_compare: cannot read the pages\n";
        return 2;
    }
    if (!ScaleTo(read, reference.width, reference.height, candidate)) {
        std::cerr << "page_compare: " << read.width << "x" << read.height
                  << " is not a multiple of " << reference.width << "x" << reference.height << "\n";
        return 1;
    }
    const bool pixels = argc > 3 && std::string(argv[3]) == "--pixels";
    bool same = SameLines(reference, candidate, true);
    same = SameLines(reference, candidate, false) && same;
    if (pixels) {
        same = SamePixels(reference, candidate) && same;
    }
    return same ? 0 : 1;
}
