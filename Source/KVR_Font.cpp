/*
 * Draws and measures 2D text with one sprite whose animation keys each show one character.
 * Formatted text passes through a static buffer and DrawFormatted, which fills an optional
 * background before it hands the string to Layout. Layout walks the characters once, drawing at a
 * position or growing an extent, so both uses advance by the same rules. Choosing a glyph changes
 * the sprite's current frame, so its size must be read after the choice and before the next one.
 */
#include "KVR_Font.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "KVR_AnimationChannel.h"
#include "KVR_Camera.h"
#include "KVR_Database.h"
#include "KVR_Device.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"
#include "KVR_Sprite.h"
#include "KVR_SpriteTable.h"
#include "KVR_Texture.h"
#include "Vector3.h"

namespace {

// Each FormatStaticText call overwrites this buffer, so a returned pointer keeps its text only
// until the next call, from either kind of font.
char s_text[KVR_FONT_TEXT_SIZE];

// The range test guards the array index, since SelectDevice stores whatever head it is given. The
// result is also null for a head without a device.
KVR_Device* CurrentDevice()
{
    if (!g_graphics_engine) return nullptr;
    const i32 head = g_graphics_engine->m_current_head;
    return (head == 0 || head == 1) ? g_graphics_engine->m_devices[head] : nullptr;
}

// A virtual-screen point on the current camera's viewport.
Vector2 ToViewport(const KVR_Camera& camera, f32 x, f32 y)
{
    // The viewport holds left, top, width and height. With {0, 0, 1280, 960}, the point (320, 240)
    // becomes (640, 480).
    const f32* v = camera.m_viewport;
    return Vector2(x * v[2] / 640.0f + v[0], y * v[3] / 480.0f + v[1]);
}

}  // namespace

const char* FormatStaticText(int, const char* format, va_list args)
{
    if (!format) {
        s_text[0] = '\0';
        return s_text;
    }
    // Formatted apart first: an argument may be the buffer's previous text.
    char text[KVR_FONT_TEXT_SIZE];
    // Text that is too long is cut to fit and still terminated; a negative result means the
    // formatting failed.
    if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
    std::memcpy(s_text, text, sizeof s_text);
    return s_text;
}

const char* PassThroughText(const char* text) { return text; }

KVR_Font::KVR_Font(const char* file, const char* spriteName)
{
    m_database = new KVR_Database("FontDb");
    KVR_SpriteTableParser parser;
    parser.Load(m_database, file);
    m_sprite = static_cast<KVR_Sprite*>(m_database->FindElement(spriteName ? spriteName : "char", KVR_LIST_SPRITES));
    // Glyphs are selected by key; drawing must not run the animations over that choice.
    if (m_sprite) m_sprite->m_flags |= KVR_SPRITE_NO_ANIMATION;
    // Lets GetTextExtent tell a font that never had glyphs, which asserts, from one that lost them
    // later.
    m_made_with_glyphs = m_sprite && m_sprite->m_texture;
}

KVR_Font::~KVR_Font() { KVR_CheckDeletion("Font", nullptr); }

// Returns the pen position after the last line, not the widest one, because Layout restarts x at
// each newline.
float KVR_Font::Print(const Vector2& position, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const float width = DrawFormatted(1, position, format, args);
    va_end(args);
    return width;
}

float KVR_Font::Measure(const Vector2& position, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const float width = DrawFormatted(0, position, format, args);
    va_end(args);
    return width;
}

// Asked anew at each use: the sprite may have been deleted, and a change of texture detail sets
// the sizes back to -1.
KVR_Texture* KVR_Font::UsableTexture()
{
    if (!m_sprite) return nullptr;
    KVR_Texture* texture = m_sprite->GetTexture();
    // A texture whose files could not be read has no size to measure glyphs by.
    if (!texture || texture->m_width <= 0 || texture->m_height <= 0) return nullptr;
    return texture;
}

// The shortest channel sets the limit, so an accepted key exists in all of them: 96 and 90 keys
// give 90. Without channels the result is INT_MAX, which is no limit. The sprite must not be null.
int KVR_Font::GlyphCount() const
{
    int count = INT_MAX;
    for (const KVR_AnimationChannel* c : m_sprite->m_animations) count = std::min(count, c->m_key_count);
    return count;
}

