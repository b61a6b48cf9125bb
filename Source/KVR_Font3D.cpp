/*
 * Draws text as meshes, one database node per character code, centred on a placement matrix. The
 * constructor loads the glyphs, gives the meshes common materials and derives the letter spacing,
 * which the measuring methods then add after each character. Print formats and copies the text;
 * DrawCentred measures it, then draws each glyph or shatters it into chunks. Shattering can delete
 * the font itself, so that path works from copies and stops once ShatterGlyph returns false.
 */
#include "KVR_Font3D.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "KVR_ChunkManager.h"
#include "KVR_Database.h"
#include "KVR_Device.h"
#include "KVR_Font.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_LightingMaterial.h"
#include "KVR_Mesh.h"
#include "KVR_Node.h"
#include "KVR_Report.h"
#include "KVR_TextureMaterial.h"

namespace {

constexpr f32 kGlyphScale = 0.8f;

// The engine's instance scale while a scaled instance is drawn, else none.
Vector3 InstanceScale()
{
    const KVR_GraphicsEngine* e = g_graphics_engine;
    return e && e->m_instance_scaled ? e->m_instance_scale : Vector3(1.0f, 1.0f, 1.0f);
}

}  // namespace

KVR_Font3D::KVR_Font3D(const char* file, const char*)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    // An add-on object takes precedence; the ordinary one is loaded only when there is none.
    KVR_Database* db = engine->LoadAddonObject(file, kGlyphScale);
    if (!db) db = engine->LoadObject(file, kGlyphScale);
    if (!db) return;
    m_database = db;
    // Stays false on the early returns above, which is how DrawCentred knows a font that never
    // loaded and asserts.
    m_glyphs_read = true;

    // Nodes are named by decimal code, so 'A' is looked up as "65". A code without a node keeps a
    // null entry, which has no width and draws nothing.
    for (int c = 0; c < KVR_FONT3D_GLYPH_CODES; ++c) {
        char name[8];
        std::snprintf(name, sizeof name, "%d", c);
        m_glyphs[c] = static_cast<KVR_Node*>(db->FindElement(name, KVR_LIST_NODES));
        if (KVR_Mesh* mesh = dynamic_cast<KVR_Mesh*>(m_glyphs[c].get())) {
            // The loaded matrix is dropped, since DrawCentred supplies each glyph's placement.
            mesh->SetMatrix(g_matrix34_identity);
            mesh->Recentre(true, false, false);
        }
    }

    m_lighting_material = new KVR_LightingMaterial(db, "team_font3d", KVR_LIGHTING_DIFFUSE, KVR_Colour::Black,
                                                   KVR_Colour::White, KVR_Colour::White, 50.0f);
    m_texture_material = new KVR_TextureMaterial(db, "font3d", KVR_FILL_SOLID, 0.0f, KVR_FILTER_LINEAR,
                                                 KVR_MIPFILTER_LINEAR, KVR_BLEND_SRCALPHA, KVR_BLEND_INVSRCALPHA, 0, 0);
    // Covers every mesh in the node list, not just those in the glyph table. Only a mesh's first
    // group gets the lighting material, so only that group follows the text colour.
    for (KVR_DatabaseElement* element : db->m_lists[KVR_LIST_NODES]) {
        KVR_Mesh* mesh = dynamic_cast<KVR_Mesh*>(element);
        if (!mesh) continue;
        mesh->m_texture_material = m_texture_material;
        if (mesh->m_group_count > 0 && mesh->m_groups) mesh->m_groups[0].m_material = m_lighting_material;
    }

    // A third of the width of 'T', so 0.6 gives 0.2. It needs the glyph table filled, and keeps
    // the instance scale in force now even if later measurements use another.
    m_letter_spacing = GetGlyphWidth('T') * 0.33333334f;
}

KVR_Font3D::~KVR_Font3D()
{
    // One that is not on the heap is destroyed without operator delete.
    if (IsAlive()) {
        KVR_CheckDeletion("3D font", nullptr);
        m_fate = KVR_DESTROYING;
    }
    const KVR_DeletionUnderWay under_way;
    LetGo(KVR_Going::Object(this));
}

// A destroying delete must run the destructor and free the memory itself. The fate is set first,
// so a nested delete of the same font returns at the alive test and nothing is freed twice.
void KVR_Font3D::operator delete(KVR_Font3D* font, std::destroying_delete_t)
{
    if (!font || !font->IsAlive()) return;
    KVR_CheckDeletion("3D font", nullptr);
    font->m_fate = KVR_DESTROYING;
    font->~KVR_Font3D();
    ::operator delete(font);
}

void* KVR_Font3D::operator new(std::size_t size) { return ::operator new(size); }

void KVR_Font3D::operator delete(void* memory) { ::operator delete(memory); }

KVR_Mesh* KVR_Font3D::GetGlyphMesh(char c) const
{
    // The cast keeps codes above 127 from becoming negative indices. The result is null for a
    // missing node and for one that is not a mesh.
    return dynamic_cast<KVR_Mesh*>(m_glyphs[static_cast<unsigned char>(c)].get());
}

float KVR_Font3D::GetGlyphWidth(char c)
{
    // A space is always as wide as 'T', whatever its own node holds.
    const KVR_Mesh* mesh = GetGlyphMesh(c == ' ' ? 'T' : c);
    return mesh ? (mesh->m_box_max.x - mesh->m_box_min.x) * InstanceScale().x : 0.0f;
}

float KVR_Font3D::GetGlyphHeight(char c)
{
    const KVR_Mesh* mesh = GetGlyphMesh(c == ' ' ? '(' : c);
    return mesh ? (mesh->m_box_max.y - mesh->m_box_min.y) * InstanceScale().y : 0.0f;
}

