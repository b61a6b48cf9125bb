// Images of the start-up content: the palette, procedural textures and the font sheet,
// written as Targa files in both texture folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

struct Rgb {
    float r, g, b;
};

// A float RGB image, row 0 at the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;

    Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, Rgb{0, 0, 0}) {}
    Rgb& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Deterministic generator: the same content on every build.
class Random {
public:
    explicit Random(std::uint32_t seed) : m_state(seed ? seed : 1) {}
    std::uint32_t Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // [0, 1)
    float Unit() { return static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f); }
    float Range(float a, float b) { return a + (b - a) * Unit(); }

private:
    std::uint32_t m_state;
};

// The 256 colours of "Drovan.pal", entry 0 black.
const std::vector<Rgb>& Palette();
int NearestPaletteIndex(const Rgb& c);

// Writes "Drovan.pal" into the run folder; false on a failed write.
bool WritePalette(const std::string& runFolder);
// Textures\RGB\<name>.tga (24-bit) and Textures\Index8\<name>.tga (palette indices).
bool WriteTexture(const std::string& runFolder, const std::string& name, const Image& image);

// Every procedural texture the models and sprite tables name.
bool WriteTextures(const std::string& runFolder);

// Glyphs 32..126 on a sheet, one to a cell of kFontCellPitchX x kFontCellPitchY texels
// in rows of 16. A glyph's rectangle (x, y, width x kFontCellHeight, in texels) lies one
// texel in from its cell's top-left corner and holds all of its ink; the rest of the cell
// is transparent, so that filtered sampling at the rectangle's edge never reaches another
// glyph. The sheet is written twice: 32-bit with the coverage as alpha (over white ink,
// premultiplied) for the RGB folder, and palette indices on the colour key for the
// software device.
struct Glyph {
    int x, y, width;
};
constexpr int kFontSheetWidth = 256;
constexpr int kFontSheetHeight = 128;
constexpr int kFontCellPitchX = 16;
constexpr int kFontCellPitchY = 12;
constexpr int kFontCellWidth = kFontCellPitchX - 2;  // the widest glyph rectangle
constexpr int kFontCellHeight = kFontCellPitchY - 2;
// The palette index of the software device's colour key (magenta).
int ColourKeyIndex();
// Renders the sheet "font" from the font file; fills glyphs (95 entries). False when
// FreeType cannot read the font or a file cannot be written.
bool WriteFontSheet(const std::string& runFolder, const std::string& fontFile, std::vector<Glyph>& glyphs);

// Cells of the letters of text rendered at pixelHeight, row 0 at the top (for the logo).
bool RasteriseText(const std::string& fontFile, const char* text, int pixelHeight,
                   std::vector<std::vector<bool>>& cells);

}  // namespace content