// The frame's texture size is a fraction of the whole: 0.0625 of a texture 256 wide, at scale 1,
// is 16.
float KVR_Font::SelectGlyph(int key, const KVR_Texture* texture)
{
    m_sprite->SetFrame(key);
    return m_sprite->m_texture_size.x * static_cast<f32>(texture->m_width) * m_scale_x;
}

float KVR_Font::GetLineHeight()
{
    KVR_Texture* texture = UsableTexture();
    if (!texture) return 0.0f;
    m_sprite->SetFrame(0);
    return static_cast<f32>(texture->m_height) * m_sprite->m_texture_size.y * m_scale_y;
}

void KVR_Font::GetTextExtent(Vector2& extent, const char* text)
{
    // What was deleted since construction is let go of, and measures as nothing quietly.
    if (!m_made_with_glyphs) {
        KVR_ASSERT(m_sprite != nullptr);
        KVR_ASSERT(m_sprite == nullptr || m_sprite->GetTexture() != nullptr);
    }
    extent = Vector2(0.0f, 0.0f);
    if (!UsableTexture()) return;
    const float h = GetLineHeight();
    // The first line is counted here and Layout adds one per newline, so empty text is still one
    // line high.
    extent.y = h;
    Layout(PassThroughText(text), h, nullptr, &extent);
}

float KVR_Font::DrawFormatted(int word, const Vector2& position, const char* format, va_list args)
{
    if (!UsableTexture()) return 0.0f;
    const char* text = FormatStaticText(word, format, args);

    // Filled first so that the glyphs lie on top. The device takes screen units: at scale 2 and
    // offset 10, x 100 becomes 210, while a width of 50 becomes 100 without the offset.
    if (m_background) {
        Vector2 extent;
        GetTextExtent(extent, text);
        if (KVR_Device* device = CurrentDevice())
            device->FillRectangleClipped(position.x * g_sprite_screen_scale.x + g_sprite_screen_offset.x,
                                         position.y * g_sprite_screen_scale.y + g_sprite_screen_offset.y,
                                         extent.x * g_sprite_screen_scale.x, extent.y * g_sprite_screen_scale.y, 0.0f,
                                         &m_background_colour);
    }

    const float h = GetLineHeight();
    m_sprite->SetColour(m_colour);
    return Layout(text, h, &position, nullptr);
}

// A null position draws nothing and a null extent records nothing. The extent is only grown, so
// the caller must set its starting values.
float KVR_Font::Layout(const char* text, float lineHeight, const Vector2* position, Vector2* extent)
{
    const KVR_Texture* texture = UsableTexture();
    if (!text || !texture) return 0.0f;
    const int glyphs = GlyphCount();
    KVR_Camera* camera = g_graphics_engine ? g_graphics_engine->m_camera.get() : nullptr;
    KVR_TextureMaterial* material = g_graphics_engine ? g_graphics_engine->GetMaterial(KVR_MATERIAL_DEFAULT) : nullptr;

    float x = 0.0f;
    float top = position ? position->y : 0.0f;
    bool escape = false;
    for (const char* p = text; *p; ++p) {
        // Without the cast, codes from 128 up would be negative where char is signed, and the key
        // test would drop them.
        const int code = static_cast<unsigned char>(*p);
        if (code == '\n') {
            x = 0.0f;
            top += lineHeight;
            if (extent) extent->y += lineHeight;
            continue;
        }
        // The mark takes no room and underlines one character: "^AB" underlines just the A.
        if (code == '^' && !escape) {
            escape = true;
            continue;
        }
        // A '^' that ends the mark is itself placed without a line.
        const bool underline = escape && code != '^';
        escape = false;
        const int key = code - KVR_FONT_FIRST_CODE;
        // A character without a key takes no width, but still uses up a mark before it.
        if (key < 0 || key >= glyphs) continue;

        const float width = SelectGlyph(key, texture);
        if (position) {
            const float gx = position->x + x;
            m_sprite->DrawSized(Vector3(gx, top, 0.0f), width, lineHeight);
            if (underline && camera) {
                const float y = top + lineHeight - 1.0f;
                camera->DrawLine2D(ToViewport(*camera, gx, y), ToViewport(*camera, gx + width, y), m_colour, material);
            }
        }
        // The gap of 1 is not scaled and also follows the last glyph: widths 10 and 8 end at 20.
        x += width + 1.0f;
        if (extent) extent->x = std::max(extent->x, x);
    }
    return x;
}
