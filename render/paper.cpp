/*
 * Turns a paper into a row of the render protocol's paper table, so its size and its PWG name come
 * from the same row. Names are read by that table's lookup too. The default puts both the
 * environment's name and libpaper's through it.
 */
#include "render/paper.hpp"

#include <paper.h>

#include <cstdlib>

#include "platform/render_protocol.hpp"

namespace zybra::render {

render_protocol::PaperChoice ChoiceOf(Paper paper) {
    return paper == Paper::kA4 ? render_protocol::PaperChoice::kA4
                               : render_protocol::PaperChoice::kLetter;
}

PaperSize SizeOf(Paper paper) {
    const render_protocol::PaperName& row = render_protocol::PaperRow(ChoiceOf(paper));
    return {row.width, row.height};
}

std::string_view PwgMediaName(Paper paper) {
    return render_protocol::PaperRow(ChoiceOf(paper)).pwgName;
}

std::optional<Paper> PaperNamed(const std::string& name) {
    const auto choice = render_protocol::PaperNamed(name);
    if (!choice) {
        return std::nullopt;
    }
    return *choice == render_protocol::PaperChoice::kA4 ? Paper::kA4 : Paper::kLetter;
}

Paper DefaultPaper() {
    if (const char* setting = std::getenv("ZYBRA_PAPER"); setting != nullptr) {
        // An unknown name in the setting is passed over, as if it were unset.
        if (const auto paper = PaperNamed(setting)) {
            return *paper;
        }
    }
    std::optional<Paper> system;
    paperinit();
    // The name is the caller's to free. One the lookup does not know leaves `system` empty, hence
    // Letter.
    if (char* name = systempapername(); name != nullptr) {
        system = PaperNamed(name);
        std::free(name);
    }
    paperdone();
    return system.value_or(Paper::kLetter);
}

}  // namespace zybra::render
