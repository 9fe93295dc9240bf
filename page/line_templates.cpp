#include "page/line_templates.hpp"

namespace zybra {

namespace {

// Code page 437 box-drawing bytes.
constexpr char kDoubleDownRight = '\xC9';   // ╔
constexpr char kDoubleHorizontal = '\xCD';  // ═
constexpr char kDoubleDownLeft = '\xBB';    // ╗
constexpr char kDoubleVertical = '\xBA';    // ║

// One box of each template, 43 bytes.
const std::string kHeadPiece =
    "\xBA SUN \xB3 MON \xB3 TUE \xB3 WED \xB3 THU \xB3 FRI \xB3 SAT \xBA";  // ║ SUN │ … ║
const std::string kBodyPiece =
    "\xBA     \xB3     \xB3     \xB3     \xB3     \xB3     \xB3     \xBA";  // ║     │ … ║
const std::string kRulePiece =
    "\xC7\xC4\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xC4"
    "\xC4\xC5\xC4\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xC4\xC4\xB6";  // ╟─────┼
                                                                                         // … ╢
const std::string kBottomPiece =
    "\xC8\xCD\xCD\xCD\xCD\xCD\xCF\xCD\xCD\xCD\xCD\xCD\xCF\xCD\xCD\xCD\xCD\xCD\xCF\xCD\xCD\xCD\xCD"
    "\xCD\xCF\xCD\xCD\xCD\xCD\xCD\xCF\xCD\xCD\xCD\xCD\xCD\xCF\xCD\xCD\xCD\xCD\xCD\xBC";  // ╚═════╧
                                                                                         // … ╝

std::string Bordered(char left, char fill, char right) {
    return left + std::string(kBoxWidth - 2, fill) + right;
}

// Three boxes side by side, one blank between them.
std::string Band(const std::string& piece) {
    return piece + ' ' + piece + ' ' + piece;
}

}  // namespace

LineTemplates BuildLineTemplates() {
    return LineTemplates{
        .TopLine = Band(Bordered(kDoubleDownRight, kDoubleHorizontal, kDoubleDownLeft)),
        .TitleLine = Band(Bordered(kDoubleVertical, ' ', kDoubleVertical)),
        .HeadLine = Band(kHeadPiece),
        .BodyLine = Band(kBodyPiece),
        .RuleLine = Band(kRulePiece),
        .BottomLine = Band(kBottomPiece),
    };
}

}  // namespace zybra
