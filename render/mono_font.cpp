/*
 * Opens a font face with FreeType, looks up its glyph for each of the 256 byte codes, and wraps
 * the face for cairo to draw with. The face comes from the given file or, failing that, from
 * fontconfig's match. A unique_ptr owns the FreeType face until cairo has accepted it as user
 * data; from then on cairo's destroy callback frees it.
 */
#include "render/mono_font.hpp"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <freetype/freetype.h>

#include <memory>
#include <optional>

#include "base/cp437.hpp"
#include "render/output_files.hpp"

namespace zybra::render {

namespace {

constexpr const char* kFamily = "DejaVu Sans Mono";

// A FreeType face with the library it was opened in, freed when cairo lets go of the font face
// made from it (cairo may keep the face in its caches after the MonoFont is gone).
struct FreeTypeFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FreeTypeFace() {
        // The face goes first: FT_Done_FreeType also frees the library's remaining faces, so the
        // other order would free it twice.
        if (face != nullptr)
            FT_Done_Face(face);
        if (library != nullptr)
            FT_Done_FreeType(library);
    }
};

std::unique_ptr<FreeTypeFace> OpenFace(const std::string& file, int index) {
    auto opened = std::make_unique<FreeTypeFace>();
    if (FT_Init_FreeType(&opened->library) != 0 ||
        FT_New_Face(opened->library, file.c_str(), index, &opened->face) != 0) {
        return nullptr;
    }
    return opened;
}

struct FontFile {
    std::string path;
    int index;
};

// The file of the font that fontconfig matches to the family.
std::optional<FontFile> FontconfigLookup() {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFamily));
    if (pattern == nullptr)
        return std::nullopt;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The match is the closest font installed, which may belong to another family.
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return std::nullopt;
    std::optional<FontFile> found;
    FcChar8* path = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        // Copies the path, which belongs to `match` and dies with it below.
        found = FontFile{reinterpret_cast<const char*>(path), index};
    }
    FcPatternDestroy(match);
    return found;
}

std::unique_ptr<FreeTypeFace> OpenFaceOrLookUp(const std::string& file) {
    if (auto face = OpenFace(file, 0)) {
        return face;
    }
    if (const auto found = FontconfigLookup()) {
        return OpenFace(found->path, found->index);
    }
    return nullptr;
}

// Cairo tells keys apart by address, so the contents don't matter.
const cairo_user_data_key_t kFaceKey{};

}  // namespace

MonoFont::MonoFont() : MonoFont(ZYBRA_MONO_FONT_FILE) {}

MonoFont::MonoFont(const std::string& file) {
    std::unique_ptr<FreeTypeFace> face = OpenFaceOrLookUp(file);
    if (face == nullptr) {
        throw RenderError(std::string("cannot find the font ") + kFamily);
    }
    for (unsigned code = 0; code < glyphs_.size(); ++code) {
        glyphs_[code] = FT_Get_Char_Index(face->face, Cp437Glyph(static_cast<unsigned char>(code)));
    }
    face_ = cairo_ft_font_face_create_for_ft_face(face->face, 0);
    const cairo_status_t status = cairo_font_face_set_user_data(
        face_, &kFaceKey, face.get(),
        [](void* owned) { delete static_cast<FreeTypeFace*>(owned); });
    if (status != CAIRO_STATUS_SUCCESS) {
        // The destructor does not run when the constructor throws, so the font face is released
        // here. Cairo has not taken the FreeType face, which `face` frees as the stack unwinds.
        cairo_font_face_destroy(face_);
        throw RenderError(std::string("cannot use the font ") + kFamily + ": " +
                          cairo_status_to_string(status));
    }
    face.release();  // now the font face's
}

MonoFont::~MonoFont() {
    cairo_font_face_destroy(face_);
}

}  // namespace zybra::render