float KVR_Font3D::GetGlyphDepth(char c)
{
    const KVR_Mesh* mesh = GetGlyphMesh(c == ' ' ? 'T' : c);
    return mesh ? (mesh->m_box_max.z - mesh->m_box_min.z) * InstanceScale().z : 0.0f;
}

// The width includes the spacing after the last character: two glyphs of 0.6 with spacing 0.2 give
// 1.6. The count is of characters, by which GetTextExtent steps to the line's end. Null text gives
// zeros.
KVR_Font3DMeasure KVR_Font3D::GetLineWidth(const char* text)
{
    KVR_Font3DMeasure line{0.0f, 0};
    for (const char* p = text; p && *p && *p != '\n'; ++p) {
        line.width += GetGlyphWidth(*p) + m_letter_spacing;
        ++line.count;
    }
    return line;
}

// Here the count is of lines: empty text has one, and "A" followed by a newline has two.
KVR_Font3DMeasure KVR_Font3D::GetTextExtent(const char* text)
{
    KVR_Font3DMeasure extent{0.0f, 0};
    const char* p = text ? text : "";
    for (;;) {
        const KVR_Font3DMeasure line = GetLineWidth(p);
        extent.width = std::max(extent.width, line.width);
        ++extent.count;
        p += line.count;
        if (*p != '\n') break;
        ++p;
    }
    return extent;
}

void KVR_Font3D::DrawGlyph(char c, const Matrix34& matrix)
{
    if (KVR_Mesh* mesh = GetGlyphMesh(c)) mesh->DrawWithMatrix(matrix);
}

// Tells whether the font can still be used, not whether chunks were made: a character without a
// mesh gives true while the database stands.
bool KVR_Font3D::ShatterGlyph(char c, const Matrix34& matrix)
{
    KVR_Mesh* mesh = GetGlyphMesh(c);
    KVR_GraphicsEngine* e = g_graphics_engine;
    if (!mesh || !e || !e->m_chunk_manager || !m_lighting_material) return m_database != nullptr;
    // Spawning deletes the oldest chunks past the cap, whose effects' holders may delete the
    // material, the font or its database: the colour and the placement are copies, and the
    // font is not read again once it has gone.
    const KVR_Colour colour = m_lighting_material->m_diffuse;
    const Matrix34 placement = matrix;
    const KVR_Ref<KVR_Font3D> self(this);
    e->m_chunk_manager->SpawnFromTree(colour, mesh, 1.0f, static_cast<int>(mesh->m_face_count), placement, false);
    // The reference is tested first, because m_database may be read only while the font exists.
    return self && m_database;
}

float KVR_Font3D::Print(const Matrix34& placement, const KVR_Colour& colour, int mode, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const char* text = FormatStaticText(0, format, args);
    va_end(args);
    // The shared buffer may be formatted over by a holder that a shatter's deletions tell.
    char own[KVR_FONT_TEXT_SIZE];
    std::strncpy(own, text, sizeof own - 1);
    own[sizeof own - 1] = '\0';
    return DrawCentred(placement, colour, mode, own);
}

float KVR_Font3D::DrawCentred(const Matrix34& placement, const KVR_Colour& colour, int mode, const char* text)
{
    // A database deleted since construction is let go of: the font draws nothing, quietly.
    KVR_ASSERT(m_database != nullptr || m_glyphs_read);
    if (!m_database || !text) return 0.0f;

    g_flat_colour = colour.GetPaletteIndex();
    // The glyph meshes share this material, so the colour must be set before the first glyph, and
    // it remains after the call.
    if (m_lighting_material) m_lighting_material->m_diffuse = colour;
    if (g_graphics_engine) g_graphics_engine->m_team_colour = colour;

    const f32 lineHeight = GetGlyphHeight('(') + m_letter_spacing;
    const KVR_Font3DMeasure extent = GetTextExtent(text);
    const f32 w = extent.width;
    // Centres the lines vertically: three lines of height 1 lie at 1, 0 and -1.
    f32 y = static_cast<f32>(extent.count - 1) * lineHeight * 0.5f;
    f32 x = 0.0f;
    // Centres each line within the widest: with w 4 and a line of 2, the offset is 1 and the line
    // starts at -1.
    f32 lineOffset = (w - GetLineWidth(text).width) * 0.5f;
    // A shatter may delete what the caller's placement lies in.
    const Matrix34 origin = placement;

    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            y -= lineHeight;
            x = 0.0f;
            lineOffset = (w - GetLineWidth(p + 1).width) * 0.5f;
            continue;
        }
        const f32 localX = x + lineOffset - w * 0.5f;
        Matrix34 glyph = origin;
        // Elements 0 to 2 and 3 to 5 are the placement's x and y axes and 9 to 11 its position, so
        // the text turns and scales with the placement.
        for (int k = 0; k < 3; ++k) glyph.m[9 + k] += localX * origin.m[k] + y * origin.m[3 + k];
        // Any other mode places nothing, but the text is still measured.
        if (mode == KVR_FONT3D_DRAW)
            DrawGlyph(*p, glyph);
        else if (mode == KVR_FONT3D_SHATTER && !ShatterGlyph(*p, glyph)) {
            // The font or its glyphs went with the chunks deleted at the cap: nothing of it
            // is read again.
            return w;
        }
        // This step must match GetLineWidth's, or lines would no longer be centred.
        x += GetGlyphWidth(*p) + m_letter_spacing;
    }

    m_last_extent = Vector3(w, lineHeight - y, 0.0f);
    return w;
}
