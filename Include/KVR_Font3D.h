// The 3D font: text written with one mesh per character, the meshes being the nodes of an
// object file named by their character code ("65" is 'A'). A text is laid out centred on a
// placement, one line under the other, and its glyphs are drawn or burst into debris.
#pragma once

#include <cstddef>
#include <new>

#include "KVR_Colour.h"
#include "KVR_Holder.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Vector3.h"

class KVR_Database;
class KVR_LightingMaterial;
class KVR_Mesh;
class KVR_Node;
class KVR_TextureMaterial;

// What KVR_Font3D::Print does with each glyph; other values only lay the text out.
enum : int {
    KVR_FONT3D_DRAW = 0,
    KVR_FONT3D_SHATTER = 1,
    KVR_FONT3D_LAYOUT = 2,
};

enum {
    // Entry c of the glyph table is the node named c for c below 255; code 255 has none.
    KVR_FONT3D_GLYPH_CODES = 255,
    KVR_FONT3D_TABLE_SIZE = 256,
};

// A width with the characters or lines it was taken over.
struct KVR_Font3DMeasure {
    f32 width;
    int count;
};

// Its glyph database, glyphs and two materials become NULL when deleted: what is deleted of
// it is not drawn or measured any more, and without its database the font draws nothing.
// Text sequences refer to the font.
class KVR_Font3D final : public KVR_Referenced {
public:
    KVR_Ref<KVR_LightingMaterial> m_lighting_material;  // "team_font3d": the colour of the last draw
    KVR_Ref<KVR_TextureMaterial> m_texture_material;    // "font3d"
    Vector3 m_last_extent{0.0f, 0.0f, 0.0f};            // of the last layout: widest line, height
    KVR_Ref<KVR_Database> m_database;                   // the glyphs; NULL when the file could not be read
    f32 m_letter_spacing = 0.0f;                        // a third of the width of 'T'
    KVR_Ref<KVR_Node> m_glyphs[KVR_FONT3D_TABLE_SIZE];  // by unsigned character code; NULL for none

    // Reads the glyph file at scale 0.8 (the device's variant folders first). When it
    // cannot be read every field stays empty and the font draws nothing.
    KVR_Font3D(const char* file, const char* unused);
    KVR_Font3D(const KVR_Font3D&) = delete;
    KVR_Font3D& operator=(const KVR_Font3D&) = delete;
    // Text that draws with the font lets go of it.
    ~KVR_Font3D();
    // The contract is checked before anything of the font is destroyed; a font going already
    // (deleted again by a holder told of it) is not deleted twice.
    static void operator delete(KVR_Font3D* font, std::destroying_delete_t);
    // The allocation that goes with it; the plain delete frees what a throwing constructor left.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory);

    // Formats the text and lays it out centred on placement in the colour, drawing
    // (KVR_FONT3D_DRAW) or shattering (KVR_FONT3D_SHATTER) each glyph; returns the widest
    // line's width, 0 for an empty font. A font whose file could not be read is asserted;
    // one whose database was deleted since is not. Shattering stops at the glyph whose
    // chunks' deletions took the font or its database: the width is still returned, and a
    // font that went is not touched.
    float Print(const Matrix34& placement, const KVR_Colour& colour, int mode, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // The layout of Print over text as it is.
    float DrawCentred(const Matrix34& placement, const KVR_Colour& colour, int mode, const char* text);

    // Glyph width + letter spacing summed up to the first '\n' or the end, and the
    // characters counted.
    KVR_Font3DMeasure GetLineWidth(const char* text);
    // The widest line's width and the number of lines.
    KVR_Font3DMeasure GetTextExtent(const char* text);

    void DrawGlyph(char c, const Matrix34& matrix);
    // The glyph's faces handed to the engine's debris chunks, in the last draw's colour.
    // False when the font has no database any more, or has gone itself (the chunks deleted
    // at the cap may take either): a caller stops reading the font then.
    bool ShatterGlyph(char c, const Matrix34& matrix);

    // Box sizes of a glyph mesh, scaled while a scaled instance is drawn; 0 for a code
    // without a glyph mesh. A space is measured as 'T' (width, depth) or '(' (height).
    float GetGlyphWidth(char c);
    float GetGlyphHeight(char c);
    float GetGlyphDepth(char c);

    // The glyph of c when it is a mesh; NULL otherwise.
    KVR_Mesh* GetGlyphMesh(char c) const;

private:
    // The constructor read the glyph database.
    bool m_glyphs_read = false;
};
