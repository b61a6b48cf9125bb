// The bitmap font: printf-formatted text on the 640 x 480 virtual screen, drawn with one
// sprite whose texture holds every glyph. The font's sprite table defines that sprite with
// an "offset" and a "width" animation whose key k is the glyph of character code 32 + k.
#pragma once

#include <cstdarg>

#include "KVR_Colour.h"
#include "KVR_Holder.h"
#include "KVR_Types.h"
#include "Vector2.h"

class KVR_Database;
class KVR_Sprite;
class KVR_Texture;

enum {
    KVR_FONT_TEXT_SIZE = 2048,  // the formatted-text buffer, terminator included
    KVR_FONT_FIRST_CODE = 32,   // the character of glyph key 0; lower codes are not drawn
};

// Its database or glyph sprite deleted, the font draws nothing.
class KVR_Font {
public:
    KVR_Ref<KVR_Database> m_database;         // "FontDb"; the engine deletes it at shutdown
    KVR_Ref<KVR_Sprite> m_sprite;             // the glyph sprite, or NULL
    KVR_Colour m_colour = KVR_Colour::White;  // glyphs and underlines
    KVR_Colour m_background_colour = KVR_Colour::Black;
    f32 m_scale_x = 1.0f;       // glyph widths (not the gap between glyphs)
    f32 m_scale_y = 1.0f;       // the line height
    bool m_background = false;  // Print fills a box behind the whole text first
    u32 m_extra_word = 0;

    // Reads the sprite table file into a database of its own; the glyph sprite is its
    // sprite named spriteName, or "char" when that is NULL.
    KVR_Font(const char* file, const char* spriteName);
    KVR_Font(const KVR_Font&) = delete;
    ~KVR_Font();
    KVR_Font& operator=(const KVR_Font&) = delete;

    // Draws the formatted text with its top-left corner at position (virtual-screen
    // units) and returns the width of its last line; 0 and nothing drawn without a glyph
    // sprite with a usable texture.
    float Print(const Vector2& position, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The same as Print.
    float Measure(const Vector2& position, const char* format, ...) __attribute__((format(printf, 3, 4)));
    float DrawFormatted(int word, const Vector2& position, const char* format, va_list args);

    // Selects glyph 0; its height in virtual units, times the y scale. 0 without a glyph
    // sprite with a usable texture.
    float GetLineHeight();
    // Width of the widest line and the height of all lines, without drawing; (0, 0)
    // without a glyph sprite with a usable texture. A font made without a glyph sprite
    // with a texture is asserted; one whose sprite or texture was deleted since is not.
    void GetTextExtent(Vector2& extent, const char* text);

#ifdef KVR_EXPORTER
    void SetExtraWord(u32 word) { m_extra_word = word; }
#endif

private:
    // The constructor found a glyph sprite with a texture.
    bool m_made_with_glyphs = false;
    // The glyph texture when its size is known; NULL otherwise.
    KVR_Texture* UsableTexture();
    // Keys every glyph animation has; codes from 32 + this on have no glyph.
    int GlyphCount() const;
    // Selects the glyph of key and returns its width.
    float SelectGlyph(int key, const KVR_Texture* texture);
    // The layout that drawing and measuring share. With position, each glyph is drawn
    // there; with extent, the widest line and the total height are kept. Returns the
    // final x.
    float Layout(const char* text, float lineHeight, const Vector2* position, Vector2* extent);
};

// Formats into one process-wide buffer of KVR_FONT_TEXT_SIZE bytes, cut at its end, and
// returns it; each call overwrites the previous text. A NULL format gives "".
const char* FormatStaticText(int word, const char* format, va_list args);
const char* PassThroughText(const char* text);
