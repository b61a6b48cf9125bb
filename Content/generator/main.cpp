// Builds the tool's start-up content into a run folder:
//   kavorin-content RUN_FOLDER FONT_FILE SPRITE_SOURCES
// The palette and the textures are generated, the font sheet rendered from FONT_FILE, the
// models built on the engine's API, and the sprite tables copied from SPRITE_SOURCES (the
// font's table is written with the glyph metrics).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ContentImages.h"
#include "ContentModels.h"

namespace fs = std::filesystem;

namespace {

bool CopySpriteTables(const fs::path& from, const fs::path& run)
{
    std::error_code error;
    fs::create_directories(run / "Sprites", error);
    for (const char* name : {"sprites.spr", "emitter.spr"}) {
        fs::copy_file(from / name, run / "Sprites" / name, fs::copy_options::overwrite_existing, error);
        if (error) {
            std::fprintf(stderr, "kavorin-content: cannot copy %s: %s\n", name, error.message().c_str());
            return false;
        }
    }
    return true;
}

bool WriteFontTable(const fs::path& run, const std::vector<content::Glyph>& glyphs)
{
    std::ostringstream s;
    s << "sprite_table\n"
         "# The tool's text: one glyph sprite over the sheet \"font\", moved and sized per\n"
         "# character by two animations whose key k belongs to character code 32 + k.\n"
         "@referenceWidth "
      << content::kFontSheetWidth << "\n@referenceHeight " << content::kFontSheetHeight
      << "\n@tmaterial additive\n\n@animation glyph_offset\noffset " << glyphs.size() << " 1.0 step\n@keyframes\n";
    // Each key line: its time, then the value.
    const double step = 1.0 / static_cast<double>(glyphs.size());
    for (size_t k = 0; k < glyphs.size(); ++k) s << k * step << ' ' << glyphs[k].x << ' ' << glyphs[k].y << '\n';
    s << "\n@animation glyph_width\nwidth " << glyphs.size() << " 1.0 step\n@keyframes\n";
    for (size_t k = 0; k < glyphs.size(); ++k) s << k * step << ' ' << glyphs[k].width << '\n';
    s << "\nchar font 0 0 " << content::kFontCellWidth << ' ' << content::kFontCellHeight
      << " @anim glyph_offset @anim glyph_width\n";
    std::ofstream out(run / "Sprites" / "font.spr", std::ios::binary | std::ios::trunc);
    out << s.str();
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kavorin-content RUN_FOLDER FONT_FILE SPRITE_SOURCES\n");
        return 2;
    }
    // The generator shows nothing: the engine it builds on needs no display, and touches none.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const fs::path run = argv[1];
    const std::string font = argv[2];
    std::error_code error;
    fs::create_directories(run, error);

    std::vector<content::Glyph> glyphs;
    if (!content::WritePalette(run.string()) || !content::WriteTextures(run.string())) {
        std::fprintf(stderr, "kavorin-content: cannot write the palette or textures into %s\n", argv[1]);
        return 1;
    }
    if (!content::WriteFontSheet(run.string(), font, glyphs)) {
        std::fprintf(stderr, "kavorin-content: cannot render the font %s\n", font.c_str());
        return 1;
    }
    if (!CopySpriteTables(argv[3], run) || !WriteFontTable(run, glyphs)) return 1;
    if (!content::WriteModels(run.string(), font)) {
        std::fprintf(stderr, "kavorin-content: cannot write the models into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
